#pragma once

#include "places/sessionplace.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>

// Brings a session's place forward, the most specific way first: the tmux pane (switching an
// attached client to it), kitty's or WezTerm's own remote control, then the terminal's window
// (EWMH on X11, KWin or Sway on Wayland). Only the known tools are run, by name from PATH;
// nothing named by a record or an environment is ever run.
class SessionGoer : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        // The user is there now. Otherwise `text` says where the session is, or why it could
        // not be reached.
        bool broughtForward = false;
        // "Went to tmux work:2 in xterm — webshop", "In tmux work:2 in GNOME Terminal —
        // webshop".
        QString text;
    };

    // `env` is the desktop's environment (DISPLAY, WAYLAND_DISPLAY, SWAYSOCK, PATH …): this
    // process's but in tests.
    explicit SessionGoer(QProcessEnvironment env = QProcessEnvironment::systemEnvironment(),
        QObject *parent = nullptr);

    // Brings `place` forward, the session being of `project`; `done` runs later on the main
    // thread, and not at all once `context` is gone.
    void go(const SessionPlace &place, const QString &project, QObject *context,
        std::function<void(Outcome)> done);

private:
    struct Trip;
    void goTmux(const std::shared_ptr<Trip> &trip);
    void runTmux(
        const std::shared_ptr<Trip> &trip, const QString &program, QList<QStringList> commands);
    void goKitty(const std::shared_ptr<Trip> &trip);
    void goWezTerm(const std::shared_ptr<Trip> &trip);
    void goWindow(const std::shared_ptr<Trip> &trip);
    void goSway(const std::shared_ptr<Trip> &trip, qsizetype candidate);
    void goKWin(const std::shared_ptr<Trip> &trip);
    void finish(const std::shared_ptr<Trip> &trip);

    QProcessEnvironment m_env;
};
