#pragma once

#include "places/sessionplace.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <variant>

// Finds where a session's process runs from its ancestors in /proc and their environment
// (this user's processes only). What it read of /proc is kept per process, so asking again
// for the same process reads nothing there; tmux, whose panes move and whose clients come and
// go, is asked again when its answer is more than a few seconds old.
class PlaceFinder
{
public:
    // `procRoot` is /proc but in tests.
    explicit PlaceFinder(QString procRoot = QStringLiteral("/proc"));
    // `env` gives the PATH on which tmux is looked for (this process's environment otherwise).
    PlaceFinder(QString procRoot, QProcessEnvironment env);

    // Where the process `pid` that started at `procStart` (clock ticks after boot, as Claude
    // Code's live record gives it) runs; a sentence for the user instead when it is gone, is
    // another user's, or its id now names another process.
    std::variant<SessionPlace, QString> find(qint32 pid, std::optional<quint64> procStart);

    // Ancestors further up than this are not looked at: a deeper chain, or a loop in a
    // tree that is not the kernel's, ends the walk.
    static constexpr int maxAncestors = 64;
    // How long tmux's answer is kept.
    static constexpr int tmuxAnswerKeptMs = 5000;

private:
    // What the session's own chain tells; read once per process.
    struct Chain
    {
        QList<qint32> ancestors;
        // The terminal's part of the place, as the chain tells it (no tmux).
        SessionPlace terminal;
        std::optional<QString> tmuxSocket;
        std::optional<QString> tmuxPane;
    };
    struct Found
    {
        Chain chain;
        SessionPlace place;
        QElapsedTimer tmuxAsked;
    };

    Chain readChain(qint32 pid) const;
    SessionPlace placeOf(const Chain &chain);
    void askTmux(const Chain &chain, SessionPlace &place);

    QString m_procRoot;
    QProcessEnvironment m_env;
    QHash<QPair<qint32, quint64>, Found> m_found;
    // The terminals of tmux clients, kept per client process as the sessions' chains are.
    QHash<QPair<qint32, quint64>, SessionPlace> m_clients;
};
