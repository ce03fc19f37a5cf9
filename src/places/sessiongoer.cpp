#include "places/sessiongoer.h"

#include "base/later.h"
#include "places/placeids.h"
#include "places/toolrun.h"
#include "platform/kwinscript.h"
#include "platform/logcategories.h"
#include "platform/x11windows.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThreadPool>

#include <memory>

namespace {

// The tools answer at once when they can; one that hangs must not keep the user waiting long.
constexpr int kToolTimeoutMs = 3000;
// Sway is asked for the window of each of the first few candidates in turn.
constexpr qsizetype kMaxSwayTries = 4;

} // namespace

// One trip to a place: what is known, how far it got, and whom to tell.
struct SessionGoer::Trip
{
    SessionPlace place;
    QString project;
    std::function<void(Outcome)> answer;
    // kitty focused its window, or a window manager was asked to activate the terminal's.
    bool windowForward = false;
};

SessionGoer::SessionGoer(QProcessEnvironment env, QObject *parent)
    : QObject(parent)
    , m_env(std::move(env))
{
}

void SessionGoer::go(const SessionPlace &place, const QString &project, QObject *context,
    std::function<void(Outcome)> done)
{
    auto trip = std::make_shared<Trip>(
        Trip {place, project, Later::answer<Outcome>(context, std::move(done)), false});
    goTmux(trip);
}

void SessionGoer::goTmux(const std::shared_ptr<Trip> &trip)
{
    const std::optional<SessionPlace::Tmux> &tmux = trip->place.tmux;
    const QString program = ToolRun::locate(m_env, QStringLiteral("tmux"));
    if (!tmux || program.isEmpty() || !PlaceIds::isTmuxPane(tmux->pane)
        || !PlaceIds::isAbsolutePath(tmux->socket)) {
        goKitty(trip);
        return;
    }
    const QStringList socket {QStringLiteral("-S"), tmux->socket};
    QList<QStringList> commands;
    // The attached client first, so that the user's terminal shows the session; selecting the
    // window and pane then holds for every client and for the next one to attach.
    if (PlaceIds::isAbsolutePath(tmux->client))
        commands.append(socket
            + QStringList {QStringLiteral("switch-client"), QStringLiteral("-c"), tmux->client,
                QStringLiteral("-t"), tmux->pane});
    commands.append(
        socket + QStringList {QStringLiteral("select-window"), QStringLiteral("-t"), tmux->pane});
    commands.append(
        socket + QStringList {QStringLiteral("select-pane"), QStringLiteral("-t"), tmux->pane});
    runTmux(trip, program, commands);
}

void SessionGoer::runTmux(
    const std::shared_ptr<Trip> &trip, const QString &program, QList<QStringList> commands)
{
    if (commands.isEmpty()) {
        goKitty(trip);
        return;
    }
    const QStringList arguments = commands.takeFirst();
    // Each runs whatever the one before said: a client that left meanwhile must not keep the
    // pane from being selected.
    ToolRun::start(program, arguments, m_env, kToolTimeoutMs, this,
        [this, trip, program, commands](
            const std::optional<QByteArray> &) { runTmux(trip, program, commands); });
}

void SessionGoer::goKitty(const std::shared_ptr<Trip> &trip)
{
    const SessionPlace &place = trip->place;
    const QString program = ToolRun::locate(m_env, QStringLiteral("kitty"));
    if (!place.kittyWindow || !PlaceIds::isNumber(*place.kittyWindow)
        || !PlaceIds::isKittyAddress(place.kittyListenOn) || program.isEmpty()) {
        goWezTerm(trip);
        return;
    }
    ToolRun::start(program,
        {QStringLiteral("@"), QStringLiteral("--to"), place.kittyListenOn,
            QStringLiteral("focus-window"), QStringLiteral("--match"),
            QStringLiteral("id:") + *place.kittyWindow},
        m_env, kToolTimeoutMs, this, [this, trip](const std::optional<QByteArray> &output) {
            // kitty raises its own window with the one it focuses.
            trip->windowForward = output.has_value();
            goWezTerm(trip);
        });
}

void SessionGoer::goWezTerm(const std::shared_ptr<Trip> &trip)
{
    const SessionPlace &place = trip->place;
    const QString program = ToolRun::locate(m_env, QStringLiteral("wezterm"));
    if (!place.weztermPane || !PlaceIds::isNumber(*place.weztermPane) || program.isEmpty()
        || (!place.weztermSocket.isEmpty() && !PlaceIds::isAbsolutePath(place.weztermSocket))) {
        goWindow(trip);
        return;
    }
    QProcessEnvironment env = m_env;
    if (!place.weztermSocket.isEmpty())
        env.insert(QStringLiteral("WEZTERM_UNIX_SOCKET"), place.weztermSocket);
    // The pane within its window; the window itself is raised next, as any terminal's is.
    ToolRun::start(program,
        {QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"),
            *place.weztermPane},
        env, kToolTimeoutMs, this,
        [this, trip](const std::optional<QByteArray> &) { goWindow(trip); });
}

void SessionGoer::goWindow(const std::shared_ptr<Trip> &trip)
{
    const SessionPlace &place = trip->place;
    const QString display = m_env.value(QStringLiteral("DISPLAY"));
    if (trip->windowForward || display.isEmpty()
        || (!place.x11Window && place.terminalPids.isEmpty())) {
        goSway(trip, 0);
        return;
    }
    const std::optional<quint32> known = place.x11Window;
    const QList<qint32> pids = place.terminalPids;
    auto answer = Later::answer<std::optional<QString>>(this,
        std::function<void(std::optional<QString>)>(
            [this, trip](const std::optional<QString> &failure) {
                if (failure)
                    qCDebug(lcPlaces) << "X11:" << *failure;
                trip->windowForward = !failure;
                goSway(trip, 0);
            }));
    // A display that hangs must hang a worker, not the panel.
    QThreadPool::globalInstance()->start([display, known, pids, answer] {
        std::optional<quint32> window = known;
        if (!window) {
            const std::variant<quint32, QString> found = X11Windows::findByPid(display, pids);
            if (const QString *why = std::get_if<QString>(&found)) {
                answer(*why);
                return;
            }
            window = std::get<quint32>(found);
        }
        qCDebug(lcPlaces) << "activating X11 window" << *window << "on" << display;
        answer(X11Windows::activate(display, *window));
    });
}

void SessionGoer::goSway(const std::shared_ptr<Trip> &trip, qsizetype candidate)
{
    const QList<qint32> &pids = trip->place.terminalPids;
    const QString socket = m_env.value(QStringLiteral("SWAYSOCK"));
    const QString program = ToolRun::locate(m_env, QStringLiteral("swaymsg"));
    if (trip->windowForward || !PlaceIds::isAbsolutePath(socket) || program.isEmpty()
        || candidate >= qMin(pids.size(), kMaxSwayTries)) {
        goKWin(trip);
        return;
    }
    ToolRun::start(program,
        {QStringLiteral("-s"), socket, QStringLiteral("[pid=%1] focus").arg(pids.at(candidate))},
        m_env, kToolTimeoutMs, this,
        [this, trip, candidate](const std::optional<QByteArray> &output) {
            // swaymsg fails when no window matches.
            trip->windowForward = output.has_value();
            goSway(trip, candidate + 1);
        });
}

void SessionGoer::goKWin(const std::shared_ptr<Trip> &trip)
{
    const QString address = m_env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (trip->windowForward || trip->place.terminalPids.isEmpty()
        || !m_env.contains(QStringLiteral("WAYLAND_DISPLAY")) || address.isEmpty()) {
        finish(trip);
        return;
    }
    // The desktop's bus as the environment names it; this process's own when they agree.
    const QDBusConnection bus = address == qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")
        ? QDBusConnection::sessionBus()
        : QDBusConnection::connectToBus(address, QStringLiteral("tolvane-places-") + address);
    KWinScript::activate(
        bus, trip->place.terminalPids, this, [this, trip](const std::optional<QString> &failure) {
            if (failure)
                qCDebug(lcPlaces) << "KWin:" << *failure;
            trip->windowForward = !failure;
            finish(trip);
        });
}

void SessionGoer::finish(const std::shared_ptr<Trip> &trip)
{
    Outcome outcome;
    outcome.broughtForward = trip->windowForward;
    if (!outcome.broughtForward) {
        outcome.text = trip->place.describe(trip->project);
    } else {
        QString where = trip->place.phrase();
        if (where.isEmpty())
            where = QCoreApplication::translate("SessionGoer", "the window it runs in");
        outcome.text = trip->project.isEmpty()
            ? QCoreApplication::translate("SessionGoer", "Went to %1").arg(where)
            : QCoreApplication::translate("SessionGoer", "Went to %1 — %2")
                  .arg(where, trip->project);
    }
    qCDebug(lcPlaces) << "went:" << outcome.broughtForward << outcome.text;
    trip->answer(outcome);
}
