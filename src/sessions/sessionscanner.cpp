/*
 * Merges three inputs into one ranked list of session rows: the JSON records of running processes,
 * the JSON records of desktop sessions, and the hook events passed in by the caller. scan
 * refreshes the cached folders, which report changed desktop records to desktopChanged, and then
 * hands the live records to rank. rank looks closely at the records that a process or a hook event
 * points to, and takes the others from an index kept newest first. For both kinds of session,
 * resolve turns process, open turn and hook event into a state. referenceScan builds its list from
 * a fresh read of the files, without the caches or the index.
 */
#include "sessions/sessionscanner.h"

#include "model/clock.h"
#include "platform/boundedfile.h"
#include "platform/logcategories.h"
#include "platform/processprobe.h"
#include "sessions/desktoprecord.h"
#include "sessions/jsonfields.h"
#include "sessions/recordfolder.h"
#include "sessions/sessionpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using JsonFields::isTrue;
using JsonFields::optionalString;
using JsonFields::stringOr;

using Live = SessionScanner::Live;

// Stands in for a missing status in liveFrom, and is the exact, case-sensitive value that resolve
// looks for before it lets a waiting event be overtaken.
const QString idleStatus = QStringLiteral("idle");

// Bytes that are not valid JSON and valid JSON with another top level, such as an array, both give
// nothing, so callers have one failure to handle.
std::optional<QJsonObject> parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A JSON number as a process id, fraction dropped; none when it is not finite or does not fit
// in 32 bits, since such a record names no process at all.
std::optional<qint32> processId(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Truncating before the range check accepts 2147483647.9 as 2147483647 while 2147483648 is
    // refused. The check has to precede the cast, which is undefined for a double outside the
    // range of the integer.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(INT_MIN) || number > double(INT_MAX))
        return std::nullopt;
    return qint32(number);
}

// Claude Code writes "procStart" as a string of digits; a number is taken too.
std::optional<quint64> startTicks(const QJsonValue &value)
{
    // The string form can carry all 64 bits. Text that does not parse as an unsigned number, an
    // empty string included, gives none rather than 0.
    if (value.isString()) {
        bool ok = false;
        const quint64 ticks = value.toString().toULongLong(&ok);
        return ok ? std::optional(ticks) : std::nullopt;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // A double holds every whole number exactly only up to 2^53, about 9.007e15, so the limit
        // stays below the point where digits get lost. Values such as -1 or 12.5 give none.
        if (number >= 0 && number < 9.0e15 && std::trunc(number) == number)
            return quint64(number);
    }
    return std::nullopt;
}

bool isJsonName(QByteArrayView name)
{
    return name.endsWith(".json");
}

bool isDesktopRecordName(QByteArrayView name)
{
    return name.startsWith("local_") && name.endsWith(".json");
}

// Lower ranks are listed first. The return after the switch gives a value outside the three
// enumerators the rank of a complete session.
int stateRank(SessionState state)
{
    switch (state) {
    case SessionState::needsInput:
        return 0;
    case SessionState::running:
        return 1;
    case SessionState::complete:
        return 2;
    }
    return 2;
}

// The one to show of the processes a desktop session hosts: a live one over a dead one, then
// the one started later; a full tie keeps the earlier in the list.
const Live *chooseProcess(const QList<Live> &live, const QList<qsizetype> &indices)
{
    // The result points into live, so the list must not be changed while the pointer is in use.
    const Live *chosen = nullptr;
    for (const qsizetype index : indices) {
        const Live &candidate = live.at(index);
        // Pairs compare their first members before their second, so a live process started at
        // 10:00 beats a dead one started at 11:00.
        if (!chosen
            || std::pair(int(candidate.alive), candidate.startedAt)
                > std::pair(int(chosen->alive), chosen->startedAt))
            chosen = &candidate;
    }
    return chosen;
}

// The live processes that host a desktop session, by the session's id.
QHash<QString, QList<qsizetype>> hostsOf(const QList<Live> &live)
{
    // Several processes can name the same host, so each id maps to a list of positions, from which
    // chooseProcess picks one.
    QHash<QString, QList<qsizetype>> hosted;
    for (qsizetype i = 0; i < live.size(); ++i) {
        if (live.at(i).hostId)
            hosted[*live.at(i).hostId].append(i);
    }
    return hosted;
}

// Where one session stands from all that speaks of it.
struct Standing
{
    // Points into the list of live records the standing was made from; null when no process hosts
    // the desktop record.
    const Live *process = nullptr;
    SessionScanner::Resolution resolution;
    // The latest time known from any of the sources, or the milliseconds of Time::distantPast()
    // when there is none, which the row methods turn back into that date.
    qint64 lastActivityMs = 0;
};

// A desktop record with the process it hosts (if any) and the latest hook event of any of its
// CLI sessions.
Standing desktopStanding(const DesktopRecord &record, const QList<Live> &live,
    const QHash<QString, QList<qsizetype>> &hosted, const QHash<QString, HookEvent> &hooks,
    const QDateTime &now)
{
    const auto hostedHere = hosted.constFind(record.sessionId());
    const Live *process = hostedHere == hosted.cend() ? nullptr : chooseProcess(live, *hostedHere);
    // Events are keyed by CLI session id. The record can name two and its process a third, so up
    // to three events compete; at equal times the first one considered stays.
    const HookEvent *hook = nullptr;
    const auto consider = [&](const std::optional<QString> &id) {
        if (!id)
            return;
        const auto found = hooks.constFind(*id);
        if (found != hooks.cend() && (!hook || found->at > hook->at))
            hook = &*found;
    };
    consider(record.cliSessionId());
    consider(record.lastAssistantCliSessionId());
    if (process)
        consider(process->cliId);
    // The latest of up to three times wins: with the record at 1000, the process at 3000 and the
    // event at 2000, the result is 3000.
    qint64 lastActivityMs = record.activityMs().value_or(Time::distantPast().toMSecsSinceEpoch());
    if (process)
        lastActivityMs = std::max(lastActivityMs, process->statusAt.toMSecsSinceEpoch());
    if (hook)
        lastActivityMs = std::max(lastActivityMs, hook->at.toMSecsSinceEpoch());
    return {
        process, SessionScanner::resolve(process, record.turnOpen(), hook, now), lastActivityMs};
}

// A terminal session: its process and its own hook event.
Standing terminalStanding(
    const Live &process, const QHash<QString, HookEvent> &hooks, const QDateTime &now)
{
    const auto found = hooks.constFind(process.cliId);
    const HookEvent *hook = found == hooks.cend() ? nullptr : &*found;
    // No desktop record tells of an open turn here, so only the process's status or its hook event
    // can make a terminal session running.
    return {&process, SessionScanner::resolve(&process, false, hook, now),
        std::max(hook ? hook->at.toMSecsSinceEpoch() : Time::distantPast().toMSecsSinceEpoch(),
            process.statusAt.toMSecsSinceEpoch())};
}

} // namespace

// Only a usable pid and a session id are required; the other fields have a fallback or stay empty.
// The account and whether the process is alive are not known from the bytes, so scan and
// liveSessions fill them in afterwards.
std::optional<SessionScanner::Live> SessionScanner::liveFrom(const QByteArray &bytes)
{
    const std::optional<QJsonObject> parsed = parseObject(bytes);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &record = *parsed;
    const std::optional<qint32> pid = processId(record.value(QLatin1StringView("pid")));
    const std::optional<QString> cliId = optionalString(record, QLatin1StringView("sessionId"));
    if (!pid || !cliId)
        return std::nullopt;

    Live live;
    live.pid = *pid;
    live.cliId = *cliId;
    live.hostId = optionalString(record, QLatin1StringView("hostSessionId"));
    live.status = stringOr(record, QLatin1StringView("status"), idleStatus);
    live.statusAt
        = Time::fromMilliseconds(record.value(QLatin1StringView("statusUpdatedAt")))
              .value_or(Time::fromMilliseconds(record.value(QLatin1StringView("updatedAt")))
                            .value_or(Time::distantPast()));
    live.name = optionalString(record, QLatin1StringView("name"));
    live.cwd = stringOr(record, QLatin1StringView("cwd"));
    live.entrypoint = optionalString(record, QLatin1StringView("entrypoint"));
    live.startedAt = Time::fromMilliseconds(record.value(QLatin1StringView("startedAt")))
                         .value_or(Time::distantPast());
    live.procStart = startTicks(record.value(QLatin1StringView("procStart")));
    return live;
}

// Gives nothing both when the bytes are not a JSON object and when DesktopRecord::from turns the
// object down.
std::optional<DesktopRecord> SessionScanner::desktopFrom(
    const QByteArray &bytes, const QString &remotePageOrigin)
{
    const std::optional<QJsonObject> record = parseObject(bytes);
    return record ? DesktopRecord::from(*record, remotePageOrigin) : std::nullopt;
}

// One account's sessions folder, read and kept as the desktop records are.
struct SessionScanner::LiveRoot
{
    // The config folder as given to setAccounts. It is the key by which a root is found again, and
    // it is copied into each live record read from that root.
    QString account;
    QString sessionsDir;
    std::unique_ptr<RecordFolder<Live>> folder;
};

// Members are initialised in the order of their declaration, so m_desktopDir has to be declared
// before m_desktopFolder, whose construction reads it. The folder's callback captures this, so the
// scanner must stay at the same address for as long as the folder exists.
SessionScanner::SessionScanner(
    const ClaudePaths &paths, const QString &remotePageOrigin, const SessionCacheOptions &cache)
    : m_desktopDir(paths.desktopRecordsDir())
    , m_workPath(QDir::cleanPath(paths.signInWorkDir()))
    , m_remotePageOrigin(remotePageOrigin)
    , m_cache(cache)
    , m_desktopFolder(std::make_unique<RecordFolder<DesktopStamp>>(
          m_desktopDir, maxWalkDepth, isDesktopRecordName, maxRecordBytes,
          [](const QByteArray &bytes) -> std::optional<DesktopStamp> {
              // Only what every record keeps; the texts of those that may be shown are taken
              // from the same bytes when they are told of.
              const std::optional<QJsonObject> record = parseObject(bytes);
              return record ? DesktopStamp::from(*record) : std::nullopt;
          },
          RecordFolder<DesktopStamp>::Options {cache.watchFolders, cache.settleNs},
          [this](quint32 file, const DesktopStamp *before, const DesktopStamp *after,
              const QByteArray &bytes) { desktopChanged(file, before, after, bytes); }))
{
    // The scanner starts with a single account; a later call to setAccounts replaces this list.
    setAccounts({paths.claudeDir()});
}

// Defined here because destroying the vector of LiveRoot needs the complete type, which only this
// source file has.
SessionScanner::~SessionScanner() = default;

// The order of the folders matters: live records are gathered in it, and the first one is the
// account desktopRow gives to a record without a process. Roots that are no longer named are
// dropped together with what was read of them.
void SessionScanner::setAccounts(const QStringList &configDirs)
{
    std::vector<LiveRoot> roots;
    for (const QString &account : configDirs) {
        // What was read of a folder still named is kept.
        const auto kept = std::find_if(m_liveRoots.begin(), m_liveRoots.end(),
            [&](const LiveRoot &root) { return root.account == account; });
        if (kept != m_liveRoots.end()) {
            roots.push_back(std::move(*kept));
            continue;
        }
        const QString sessionsDir = account + QStringLiteral("/sessions");
        roots.push_back({account, sessionsDir,
            std::make_unique<RecordFolder<Live>>(sessionsDir, 0, isJsonName, maxRecordBytes,
                &SessionScanner::liveFrom,
                RecordFolder<Live>::Options {m_cache.watchFolders, m_cache.settleNs})});
    }
    m_liveRoots = std::move(roots);
}

QStringList SessionScanner::accounts() const
{
    QStringList accounts;
    for (const LiveRoot &root : m_liveRoots)
        accounts.append(root.account);
    return accounts;
}

// Reads and parses the files anew at each call instead of using the cached folders, and so serves
// referenceScan; scan takes its live records from the roots' folders.
QList<SessionScanner::Live> SessionScanner::liveSessions() const
{
    QList<Live> sessions;
    for (const LiveRoot &root : m_liveRoots) {
        BoundedFile::forEachFile(
            root.sessionsDir, isJsonName, maxRecordBytes, [&](QByteArray &&bytes) {
                if (std::optional<Live> live = liveFrom(bytes)) {
                    live->alive = ProcessProbe::isAlive(live->pid, live->procStart);
                    live->account = root.account;
                    sessions.append(std::move(*live));
                }
            });
    }
    return sessions;
}

// Walks the whole tree at each call, leaving out files that do not hold a JSON object. The order
// of the walk is kept, since referenceScan falls back on it for ties.
QList<QJsonObject> SessionScanner::desktopRecords() const
{
    QList<QJsonObject> records;
    BoundedFile::forEachFileInTree(
        m_desktopDir, maxWalkDepth, isDesktopRecordName, maxRecordBytes, [&](QByteArray &&bytes) {
            if (std::optional<QJsonObject> record = parseObject(bytes))
                records.append(std::move(*record));
        });
    return records;
}

// The first matching case wins: a waiting event, then a waiting status, then signs of work, and
// complete when nothing else applies. A waiting event counts even without a process, while an open
// turn or a running event counts only if the process is alive.
SessionScanner::Resolution SessionScanner::resolve(
    const Live *live, bool turnOpen, const HookEvent *hook, const QDateTime &now)
{
    const bool alive = live && live->alive;

    if (hook && hook->state == SessionState::needsInput) {
        // An event that is not sticky gives way once the process went idle more than 2000 ms after
        // it: for an event at 10:00:00.000, idle at 10:00:02.001 overtakes it and idle at
        // 10:00:02.000 does not. The process has to be known for this, but need not be alive.
        const bool overtaken = live && !hook->sticky && live->status == idleStatus
            && hook->at.msecsTo(live->statusAt) > 2000;
        if (!overtaken)
            return {SessionState::needsInput, hook->detail, hook->at};
    }
    if (alive) {
        // The waiting words are matched anywhere in the status and in any letter case, so
        // "Waiting" counts. They are tested before "busy" and the open turn, so a process that
        // waits in the middle of a turn is shown as waiting.
        const QString status = live->status.toLower();
        if (status.contains(QLatin1StringView("wait"))
            || status.contains(QLatin1StringView("permission"))
            || status.contains(QLatin1StringView("input")))
            return {SessionState::needsInput,
                QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Waiting for you")),
                live->statusAt};
        // An open turn makes a live process running even while its status says idle. The event
        // adds only its detail here; the time comes from the process.
        if (live->status == QLatin1StringView("busy") || turnOpen) {
            const bool runningHook = hook && hook->state == SessionState::running;
            return {
                SessionState::running, runningHook ? hook->detail : std::nullopt, live->statusAt};
        }
        // Lets a fresh event show a session as running although the process does not report itself
        // busy. At an age of 14.9 seconds the event still counts, at 15.0 it no longer does.
        if (hook && hook->state == SessionState::running
            && Time::secondsBetween(hook->at, now) < 15.0)
            return {SessionState::running, hook->detail, hook->at};
    }
    // The process's status time is preferred even when the process is dead. With neither a process
    // nor an event, the time stays unset.
    std::optional<QDateTime> since;
    if (live)
        since = live->statusAt;
    else if (hook)
        since = hook->at;
    return {SessionState::complete, std::nullopt, since};
}

QList<SessionInfo> SessionScanner::scan(const QHash<QString, HookEvent> &hooks, double window,
    int limit, const QDateTime &now, bool recheckRemote)
{
    // desktopChanged reads both values while the folder refreshes, to decide which texts are worth
    // keeping, so they have to be set before the call to refresh.
    m_window = window;
    m_nowMs = now.toMSecsSinceEpoch();
    // Until the first walk of the desktop folder is complete, each scan passes on the configured
    // slice as its budget and ranks what has been read so far. Without a slice, or after that
    // walk, there is no limit.
    const qint64 budget = m_desktopFolder->isComplete() || !m_cache.firstScanSlice
        ? RecordFolder<DesktopStamp>::unlimited
        : *m_cache.firstScanSlice;
    m_desktopFolder->refresh(recheckRemote, budget);
    QList<Live> live;
    for (const LiveRoot &root : m_liveRoots) {
        root.folder->refresh(recheckRemote);
        root.folder->forEach([&](quint32, const Live &record) {
            // The folder lends its record as const, so the account and the liveness are set on
            // this copy.
            live.append(record);
            live.last().account = root.account;
            // A process may end at any time; its record need not change when it does.
            live.last().alive = ProcessProbe::isAlive(record.pid, record.procStart);
        });
    }
    return rank(std::move(live), hooks, window, limit, now);
}

bool SessionScanner::isComplete() const
{
    return m_desktopFolder->isComplete();
}

// Carries the first walk further without ranking anything, so records found here show up with the
// next scan. They are judged by the window and time of the last scan. Once the walk is complete,
// the call does nothing.
void SessionScanner::readMore()
{
    if (!m_desktopFolder->isComplete())
        m_desktopFolder->refresh(
            false, m_cache.firstScanSlice.value_or(RecordFolder<DesktopStamp>::unlimited));
}

// An estimate in bytes of what is held for the desktop records: the folder, the index and the kept
// texts. The folders of live records are not counted.
std::size_t SessionScanner::desktopFootprint() const
{
    std::size_t total = m_desktopFolder->footprint() + m_index.bytes();
    // A node of the map: the value, the key's hash and the link to the next.
    for (const auto &[file, texts] : m_texts)
        total += sizeof(Texts) + 2 * sizeof(void *) + std::size_t(texts.record.textBytes());
    return total;
}

// The sum covers the accounts set at present, so dropping one in setAccounts also takes its count
// out of the total.
qint64 SessionScanner::filesRead() const
{
    qint64 read = m_desktopFolder->filesRead();
    for (const LiveRoot &root : m_liveRoots)
        read += root.folder->filesRead();
    return read;
}

// Keeps the index and the kept texts in step with the desktop folder. A null before means there is
// no old entry to take out; a null after means the file has no usable record any more.
void SessionScanner::desktopChanged(
    quint32 file, const DesktopStamp *before, const DesktopStamp *after, const QByteArray &bytes)
{
    // The index is given the old stamp to take out the old entry, so this comes before the new
    // stamp is added for the same file.
    if (before)
        m_index.remove(file, *before);
    // Dropped on a change as well as on a removal, since textsOf would otherwise go on returning
    // the old texts.
    m_texts.erase(file);
    if (!after)
        return;
    m_index.add(file, *after);
    // A record recent enough to be shown keeps what was just read of it, for the next scan.
    const bool recent = after->hasActivity && m_window > 0
        && double(m_nowMs - after->activityMs) / 1000.0 < m_window;
    // With a window of 3600 seconds, a record last active 3599 seconds ago is parsed in full now,
    // while one of 3600 seconds is left for textsOf to read again if it is needed.
    if (!recent)
        return;
    // During scan's refresh, m_scans still has the number of the previous ranking. Unless textsOf
    // marks the entry in the ranking that follows, the clean-up at the end of rank removes it.
    if (std::optional<DesktopRecord> record = desktopFrom(bytes, m_remotePageOrigin))
        m_texts.insert_or_assign(file, Texts {std::move(*record), m_scans});
}

// Returns the full record of a file from the kept texts, or else by reading the file again. It can
// raise changed but does not clear it, so one flag can gather the outcome of many calls. Null
// means the file gave no usable record, and callers pass over it.
const DesktopRecord *SessionScanner::textsOf(quint32 file, bool &changed)
{
    const auto kept = m_texts.find(file);
    if (kept != m_texts.end()) {
        // Marks the entry as used in this ranking, which is what spares it from the clean-up at
        // the end of rank.
        kept->second.usedIn = m_scans;
        return &kept->second.record;
    }
    RecordFolder<DesktopStamp>::Reread again = m_desktopFolder->readAgain(file);
    changed = changed || again.changed;
    if (!again.bytes)
        return nullptr;
    std::optional<DesktopRecord> record = desktopFrom(*again.bytes, m_remotePageOrigin);
    if (!record)
        return nullptr;
    // A map's nodes stay where they are, so the rows being ranked may point into it.
    return &m_texts.insert_or_assign(file, Texts {std::move(*record), m_scans})
                .first->second.record;
}

// Has to run before hostsOf, because removing an entry shifts the positions that hostsOf records.
void SessionScanner::dropOwnRuns(QList<Live> &live) const
{
    live.removeIf([this](const Live &process) { return process.cwd.startsWith(m_workPath); });
}

SessionInfo SessionScanner::desktopRow(const DesktopRecord &record, const Live *process,
    const Resolution &resolution, qint64 lastActivityMs) const
{
    static const qint64 distantPastMs = Time::distantPast().toMSecsSinceEpoch();
    SessionInfo row;
    row.id = record.sessionId();
    row.state = resolution.state;
    row.detail = resolution.detail;
    row.stateSince = resolution.since;
    // This number stands for no known activity, and the row then gets Time::distantPast() itself
    // rather than a date rebuilt from milliseconds.
    row.lastActivity = lastActivityMs == distantPastMs
        ? Time::distantPast()
        : QDateTime::fromMSecsSinceEpoch(lastActivityMs, Qt::UTC);
    row.cwd = record.cwd();
    row.title = record.title();
    if (row.title.isEmpty()) {
        if (process && process->name)
            row.title = *process->name;
        else if (!row.cwd.isEmpty())
            row.title = SessionPaths::lastComponent(row.cwd);
        else
            row.title = QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Session"));
    }
    row.project = record.project();
    row.model = record.model();
    row.remoteURL = record.remoteURL();
    row.source = QStringLiteral("desktop");
    // The desktop app runs the default account's claude unless a process says otherwise.
    row.account = process     ? process->account
        : m_liveRoots.empty() ? QString()
                              : m_liveRoots.front().account;
    return row;
}

SessionInfo SessionScanner::terminalRow(
    const Live &process, const Resolution &resolution, qint64 lastActivityMs) const
{
    static const qint64 distantPastMs = Time::distantPast().toMSecsSinceEpoch();
    SessionInfo row;
    // Terminal rows are identified by the CLI session id, desktop rows by the record's own session
    // id; both go into the same set when duplicates are dropped.
    row.id = process.cliId;
    row.state = resolution.state;
    row.detail = resolution.detail;
    row.stateSince = resolution.since;
    row.lastActivity = lastActivityMs == distantPastMs
        ? Time::distantPast()
        : QDateTime::fromMSecsSinceEpoch(lastActivityMs, Qt::UTC);
    if (process.name)
        row.title = *process.name;
    else if (!process.cwd.isEmpty())
        row.title = SessionPaths::lastComponent(process.cwd);
    else
        row.title = QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Session"));
    // Title and project can differ: in /home/me/app/.claude/worktrees/fix, an unnamed process gets
    // the title "fix" while the project is "app".
    row.project = SessionPaths::projectName(process.cwd);
    row.cwd = process.cwd;
    row.source = QStringLiteral("terminal");
    row.account = process.account;
    return row;
}

// Changes no member and uses neither index nor kept texts, so it can run beside scan without
// affecting it. Its order for ties is the one that the comparator in rank reproduces.
QList<SessionInfo> SessionScanner::referenceScan(
    const QHash<QString, HookEvent> &hooks, double window, int limit, const QDateTime &now) const
{
    // Every step as plainly as it can be put: each record in walk order, each looked up in full.
    std::vector<DesktopRecord> desktop;
    for (const QJsonObject &record : desktopRecords()) {
        // The vector has to be filled completely before the loop below stores pointers to its
        // elements, since a later push_back could move them.
        if (std::optional<DesktopRecord> usable = DesktopRecord::from(record, m_remotePageOrigin))
            desktop.push_back(std::move(*usable));
    }
    QList<Live> live = liveSessions();
    dropOwnRuns(live);
    const QHash<QString, QList<qsizetype>> hosted = hostsOf(live);

    struct Candidate
    {
        int rank = 0;
        qint64 lastActivityMs = 0;
        const DesktopRecord *record = nullptr;
        const Live *process = nullptr;
        Resolution resolution;
    };
    std::vector<Candidate> candidates;
    QSet<QString> claimed;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const auto stale
        = [&](qint64 lastActivityMs) { return double(nowMs - lastActivityMs) / 1000.0 >= window; };
    for (const DesktopRecord &record : desktop) {
        const Standing standing = desktopStanding(record, live, hosted, hooks, now);
        // Claimed even if the record is then left out as stale, so that its process does not come
        // back as a terminal row.
        if (standing.process)
            claimed.insert(standing.process->cliId);
        // Only complete sessions go stale; a waiting or running one stays however old it is. An
        // age equal to the window is already too old: with a window of 60 seconds, 59.9 is shown
        // and 60.0 is not.
        if (standing.resolution.state == SessionState::complete && stale(standing.lastActivityMs))
            continue;
        candidates.push_back({stateRank(standing.resolution.state), standing.lastActivityMs,
            &record, standing.process, standing.resolution});
    }
    for (const Live &process : live) {
        // A process that names a host does not become a terminal row, even when no desktop record
        // with that id was found.
        if (!process.alive || process.hostId || claimed.contains(process.cliId))
            continue;
        // The window is not applied here: an idle terminal session stays a candidate for as long
        // as its process is alive.
        const Standing standing = terminalStanding(process, hooks, now);
        candidates.push_back({stateRank(standing.resolution.state), standing.lastActivityMs,
            nullptr, &process, standing.resolution});
    }
    // The sort has to be stable, because candidates equal in rank and activity must keep the order
    // in which they were appended.
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return a.lastActivityMs > b.lastActivityMs;
        });

    QList<SessionInfo> rows;
    QSet<QString> seen;
    for (const Candidate &candidate : candidates) {
        // A negative limit counts as 0 and gives no rows.
        if (rows.size() >= qMax(0, limit))
            break;
        SessionInfo row = candidate.record
            ? desktopRow(*candidate.record, candidate.process, candidate.resolution,
                candidate.lastActivityMs)
            : terminalRow(*candidate.process, candidate.resolution, candidate.lastActivityMs);
        // The better ranked row of an id stays. A duplicate does not use up a place, so the list
        // can still fill up to the limit.
        if (seen.contains(row.id))
            continue;
        seen.insert(row.id);
        rows.append(std::move(row));
    }
    return rows;
}

// Gives the order of referenceScan while reading few records in full. It takes the live list by
// value because it removes entries, and the pointers in its candidates refer to this copy.
QList<SessionInfo> SessionScanner::rank(QList<Live> live, const QHash<QString, HookEvent> &hooks,
    double window, int limit, const QDateTime &now)
{
    // Raised once for each ranking, not for each attempt, so texts fetched in an earlier attempt
    // still count as used at the end.
    ++m_scans;
    dropOwnRuns(live);
    const QHash<QString, QList<qsizetype>> hosted = hostsOf(live);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const auto stale
        = [&](qint64 lastActivityMs) { return double(nowMs - lastActivityMs) / 1000.0 >= window; };

    // Ranked by state, then recency; rows equal in both keep the order the plain algorithm
    // appends them in: the desktop records in walk order, then the live processes in theirs.
    struct Candidate
    {
        int rank = 0;
        qint64 lastActivityMs = 0;
        // A desktop record's file, or none for the live process at liveIndex.
        std::optional<quint32> file;
        // Serves as the tie-break between live processes and has a meaning only when file is
        // empty.
        qsizetype liveIndex = 0;
        // Stays null for candidates from the index until the merge below picks them and fetches
        // their texts.
        const DesktopRecord *record = nullptr;
        const Live *process = nullptr;
        Resolution resolution;
    };
    // std::sort does not keep the order of equal elements, so each tie is settled here: desktop
    // records go before live processes, then walk order or list position decides.
    const auto before = [this](const Candidate &a, const Candidate &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.lastActivityMs != b.lastActivityMs)
            return a.lastActivityMs > b.lastActivityMs;
        if (a.file.has_value() != b.file.has_value())
            return a.file.has_value();
        // A strict ordering must answer false for an element against itself, so equal files are
        // settled before walksBefore is asked.
        if (a.file)
            return *a.file != *b.file && m_desktopFolder->walksBefore(*a.file, *b.file);
        return a.liveIndex < b.liveIndex;
    };

    // A record read again may turn out to have changed since its stamp was taken; the ranking
    // then starts again from what is kept now, at most a few times.
    constexpr int kLastAttempt = 2;
    QList<SessionInfo> rows;
    // Attempts 0 and 1 can be repeated; attempt 2 stands even if yet another record has changed,
    // so there are at most three passes.
    for (int attempt = 0;; ++attempt) {
        bool changed = false;
        // The records a process or a hook event points to; every other record is complete, and
        // shown only while its own last activity is recent.
        std::vector<quint32> pointed;
        const auto point = [&pointed](quint32 file) { pointed.push_back(file); };
        for (auto it = hosted.cbegin(); it != hosted.cend(); ++it)
            m_index.forSession(it.key(), point);
        for (auto it = hooks.cbegin(); it != hooks.cend(); ++it)
            m_index.forCliSession(it.key(), point);
        // Several processes and events can point to the same record, which must become a candidate
        // only once. The binary search further down also relies on this sorted order.
        std::sort(pointed.begin(), pointed.end());
        pointed.erase(std::unique(pointed.begin(), pointed.end()), pointed.end());

        std::vector<Candidate> candidates;
        QSet<QString> claimed;
        for (const quint32 file : pointed) {
            const DesktopRecord *record = textsOf(file, changed);
            if (!record)
                continue;
            const Standing standing = desktopStanding(*record, live, hosted, hooks, now);
            if (standing.process)
                claimed.insert(standing.process->cliId);
            if (standing.resolution.state == SessionState::complete
                && stale(standing.lastActivityMs))
                continue;
            candidates.push_back({stateRank(standing.resolution.state), standing.lastActivityMs,
                file, 0, record, standing.process, standing.resolution});
        }
        // What was gathered so far rests on stamps that no longer hold, so the pass starts again
        // before any rows are built.
        if (changed && attempt < kLastAttempt)
            continue;

        for (qsizetype i = 0; i < live.size(); ++i) {
            const Live &process = live.at(i);
            if (!process.alive || process.hostId || claimed.contains(process.cliId))
                continue;
            const Standing standing = terminalStanding(process, hooks, now);
            candidates.push_back({stateRank(standing.resolution.state), standing.lastActivityMs,
                std::nullopt, i, nullptr, &process, standing.resolution});
        }
        std::sort(candidates.begin(), candidates.end(), before);

        // The other records come from the index most recent first, each run of equal times in
        // walk order, up to the first one too old to show.
        const std::vector<DesktopIndex::Active> &byActivity = m_index.byActivity();
        // next is the position in the index, run holds the group of equal times being handed out,
        // and inRun is the position within that group.
        std::size_t next = 0;
        std::vector<Candidate> run;
        std::size_t inRun = 0;
        const auto nextRecent = [&]() -> std::optional<Candidate> {
            while (inRun == run.size()) {
                run.clear();
                inRun = 0;
                // The index runs from newest to oldest, so the first stale entry ends the walk:
                // those after it are at least as old.
                if (next == byActivity.size() || stale(byActivity[next].ms))
                    return std::nullopt;
                const qint64 ms = byActivity[next].ms;
                // With times 900, 700, 700 and 500, the first run holds one file and the second
                // holds two. If all files of a run are pointed to, the run stays empty and the
                // outer loop moves on to the next time.
                for (; next < byActivity.size() && byActivity[next].ms == ms; ++next) {
                    const quint32 file = byActivity[next].file;
                    // These records were already judged with their process and events, and were
                    // either made candidates or left out, so taking them again from the index
                    // could undo that.
                    if (std::binary_search(pointed.cbegin(), pointed.cend(), file))
                        continue;
                    Candidate candidate;
                    candidate.rank = stateRank(SessionState::complete);
                    candidate.lastActivityMs = ms;
                    candidate.file = file;
                    run.push_back(candidate);
                }
                // Rank and time are equal throughout a run, so only the walk order decides here.
                std::sort(run.begin(), run.end(), before);
            }
            return run[inRun++];
        };

        // The first of each id in this order stays, up to the limit.
        rows.clear();
        QSet<QString> seen;
        std::size_t explicitAt = 0;
        std::optional<Candidate> recent = nextRecent();
        while (rows.size() < qMax(0, limit)) {
            Candidate candidate;
            // Both sequences are sorted by before, so taking the lesser head each time gives the
            // order of one full sort, without building candidates for records beyond the limit.
            if (explicitAt < candidates.size()
                && (!recent || before(candidates[explicitAt], *recent))) {
                candidate = candidates[explicitAt++];
            } else if (recent) {
                candidate = *recent;
                recent = nextRecent();
                // The texts are fetched only once a record's turn has come, so records past the
                // limit are not read for this. One that proves unusable is passed over without
                // taking up a place.
                candidate.record = textsOf(*candidate.file, changed);
                if (!candidate.record)
                    continue;
            } else {
                break;
            }
            SessionInfo row = candidate.record
                ? desktopRow(*candidate.record, candidate.process, candidate.resolution,
                    candidate.lastActivityMs)
                : terminalRow(*candidate.process, candidate.resolution, candidate.lastActivityMs);
            if (seen.contains(row.id))
                continue;
            seen.insert(row.id);
            rows.append(std::move(row));
        }
        // A record read during the merge may have changed and belong elsewhere in the order, so
        // the rows are thrown away and built anew while attempts remain.
        if (changed && attempt < kLastAttempt)
            continue;
        qCDebug(lcSessions) << "scan:" << live.size() << "live records," << m_index.size()
                            << "desktop records," << hooks.size() << "hook events,"
                            << pointed.size() << "pointed to ->" << rows.size() << "rows";
        break;
    }
    // Only the texts of the records just looked at closely stay.
    std::erase_if(m_texts, [this](const auto &entry) { return entry.second.usedIn != m_scans; });
    return rows;
}
