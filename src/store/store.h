#pragma once

#include "claude/claudepaths.h"
#include "claude/settingsmarker.h"
#include "model/clock.h"
#include "model/snapshot.h"
#include "platform/loginitem.h"
#include "server/request.h"
#include "server/response.h"
#include "sessions/hookevent.h"
#include "sessions/sessionscanner.h"
#include "store/hookeventlog.h"
#include "store/pairingguard.h"
#include "store/storeenvironment.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class AccountServices;
class HelperServer;
class Preferences;
class QTimer;
class UsageSchedule;

// The one coordinator: owns the snapshot and wires the parts that keep it current (the pairing
// guard, the hook-event log, the session scanner, the usage schedule, the server) to the
// timers and to the interface. The tray, the panel and the headless runner only read its
// properties and call its operations. Everything runs on the main thread.
//
// Every assignment to an observable property emits its signal, equal value or not: the
// interface re-draws on each, and the snapshot is republished on every refresh.
class Store : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Snapshot snapshot READ snapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QString serverStatus READ serverStatus NOTIFY serverStatusChanged)
    Q_PROPERTY(QString pairCode READ pairCode NOTIFY pairCodeChanged)
    Q_PROPERTY(bool hooksInstalled READ hooksInstalled NOTIFY hooksInstalledChanged)
    Q_PROPERTY(QString hookError READ hookErrorText NOTIFY hookErrorChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool notify READ notify NOTIFY notifyChanged)
    Q_PROPERTY(QString preferencesError READ preferencesErrorText NOTIFY preferencesErrorChanged)
    Q_PROPERTY(int needsInputCount READ needsInputCount NOTIFY snapshotChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY snapshotChanged)

public:
    // Runs the whole start-up sequence; the store is running when this returns.
    explicit Store(StoreEnvironment env = {}, QObject *parent = nullptr);
    ~Store() override;

    // The port a store in `env` listens on unless another user holds it: the one `env` names
    // (--port), else the "port" preference, else 47823.
    static quint16 configuredPort(const StoreEnvironment &env);

    const Snapshot &snapshot() const { return m_snapshot; }
    QString serverStatus() const { return m_serverStatus; }
    QString pairCode() const { return m_pairing.code(); }
    bool hooksInstalled() const { return m_hooksInstalled; }
    std::optional<QString> hookError() const { return m_hookError; }
    QString hookErrorText() const { return m_hookError.value_or(QString()); }
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Whether a session that turns to needing the user raises a desktop notification.
    bool notify() const { return m_notify; }
    // Why the preferences file cannot be saved and what is lost; none while saves succeed.
    std::optional<QString> preferencesError() const { return m_preferencesError; }
    QString preferencesErrorText() const { return m_preferencesError.value_or(QString()); }
    int needsInputCount() const;
    int runningCount() const;

    // Makes, publishes and stores a new pairing code; paired tablets must pair again.
    void regenerateCode();
    // Rebuilds the session rows and the hooks flag from disk and the hook events.
    void refreshSessions();
    // The answer to one HTTP request: the snapshot for the paired tablet, hook events from
    // this computer, the host name for anyone.
    Response handle(const Request &request);
    // Whether a request may read the snapshot: from this computer's user, or with the pairing
    // code and not locked out by too many wrong codes in the last minute.
    bool authorized(const Request &request);
    // Whether a request comes from the user this app runs as, on this computer, and not from a
    // web page: only such a request may post hook events or read the snapshot without the code.
    static bool isOwnUser(const Request &request);
    // Takes one hook payload from Claude Code: stores its event under its session and
    // refreshes at once, so the new state is in the snapshot before the hook is answered.
    // A body that is no usable event changes nothing.
    void acceptHookEvent(const QByteArray &body);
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

    // Internal schedule and paths, for the tests and the panel.
    QDateTime nextUsageFetch() const;
    QDateTime nextSignInCheck() const;
    qint64 usageFailures() const;
    const QString &hostName() const { return m_hostName; }
    const QHash<QString, HookEvent> &hookEvents() const { return m_hookEvents.events(); }
    const QList<QDateTime> &failedAuth() const { return m_pairing.refusals(); }
    // The port the server listens on (the configured one until it does).
    quint16 serverPort() const;
    const ClaudePaths &paths() const { return m_paths; }
    // The store's clock; the interface reads it for phrases such as "in 2 days".
    QDateTime now() const { return m_clock(); }

Q_SIGNALS:
    void snapshotChanged();
    void serverStatusChanged(const QString &status);
    void pairCodeChanged(const QString &code);
    void hooksInstalledChanged(bool installed);
    void hookErrorChanged();
    void launchAtLoginChanged(bool enabled);
    void notifyChanged(bool enabled);
    void preferencesErrorChanged();

private:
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
    SettingsMarker m_settingsMarker;
    // Measures the time to the next look at every record file, for what folder watches miss.
    QElapsedTimer m_sinceFullCheck;
    PairingGuard m_pairing;
    HookEventLog m_hookEvents;
    std::unique_ptr<AccountServices> m_account;

    Snapshot m_snapshot;
    std::optional<QByteArray> m_snapshotJson;
    QString m_serverStatus;
    bool m_hooksInstalled = false;
    std::optional<QString> m_hookError;
    bool m_launchAtLogin = false;
    bool m_notify = true;
    std::optional<QString> m_preferencesError;
    QString m_preferencesCause;

    HelperServer *m_server;
    UsageSchedule *m_usage = nullptr;
    QList<QTimer *> m_timers;
    QString m_hostName;
};
