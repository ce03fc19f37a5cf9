/*
 * Ties the parts of the helper together and holds the state they share: the current snapshot, the
 * hook events, the held prompts, the accounts and the switches. A refresh, run by a timer or set
 * off by an event, gathers hook states and session rows and publishes the snapshot when it has
 * something new to tell; usage reports enter the same snapshot from their schedule. The server's
 * router reads this state as JSON and can leave a request here to be answered later on its
 * connection. Until the records have been read once, snapshot requests wait and no session list is
 * published.
 */
#include "store/store.h"

#include "accounts/claudefolders.h"
#include "base/later.h"
#include "claude/claudecode.h"
#include "devices/devicebook.h"
#include "hooks/hookinstaller.h"
#include "model/outsidetext.h"
#include "model/statusline.h"
#include "model/wireformat.h"
#include "net/portnumber.h"
#include "permissions/permissiondesk.h"
#include "places/placefinder.h"
#include "platform/avahibrowser.h"
#include "platform/configfolder.h"
#include "platform/hostname.h"
#include "platform/logcategories.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/secretstore.h"
#include "server/helperserver.h"
#include "sessions/firstscan.h"
#include "sessions/sessionpaths.h"
#include "store/claudeaccount.h"
#include "store/snapshotwaiters.h"
#include "store/statuswatchers.h"
#include "usage/accountusage.h"
#include "usage/usagehistory.h"
#include "usage/usageschedule.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

// These names are the format of the preferences file: a changed string loses the value stored
// under the old one. migrateSettings() also looks up the first two under the same names in the
// older file.
const QString kPairCodeKey = QStringLiteral("pairCode");
const QString kLastUsageKey = QStringLiteral("lastUsage");
const QString kNotifyKey = QStringLiteral("notify");
const QString kNotifyPaceKey = QStringLiteral("notifyPace");
const QString kRemoteAnswersKey = QStringLiteral("remoteAnswers");
const QString kPortKey = QStringLiteral("port");
const QString kRemotePageOriginKey = QStringLiteral("remotePageOrigin");
const QString kDefaultRemotePageOrigin = QStringLiteral("https://claude.ai");
const QString kUsageOriginKey = QStringLiteral("usageOrigin");
const QString kDefaultUsageOrigin = QStringLiteral("https://api.anthropic.com");

// Complete desktop sessions idle this long are no longer listed.
constexpr double kSessionWindow = 86400.0;
// Handed to the scanner. sessionRows() puts rows for unlisted prompts in front after the scan, so
// the finished list can be longer than this.
constexpr int kRowLimit = 60;
// Compared with the files read by one refresh, not with a running total: 200 leave the memory
// alone, 201 have it given back.
constexpr qint64 kManyFiles = 200;
// Against the session tick of 2000 ms this makes about one refresh in thirty a full check.
constexpr qint64 kFullCheckMs = 60000;

constexpr int kSessionTickMs = 2000;
constexpr int kUsageTickMs = 30000;

QString executableOr(const QString &path)
{
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

QString preferenceOr(const Preferences &prefs, const QString &key, const QString &fallback)
{
    // An empty value counts as a missing one, so a key left blank in the file gives the fallback
    // and not an empty origin.
    const auto value = prefs.string(key);
    return value && !value->isEmpty() ? *value : fallback;
}

std::unique_ptr<AccountServices> makeAccount(
    const StoreEnvironment &env, const ClaudePaths &paths, const Preferences &prefs)
{
    // Used for the default account and again for each added one, with that account's own paths;
    // the origin and the clock are the same for all of them.
    const QString origin = preferenceOr(prefs, kUsageOriginKey, kDefaultUsageOrigin);
    const Clock clock = env.clock ? env.clock : Time::systemClock();
    // A factory in the environment takes the place of ClaudeAccount altogether, and gets the same
    // three arguments.
    if (env.makeAccount)
        return env.makeAccount(paths, origin, clock);
    return std::make_unique<ClaudeAccount>(paths, origin, clock);
}

// On unless the file says plainly "false" (INI keeps a bool as text).
bool switchPreference(const Preferences &prefs, const QString &key, bool byDefault = true)
{
    const std::optional<QVariant> value = prefs.object(key);
    if (!value)
        return byDefault;
    // A real bool is taken as it is. All else is compared as text, without regard to case or outer
    // spaces: " FALSE " turns a default-on switch off, while "0" leaves it on; "yes" leaves a
    // default-off switch off.
    if (value->typeId() == QMetaType::Bool)
        return value->toBool();
    const QString text = value->toString().trimmed();
    // A switch that is off unless turned on stays off for anything but a plain "true".
    if (!byDefault)
        return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// The port given on the command line, else the "port" preference, else 47823.
quint16 listeningPort(const StoreEnvironment &env, const Preferences &prefs)
{
    // The test is whether a port was given, not what it is; the preference is then not even looked
    // at.
    if (env.port)
        return *env.port;
    if (const std::optional<QVariant> value = prefs.object(kPortKey)) {
        // A value that does not parse is logged and passed over, so a typing error in the file
        // costs the chosen port but does not keep the server from starting.
        if (const std::optional<quint16> port = PortNumber::parse(value->toString().trimmed()))
            return *port;
        qCWarning(lcStore) << "ignoring the port preference" << *value << ": not a port number";
    }
    return ClaudeCode::defaultPort;
}

SessionCacheOptions scanOptions(const StoreEnvironment &env)
{
    // Only the size of the first slice comes from the environment; the other options keep their
    // defaults.
    SessionCacheOptions options;
    options.firstScanSlice = env.firstScanSlice;
    return options;
}

} // namespace

// `env` is moved into m_env, so the other members are set up from m_env and must not read the
// parameter. The router gets a reference to this store while it is still being built, so
// m_server->start() has to stay near the end, after the members that requests rely on.
Store::Store(StoreEnvironment env, QObject *parent)
    : QObject(parent)
    , m_env(std::move(env))
    , m_clock(m_env.clock ? m_env.clock : Time::systemClock())
    , m_paths(m_env.dirs)
    , m_preferences(std::make_unique<Preferences>(Preferences::standardPath(m_env.dirs.configHome)))
    , m_loginItem(m_env.dirs.configHome, executableOr(m_env.executablePath), m_env.searchPath)
    , m_scanner(m_paths,
          preferenceOr(*m_preferences, kRemotePageOriginKey, kDefaultRemotePageOrigin),
          scanOptions(m_env))
    , m_accountHooks(std::make_unique<AccountHooks>(m_paths))
    , m_router(*this, m_env.steadyClock ? m_env.steadyClock : Time::steadyClock())
    , m_account(makeAccount(m_env, m_paths, *m_preferences))
    , m_server(new HelperServer(m_router, listeningPort(m_env, *m_preferences), this))
{
    // Comes before the pairing code is saved and the device book and the usage history are opened
    // in these folders.
    ConfigFolder::makePrivate(m_env.dirs.configHome, m_env.dirs.stateHome);
    // Nobody listens yet: the start-up sets the state without telling anyone.
    m_serverStatus = tr("Starting\u2026");
    m_hooksInstalled = m_accountHooks->allInstalled();
    // Starts the minute that leads to the first full check, so the refresh at the end of this
    // constructor is normally a plain one.
    m_sinceFullCheck.start();
    // The first session refresh reads one slice of the records; a longer history is read on
    // the next turns of the event loop, while the server answers and the tray shows.
    m_firstScan = new FirstScan(m_scanner, this);
    // Closes the circle with refreshSessions(), which starts the first scan again and returns for
    // as long as the scanner is not complete.
    connect(m_firstScan, &FirstScan::done, this, &Store::refreshSessions);
    // Serves both ways out of a wait. When the time runs out m_sessionsKnown is still false and
    // the partial list is sent; when refreshSessions() calls answerAll() the flag is already true
    // and the full snapshot goes out.
    m_snapshotWaiters = new SnapshotWaiters(
        [this](quint64 connection) {
            return m_server->answerHeld(connection,
                Router::snapshotAnswer(m_sessionsKnown ? snapshotJson() : partialSnapshotJson()));
        },
        m_env.snapshotWaitMs, this);
    // The server reports the end of a held connection to the snapshot waiters, the permission desk
    // and the status watchers alike, whichever of them held it. An unknown number must therefore
    // do nothing, as the removal from a hash here does.
    connect(m_server, &HelperServer::heldEnded, m_snapshotWaiters, &SnapshotWaiters::ended);
    // An entry left by a copy that has gone, or by a build tree when this is the installed copy.
    if (m_loginItem.repair())
        qCInfo(lcStore) << "the login entry now starts" << m_loginItem.execValue();
    // Read after the repair, which may have rewritten the entry this asks about.
    m_launchAtLogin = m_loginItem.isEnabled();

    m_usage = new UsageSchedule(m_account.get(), m_clock,
        m_env.steadyClock ? m_env.steadyClock : Time::steadyClock(), this);
    connect(m_usage, &UsageSchedule::shownChanged, this, &Store::showUsage);
    connect(m_usage, &UsageSchedule::fetched, this, &Store::rememberUsage);

    // Three steps, so that the name is not empty: the one given, the one the system shows, and a
    // plain word. Snapshots, the server and the follower all take it from here.
    m_hostName = m_env.hostName.isEmpty() ? HostName::displayName() : m_env.hostName;
    if (m_hostName.isEmpty())
        m_hostName = QStringLiteral("Linux");

    // Has to run before the pairing code is read. Otherwise a new code would be made and saved
    // below, and the code in the older file would be passed over from then on.
    migrateSettings();

    const auto storedCode = m_preferences->string(kPairCodeKey);
    m_router.pairing().setCode(storedCode ? *storedCode : PairingGuard::makeCode());
    // Saved at once, since a new code that is not stored would be replaced by yet another at the
    // next start.
    save(kPairCodeKey, pairCode());

    m_notify = switchPreference(*m_preferences, kNotifyKey);
    m_notifyPace = switchPreference(*m_preferences, kNotifyPaceKey);
    // The one switch of the three that is off when the file has no value for it: answering from
    // other devices has to be turned on.
    m_remoteAnswers = switchPreference(*m_preferences, kRemoteAnswersKey, false);

    m_devices = new DeviceBook(m_env.dirs.stateHome, m_clock, this);
    connect(m_devices, &DeviceBook::changed, this, &Store::devicesChanged);

    // The desk does not know the server. It gives back a connection and a finished body, and this
    // sends them with status 200 whatever the decision in the body.
    m_permissions = new PermissionDesk(
        [this](quint64 connection, const QByteArray &body) {
            return m_server->answerHeld(
                connection, Response {200, body, QStringLiteral("application/json")});
        },
        m_clock, this);
    connect(m_server, &HelperServer::heldEnded, m_permissions, &PermissionDesk::connectionEnded);
    m_statusWatchers = new StatusWatchers(
        [this](quint64 connection, const QByteArray &line) {
            return m_server->answerHeld(
                connection, Response {200, line, QStringLiteral("application/json")});
        },
        this);
    connect(m_server, &HelperServer::heldEnded, m_statusWatchers, &StatusWatchers::ended);
    // Works the line out anew at each signal and leaves it to the watchers to compare. A snapshot
    // published for a usage report alone gives the same line, since the line is made from sessions
    // only, and so answers nobody.
    const auto statusMayHaveChanged = [this] { m_statusWatchers->update(statusJson()); };
    connect(this, &Store::snapshotChanged, m_statusWatchers, statusMayHaveChanged);
    connect(this, &Store::computersChanged, m_statusWatchers, statusMayHaveChanged);
    m_places = std::make_unique<PlaceFinder>();
    m_goer = new SessionGoer(QProcessEnvironment::systemEnvironment(), this);
    // Refreshes first, so that once the sessions are known a listener to permissionsChanged finds
    // the prompt's session in the snapshot in its new state.
    connect(m_permissions, &PermissionDesk::changed, this, [this] {
        refreshSessions();
        Q_EMIT permissionsChanged();
    });
    connect(m_permissions, &PermissionDesk::answered, this,
        [this](const HeldPermission &request, PermissionDesk::Decision decision,
            const QString &device) {
            // Claude Code goes on either way: running, until its next hook says otherwise.
            HookEvent going;
            // Without this event the session would go on showing the answered question, because
            // sessionRows() has stored that question as the session's latest hook event.
            going.cliSessionId = request.sessionId;
            going.state = SessionState::running;
            going.detail = HookEvent::workingText();
            going.at = now();
            m_hookEvents.keep(going);
            refreshSessions();
            // Sent after the refresh, so a listener that looks at the sessions no longer finds
            // this prompt as the open question.
            Q_EMIT permissionAnswered(request,
                decision == PermissionDesk::Decision::allow ? Answer::allow : Answer::deny, device);
        });

    m_history = new UsageHistory(UsageHistory::pathIn(m_env.dirs.stateHome), m_clock, this);
    connect(m_history, &UsageHistory::loaded, this, &Store::usageHistoryChanged);

    // Every Claude Code account of this user: ~/.claude, those its claude processes name, and
    // those the user added.
    m_folders = new ClaudeFolders(m_env.dirs, m_preferences.get(), m_env.procRoot, this);
    connect(m_folders, &ClaudeFolders::changed, this, &Store::applyAccounts);
    m_folders->refresh();
    // Called directly as well, because the refresh may have no change to signal, and the scanner
    // and the hooks need their folders all the same. A second run does no more than the first: it
    // finds the trackers again by path.
    applyAccounts();

    // Each of these three holds a plain pointer to the one before it, so they are made in this
    // order and the follower is deleted first.
    m_secrets = SecretStore::forTolvane(m_env.dirs.configHome);
    m_codes = std::make_unique<SecretStoreCodes>(m_secrets.get());
    m_follower
        = new ComputerFollower(m_env.dirs.configHome, m_codes.get(), m_clock, {}, m_hostName, this);
    connect(m_follower, &ComputerFollower::changed, this, &Store::computersChanged);
    connect(m_follower, &ComputerFollower::sessionsNeedYou, this,
        [this](const ComputerStatus &computer, const QList<SessionInfo> &sessions, qsizetype more) {
            Q_EMIT otherSessionsNeedYou(computer.shownName(), sessions, more);
        });

    // The last report of the earlier run, so that usage can be shown before the first fetch has
    // come back.
    std::optional<UsageReport> stored;
    if (const auto bytes = m_preferences->bytes(kLastUsageKey))
        stored = WireFormat::decodeUsageReport(*bytes);

    m_snapshot = Snapshot {now(), m_hostName, stored, {}, m_hooksInstalled};
    // If the schedule signals from here, showUsage() publishes the snapshot, and the status line
    // made from it asks m_follower for the other computers. Both the snapshot and the follower
    // must be in place before this call.
    m_usage->restored(stored);

    // The server is the store's child: it and its router's use of the store end with the store.
    connect(m_server, &HelperServer::statusChanged, this, &Store::setServerStatus);
    // A port taken at start is tried again later; whenever listening begins, the hooks and the
    // browser learn the port.
    connect(m_server, &HelperServer::listening, this, [this] {
        followPort();
        // Listening may begin inside start(), before the browser has been made; the port is then
        // given to the browser just after its creation. A later start of listening takes this way.
        if (m_browser)
            m_browser->setOwnPort(serverPort());
        Q_EMIT serving();
    });
    m_server->start(m_hostName);

    // Other computers running Tolvane on the network, for the panel to offer.
    m_browser = new AvahiBrowser(this);
    m_browser->setOwnPort(serverPort());
    connect(m_browser, &AvahiBrowser::changed, this, &Store::computersChanged);
    m_browser->browse(HelperServer::serviceType());

    refreshSessions();
    // Runs from the event loop, thus after the constructor has returned, when whoever made the
    // store has had time to connect to its signals.
    QTimer::singleShot(0, this, &Store::refreshUsage);

    // Timers are children of the store: they die with it and never call into a dead store.
    auto *sessionTimer = new QTimer(this);
    sessionTimer->setInterval(kSessionTickMs);
    // The tick is a safety net as well as a clock: hook events and prompts refresh at once, while
    // changes in records, folders and hook files may wait for the next tick.
    connect(sessionTimer, &QTimer::timeout, this, &Store::refreshSessions);
    auto *usageTimer = new QTimer(this);
    usageTimer->setInterval(kUsageTickMs);
    // The usage refresh runs from the event loop, not inside the tick, as a task of its own.
    connect(usageTimer, &QTimer::timeout, this, &Store::refreshUsage, Qt::QueuedConnection);
    sessionTimer->start();
    usageTimer->start();
}

// The schedule goes before the account it calls into; the follower before the codes it reads;
// the held prompts before the server that answers them.
Store::~Store()
{
    // QObject deletes the remaining children only after this class's own members are gone.
    // Children that use such members, as the usage schedule uses m_account and the follower
    // m_codes, must therefore be deleted by hand here; that also takes them off the parent's list,
    // so they are not deleted twice.
    delete m_permissions;
    m_permissions = nullptr;
    delete m_usage;
    qDeleteAll(m_otherUsage);
    m_otherUsage.clear();
    delete m_follower;
    m_follower = nullptr;
}

QList<ComputerStatus> Store::otherComputers() const
{
    return m_follower->computers();
}

std::optional<QString> Store::otherComputersProblem() const
{
    return m_follower->listProblem();
}

QList<FoundComputer> Store::nearbyComputers() const
{
    QList<FoundComputer> nearby;
    // Taken by value because the name is altered below. A computer already followed is left out by
    // its address, since two computers may carry the same name.
    for (FoundComputer found : m_browser->found()) {
        if (m_follower->computer(found.address))
            continue;
        // Any computer on the network may advertise any name.
        found.name = OutsideText::oneLine(found.name, 255);
        nearby.append(found);
    }
    return nearby;
}

void Store::followComputer(const QString &address, const QString &name, const QString &code,
    QObject *context, std::function<void(std::optional<QString>)> done)
{
    m_follower->add(address, name, code, context, std::move(done));
}

void Store::unfollowComputer(const QString &address)
{
    m_follower->remove(address);
}

void Store::answerOtherPermission(const QString &address, const QString &id, Answer answer,
    QObject *context, std::function<void(std::optional<QString>)> done)
{
    m_follower->answer(address, id, answer == Answer::allow, context, std::move(done));
}

std::optional<QByteArray> Store::computersJson()
{
    // Indexed by the number of the Reach value, so the order here must match the order of that
    // enum; a value added there needs its word here.
    static const char *const reach[] = {"connecting", "reachable", "unreachable", "needsPairing"};
    QJsonArray computers;
    for (const ComputerStatus &status : m_follower->computers()) {
        QJsonObject computer {
            {QStringLiteral("name"), status.shownName()},
            {QStringLiteral("address"), status.computer.address},
            {QStringLiteral("reachability"), QLatin1String(reach[int(status.reach)])},
        };
        if (status.lastSeen) {
            // One date that cannot be written gives up the whole answer, rather than leave the
            // field out as if the computer had not been seen yet.
            if (!Time::isRepresentable(*status.lastSeen))
                return std::nullopt;
            computer.insert(QStringLiteral("lastSeen"), WireFormat::formatDate(*status.lastSeen));
        }
        // Read strictly when it came; passed on as it was received.
        const QJsonDocument snapshot = QJsonDocument::fromJson(status.snapshotJson);
        // A computer with no readable snapshot is still listed, just without this key.
        if (snapshot.isObject())
            computer.insert(QStringLiteral("snapshot"), snapshot.object());
        computers.append(computer);
    }
    return QJsonDocument(QJsonObject {{QStringLiteral("computers"), computers}})
        .toJson(QJsonDocument::Compact);
}

quint16 Store::configuredPort(const StoreEnvironment &env)
{
    // Reads the preferences file for itself and needs no store. It gives the port that is wished
    // for, while serverPort() gives the one the server has.
    return listeningPort(env, Preferences(Preferences::standardPath(env.dirs.configHome)));
}

void Store::regenerateCode()
{
    // The new code counts at once, before it is stored. If storing fails, save() says that the
    // code will change at the next start.
    m_router.pairing().setCode(PairingGuard::makeCode());
    Q_EMIT pairCodeChanged(pairCode());
    save(kPairCodeKey, pairCode());
}

// The one place where the session list of the snapshot is renewed. It runs at every tick and after
// each event that may alter a row, so it must be cheap when nothing has changed and must stay
// silent then. The order matters: accounts, hook states, rows, and only then the decision whether
// to publish.
void Store::refreshSessions()
{
    // A claude started with another CLAUDE_CONFIG_DIR brings its account along at once.
    m_folders->refresh();
    // Read after the folders: a new account can come in through applyAccounts() during that
    // refresh, and its hooks then count here too.
    const QList<AccountHooks::State> hookStates = m_accountHooks->states();
    const bool installed = std::all_of(hookStates.cbegin(), hookStates.cend(),
        [](const AccountHooks::State &state) { return state.installed; });
    setHooksInstalled(installed);
    // Tells of a change in a single account, which the common flag above can hide: with hooks
    // missing in two accounts, putting them into one leaves `installed` false.
    if (hookStates != m_hookStates) {
        m_hookStates = hookStates;
        Q_EMIT accountsChanged();
    }

    // Before the rows are made, so that events past their time no longer shape them.
    m_hookEvents.prune(now());
    // filesRead() is a running total; the difference taken below is what this refresh has read.
    const qint64 readBefore = m_scanner.filesRead();
    // Folder watches see every change on a local file system; on a network file system the
    // changes made elsewhere show only when the files are looked at, at least once a minute.
    const bool fullCheck = m_sinceFullCheck.hasExpired(kFullCheckMs);
    // Restarted only when a full check is due. A restart at each tick would keep the minute from
    // ever running out.
    if (fullCheck)
        m_sinceFullCheck.restart();
    const QList<SessionInfo> rows = sessionRows(fullCheck);
    // True in just one refresh, the one in which the scanner completes its first reading; the flag
    // is set below and is not taken back here.
    const bool firstKnown = !m_sessionsKnown && m_scanner.isComplete();
    if (!m_sessionsKnown && !firstKnown) {
        // Only part of the records has been read: nothing is told until all have been.
        m_firstScan->start();
        // Leaves m_snapshot as it was. Snapshot requests are held meanwhile, and each gets a
        // partial list if its time runs out first.
        return;
    }
    if (firstKnown) {
        m_sessionsKnown = true;
        qCInfo(lcStore) << "the sessions on disk are read:" << rows.size() << "listed";
        // The sessions as the records alone tell them. With no hook event and no held prompt the
        // rows are just that; otherwise the scan is made again without events, so that a question
        // asked during the start is not taken for the state before it.
        m_sessionsAtStart = m_hookEvents.events().isEmpty() && m_permissions->held().isEmpty()
            ? rows
            : m_scanner.scan({}, kSessionWindow, kRowLimit, now());
    }
    // Parsing many records leaves much freed memory behind; give it back.
    if (firstKnown || m_scanner.filesRead() - readBefore > kManyFiles)
        Memory::releaseFreed();

    m_snapshot.generatedAt = now();
    // The time of making is served fresh, but tells the interface nothing new.
    m_snapshotJson.reset();
    // The first complete reading is published even when it changes nothing. With no sessions at
    // all the rows equal the empty list from the start, and returning here would leave the waiting
    // requests to run out their time.
    if (!firstKnown && rows == m_snapshot.sessions && installed == m_snapshot.hooksInstalled)
        return;
    m_snapshot.sessions = rows;
    m_snapshot.hooksInstalled = installed;
    publishSnapshot();
    // After m_sessionsKnown is set and the snapshot is published, because the reply chooses
    // between the full and the partial answer by that flag and encodes what m_snapshot holds now.
    if (firstKnown)
        m_snapshotWaiters->answerAll();
}

// Makes the rows but does not store or publish them; both the refresh and the partial answer use
// it. It does write to m_hookEvents, where each held prompt becomes an event, so it is more than a
// reader.
QList<SessionInfo> Store::sessionRows(bool fullCheck)
{
    // A held prompt is its session's question, in its own words, until it is answered.
    for (const HeldPermission &request : m_permissions->held()) {
        // An event that asks the same question and is no older than the prompt is left alone. One
        // with other words, or another state, gives way to the prompt for as long as that is held.
        const HookEvent *current = m_hookEvents.eventOf(request.sessionId);
        if (current && current->state == SessionState::needsInput
            && current->detail == request.detail && current->at >= request.receivedAt)
            continue;
        HookEvent asking;
        asking.cliSessionId = request.sessionId;
        asking.state = SessionState::needsInput;
        asking.detail = request.detail;
        // The time the prompt came, not the present time. This runs at every tick, and with now()
        // the session would seem to have begun waiting two seconds ago at the most.
        asking.at = request.receivedAt;
        m_hookEvents.keep(asking);
    }
    QList<SessionInfo> rows
        = m_scanner.scan(m_hookEvents.events(), kSessionWindow, kRowLimit, now(), fullCheck);
    // A prompt from a session no record tells of is shown under its folder's name.
    for (const HeldPermission &request : m_permissions->held()) {
        // Looks through the rows added by this loop too, so two prompts from the same unlisted
        // session make one row, with the words of the first.
        const bool listed = std::any_of(rows.cbegin(), rows.cend(),
            [&](const SessionInfo &row) { return row.id == request.sessionId; });
        if (listed)
            continue;
        SessionInfo row;
        row.id = request.sessionId;
        row.project = SessionPaths::projectName(request.cwd);
        row.title = row.project;
        row.cwd = request.cwd;
        row.state = SessionState::needsInput;
        row.detail = request.detail;
        row.source = QStringLiteral("terminal");
        row.lastActivity = request.receivedAt;
        row.stateSince = request.receivedAt;
        // In front of the scanned rows, since it needs the user. Of several such rows the one
        // added last stands first.
        rows.prepend(row);
    }
    return rows;
}

std::optional<QByteArray> Store::partialSnapshotJson()
{
    // Works on a copy: m_snapshot keeps its empty list, nobody is signalled, and the cached JSON
    // is not filled with a half-read state.
    Snapshot partial = m_snapshot;
    partial.sessions = sessionRows(false);
    partial.hooksInstalled = m_hooksInstalled;
    partial.generatedAt = now();
    qCInfo(lcStore) << "a snapshot waited too long for the sessions to be read: answered with"
                    << partial.sessions.size() << "read so far";
    return WireFormat::encode(partial);
}

bool Store::holdSnapshot(quint64 connection)
{
    // False means that nothing was held and the caller has to answer itself. True means that the
    // connection will be answered through m_snapshotWaiters, so the caller must not answer it.
    if (m_sessionsKnown)
        return false;
    m_snapshotWaiters->wait(connection);
    return true;
}

quint16 Store::serverPort() const
{
    return m_server->port();
}

bool Store::isServing() const
{
    return m_server->isListening();
}

std::optional<QByteArray> Store::snapshotJson()
{
    // Encoded once per change of the snapshot, not once per poll.
    if (!m_snapshotJson)
        m_snapshotJson = WireFormat::encode(m_snapshot);
    return m_snapshotJson;
}

void Store::acceptHookEvent(const QByteArray &body)
{
    // The desk sees the body first, and sees all of them, including those not kept below; whether
    // a prompt is still held is then asked after the desk has dealt with the event.
    m_permissions->hookEvent(body);
    // The Notification that follows a prompt held here is that prompt, not a new question: the
    // held prompt's own words (the tool and what it would do) stay.
    const std::optional<HookEvent> event = HookEvent::fromPayload(body, now());
    // Only a plain question from a session with a held prompt is dropped. A sticky one, or any
    // other state, goes on to accept().
    if (event && event->state == SessionState::needsInput && !event->sticky
        && m_permissions->heldFor(event->cliSessionId))
        return;
    // An event that is not accepted changes no row, so the scan is spared.
    if (m_hookEvents.accept(body, now()))
        refreshSessions();
}

QList<HeldPermission> Store::heldPermissions() const
{
    return m_permissions->held();
}

bool Store::holdPermission(const QByteArray &body, quint64 connection)
{
    return m_permissions->take(body, connection);
}

std::optional<QByteArray> Store::permissionsJson()
{
    QJsonArray held;
    for (const HeldPermission &request : m_permissions->held()) {
        // As in computersJson(), one date that cannot be written gives up the whole list; a prompt
        // left out silently would look as if it had been answered.
        if (!Time::isRepresentable(request.receivedAt))
            return std::nullopt;
        held.append(QJsonObject {
            {QStringLiteral("id"), request.id},
            {QStringLiteral("sessionId"), request.sessionId},
            {QStringLiteral("tool"), request.toolName},
            {QStringLiteral("detail"), request.detail},
            {QStringLiteral("receivedAt"), WireFormat::formatDate(request.receivedAt)},
        });
    }
    // The switch goes along with the list, so a client can know whether to offer the answers at
    // all.
    return QJsonDocument(QJsonObject {{QStringLiteral("permissions"), held},
                             {QStringLiteral("answersAllowed"), m_remoteAnswers}})
        .toJson(QJsonDocument::Compact);
}

ServedState::Answered Store::answerPermission(
    const QString &id, Answer answer, const QString &device)
{
    const PermissionDesk::Outcome outcome = m_permissions->answer(id,
        answer == Answer::allow ? PermissionDesk::Decision::allow : PermissionDesk::Decision::deny,
        device);
    // Whatever outcome is not `answered` is reported as already answered; the caller cannot tell
    // the others apart.
    return outcome == PermissionDesk::Outcome::answered ? Answered::answered
                                                        : Answered::alreadyAnswered;
}

void Store::refreshUsage()
{
    // m_usage stands for the default account alone. m_otherUsage has one tracker for each added
    // account, and each decides by its own state what a refresh does.
    m_usage->refresh();
    for (AccountUsage *usage : std::as_const(m_otherUsage))
        usage->refresh();
}

void Store::renewSignIn()
{
    m_usage->renewNow();
    for (AccountUsage *usage : std::as_const(m_otherUsage))
        usage->renewNow();
}

QList<ClaudeFolder> Store::claudeAccounts() const
{
    return m_folders->folders();
}

std::optional<QString> Store::addClaudeAccount(const QString &folder)
{
    // No list is touched here: the new folder takes effect when m_folders signals the change and
    // applyAccounts() runs. Removal goes the same way.
    return m_folders->add(folder);
}

std::optional<QString> Store::removeClaudeAccount(const QString &folder)
{
    return m_folders->remove(folder);
}

QList<AccountHooks::State> Store::hooksByAccount() const
{
    // As last read by a refresh or by applyAccounts(), not looked up anew, so it can be a tick
    // behind the files.
    return m_hookStates;
}

QList<Store::OtherUsage> Store::otherAccountsUsage() const
{
    QList<OtherUsage> list;
    for (const AccountUsage *usage : m_otherUsage)
        list.append({usage->folder(), usage->shown(), usage->outlook()});
    return list;
}

// Brings the scanner, the hooks and the usage trackers into line with the folder list. Trackers
// are matched by path and kept: with A and B followed and a new list of the default, B and C, the
// tracker of B moves over, C gets a new one, and A is deleted.
void Store::applyAccounts()
{
    const QList<ClaudeFolder> folders = m_folders->folders();
    QStringList paths;
    for (const ClaudeFolder &folder : folders)
        paths.append(folder.path);
    m_scanner.setAccounts(paths);
    m_accountHooks->setFolders(folders);
    // Stored here too, so the next refresh does not take the new account for a change in the hooks
    // and signal it a second time.
    m_hookStates = m_accountHooks->states();

    QList<AccountUsage *> usages;
    for (const ClaudeFolder &folder : folders) {
        // The default account is served by m_usage; a tracker here would fetch its usage twice.
        if (folder.isDefault)
            continue;
        const auto kept = std::find_if(m_otherUsage.begin(), m_otherUsage.end(),
            [&](const AccountUsage *usage) { return usage->folder().path == folder.path; });
        if (kept != m_otherUsage.end()) {
            (*kept)->setFolder(folder);
            usages.append(*kept);
            // Taken out of the old list, so that what is left there after the loop is just the
            // trackers whose accounts have gone.
            m_otherUsage.erase(kept);
            continue;
        }
        // Each tracker gets an account object made for its own folder, while the usage history is
        // shared by all of them.
        auto *usage = new AccountUsage(folder,
            makeAccount(m_env, m_paths.forConfigDir(folder.path), *m_preferences), m_history,
            m_clock, m_env.steadyClock ? m_env.steadyClock : Time::steadyClock(), this);
        connect(usage, &AccountUsage::shownChanged, this, &Store::accountsChanged);
        connect(usage, &AccountUsage::windowHeadsForLimit, this, &Store::windowHeadsForLimit);
        usages.append(usage);
        // A new account's usage is asked for at once, on its own schedule from then on.
        QTimer::singleShot(0, usage, &AccountUsage::refresh);
    }
    // Accounts that went, and their schedules with them.
    qDeleteAll(m_otherUsage);
    // Replaces the list of pointers just deleted before anyone is told; a listener to
    // accountsChanged may read m_otherUsage at once.
    m_otherUsage = usages;
    qCInfo(lcStore) << "following" << folders.size() << "Claude account(s)";
    Q_EMIT accountsChanged();
}

void Store::showUsage(const UsageReport &report)
{
    // Only the usage part is replaced; the sessions stay as the last refresh left them. The
    // snapshot is published without a comparison, since the schedule signals when the report on
    // show has changed.
    m_snapshot.usage = report;
    publishSnapshot();
}

void Store::rememberUsage(const UsageReport &report)
{
    // Recorded first, because the outlook below is worked out from the samples in m_history. The
    // report it starts from is the one on show in m_snapshot, not the argument.
    m_history->record(report);
    for (const WindowOutlook &outlook : m_paceWatcher.update(usageOutlook())) {
        qCInfo(lcStore) << "usage window" << outlook.window.id
                        << "heads for its limit before it resets";
        Q_EMIT windowHeadsForLimit(outlook);
    }

    // A report that cannot be written is not stored; the one on show is unaffected.
    if (const std::optional<QByteArray> bytes = WireFormat::encode(report))
        save(kLastUsageKey, *bytes);
    else
        qCDebug(lcStore) << "usage report not stored: it cannot be encoded";
}

// With hooks in one of three accounts m_hooksInstalled is false, so the toggle fills in the other
// two rather than remove the one. A success clears an earlier error, since the result is passed on
// either way, and the refresh then reads the real state back instead of trusting the call.
void Store::toggleHooks()
{
    // Removed where every account has them; else put into every account, posting to the port
    // this server listens on.
    setHookError(
        m_hooksInstalled ? m_accountHooks->uninstall() : m_accountHooks->install(serverPort()));
    refreshSessions();
}

void Store::setLaunchAtLogin(bool enabled)
{
    const auto error = enabled ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    if (error) {
        qCWarning(lcStore) << "autostart entry not changed:" << *error;
        setHookError(error);
    }
    // Asked of the entry itself and not taken from `enabled`, so after a failed change the switch
    // shows what really holds.
    setLaunchAtLoginState(m_loginItem.isEnabled());
}

void Store::setNotify(bool enabled)
{
    if (m_notify == enabled)
        return;
    // Changed and announced before it is saved: the switch works for this run even if the file
    // cannot be written, and save() reports the loss. The other switches keep the same order.
    m_notify = enabled;
    Q_EMIT notifyChanged(enabled);
    save(kNotifyKey, enabled);
}

void Store::setRemoteAnswers(bool enabled)
{
    // An unchanged value ends here, so the log, the signal and the file see real changes only.
    if (m_remoteAnswers == enabled)
        return;
    m_remoteAnswers = enabled;
    qCInfo(lcStore) << "paired devices" << (enabled ? "may" : "may not") << "answer Claude Code";
    Q_EMIT remoteAnswersChanged(enabled);
    save(kRemoteAnswersKey, enabled);
}

QList<PairedDevice> Store::pairedDevices() const
{
    return m_devices->devices();
}

std::optional<QString> Store::devicesProblem() const
{
    return m_devices->problem();
}

std::variant<ServedState::NewDevice, QString> Store::pairDevice(
    const QString &name, PairedDevice::Kind kind, const QString &address)
{
    const std::variant<DeviceBook::Paired, QString> paired = m_devices->pair(name, kind, address);
    // The error text goes to the caller as it is; past this point the variant surely holds a
    // pairing.
    if (const QString *error = std::get_if<QString>(&paired))
        return *error;
    const DeviceBook::Paired &made = std::get<DeviceBook::Paired>(paired);
    return NewDevice {made.device, made.token};
}

std::optional<PairedDevice> Store::deviceFor(
    const QString &token, const QString &address, bool &removed)
{
    const DeviceBook::Match match = m_devices->check(token, address);
    // Written on every call, so an old value in the caller's variable does not survive. It lets
    // the caller tell a device that was removed from a token that is merely unknown.
    removed = match.check == DeviceBook::Check::removed;
    return match.device;
}

std::optional<QString> Store::renameDevice(const QString &id, const QString &name)
{
    return m_devices->rename(id, name);
}

std::optional<QString> Store::forgetDevice(const QString &id)
{
    return m_devices->forget(id);
}

std::optional<QString> Store::forgetAllDevices()
{
    return m_devices->forgetAll();
}

void Store::setNotifyPace(bool enabled)
{
    if (m_notifyPace == enabled)
        return;
    m_notifyPace = enabled;
    Q_EMIT notifyPaceChanged(enabled);
    save(kNotifyPaceKey, enabled);
}

QList<WindowOutlook> Store::usageOutlook() const
{
    // With no report there is nothing to look ahead from, and callers get an empty list.
    if (!m_snapshot.usage)
        return {};
    // The leading colons are needed: inside this method the plain name means the member, which
    // takes no arguments.
    return ::usageOutlook(
        *m_snapshot.usage,
        [this](
            const UsageWindow &window) { return m_history->samples(window.id, window.resetsAt); },
        now());
}

std::optional<QByteArray> Store::usageHistoryJson()
{
    // The added accounts go out under their labels, apart from the windows of the default account,
    // which are passed on their own.
    QList<AccountOutlook> others;
    for (const AccountUsage *usage : std::as_const(m_otherUsage))
        others.append({usage->folder().label, usage->outlook()});
    return encodeUsageHistory(usageOutlook(), now(), others);
}

std::optional<QByteArray> Store::accountsJson()
{
    QJsonArray accounts;
    const QList<ClaudeFolder> folders = m_folders->folders();
    for (const ClaudeFolder &folder : folders) {
        QJsonObject account {
            {QStringLiteral("label"), folder.label}, {QStringLiteral("default"), folder.isDefault}};
        QJsonArray sessions;
        // A session belongs to the account whose path it carries. The list comes from the
        // published snapshot, so it is empty until the first reading is complete.
        for (const SessionInfo &session : std::as_const(m_snapshot.sessions)) {
            if (session.account == folder.path)
                sessions.append(session.id);
        }
        account.insert(QStringLiteral("sessions"), sessions);
        const auto hooks = std::find_if(m_hookStates.cbegin(), m_hookStates.cend(),
            [&](const AccountHooks::State &state) { return state.folder.path == folder.path; });
        // A folder with no entry among the states counts as having no hooks.
        account.insert(
            QStringLiteral("hooksInstalled"), hooks != m_hookStates.cend() && hooks->installed);
        // Begins with the default account's usage and replaces it for any other. An added account
        // without a tracker gets none, so it cannot show the default account's numbers as its own.
        std::optional<UsageReport> usage = m_snapshot.usage;
        if (!folder.isDefault) {
            const auto other = std::find_if(m_otherUsage.cbegin(), m_otherUsage.cend(),
                [&](const AccountUsage *u) { return u->folder().path == folder.path; });
            usage = other != m_otherUsage.cend() ? (*other)->shown() : std::nullopt;
        }
        if (usage) {
            const std::optional<QByteArray> encoded = WireFormat::encode(*usage);
            if (!encoded)
                return std::nullopt;
            // Encoded and read back, so that the usage has the same form here as elsewhere on the
            // wire, but as an object within the answer and not as a string.
            account.insert(QStringLiteral("usage"), QJsonDocument::fromJson(*encoded).object());
        }
        accounts.append(account);
    }
    return QJsonDocument(QJsonObject {{QStringLiteral("accounts"), accounts}})
        .toJson(QJsonDocument::Compact);
}

void Store::migrateSettings()
{
    // A stored pairing code is the mark that nothing is left to take over. The constructor saves
    // one right after this, so the older file is not consulted again once that has succeeded.
    if (m_preferences->string(kPairCodeKey))
        return;
    const auto legacy = Preferences::openExisting(
        Preferences::filePath(m_env.dirs.configHome, m_env.legacyPreferences));
    if (!legacy)
        return;
    // Only the code and the last report are taken over; a key that the older file lacks is
    // skipped.
    for (const QString &key : {kPairCodeKey, kLastUsageKey}) {
        if (const auto value = legacy->object(key))
            save(key, *value);
    }
}

void Store::save(const QString &key, const QVariant &value)
{
    // The one way to the preferences file for this class. A failure does not reach the caller: it
    // is kept as a message for the interface and announced by a signal.
    const std::optional<QString> failure = m_preferences->set(key, value);
    if (!failure) {
        if (m_preferencesError) {
            m_preferencesError.reset();
            // The cause is forgotten along with the message, so the same failure is reported again
            // if it comes back after a success.
            m_preferencesCause.clear();
            Q_EMIT preferencesErrorChanged();
        }
        return;
    }
    const QString cause = QStringLiteral("%1: %2").arg(m_preferences->path(), *failure);
    qCWarning(lcStore) << "preferences not saved:" << cause;
    // Said once per cause: every later save fails the same way until the cause goes.
    if (cause == m_preferencesCause)
        return;
    m_preferencesCause = cause;
    QString lost;
    // Checks the pairing code first, whichever key was being saved, because losing it is the
    // graver loss. If the code is stored and the notify switch fails, the message speaks of the
    // change; if the code is not stored either, it speaks of the code.
    if (!m_preferences->isStored(kPairCodeKey, pairCode()))
        lost = tr("the pairing code will change at the next start.");
    else if (key == kLastUsageKey)
        lost = tr("the latest usage report will not be kept.");
    else
        lost = tr("this change will be lost at the next start.");
    m_preferencesError = tr("Preferences can't be saved (%1); %2").arg(cause, lost);
    Q_EMIT preferencesErrorChanged();
}

void Store::followPort()
{
    // Hooks the user installed post to the port this copy listens on, which changes when
    // another user's Tolvane took it first; only our own entries are rewritten.
    if (!m_server->isListening())
        return;
    // Called whenever listening begins, so a port that was free only at a later try reaches the
    // hooks too. An earlier error is left standing on success, as only a failure is passed on.
    if (const std::optional<QString> error = m_accountHooks->follow(serverPort()))
        setHookError(error);
}

QByteArray Store::statusJson()
{
    // Built from the published sessions and the last snapshots of other computers, without reading
    // any file, so it can be worked out at every signal.
    StatusLine::Elsewhere elsewhere;
    for (const ComputerStatus &status : otherComputers()) {
        // What a computer that stopped answering last said is not now, as in the tray.
        if (status.reach == Reach::reachable && status.snapshot)
            elsewhere.append({status.shownName(), status.snapshot->sessions});
    }
    return StatusLine::json(m_snapshot.sessions, elsewhere);
}

std::optional<QByteArray> Store::followStatus(const QByteArray &seen, quint64 connection)
{
    const QByteArray now = statusJson();
    // Held: the empty result tells the caller not to answer now, and the line comes later through
    // the watchers' reply. Otherwise the line goes back at once, because the client has a
    // different one or too many are waiting.
    if (m_statusWatchers->wait(connection, seen, now))
        return std::nullopt;
    return now;
}

// Finds where a session can be seen, or the words that say why it cannot. It first picks the
// session from the published list, by its id or as the longest waiting one, and then looks for its
// living process. Text is the result for a desktop session as well, which has no terminal to find.
std::variant<Store::Located, QString> Store::locate(const QString &sessionId) const
{
    const QList<SessionInfo> &sessions = m_snapshot.sessions;
    const SessionInfo *session = nullptr;
    if (sessionId.isEmpty()) {
        // The one that has waited longest: the earliest turn to needing the user.
        for (const SessionInfo &candidate : sessions) {
            if (candidate.state != SessionState::needsInput)
                continue;
            // A session without a time counts as waiting since now, behind those with one: of
            // 10:05, 10:00 and none, the one of 10:00 is chosen. Between equal times the first in
            // the list stays.
            const QDateTime since = candidate.stateSince.value_or(now());
            if (!session || since < session->stateSince.value_or(now()))
                session = &candidate;
        }
        if (!session)
            return tr("No session is waiting for you.");
    } else {
        const auto found = std::find_if(sessions.cbegin(), sessions.cend(),
            [&](const SessionInfo &candidate) { return candidate.id == sessionId; });
        // The id may come from a client, so it is put on one line and kept short before it is
        // shown.
        if (found == sessions.cend())
            return tr("There is no session %1 on this computer.")
                .arg(OutsideText::oneLine(sessionId, 64));
        session = &*found;
    }
    const QString project = OutsideText::oneLine(session->project, 200);
    if (session->source == QLatin1String("desktop")) {
        //: %1 is the session's project.
        return tr("In the Claude desktop app \u2014 %1").arg(project);
    }
    // The process the record names, as it is now: asked only when the user goes there.
    for (const SessionScanner::Live &live : m_scanner.liveSessions()) {
        // One session may have several process records; a dead one is passed over so that a living
        // one further on is still found.
        if (live.cliId != session->id || !live.alive)
            continue;
        // The start time goes along because the system gives process numbers out again: the number
        // alone could point to a later, unrelated process.
        std::variant<SessionPlace, QString> place = m_places->find(live.pid, live.procStart);
        if (QString *why = std::get_if<QString>(&place))
            return *why;
        return Located {*session, project, std::get<SessionPlace>(std::move(place))};
    }
    //: %1 is the session's title.
    return tr("%1 is not running on this computer any more.")
        .arg(OutsideText::oneLine(session->title, 200));
}

void Store::goToSession(
    const QString &sessionId, QObject *context, std::function<void(SessionGoer::Outcome)> done)
{
    std::variant<Located, QString> located = locate(sessionId);
    if (const QString *why = std::get_if<QString>(&located)) {
        // A failure reaches the caller the same way as a success, through `done`, with the reason
        // as the text; the caller needs no second path for it.
        Later::answer(context, std::move(done))(SessionGoer::Outcome {false, *why});
        return;
    }
    const Located &there = std::get<Located>(located);
    qCInfo(lcStore) << "going to session" << there.session.id;
    m_goer->go(there.place, there.project, context, std::move(done));
}

QByteArray Store::placeJson(const QString &sessionId)
{
    const std::variant<Located, QString> located = locate(sessionId);
    QJsonObject answer;
    if (const QString *why = std::get_if<QString>(&located)) {
        // A session that cannot be found is still a proper answer, with the reason in the place of
        // the description. The tmux name is present only for a session that runs in one.
        answer.insert(QStringLiteral("text"), *why);
    } else {
        const Located &there = std::get<Located>(located);
        answer.insert(QStringLiteral("text"), there.place.describe(there.project));
        if (there.place.tmux)
            answer.insert(QStringLiteral("tmuxSession"), there.place.tmux->session);
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

void Store::placeOfOtherSession(const QString &address, const QString &sessionId, QObject *context,
    std::function<void(QString)> done)
{
    m_follower->describePlace(address, sessionId, context, std::move(done));
}

void Store::goToSession(const QString &sessionId, quint64 connection)
{
    // The outcome comes through the callback, so the request stays held until then. Status 200 is
    // sent even if nothing was brought forward, as the body says so, and a client that has gone
    // meanwhile needs no further step.
    goToSession(sessionId, this, [this, connection](const SessionGoer::Outcome &outcome) {
        const QJsonObject answer {{QStringLiteral("broughtForward"), outcome.broughtForward},
            {QStringLiteral("text"), outcome.text}};
        m_server->answerHeld(connection,
            Response {200, QJsonDocument(answer).toJson(QJsonDocument::Compact),
                QStringLiteral("application/json")});
    });
}

void Store::publishSnapshot()
{
    // Dropped before the signal: a listener that asks for snapshotJson() from its slot would
    // otherwise get the bytes of the state before.
    m_snapshotJson.reset();
    Q_EMIT snapshotChanged();
}

void Store::setServerStatus(const QString &status)
{
    if (m_serverStatus == status)
        return;
    m_serverStatus = status;
    Q_EMIT serverStatusChanged(m_serverStatus);
}

void Store::setHooksInstalled(bool installed)
{
    // Called by every refresh, so without this test the signal would go out every two seconds. The
    // value is stored before the signal, and a slot that reads the store finds the new one; the
    // setters around this one do the same.
    if (m_hooksInstalled == installed)
        return;
    m_hooksInstalled = installed;
    Q_EMIT hooksInstalledChanged(installed);
}

void Store::setHookError(const std::optional<QString> &error)
{
    // No error is a value like any other here: passing it clears the message, and the signal goes
    // out only if there was one.
    if (m_hookError == error)
        return;
    m_hookError = error;
    Q_EMIT hookErrorChanged();
}

void Store::setLaunchAtLoginState(bool enabled)
{
    if (m_launchAtLogin == enabled)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged(enabled);
}
