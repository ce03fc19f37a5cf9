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

const QString idleStatus = QStringLiteral("idle");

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
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(INT_MIN) || number > double(INT_MAX))
        return std::nullopt;
    return qint32(number);
}

// Claude Code writes "procStart" as a string of digits; a number is taken too.
std::optional<quint64> startTicks(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const quint64 ticks = value.toString().toULongLong(&ok);
        return ok ? std::optional(ticks) : std::nullopt;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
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
    const Live *chosen = nullptr;
    for (const qsizetype index : indices) {
        const Live &candidate = live.at(index);
        if (!chosen
            || std::pair(int(candidate.alive), candidate.startedAt)
                > std::pair(int(chosen->alive), chosen->startedAt))
            chosen = &candidate;
    }
    return chosen;
}

} // namespace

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

std::optional<DesktopRecord> SessionScanner::desktopFrom(
    const QByteArray &bytes, const QString &remotePageOrigin)
{
    const std::optional<QJsonObject> record = parseObject(bytes);
    return record ? DesktopRecord::from(*record, remotePageOrigin) : std::nullopt;
}

// Where each desktop record may be found from the live records and the hook events, so that a
// scan looks closely only at the records something points to; the others are complete and
// need nothing but their own times. Kept as sorted hashes: a few bytes a record.
struct SessionScanner::Index
{
    using Entries = std::vector<std::pair<size_t, qsizetype>>;
    Entries bySession;
    Entries byCliSession;

    static Index of(const std::vector<const DesktopRecord *> &records)
    {
        Index index;
        for (qsizetype i = 0; i < qsizetype(records.size()); ++i) {
            const DesktopRecord &record = *records[std::size_t(i)];
            index.bySession.emplace_back(qHash(record.sessionId()), i);
            for (const std::optional<QString> &id :
                {record.cliSessionId(), record.lastAssistantCliSessionId()}) {
                if (id)
                    index.byCliSession.emplace_back(qHash(*id), i);
            }
        }
        std::sort(index.bySession.begin(), index.bySession.end());
        std::sort(index.byCliSession.begin(), index.byCliSession.end());
        return index;
    }

    // Calls `found` with every record whose hash matches `key`'s; a match of the hash alone is
    // only a candidate, which the scan's own comparison of the ids settles.
    template <typename F> static void forEach(const Entries &entries, const QString &key, F found)
    {
        const size_t hash = qHash(key);
        auto it = std::lower_bound(
            entries.cbegin(), entries.cend(), std::pair<size_t, qsizetype>(hash, 0));
        for (; it != entries.cend() && it->first == hash; ++it)
            found(it->second);
    }
};

// One account's sessions folder, read and kept as the desktop records are.
struct SessionScanner::LiveRoot
{
    QString account;
    QString sessionsDir;
    std::unique_ptr<RecordFolder<Live>> folder;
};

SessionScanner::SessionScanner(
    const ClaudePaths &paths, const QString &remotePageOrigin, const SessionCacheOptions &cache)
    : m_desktopDir(paths.desktopRecordsDir())
    , m_workPath(QDir::cleanPath(paths.signInWorkDir()))
    , m_remotePageOrigin(remotePageOrigin)
    , m_cache(cache)
    , m_desktopFolder(std::make_unique<RecordFolder<DesktopRecord>>(
          m_desktopDir, maxWalkDepth, isDesktopRecordName, maxRecordBytes,
          [this](const QByteArray &bytes) { return desktopFrom(bytes, m_remotePageOrigin); },
          RecordFolder<DesktopRecord>::Options {cache.watchFolders, cache.settleNs}))
    , m_index(std::make_unique<Index>())
{
    setAccounts({paths.claudeDir()});
}

SessionScanner::~SessionScanner() = default;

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

SessionScanner::Resolution SessionScanner::resolve(
    const Live *live, bool turnOpen, const HookEvent *hook, const QDateTime &now)
{
    const bool alive = live && live->alive;

    if (hook && hook->state == SessionState::needsInput) {
        const bool overtaken = live && !hook->sticky && live->status == idleStatus
            && hook->at.msecsTo(live->statusAt) > 2000;
        if (!overtaken)
            return {SessionState::needsInput, hook->detail, hook->at};
    }
    if (alive) {
        const QString status = live->status.toLower();
        if (status.contains(QLatin1StringView("wait"))
            || status.contains(QLatin1StringView("permission"))
            || status.contains(QLatin1StringView("input")))
            return {SessionState::needsInput,
                QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Waiting for you")),
                live->statusAt};
        if (live->status == QLatin1StringView("busy") || turnOpen) {
            const bool runningHook = hook && hook->state == SessionState::running;
            return {
                SessionState::running, runningHook ? hook->detail : std::nullopt, live->statusAt};
        }
        if (hook && hook->state == SessionState::running
            && Time::secondsBetween(hook->at, now) < 15.0)
            return {SessionState::running, hook->detail, hook->at};
    }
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
    if (m_desktopFolder->refresh(recheckRemote))
        *m_index = Index::of(m_desktopFolder->records());
    QList<Live> live;
    for (const LiveRoot &root : m_liveRoots) {
        root.folder->refresh(recheckRemote);
        for (const Live *record : root.folder->records()) {
            live.append(*record);
            live.last().account = root.account;
            // A process may end at any time; its record need not change when it does.
            live.last().alive = ProcessProbe::isAlive(record->pid, record->procStart);
        }
    }
    return merge(std::move(live), m_desktopFolder->records(), *m_index, hooks, window, limit, now);
}

QList<SessionInfo> SessionScanner::referenceScan(
    const QHash<QString, HookEvent> &hooks, double window, int limit, const QDateTime &now) const
{
    std::vector<DesktopRecord> desktop;
    for (const QJsonObject &record : desktopRecords()) {
        if (std::optional<DesktopRecord> usable = DesktopRecord::from(record, m_remotePageOrigin))
            desktop.push_back(std::move(*usable));
    }
    std::vector<const DesktopRecord *> pointers;
    pointers.reserve(desktop.size());
    for (const DesktopRecord &record : desktop)
        pointers.push_back(&record);
    return merge(liveSessions(), pointers, Index::of(pointers), hooks, window, limit, now);
}

qint64 SessionScanner::filesRead() const
{
    qint64 read = m_desktopFolder->filesRead();
    for (const LiveRoot &root : m_liveRoots)
        read += root.folder->filesRead();
    return read;
}

QList<SessionInfo> SessionScanner::merge(QList<Live> live,
    const std::vector<const DesktopRecord *> &desktop, const Index &index,
    const QHash<QString, HookEvent> &hooks, double window, int limit, const QDateTime &now) const
{
    live.removeIf([this](const Live &process) { return process.cwd.startsWith(m_workPath); });

    QHash<QString, QList<qsizetype>> hosted;
    for (qsizetype i = 0; i < live.size(); ++i) {
        if (live.at(i).hostId)
            hosted[*live.at(i).hostId].append(i);
    }

    // The records a process or a hook event points to; every other record is complete, and
    // shown only while its own last activity is recent.
    std::vector<bool> pointedTo(desktop.size(), false);
    const auto mark = [&pointedTo](qsizetype i) { pointedTo[std::size_t(i)] = true; };
    for (auto it = hosted.cbegin(); it != hosted.cend(); ++it)
        Index::forEach(index.bySession, it.key(), mark);
    for (auto it = hooks.cbegin(); it != hooks.cend(); ++it)
        Index::forEach(index.byCliSession, it.key(), mark);

    // Rows are ranked first and built last: only the few that survive the limit are made.
    struct Candidate
    {
        int rank = 0;
        qint64 lastActivityMs = 0;
        // A desktop record, or (when negative) the live process -1 - index.
        qsizetype source = 0;
        const Live *process = nullptr;
        Resolution resolution;
    };
    std::vector<Candidate> candidates;
    QSet<QString> claimed;

    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 distantPastMs = Time::distantPast().toMSecsSinceEpoch();
    const auto stale
        = [&](qint64 lastActivityMs) { return double(nowMs - lastActivityMs) / 1000.0 >= window; };
    for (std::size_t i = 0; i < desktop.size(); ++i) {
        const DesktopRecord &record = *desktop[i];
        // Most records lie here: complete, and as old as their own last activity.
        if (!pointedTo[i] && stale(record.activityMs().value_or(distantPastMs)))
            continue;
        const Live *process = nullptr;
        const HookEvent *hook = nullptr;
        if (pointedTo[i]) {
            const auto hostedHere = hosted.constFind(record.sessionId());
            process = hostedHere == hosted.cend() ? nullptr : chooseProcess(live, *hostedHere);
            if (process)
                claimed.insert(process->cliId);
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
        }

        qint64 lastActivityMs = record.activityMs().value_or(distantPastMs);
        if (process)
            lastActivityMs = std::max(lastActivityMs, process->statusAt.toMSecsSinceEpoch());
        if (hook)
            lastActivityMs = std::max(lastActivityMs, hook->at.toMSecsSinceEpoch());
        const Resolution resolution = resolve(process, record.turnOpen(), hook, now);
        if (resolution.state == SessionState::complete && stale(lastActivityMs))
            continue;
        candidates.push_back(
            {stateRank(resolution.state), lastActivityMs, qsizetype(i), process, resolution});
    }

    for (qsizetype i = 0; i < live.size(); ++i) {
        const Live &process = live.at(i);
        if (!process.alive || process.hostId || claimed.contains(process.cliId))
            continue;
        const auto found = hooks.constFind(process.cliId);
        const HookEvent *hook = found == hooks.cend() ? nullptr : &*found;
        const Resolution resolution = resolve(&process, false, hook, now);
        const qint64 lastActivityMs = std::max(hook ? hook->at.toMSecsSinceEpoch() : distantPastMs,
            process.statusAt.toMSecsSinceEpoch());
        candidates.push_back(
            {stateRank(resolution.state), lastActivityMs, -1 - i, &process, resolution});
    }

    qCDebug(lcSessions) << "scan:" << live.size() << "live records," << desktop.size()
                        << "desktop records," << hooks.size() << "hook events ->"
                        << candidates.size() << "sessions";
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return a.lastActivityMs > b.lastActivityMs;
        });

    // The first of each id in this order stays, up to the limit.
    QList<SessionInfo> rows;
    QSet<QString> seen;
    for (const Candidate &candidate : candidates) {
        if (rows.size() >= qMax(0, limit))
            break;
        const bool fromDesktop = candidate.source >= 0;
        const QString id = fromDesktop ? desktop[std::size_t(candidate.source)]->sessionId()
                                       : candidate.process->cliId;
        if (seen.contains(id))
            continue;
        seen.insert(id);

        SessionInfo row;
        row.id = id;
        row.state = candidate.resolution.state;
        row.detail = candidate.resolution.detail;
        row.stateSince = candidate.resolution.since;
        row.lastActivity = candidate.lastActivityMs == distantPastMs
            ? Time::distantPast()
            : QDateTime::fromMSecsSinceEpoch(candidate.lastActivityMs, Qt::UTC);
        const Live *process = candidate.process;
        if (fromDesktop) {
            const DesktopRecord &record = *desktop[std::size_t(candidate.source)];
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
        } else {
            if (process->name)
                row.title = *process->name;
            else if (!process->cwd.isEmpty())
                row.title = SessionPaths::lastComponent(process->cwd);
            else
                row.title = QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Session"));
            row.project = SessionPaths::projectName(process->cwd);
            row.cwd = process->cwd;
            row.source = QStringLiteral("terminal");
            row.account = process->account;
        }
        rows.append(std::move(row));
    }
    return rows;
}
