#pragma once

#include <QList>
#include <QString>

#include <optional>

// Where a Claude Code session's process runs, as far as its ancestors and their environment
// tell: the tmux pane, the terminal window, the SSH login. Each part is absent when nothing
// showed it.
struct SessionPlace
{
    struct Tmux
    {
        // The server's socket, from TMUX.
        QString socket;
        // The pane's id, "%3".
        QString pane;
        // The pane's session and window, as tmux names them: "work" and 2.
        QString session;
        int window = -1;
        // The attached client to switch to the pane ("/dev/pts/4"): the most recently active
        // one showing the pane's session, else the most recently active of all; empty when
        // none is attached.
        QString client;

        bool operator==(const Tmux &) const = default;
    };

    std::optional<Tmux> tmux;
    // kitty's window id and the address its remote control listens on.
    std::optional<QString> kittyWindow;
    QString kittyListenOn;
    // WezTerm's pane id and the socket its command line speaks to.
    std::optional<QString> weztermPane;
    QString weztermSocket;
    // The X11 window of the terminal the session (or the tmux client showing it) runs in.
    std::optional<quint32> x11Window;
    // The terminal emulator's name as people know it ("xterm", "GNOME Terminal"); empty when
    // none was found.
    QString terminal;
    // The processes whose window may be the terminal's, for finding it by its process (X11's
    // _NET_WM_PID, Sway, KWin): the emulator's first when it is known, then the other
    // ancestors of the session (or of the tmux client), nearest first.
    QList<qint32> terminalPids;
    // Where an SSH login that the session runs under came from ("192.168.1.5").
    std::optional<QString> sshClient;

    bool operator==(const SessionPlace &) const = default;

    // "work:2", the tmux target a person types; empty outside tmux.
    QString tmuxTarget() const;
    // What a person reads of where the session of `project` runs:
    // "In tmux work:2 in GNOME Terminal — webshop".
    QString describe(const QString &project) const;
    // The place alone, as it reads after "In" or "Went to": "tmux work:2 in GNOME Terminal";
    // empty when nothing is known.
    QString phrase() const;
};
