/*
 * Builds the network with the `ip` tool, from the constructor: first a namespace with a bridge,
 * then for each computer a namespace, a veth pair, a system bus and an avahi-daemon, in that order
 * because each step uses the one before. The first failure ends the set-up with a text for
 * error(), and what exists by then is left to the destructor. command() and environment() are the
 * two halves of running a program on a computer, and the set-up starts the daemons through them
 * too.
 */
#include "lancomputers.h"

#include "avahisandbox.h"
#include "processstate.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <signal.h>
#include <unistd.h>

// The tag keeps test processes running side by side apart: process 1234567 gets 34567. It depends
// on the process id alone, so two objects alive in one process would collide. Five digits at most
// also keep the interface names below within Linux's limit of 15 characters. m_lan is built from
// m_tag, so m_tag must stay declared before it.
LanComputers::LanComputers(const QStringList &names)
    : m_tag(QString::number(::getpid() % 100000))
    , m_lan(QStringLiteral("tvlan") + m_tag)
{
    m_error = setUp(names);
}

// Also runs after a set-up that broke off halfway, so a computer may have no daemon, no bus or no
// namespace; a failed delete is ignored. The daemon ends first, while its bus and network still
// exist.
LanComputers::~LanComputers()
{
    for (Computer &computer : m_computers) {
        if (computer.avahi && computer.avahi->state() != QProcess::NotRunning) {
            ::kill(pid_t(computer.avahi->processId()), SIGTERM);
            if (!computer.avahi->waitForFinished(5000)) {
                computer.avahi->kill();
                computer.avahi->waitForFinished(5000);
            }
        }
        // The check matters: kill() with 0 would signal this process's whole group.
        if (computer.busPid > 0)
            ::kill(pid_t(computer.busPid), SIGTERM);
        // The veth pairs go with the namespaces.
        ip({QStringLiteral("netns"), QStringLiteral("delete"), computer.space});
    }
    ip({QStringLiteral("netns"), QStringLiteral("delete"), m_lan});
}

// True when `ip` ran and exited with 0. Its error text goes to the test's own standard error,
// since the callers' messages name just the step.
bool LanComputers::ip(const QStringList &args) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString LanComputers::setUp(const QStringList &names)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: network namespaces");
    // Checked before anything is made, so a missing tool leaves nothing behind.
    for (const char *needed : {"ip", "unshare", "avahi-daemon", "dbus-daemon", "hostname"}) {
        if (AvahiSandbox::tool(QLatin1String(needed)).isEmpty())
            return QStringLiteral("needs %1").arg(QLatin1String(needed));
    }
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");

    // The third number comes from the process id, 0 to 249: process 1234 gives 10.232.234., and
    // its first computer 10.232.234.1. With the /24 below, the computers reach each other directly
    // over the bridge.
    const QString net = QStringLiteral("10.232.%1.").arg(::getpid() % 250);
    const auto inLan = [this](const QStringList &args) {
        return ip(QStringList {QStringLiteral("-n"), m_lan} + args);
    };
    // Snooping is off so that the bridge floods multicast to all its ports; otherwise it could
    // hold back the mDNS packets that the daemons find each other by.
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), m_lan})
        || !inLan({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("br0"),
            QStringLiteral("type"), QStringLiteral("bridge"), QStringLiteral("mcast_snooping"),
            QStringLiteral("0")})
        || !inLan({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("br0"),
            QStringLiteral("up")}))
        return QStringLiteral("could not make the segment's bridge");

    for (qsizetype i = 0; i < names.size(); ++i) {
        // Added before anything is made for it, so the destructor finds the computer even if a
        // later step fails. The reference holds for this turn of the loop only: the next
        // emplace_back may move the elements, so no lambda that captures it may outlive the turn.
        Computer &computer = m_computers.emplace_back();
        computer.name = names[i];
        computer.address = net + QString::number(i + 1);
        computer.space = QStringLiteral("tvlan%1-%2").arg(m_tag).arg(i);
        // Both ends are created in the current namespace, so their names must be unique there: tag
        // 34567 and computer 1 give tvl34567a1 and tvl34567b1.
        const QString inside = QStringLiteral("tvl%1a%2").arg(m_tag).arg(i);
        const QString outside = QStringLiteral("tvl%1b%2").arg(m_tag).arg(i);
        const auto here = [this, &computer](const QStringList &args) {
            return ip(QStringList {QStringLiteral("-n"), computer.space} + args);
        };
        // The ends are moved before they are set up, because a device loses its addresses and goes
        // down when it changes namespace. The inner end becomes eth0 everywhere, which lets the
        // daemons share one interface name. A new namespace's loopback starts down, hence the last
        // step. The chain stops at the first command that fails.
        const bool linked = ip({QStringLiteral("netns"), QStringLiteral("add"), computer.space})
            && ip({QStringLiteral("link"), QStringLiteral("add"), inside, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), outside})
            && ip({QStringLiteral("link"), QStringLiteral("set"), inside, QStringLiteral("netns"),
                computer.space, QStringLiteral("name"), QStringLiteral("eth0")})
            && ip({QStringLiteral("link"), QStringLiteral("set"), outside, QStringLiteral("netns"),
                m_lan})
            && inLan({QStringLiteral("link"), QStringLiteral("set"), outside,
                QStringLiteral("master"), QStringLiteral("br0"), QStringLiteral("up")})
            && here({QStringLiteral("addr"), QStringLiteral("add"),
                computer.address + QStringLiteral("/24"), QStringLiteral("dev"),
                QStringLiteral("eth0")})
            && here({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"),
                QStringLiteral("multicast"), QStringLiteral("on"), QStringLiteral("up")})
            && here({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                QStringLiteral("up")});
        if (!linked)
            return QStringLiteral("could not link %1 to the segment").arg(computer.name);

        const QString dir = m_dir.filePath(QString::number(i));
        if (!QDir().mkpath(dir))
            return QStringLiteral("no folder for %1").arg(computer.name);
        computer.busSocket = dir + QStringLiteral("/system_bus_socket");
        // The bus is not started through command(): a socket with a file path is not tied to a
        // network namespace, so programs inside reach it by that path.
        computer.busPid = AvahiSandbox::startSystemBus(dir, computer.busSocket);
        if (computer.busPid <= 0)
            return QStringLiteral("the system bus of %1 did not start").arg(computer.name);
        QFile config(dir + QStringLiteral("/avahi-daemon.conf"));
        if (!config.open(QIODevice::WriteOnly)
            || config.write(AvahiSandbox::daemonConfig(QStringLiteral("eth0"), computer.name)) < 0)
            return QStringLiteral("cannot write the avahi configuration");
        // Flushes the buffered text to the file before the daemon reads it.
        config.close();

        computer.avahi = std::make_unique<QProcess>();
        computer.avahi->setProcessChannelMode(QProcess::MergedChannels);
        // environment() reads busSocket, so that must be set by now.
        computer.avahi->setProcessEnvironment(
            environment(i, QProcessEnvironment::systemEnvironment()));
        // Its runtime files in a /run of its own; `ip netns exec` and unshare both exec, so the
        // process id is the daemon's.
        const auto [program, args] = command(i, QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs tmpfs /run && exec \"$0\" --no-drop-root "
                               "--no-chroot -f \"$1\""),
                AvahiSandbox::tool(QStringLiteral("avahi-daemon")), config.fileName()});
        // The shell gets the daemon's path as $0 and the configuration's as $1, so neither needs
        // quoting inside the script. The tmpfs covers /run just for this daemon, because command()
        // gives it a mount namespace with private propagation.
        computer.avahi->start(program, args);
        // The wait also ends when the daemon dies, so that is reported without sitting out the 10
        // seconds; hence the state is checked once more afterwards.
        const bool ready = computer.avahi->waitForStarted(5000)
            && QTest::qWaitFor(
                [&computer] {
                    // peek() leaves the output in the buffer, so the message below can still quote
                    // it.
                    return computer.avahi->state() != QProcess::Running
                        || computer.avahi->peek(1 << 20).contains("Server startup complete");
                },
                10000)
            && computer.avahi->state() == QProcess::Running;
        if (!ready)
            return QStringLiteral("avahi-daemon of %1 did not start: %2")
                .arg(computer.name, QString::fromUtf8(computer.avahi->readAll()));
    }
    return {};
}

// `i` must be below size(); it is not checked. The inner shell takes the computer's name as $0 and
// the rest as "$@": for a computer alpha, `ls` with -l runs `hostname alpha` and then becomes `ls
// -l`. The new UTS namespace keeps that name off the real machine. Each call makes its own UTS and
// mount namespaces, so programs on one computer share its network but not each other's mounts.
std::pair<QString, QStringList> LanComputers::command(
    qsizetype i, const QString &program, const QStringList &args) const
{
    const Computer &computer = m_computers[size_t(i)];
    return {QStringLiteral("ip"),
        QStringList {QStringLiteral("netns"), QStringLiteral("exec"), computer.space,
            AvahiSandbox::tool(QStringLiteral("unshare")), QStringLiteral("--uts"),
            QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("hostname \"$0\" && exec \"$@\""), computer.name, program}
            + args};
}

// Works on its own copy of `base` and replaces a system bus address already in it.
QProcessEnvironment LanComputers::environment(qsizetype i, QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + m_computers[size_t(i)].busSocket);
    return base;
}

std::optional<QByteArray> LanComputers::run(
    qsizetype i, const QString &program, const QStringList &args, int timeoutMs) const
{
    // `this->` is needed because the new variable `command` hides the method. Only the command
    // line is handed on, not environment(i), so a program that needs this computer's system bus
    // has to be started with both command() and environment().
    const auto [command, commandArgs] = this->command(i, program, args);
    return ProcessState::runToEnd(command, commandArgs, timeoutMs);
}
