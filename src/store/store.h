#pragma once

#include "accounts/accounthooks.h"
#include "accounts/claudefolder.h"
#include "claude/claudepaths.h"
#include "claude/settingsmarker.h"
#include "model/clock.h"
#include "model/snapshot.h"
#include "permissions/heldpermission.h"
#include "places/sessiongoer.h"
#include "platform/loginitem.h"
#include "remote/computerfollower.h"
#include "server/router.h"
#include "server/servedstate.h"
#include "sessions/hookevent.h"
#include "sessions/sessionscanner.h"
#include "store/hookeventlog.h"
#include "store/storeenvironment.h"
#include "usage/usageoutlook.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class AccountHooks;
class AccountServices;
class AccountUsage;
class ClaudeFolders;
class AvahiBrowser;
struct FoundComputer;
class SecretStore;
class HelperServer;
class Preferences;
class UsageHistory;
class DeviceBook;
class FirstScan;
class PermissionDesk;
class SnapshotWaiters;
class PlaceFinder;
class StatusWatchers;
class UsageSchedule;

// The one coordinator: owns the snapshot and wires the parts that keep it current (the
// hook-event log, the session scanner, the usage schedule) and the server with its router to
// the timers and to the interface. The tray, the panel and the headless runner only read its
// properties and call its operations. Everything runs on the main thread.
//
// Each change is published once, and only a change: a session refresh that finds the rows and
// the hooks as they were, or a preference set to the value it has, tells nobody.
class Store : public QObject, public ServedState
{
    Q_OBJECT

public:
    // Runs the whole start-up sequence; the store is running when this returns.
    explicit Store(StoreEnvironment env = {}, QObject *parent = nullptr);
    ~Store() override;

    // The port a store in `env` listens on unless another user holds it: the one `env` names
    // (--port), else the "port" preference, else 47823.
    static quint16 configuredPort(const StoreEnvironment &env);

    const Snapshot &snapshot() const { return m_snapshot; }
    // Whether the sessions on disk have all been read once. A long history is read over the
    // first moments of the run, while the server answers; until then the snapshot lists no
    // session and requests for it wait (holdSnapshot).
    bool sessionsKnown() const { return m_sessionsKnown; }
    // The sessions as the records on disk told of them when they were all read, before any hook
    // event or prompt that came meanwhile: what already waited then is not news.
    QList<SessionInfo> sessionsAtStart() const { return m_sessionsAtStart; }
    QString serverStatus() const { return m_serverStatus; }
    QString pairCode() const { return m_router.pairing().code(); }
    bool hooksInstalled() const { return m_hooksInstalled; }
    std::optional<QString> hookError() const { return m_hookError; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Whether a session that turns to needing the user raises a desktop notification.
    bool notify() const { return m_notify; }
    // Whether a window heading for its limit before its reset raises a desktop notification.
    bool notifyPace() const { return m_notifyPace; }
    // Why the preferences file cannot be saved and what is lost; none while saves succeed.
    std::optional<QString> preferencesError() const { return m_preferencesError; }

    // Makes, publishes and stores a new pairing code; paired tablets must pair again.
    void regenerateCode();
    // Rebuilds the session rows and the hooks flag from disk and the hook events.
    void refreshSessions();
    // Takes one hook payload from Claude Code: stores its event under its session and
    // refreshes at once, so the new state is in the snapshot before the hook is answered.
    // A body that is no usable event changes nothing.
    void acceptHookEvent(const QByteArray &body) override;
    // The snapshot as the server hands it out, encoded once per change.
    std::optional<QByteArray> snapshotJson() override;
    bool holdSnapshot(quint64 connection) override;
    // Checks the sign-in and fetches usage when their schedule allows; the answers arrive
    // later, on the main thread, and change snapshot.usage.
    void refreshUsage();
    // "Renew Now": checks the sign-in and fetches at once, the renewal prompt allowed.
    void renewSignIn();
    // The panel's Install/Remove: adds the status hooks to Claude Code's settings, or takes
    // them out when they are there. A failure shows in hookError; a success clears it.
    void toggleHooks();
    // Adds or removes the autostart entry; the checkbox then follows what is on disk.
    void setLaunchAtLogin(bool enabled);
    // The panel's "Notify when a session needs me": publishes and stores the choice.
    void setNotify(bool enabled);
    // The panel's "Warn when usage runs ahead": publishes and stores the choice.
    void setNotifyPace(bool enabled);
    // Whether paired devices may answer Claude Code's permission prompts ("Let paired devices
    // answer Claude Code"); off unless the user turns it on.
    bool remoteAnswers() const { return m_remoteAnswers; }
    void setRemoteAnswers(bool enabled);
    bool remoteAnswersAllowed() const override { return m_remoteAnswers; }

    // The phones, browsers and computers paired with a token of their own, in pairing order.
    QList<PairedDevice> pairedDevices() const;
    // Why the list of paired devices could not be used, while that is news.
    std::optional<QString> devicesProblem() const;
    std::variant<NewDevice, QString> pairDevice(
        const QString &name, PairedDevice::Kind kind, const QString &address) override;
    std::optional<PairedDevice> deviceFor(
        const QString &token, const QString &address, bool &removed) override;
    std::optional<QString> renameDevice(const QString &id, const QString &name) override;
    // Removes a paired device: its next request is refused and told so. None on success.
    std::optional<QString> forgetDevice(const QString &id) override;
    std::optional<QString> forgetAllDevices();

    // Claude Code's permission prompts held open for an answer from anywhere, oldest first.
    QList<HeldPermission> heldPermissions() const;
    bool holdPermission(const QByteArray &body, quint64 connection) override;
    std::optional<QByteArray> permissionsJson() override;
    Answered answerPermission(const QString &id, Answer answer, const QString &device) override;

    // Brings the session `sessionId` forward where it runs (its tmux pane, its terminal's
    // window), or says where it is; an empty id means the session that has waited longest for
    // the user. `done` runs later on the main thread, and not at all once `context` is gone.
    void goToSession(
        const QString &sessionId, QObject *context, std::function<void(SessionGoer::Outcome)> done);
    void goToSession(const QString &sessionId, quint64 connection) override;
    QByteArray placeJson(const QString &sessionId) override;
    // Where a session of the followed computer at `address` runs, and the command that
    // reaches it when it runs in tmux there; `done` gets a sentence for the user either way.
    void placeOfOtherSession(const QString &address, const QString &sessionId, QObject *context,
        std::function<void(QString)> done);
    // The status bar's line for this computer's sessions and those of the computers it follows.
    QByteArray statusJson() override;
    std::optional<QByteArray> followStatus(const QByteArray &seen, quint64 connection) override;

    // The Claude Code accounts of this user, ~/.claude first.
    QList<ClaudeFolder> claudeAccounts() const;
    // The panel's "Claude accounts": none on success, else why not, for the user.
    std::optional<QString> addClaudeAccount(const QString &folder);
    std::optional<QString> removeClaudeAccount(const QString &folder);
    // Whether each account's settings file holds the status hooks.
    QList<AccountHooks::State> hooksByAccount() const;
    // The usage of the accounts other than ~/.claude's (which the snapshot carries): each one's
    // report on show, with its windows' pace.
    struct OtherUsage
    {
        ClaudeFolder folder;
        std::optional<UsageReport> report;
        QList<WindowOutlook> outlook;
    };
    QList<OtherUsage> otherAccountsUsage() const;

    // The current usage windows with their samples, pace and projection at this moment.
    QList<WindowOutlook> usageOutlook() const;
    // The usage history as GET /usage-history serves it.
    std::optional<QByteArray> usageHistoryJson() override;
    // The Claude accounts as GET /accounts serves them.
    std::optional<QByteArray> accountsJson() override;

    // The other computers followed, in the order of their list.
    QList<ComputerStatus> otherComputers() const;
    // Why the list of followed computers cannot be used, while it cannot.
    std::optional<QString> otherComputersProblem() const;
    // Computers on the network that advertise Tolvane and are not followed (nor this one).
    QList<FoundComputer> nearbyComputers() const;
    // Follows another computer after checking its code once (or gives a followed one a new
    // code); `done` gets none on success, else why not.
    void followComputer(const QString &address, const QString &name, const QString &code,
        QObject *context, std::function<void(std::optional<QString>)> done);
    void unfollowComputer(const QString &address);
    // Answers a permission prompt held on a followed computer, with the token it gave us;
    // `done` gets none when it took the answer, else why not.
    void answerOtherPermission(const QString &address, const QString &id, Answer answer,
        QObject *context, std::function<void(std::optional<QString>)> done);
    // The followed computers as GET /computers serves them.
    std::optional<QByteArray> computersJson() override;

    // The computer's name, as the snapshot and /ping give it.
    QString hostName() const override { return m_hostName; }
    // The port the server listens on (the configured one until it does).
    quint16 serverPort() const;
    // Whether the server listens, so that its page can be reached.
    bool isServing() const;
    // The user's home folder, as the store was given it: the panel writes folders under it "~/…".
    QString homePath() const { return m_env.dirs.home; }
    // The store's clock; the interface reads it for phrases such as "in 2 days".
    QDateTime now() const { return m_clock(); }

Q_SIGNALS:
    void snapshotChanged();
    void serverStatusChanged(const QString &status);
    // The server began to listen (at start, or later once a taken port came free).
    void serving();
    void pairCodeChanged(const QString &code);
    void hooksInstalledChanged(bool installed);
    void hookErrorChanged();
    void launchAtLoginChanged(bool enabled);
    void notifyChanged(bool enabled);
    void preferencesErrorChanged();
    void notifyPaceChanged(bool enabled);
    void remoteAnswersChanged(bool enabled);
    // A device was paired, renamed, removed or seen anew (as the panel shows it).
    void devicesChanged();
    // A permission prompt came, was answered, or was let go.
    void permissionsChanged();
    // A permission prompt was answered from Tolvane; `device` says where.
    void permissionAnswered(
        const HeldPermission &request, ServedState::Answer answer, const QString &device);
    // The other computers, followed or found, changed in what the user sees.
    void computersChanged();
    // The Claude accounts changed: one came or went, a label, an account's usage or hooks.
    void accountsChanged();
    // Sessions on another computer have just turned to needing the user: a few of them, and
    // how many more (to be told of in one line).
    void otherSessionsNeedYou(
        const QString &computerName, const QList<SessionInfo> &sessions, qsizetype more);
    // The samples behind usageOutlook changed without a new report (the stored ones arrived).
    void usageHistoryChanged();
    // A successful fetch finds a window above half used that fills before it resets, at the
    // rate of the last hour; told once per window instance.
    void windowHeadsForLimit(const WindowOutlook &outlook);

private:
    // A session and where its process runs now.
    struct Located
    {
        SessionInfo session;
        QString project;
        SessionPlace place;
    };
    // The session `sessionId` (empty: the one that has waited longest for the user) and its
    // place, or a sentence that says why there is none.
    std::variant<Located, QString> locate(const QString &sessionId) const;
    // The session rows from the scan and the held prompts; `fullCheck` looks at every file.
    QList<SessionInfo> sessionRows(bool fullCheck);
    // The snapshot with the sessions read so far, for a request that waited as long as it may.
    std::optional<QByteArray> partialSnapshotJson();
    // Brings the scan, the hooks and the usage in line with the accounts now known.
    void applyAccounts();
    void migrateSettings();
    // Writes one preference; a failure is told once per cause through preferencesError.
    void save(const QString &key, const QVariant &value);
    // Points installed hooks at the port the server listens on.
    void followPort();
    void showUsage(const UsageReport &report);
    void rememberUsage(const UsageReport &report);
    // Every change of the snapshot goes through here: it notifies and drops the encoded copy.
    void publishSnapshot();
    void setServerStatus(const QString &status);
    void setHooksInstalled(bool installed);
    void setHookError(const std::optional<QString> &error);
    void setLaunchAtLoginState(bool enabled);

    StoreEnvironment m_env;
    Clock m_clock;
    ClaudePaths m_paths;
    std::unique_ptr<Preferences> m_preferences;
    LoginItem m_loginItem;
    SessionScanner m_scanner;
    std::unique_ptr<AccountHooks> m_accountHooks;
    // The hooks state of each account as last looked at, so that a change is told once.
    QList<AccountHooks::State> m_hookStates;
    // Measures the time to the next look at every record file, for what folder watches miss.
    QElapsedTimer m_sinceFullCheck;
    Router m_router;
    HookEventLog m_hookEvents;
    std::unique_ptr<AccountServices> m_account;

    Snapshot m_snapshot;
    std::optional<QByteArray> m_snapshotJson;
    bool m_sessionsKnown = false;
    QList<SessionInfo> m_sessionsAtStart;
    QString m_serverStatus;
    bool m_hooksInstalled = false;
    std::optional<QString> m_hookError;
    bool m_launchAtLogin = false;
    bool m_notify = true;
    bool m_notifyPace = true;
    bool m_remoteAnswers = false;
    std::optional<QString> m_preferencesError;
    QString m_preferencesCause;

    HelperServer *m_server;
    UsageSchedule *m_usage = nullptr;
    UsageHistory *m_history = nullptr;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<SecretStoreCodes> m_codes;
    ComputerFollower *m_follower = nullptr;
    AvahiBrowser *m_browser = nullptr;
    PaceWatcher m_paceWatcher;
    DeviceBook *m_devices = nullptr;
    PermissionDesk *m_permissions = nullptr;
    ClaudeFolders *m_folders = nullptr;
    // Every account but ~/.claude's, in the order of the list.
    QList<AccountUsage *> m_otherUsage;
    StatusWatchers *m_statusWatchers = nullptr;
    FirstScan *m_firstScan = nullptr;
    SnapshotWaiters *m_snapshotWaiters = nullptr;
    std::unique_ptr<PlaceFinder> m_places;
    SessionGoer *m_goer = nullptr;
    QString m_hostName;
};
