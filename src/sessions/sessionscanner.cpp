#include "sessions/sessionscanner.h"

#include "model/clock.h"
#include "platform/boundedfile.h"
#include "platform/logcategories.h"
#include "platform/processprobe.h"
#include "sessions/jsonfields.h"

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

std::optional<Live> parseLive(const QByteArray &bytes)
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
    live.statusAt = SessionScanner::ms(record.value(QLatin1StringView("statusUpdatedAt")))
                        .value_or(SessionScanner::ms(record.value(QLatin1StringView("updatedAt")))
                                      .value_or(Time::distantPast()));
    live.name = optionalString(record, QLatin1StringView("name"));
    live.cwd = stringOr(record, QLatin1StringView("cwd"));
    live.entrypoint = optionalString(record, QLatin1StringView("entrypoint"));
    live.startedAt = SessionScanner::ms(record.value(QLatin1StringView("startedAt")))
                         .value_or(Time::distantPast());
    live.alive = ProcessProbe::isAlive(live.pid);
    return live;
}

bool isJsonName(QByteArrayView name)
{
    return name.endsWith(".json");
}

bool isDesktopRecordName(QByteArrayView name)
{
    return name.startsWith("local_") && name.endsWith(".json");
}

// The file-system notion of a path's last component: trailing slashes ignored, "/" for the root.
QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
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

std::optional<QString> remoteLink(const QJsonObject &record, const QString &origin)
{
    if (!isTrue(record.value(QLatin1StringView("remoteControlUserEnabled"))))
        return std::nullopt;
    const QJsonValue ids = record.value(QLatin1StringView("bridgeSessionIds"));
    if (!ids.isArray())
        return std::nullopt;
    const QJsonArray list = ids.toArray();
    if (list.isEmpty())
        return std::nullopt;
    for (const QJsonValue &id : list) {
        if (!id.isString())
            return std::nullopt;
    }
    // The id comes from a file; encoded as one path segment it cannot lead the link elsewhere.
    return origin + QStringLiteral("/code/")
        + QString::fromLatin1(QUrl::toPercentEncoding(list.last().toString()));
}

QString projectPath(const QJsonObject &record, const QString &cwd)
{
    QString chosen = cwd;
    const QJsonValue origin = record.value(QLatin1StringView("originCwd"));
    if (origin.isString()) {
        chosen = origin.toString();
    } else {
        const QJsonValue place = record.value(QLatin1StringView("folderPlace"));
        const QJsonValue placeCwd = place.toObject().value(QLatin1StringView("cwd"));
        if (placeCwd.isString())
            chosen = placeCwd.toString();
    }
    return chosen.isEmpty() ? cwd : chosen;
}

} // namespace

SessionScanner::SessionScanner(const ClaudePaths &paths, const QString &remotePageOrigin)
    : m_sessionsDir(paths.sessionsDir())
    , m_desktopDir(paths.desktopRecordsDir())
    , m_workPath(QDir::cleanPath(paths.signInWorkDir()))
    , m_remotePageOrigin(remotePageOrigin)
{
}

QList<SessionScanner::Live> SessionScanner::liveSessions() const
{
    QList<Live> sessions;
    BoundedFile::forEachFile(m_sessionsDir, isJsonName, maxRecordBytes, [&](QByteArray &&bytes) {
        if (std::optional<Live> live = parseLive(bytes))
            sessions.append(std::move(*live));
    });
    return sessions;
}

std::optional<QDateTime> SessionScanner::ms(const QJsonValue &value)
{
    return Time::fromMilliseconds(value);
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
            return {SessionState::needsInput, QStringLiteral("Waiting for you"), live->statusAt};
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

QString SessionScanner::projectName(const QString &path)
{
    if (path.contains(QLatin1StringView("/Claude/scratch-workspaces/")))
        return QStringLiteral("Scratch");
    const qsizetype worktree = path.indexOf(QLatin1StringView("/.claude/worktrees/"));
    if (worktree >= 0) {
        const QString before = path.left(worktree);
        return before.isEmpty() ? QStringLiteral("Session") : lastPathComponent(before);
    }
    return path.isEmpty() ? QStringLiteral("Session") : lastPathComponent(path);
}

QList<SessionInfo> SessionScanner::scan(
    const QHash<QString, HookEvent> &hooks, double window, int limit, const QDateTime &now) const
{
    QList<Live> live = liveSessions();
    live.removeIf([this](const Live &process) { return process.cwd.startsWith(m_workPath); });

    QHash<QString, QList<qsizetype>> hosted;
    for (qsizetype i = 0; i < live.size(); ++i) {
        if (live.at(i).hostId)
            hosted[*live.at(i).hostId].append(i);
    }

    QSet<QString> claimed;
    QList<SessionInfo> rows;
    const QList<QJsonObject> records = desktopRecords();
    rows.reserve(records.size() + live.size());

    for (const QJsonObject &record : records) {
        const std::optional<QString> sessionId
            = optionalString(record, QLatin1StringView("sessionId"));
        if (!sessionId || isTrue(record.value(QLatin1StringView("isArchived"))))
            continue;

        const auto hostedHere = hosted.constFind(*sessionId);
        const Live *process
            = hostedHere == hosted.cend() ? nullptr : chooseProcess(live, *hostedHere);
        if (process)
            claimed.insert(process->cliId);

        const HookEvent *hook = nullptr;
        const auto consider = [&](const std::optional<QString> &id) {
            if (!id)
                return;
            const auto found = hooks.constFind(*id);
            if (found != hooks.cend() && (!hook || found->at > hook->at))
                hook = &*found;
        };
        consider(optionalString(record, QLatin1StringView("cliSessionId")));
        consider(optionalString(record, QLatin1StringView("lastAssistantCliSessionId")));
        if (process)
            consider(process->cliId);

        const bool turnOpen
            = ms(record.value(QLatin1StringView("turnOpenAt"))).value_or(Time::distantPast())
            > ms(record.value(QLatin1StringView("lastTurnEdgeAt"))).value_or(Time::distantPast());
        const Resolution resolution = resolve(process, turnOpen, hook, now);

        std::optional<QDateTime> latest;
        const auto note = [&latest](const std::optional<QDateTime> &t) {
            if (t && (!latest || *t > *latest))
                latest = t;
        };
        note(ms(record.value(QLatin1StringView("lastActivityAt"))));
        note(ms(record.value(QLatin1StringView("createdAt"))));
        if (process)
            note(process->statusAt);
        if (hook)
            note(hook->at);
        const QDateTime lastActivity = latest.value_or(Time::distantPast());
        if (resolution.state == SessionState::complete
            && Time::secondsBetween(lastActivity, now) >= window)
            continue;

        const QString cwd = stringOr(record, QLatin1StringView("cwd"));
        SessionInfo row;
        row.id = *sessionId;
        const QString title = stringOr(record, QLatin1StringView("title"));
        if (!title.isEmpty())
            row.title = title;
        else if (process && process->name)
            row.title = *process->name;
        else if (!cwd.isEmpty())
            row.title = lastPathComponent(cwd);
        else
            row.title = QStringLiteral("Session");
        row.project = projectName(projectPath(record, cwd));
        row.cwd = cwd;
        row.state = resolution.state;
        row.detail = resolution.detail;
        row.stateSince = resolution.since;
        row.model = optionalString(record, QLatin1StringView("model"));
        row.source = QStringLiteral("desktop");
        row.lastActivity = lastActivity;
        row.remoteURL = remoteLink(record, m_remotePageOrigin);
        rows.append(std::move(row));
    }

    for (const Live &process : std::as_const(live)) {
        if (!process.alive || process.hostId || claimed.contains(process.cliId))
            continue;
        const auto found = hooks.constFind(process.cliId);
        const HookEvent *hook = found == hooks.cend() ? nullptr : &*found;
        const Resolution resolution = resolve(&process, false, hook, now);

        SessionInfo row;
        row.id = process.cliId;
        if (process.name)
            row.title = *process.name;
        else if (!process.cwd.isEmpty())
            row.title = lastPathComponent(process.cwd);
        else
            row.title = QStringLiteral("Session");
        row.project = projectName(process.cwd);
        row.cwd = process.cwd;
        row.state = resolution.state;
        row.detail = resolution.detail;
        row.stateSince = resolution.since;
        row.source = QStringLiteral("terminal");
        row.lastActivity = std::max(hook ? hook->at : Time::distantPast(), process.statusAt);
        rows.append(std::move(row));
    }

    qCDebug(lcSessions) << "scan:" << live.size() << "live records," << records.size()
                        << "desktop records," << hooks.size() << "hook events ->" << rows.size()
                        << "rows";
    std::stable_sort(rows.begin(), rows.end(), [](const SessionInfo &a, const SessionInfo &b) {
        if (a.state != b.state)
            return stateRank(a.state) < stateRank(b.state);
        return a.lastActivity > b.lastActivity;
    });
    QList<SessionInfo> result = uniqued(rows);
    if (result.size() > qMax(0, limit))
        result.resize(qMax(0, limit));
    return result;
}
