#include "store/store.h"

#include "claude/claudecode.h"
#include "hooks/hookinstaller.h"
#include "model/wireformat.h"
#include "platform/hostname.h"
#include "platform/preferences.h"
#include "server/helperserver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace {

const QString kPairCodeKey = QStringLiteral("pairCode");
const QString kLastUsageKey = QStringLiteral("lastUsage");
const QString kRemotePageOriginKey = QStringLiteral("remotePageOrigin");
const QString kDefaultRemotePageOrigin = QStringLiteral("https://claude.ai");

// Hook events older than this are dropped; complete desktop sessions idle this long too.
constexpr double kSessionWindow = 86400.0;
constexpr int kRowLimit = 60;

// Guessing the six-digit code: at most this many refusals per rolling window, from anyone.
constexpr double kLockOutWindow = 60.0;
constexpr qsizetype kLockOutThreshold = 10;
const QString kPairCodeHeader = QStringLiteral("x-pair-code");

// A cached report younger than this defers the first fetch until it is this old.
constexpr double kUsageFetchPause = 120.0;
constexpr int kSessionTickMs = 2000;
constexpr int kUsageTickMs = 30000;

QString executableOr(const QString &path)
{
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

QString remotePageOrigin(const Preferences &prefs)
{
    const auto origin = prefs.string(kRemotePageOriginKey);
    return origin && !origin->isEmpty() ? *origin : kDefaultRemotePageOrigin;
}

} // namespace

Store::Store(StoreEnvironment env, QObject *parent)
    : QObject(parent)
    , m_env(std::move(env))
    , m_clock(m_env.clock ? m_env.clock : Time::systemClock())
    , m_paths(m_env.dirs)
    , m_preferences(std::make_unique<Preferences>(Preferences::standardPath(m_env.dirs.configHome)))
    , m_loginItem(m_env.dirs.configHome, executableOr(m_env.executablePath))
    , m_scanner(m_paths, remotePageOrigin(*m_preferences))
    , m_server(new HelperServer(m_env.port, this))
{
    setServerStatus(QStringLiteral("Starting\u2026"));
    setHooksInstalled(ClaudeCode::settingsHaveHooks(m_paths.settingsFile()));
    setHookError(std::nullopt);
    setLaunchAtLoginState(m_loginItem.isEnabled());

    m_nextSignInCheck = Time::distantPast();
    m_nextUsageFetch = Time::distantPast();
    m_usageFailures = 0;

    m_hostName = m_env.hostName.isEmpty() ? HostName::displayName() : m_env.hostName;
    if (m_hostName.isEmpty())
        m_hostName = QStringLiteral("Mac");

    migrateSettings();

    const auto storedCode = m_preferences->string(kPairCodeKey);
    m_pairCode = storedCode ? *storedCode : makeCode();
    m_preferences->set(kPairCodeKey, m_pairCode);
    Q_EMIT pairCodeChanged(m_pairCode);

    std::optional<UsageReport> stored;
    if (const auto bytes = m_preferences->bytes(kLastUsageKey))
        stored = WireFormat::decodeUsageReport(*bytes);

    m_snapshot = Snapshot {now(), m_hostName, stored, {}, false};
    publishSnapshot();

    if (stored && Time::secondsBetween(stored->fetchedAt, now()) < kUsageFetchPause)
        m_nextUsageFetch = Time::addSeconds(stored->fetchedAt, kUsageFetchPause);

    // The server outlives nothing of the store's, yet its callbacks check the store is there.
    const QPointer<Store> self(this);
    m_server->onStateChange = [self](const QString &status) {
        if (self)
            self->setServerStatus(status);
    };
    m_server->handler = [self](const Request &request) {
        return self ? self->handle(request) : Response::status(500);
    };
    m_server->start(m_hostName);

    refreshSessions();
    QTimer::singleShot(0, this, &Store::refreshUsage);

    // Timers are children of the store: they die with it and never call into a dead store.
    auto *sessionTimer = new QTimer(this);
    sessionTimer->setInterval(kSessionTickMs);
    connect(sessionTimer, &QTimer::timeout, this, &Store::refreshSessions);
    auto *usageTimer = new QTimer(this);
    usageTimer->setInterval(kUsageTickMs);
    // The usage refresh runs from the event loop, not inside the tick, as a task of its own.
    connect(usageTimer, &QTimer::timeout, this, &Store::refreshUsage, Qt::QueuedConnection);
    for (QTimer *timer : {sessionTimer, usageTimer}) {
        timer->start();
        m_timers.append(timer);
    }
}

Store::~Store() = default;

int Store::needsInputCount() const
{
    return int(std::count_if(m_snapshot.sessions.cbegin(), m_snapshot.sessions.cend(),
        [](const SessionInfo &s) { return s.state == SessionState::needsInput; }));
}

int Store::runningCount() const
{
    return int(std::count_if(m_snapshot.sessions.cbegin(), m_snapshot.sessions.cend(),
        [](const SessionInfo &s) { return s.state == SessionState::running; }));
}

QString Store::makeCode()
{
    const quint32 value = QRandomGenerator::system()->bounded(1000000u);
    return QString::asprintf("%06u", value);
}

void Store::regenerateCode()
{
    m_pairCode = makeCode();
    Q_EMIT pairCodeChanged(m_pairCode);
    m_preferences->set(kPairCodeKey, m_pairCode);
}

void Store::refreshSessions()
{
    const bool installed = ClaudeCode::settingsHaveHooks(m_paths.settingsFile());
    setHooksInstalled(installed);

    const QDateTime pruneTime = now();
    m_hookEvents.removeIf([&](const QHash<QString, HookEvent>::iterator it) {
        return Time::secondsBetween(it.value().at, pruneTime) >= kSessionWindow;
    });

    const QList<SessionInfo> rows = m_scanner.scan(m_hookEvents, kSessionWindow, kRowLimit, now());

    m_snapshot.sessions = rows;
    publishSnapshot();
    m_snapshot.hooksInstalled = installed;
    publishSnapshot();
    m_snapshot.generatedAt = now();
    publishSnapshot();
}

quint16 Store::serverPort() const
{
    return m_server->port();
}

Response Store::handle(const Request &request)
{
    const auto json = [](QByteArray body) {
        return Response {200, std::move(body), QStringLiteral("application/json")};
    };
    if (request.method == QLatin1String("POST") && request.path == QLatin1String("/hook")) {
        if (!request.isLoopback)
            return Response::status(403);
        acceptHookEvent(request.body);
        return json("{}");
    }
    if (request.method == QLatin1String("GET") && request.path == QLatin1String("/snapshot")) {
        if (!authorized(request))
            return Response::status(401);
        // Encoded once per change of the snapshot, not once per poll.
        if (!m_snapshotJson)
            m_snapshotJson = WireFormat::encode(m_snapshot);
        return m_snapshotJson ? json(*m_snapshotJson) : Response::status(500);
    }
    if (request.method == QLatin1String("GET") && request.path == QLatin1String("/ping"))
        return json(WireFormat::encodeObject({{QStringLiteral("name"), m_hostName}}));
    return Response::status(404);
}

bool Store::authorized(const Request &request)
{
    if (request.isLoopback)
        return true;
    const QDateTime t = now();
    m_failedAuth.removeIf([&](const QDateTime &refused) {
        return Time::secondsBetween(refused, t) > kLockOutWindow;
    });
    if (m_failedAuth.size() >= kLockOutThreshold)
        return false;
    const auto code = request.headers.constFind(kPairCodeHeader);
    if (code != request.headers.cend() && *code == m_pairCode)
        return true;
    m_failedAuth.append(t);
    return false;
}

void Store::acceptHookEvent(const QByteArray &body)
{
    std::optional<HookEvent> event = HookEvent::fromPayload(body, now());
    if (!event)
        return;
    m_hookEvents.insert(event->cliSessionId, std::move(*event));
    refreshSessions();
}

void Store::refreshUsage()
{
    // Without a usage fetcher there is nothing to fetch with; the restored report stays.
}

void Store::toggleHooks()
{
    // The hooks post to the port this server listens on.
    const HookInstaller installer(m_paths, serverPort());
    setHookError(m_hooksInstalled ? installer.uninstall() : installer.install());
    refreshSessions();
}

void Store::setLaunchAtLogin(bool enabled)
{
    const auto error = enabled ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    if (error)
        setHookError(error);
    setLaunchAtLoginState(m_loginItem.isEnabled());
}

void Store::migrateSettings()
{
    if (m_preferences->string(kPairCodeKey))
        return;
    const auto legacy = Preferences::openExisting(
        Preferences::domainPath(m_env.dirs.configHome, m_env.legacyDomain));
    if (!legacy)
        return;
    for (const QString &key : {kPairCodeKey, kLastUsageKey}) {
        if (const auto value = legacy->object(key))
            m_preferences->set(key, *value);
    }
}

void Store::publishSnapshot()
{
    m_snapshotJson.reset();
    Q_EMIT snapshotChanged();
}

void Store::setServerStatus(const QString &status)
{
    m_serverStatus = status;
    Q_EMIT serverStatusChanged(m_serverStatus);
}

void Store::setHooksInstalled(bool installed)
{
    m_hooksInstalled = installed;
    Q_EMIT hooksInstalledChanged(installed);
}

void Store::setHookError(const std::optional<QString> &error)
{
    m_hookError = error;
    Q_EMIT hookErrorChanged();
}

void Store::setLaunchAtLoginState(bool enabled)
{
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged(enabled);
}
