#include "places/placefinder.h"

#include "places/placeids.h"
#include "places/terminalnames.h"
#include "places/tmuxlists.h"
#include "places/toolrun.h"
#include "platform/logcategories.h"
#include "platform/processtree.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace {

// tmux answers a listing in a few milliseconds; one that takes longer must not hold the panel.
constexpr int kTmuxTimeoutMs = 1000;
// Past this many kept processes the oldest knowledge is dropped at once: sessions are few.
constexpr qsizetype kMaxKept = 256;

const QStringList kVariables {QStringLiteral("TMUX"), QStringLiteral("TMUX_PANE"),
    QStringLiteral("KITTY_WINDOW_ID"), QStringLiteral("KITTY_LISTEN_ON"),
    QStringLiteral("WEZTERM_PANE"), QStringLiteral("WEZTERM_UNIX_SOCKET"),
    QStringLiteral("WINDOWID"), QStringLiteral("SSH_CONNECTION"), QStringLiteral("SSH_CLIENT")};

// One process of a chain, nearest the session first.
struct Link
{
    ProcessTree::Stat stat;
    bool own = false;
    // Only this user's processes' environments are read.
    QHash<QString, QString> env;
};

QList<Link> readLinks(const QString &procRoot, qint32 pid)
{
    QList<Link> links;
    QSet<qint32> seen;
    qint32 current = pid;
    while (links.size() < PlaceFinder::maxAncestors && !seen.contains(current)) {
        const std::optional<ProcessTree::Stat> stat = ProcessTree::stat(procRoot, current);
        if (!stat)
            break;
        seen.insert(current);
        Link link {*stat, ProcessTree::isOwnUsers(procRoot, current), {}};
        if (link.own)
            link.env = ProcessTree::environment(procRoot, current, kVariables)
                           .value_or(QHash<QString, QString> {});
        links.append(link);
        // The first process is no terminal, and what it was started with says nothing.
        if (stat->parent <= 1)
            break;
        current = stat->parent;
    }
    return links;
}

bool isSshLogin(const QString &processName)
{
    return processName == QLatin1String("sshd") || processName == QLatin1String("sshd-session");
}

} // namespace

PlaceFinder::PlaceFinder(QString procRoot)
    : PlaceFinder(std::move(procRoot), QProcessEnvironment::systemEnvironment())
{
}

PlaceFinder::PlaceFinder(QString procRoot, QProcessEnvironment env)
    : m_procRoot(std::move(procRoot))
    , m_env(std::move(env))
{
}

namespace {

// What a chain tells of its terminal. The nearest known emulator is the terminal; its own
// environment and those above it are the ones it was started in, not the one it gave its
// shells, so the variables are read only below it. An SSH login's variables count only below
// the login's own process.
SessionPlace terminalOf(const QList<Link> &links)
{
    SessionPlace place;
    qsizetype emulator = -1;
    qsizetype login = -1;
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (emulator < 0 && links.at(i).own
            && !TerminalNames::forProcess(links.at(i).stat.name).isEmpty())
            emulator = i;
        if (login < 0 && isSshLogin(links.at(i).stat.name))
            login = i;
    }
    const qsizetype below = emulator >= 0 ? emulator : links.size();
    const QString emulatorName = emulator >= 0 ? links.at(emulator).stat.name : QString();
    if (emulator >= 0) {
        place.terminal = TerminalNames::forProcess(emulatorName);
        place.terminalPids.append(links.at(emulator).stat.pid);
    }
    // The session's own process has no window; every ancestor of this user's may (an editor's
    // terminal belongs to the editor's window).
    for (qsizetype i = 1; i < links.size(); ++i) {
        if (links.at(i).own && i != emulator)
            place.terminalPids.append(links.at(i).stat.pid);
    }
    for (qsizetype i = 0; i < below; ++i) {
        const QHash<QString, QString> &env = links.at(i).env;
        if (!place.x11Window && env.contains(QStringLiteral("WINDOWID")))
            place.x11Window = PlaceIds::x11Window(env.value(QStringLiteral("WINDOWID")));
        const QString kitty = env.value(QStringLiteral("KITTY_WINDOW_ID"));
        if (!place.kittyWindow && TerminalNames::isKitty(emulatorName)
            && PlaceIds::isNumber(kitty)) {
            place.kittyWindow = kitty;
            const QString listenOn = env.value(QStringLiteral("KITTY_LISTEN_ON"));
            place.kittyListenOn = PlaceIds::isKittyAddress(listenOn) ? listenOn : QString();
        }
        const QString wezterm = env.value(QStringLiteral("WEZTERM_PANE"));
        if (!place.weztermPane && TerminalNames::isWezTerm(emulatorName)
            && PlaceIds::isNumber(wezterm)) {
            place.weztermPane = wezterm;
            const QString socket = env.value(QStringLiteral("WEZTERM_UNIX_SOCKET"));
            place.weztermSocket = PlaceIds::isAbsolutePath(socket) ? socket : QString();
        }
    }
    for (qsizetype i = 0; i < login && !place.sshClient; ++i) {
        const QHash<QString, QString> &env = links.at(i).env;
        for (const char *variable : {"SSH_CONNECTION", "SSH_CLIENT"}) {
            const QString value = env.value(QLatin1String(variable));
            if (!place.sshClient && !value.isEmpty())
                place.sshClient = PlaceIds::sshClient(value);
        }
    }
    return place;
}

} // namespace

PlaceFinder::Chain PlaceFinder::readChain(qint32 pid) const
{
    const QList<Link> links = readLinks(m_procRoot, pid);
    Chain chain;
    for (const Link &link : links)
        chain.ancestors.append(link.stat.pid);
    chain.terminal = terminalOf(links);
    for (const Link &link : links) {
        const QString tmux = link.env.value(QStringLiteral("TMUX"));
        if (tmux.isEmpty())
            continue;
        chain.tmuxSocket = PlaceIds::tmuxSocket(tmux);
        const QString pane = link.env.value(QStringLiteral("TMUX_PANE"));
        if (PlaceIds::isTmuxPane(pane))
            chain.tmuxPane = pane;
        break;
    }
    return chain;
}

void PlaceFinder::askTmux(const Chain &chain, SessionPlace &place)
{
    const QString tmux = ToolRun::locate(m_env, QStringLiteral("tmux"));
    const QStringList socket {QStringLiteral("-S"), *chain.tmuxSocket};
    const std::optional<QByteArray> panesOutput = tmux.isEmpty()
        ? std::nullopt
        : ToolRun::runNow(tmux, socket + TmuxLists::listPanesArguments(), m_env, kTmuxTimeoutMs);
    if (!panesOutput) {
        // tmux cannot be asked here; the environment's word is all there is.
        if (chain.tmuxPane)
            place.tmux = SessionPlace::Tmux {*chain.tmuxSocket, *chain.tmuxPane, {}, -1, {}};
        return;
    }
    // The pane's own process must be an ancestor: a TMUX inherited by a terminal started from
    // tmux names a pane the session does not run in.
    const QList<TmuxLists::Pane> panes = TmuxLists::parsePanes(*panesOutput);
    const auto pane = std::find_if(panes.cbegin(), panes.cend(), [&](const TmuxLists::Pane &p) {
        return chain.ancestors.contains(p.pid) && (!chain.tmuxPane || p.id == *chain.tmuxPane);
    });
    if (pane == panes.cend()) {
        qCDebug(lcPlaces) << "tmux on" << *chain.tmuxSocket << "has no pane of this session";
        return;
    }
    place.tmux = SessionPlace::Tmux {*chain.tmuxSocket, pane->id, pane->session, pane->window, {}};

    const std::optional<QByteArray> clientsOutput
        = ToolRun::runNow(tmux, socket + TmuxLists::listClientsArguments(), m_env, kTmuxTimeoutMs);
    const QList<TmuxLists::Client> clients
        = clientsOutput ? TmuxLists::parseClients(*clientsOutput) : QList<TmuxLists::Client> {};
    // The client the user looked at last, among those showing the session if any does.
    const TmuxLists::Client *best = nullptr;
    for (const TmuxLists::Client &client : clients) {
        const bool shows = client.session == pane->session;
        const bool bestShows = best && best->session == pane->session;
        if (!best || (shows && !bestShows)
            || (shows == bestShows && client.activity > best->activity))
            best = &client;
    }
    if (!best)
        return;
    place.tmux->client = best->tty;
    const std::optional<ProcessTree::Stat> clientStat = ProcessTree::stat(m_procRoot, best->pid);
    if (!clientStat || !ProcessTree::isOwnUsers(m_procRoot, best->pid))
        return;
    const QPair<qint32, quint64> key {best->pid, clientStat->startTime};
    if (!m_clients.contains(key)) {
        if (m_clients.size() >= kMaxKept)
            m_clients.clear();
        m_clients.insert(key, terminalOf(readLinks(m_procRoot, best->pid)));
    }
    // The client's terminal is where the session shows.
    const std::optional<SessionPlace::Tmux> shown = place.tmux;
    place = m_clients.value(key);
    place.tmux = shown;
}

SessionPlace PlaceFinder::placeOf(const Chain &chain)
{
    SessionPlace place;
    if (chain.tmuxSocket)
        askTmux(chain, place);
    // Outside tmux the session's own ancestors hold its terminal; inside, the variables it
    // inherited name whatever terminal the tmux server was started from.
    return place.tmux ? place : chain.terminal;
}

std::variant<SessionPlace, QString> PlaceFinder::find(qint32 pid, std::optional<quint64> procStart)
{
    const std::optional<ProcessTree::Stat> stat = ProcessTree::stat(m_procRoot, pid);
    if (!stat)
        return QCoreApplication::translate("PlaceFinder", "The session's process (%1) has ended.")
            .arg(pid);
    if (procStart && *procStart != stat->startTime)
        return QCoreApplication::translate("PlaceFinder",
            "The session's process (%1) has ended; its number now belongs to another program.")
            .arg(pid);
    if (!ProcessTree::isOwnUsers(m_procRoot, pid))
        return QCoreApplication::translate(
            "PlaceFinder", "Process %1 belongs to another user; Tolvane does not look into it.")
            .arg(pid);

    const QPair<qint32, quint64> key {pid, stat->startTime};
    auto found = m_found.find(key);
    if (found == m_found.end()) {
        if (m_found.size() >= kMaxKept)
            m_found.clear();
        Found fresh;
        fresh.chain = readChain(pid);
        fresh.place = placeOf(fresh.chain);
        fresh.tmuxAsked.start();
        found = m_found.insert(key, fresh);
        qCDebug(lcPlaces).nospace()
            << "process " << pid << ": tmux pane "
            << (fresh.place.tmux ? fresh.place.tmux->pane : QString()) << " client "
            << (fresh.place.tmux ? fresh.place.tmux->client : QString()) << ", terminal "
            << fresh.place.terminal << ", X11 window " << fresh.place.x11Window.value_or(0)
            << ", kitty " << fresh.place.kittyWindow.value_or(QString()) << ", WezTerm "
            << fresh.place.weztermPane.value_or(QString()) << ", SSH from "
            << fresh.place.sshClient.value_or(QString());
    } else if (found->chain.tmuxSocket && found->tmuxAsked.hasExpired(tmuxAnswerKeptMs)) {
        found->place = placeOf(found->chain);
        found->tmuxAsked.start();
    }
    return found->place;
}
