/*
 * Runs an avahi-daemon of its own for tests, on a private system bus and in private mount and
 * network namespaces, and lists the services it announces. start() looks for the tools, writes the
 * configuration, starts the bus, points this process at it through the environment and then starts
 * the daemon; the bus has to come first because the daemon connects to it. browse() runs
 * avahi-browse against the same bus, and browseUntil() repeats that until a condition holds. The
 * destructor stops the daemon, then the bus.
 */
#include "avahisandbox.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <cctype>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString findTool(const QString &name)
{
    const QStringList dirs {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
        QStringLiteral("/sbin"), QStringLiteral("/bin")};
    // The search path comes first. The fixed folders help where it lacks the sbin ones, in which
    // daemons are often installed; an empty result means that neither search found the tool.
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, dirs) : found;
}

// avahi-browse -p escapes a label's special bytes as \DDD (decimal) and others as \c.
QString unescapeLabel(const QByteArray &label)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // Needs three more bytes after the backslash. For \032 the digits are read as decimal 32,
        // a space, and the index skips them.
        if (label[i] == '\\' && i + 3 < label.size() && std::isdigit(uchar(label[i + 1]))) {
            bytes += char(label.mid(i + 1, 3).toInt());
            i += 3;
        } else if (label[i] == '\\' && i + 1 < label.size()) {
            // Takes the byte after the backslash as it is. A lone backslash at the end falls
            // through to the last branch and is kept.
            bytes += label[++i];
        } else {
            bytes += label[i];
        }
    }
    // Decoded once the bytes are together, since a character outside ASCII arrives as several
    // escapes: \195\169 is one é.
    return QString::fromUtf8(bytes);
}

} // namespace

AvahiSandbox::AvahiSandbox() = default;

QString AvahiSandbox::tool(const QString &name)
{
    return findTool(name);
}

// Returns the process id of the bus, or 0 if it could not be started.
qint64 AvahiSandbox::startSystemBus(const QString &dir, const QString &socket)
{
    const QString dbusDaemon = findTool(QStringLiteral("dbus-daemon"));
    QFile busConfig(dir + QStringLiteral("/bus.conf"));
    if (dbusDaemon.isEmpty() || !busConfig.open(QIODevice::WriteOnly))
        return 0;
    busConfig.write(QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>system</type>\n"
        "  <listen>unix:path=%1</listen>\n"
        "  <policy context=\"default\">\n"
        "    <allow user=\"*\"/><allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
        "  </policy>\n"
        "  <includedir>/usr/share/dbus-1/system.d</includedir>\n"
        "</busconfig>\n")
                        .arg(socket)
                        .toUtf8());
    // Closing writes out the buffered text, which the bus reads as soon as it starts.
    busConfig.close();

    QProcess bus;
    bus.start(dbusDaemon,
        {QStringLiteral("--config-file=") + busConfig.fileName(), QStringLiteral("--fork"),
            QStringLiteral("--print-pid")});
    // With --fork the started process ends once the bus runs in the background, so its end is the
    // sign of readiness, and the printed id is that of the process left behind.
    if (!bus.waitForFinished(10000) || bus.exitCode() != 0)
        return 0;
    return bus.readAllStandardOutput().trimmed().toLongLong();
}

QByteArray AvahiSandbox::daemonConfig(const QString &interfaces, const QString &hostName)
{
    QByteArray config = "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces="
        + interfaces.toUtf8() + "\nenable-dbus=yes\n";
    // Has to come before [publish], as host-name belongs to the [server] section. Without a name
    // the daemon uses the machine's own.
    if (!hostName.isEmpty())
        config += "host-name=" + hostName.toUtf8() + "\n";
    return config + "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
}

AvahiSandbox::~AvahiSandbox()
{
    stopDaemon();
    // The bus has detached itself, so it is stopped by its id. The test matters: kill() with 0 or
    // a negative id would signal whole process groups.
    if (m_busPid > 0)
        ::kill(pid_t(m_busPid), SIGTERM);
}

QString AvahiSandbox::busSocket() const
{
    return m_dir.filePath(QStringLiteral("system_bus_socket"));
}

// Returns an empty string on success and otherwise the reason, which a test can give for skipping
// or failing.
QString AvahiSandbox::start()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root: avahi-daemon is started in private mount and network "
                              "namespaces");
    m_avahiDaemon = findTool(QStringLiteral("avahi-daemon"));
    m_avahiBrowse = findTool(QStringLiteral("avahi-browse"));
    m_unshare = findTool(QStringLiteral("unshare"));
    m_ip = findTool(QStringLiteral("ip"));
    if (m_avahiDaemon.isEmpty() || m_avahiBrowse.isEmpty() || m_unshare.isEmpty() || m_ip.isEmpty()
        || findTool(QStringLiteral("dbus-daemon")).isEmpty())
        return QStringLiteral("needs avahi-daemon, avahi-browse, dbus-daemon, unshare and ip");
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    // Other users of the machine (a test's second user) reach the bus too.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);

    QFile avahiConfig(m_dir.filePath(QStringLiteral("avahi-daemon.conf")));
    if (!avahiConfig.open(QIODevice::WriteOnly)
        || avahiConfig.write(daemonConfig(QStringLiteral("lo"))) < 0)
        return QStringLiteral("cannot write the avahi configuration");
    // Closed before the daemon starts, so that it finds the whole configuration on disk.
    avahiConfig.close();

    m_busPid = startSystemBus(m_dir.path(), busSocket());
    if (m_busPid <= 0)
        return QStringLiteral("the private system bus did not start");

    // Before any Avahi client exists: libdbus reads the address once.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(busSocket()));
    if (!startDaemon()) {
        const QByteArray output = m_avahi->readAll();
        return QStringLiteral("avahi-daemon did not start in private namespaces: ")
            + QString::fromUtf8(output);
    }
    return {};
}

bool AvahiSandbox::startDaemon()
{
    // A new process object for each start, so the daemon can be started again after stopDaemon().
    // In the shell line, $1 is ip, $2 the daemon and $3 its configuration. The tmpfs hides the
    // machine's /run, so the daemon's runtime files do not meet those of a system daemon, and lo
    // must be set up because it is down in a new network namespace.
    m_avahi = std::make_unique<QProcess>();
    m_avahi->setProcessChannelMode(QProcess::MergedChannels);
    // unshare execs without forking, so the process id stays the daemon's.
    m_avahi->start(m_unshare,
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
            QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs tmpfs /run && \"$1\" link set lo up && exec "
                           "\"$2\" --no-drop-root --no-chroot -f \"$3\""),
            QStringLiteral("sh"), m_ip, m_avahiDaemon,
            m_dir.filePath(QStringLiteral("avahi-daemon.conf"))});
    if (!m_avahi->waitForStarted(5000))
        return false;
    // Ready once its start-up report is out.
    const bool ready = QTest::qWaitFor(
        [this] {
            // Also ends the wait if the daemon exits early. peek() leaves the output in place, so
            // start() can still quote it in its error.
            return m_avahi->state() != QProcess::Running
                || m_avahi->peek(1 << 20).contains("Server startup complete");
        },
        10000);
    // The wait also succeeds for a daemon that has ended, so the state is looked at once more.
    return ready && m_avahi->state() == QProcess::Running;
}

void AvahiSandbox::stopDaemon()
{
    // Makes the call harmless before the first start and when repeated, as from the destructor
    // after a test has stopped the daemon itself.
    if (!m_avahi || m_avahi->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_avahi->processId()), SIGTERM);
    // Gives the daemon 5 seconds to leave after SIGTERM, then ends it by force.
    if (!m_avahi->waitForFinished(5000)) {
        m_avahi->kill();
        m_avahi->waitForFinished(5000);
    }
}

QHash<QString, quint16> AvahiSandbox::browse(const QString &type) const
{
    QProcess browser;
    // Resolves the services found (r), prints fields split by semicolons (p) and ends after the
    // current list (t).
    browser.start(m_avahiBrowse, {QStringLiteral("-rpt"), type});
    // Not blocking: advertisers under test may live on this thread's event loop.
    if (!QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, 10000)) {
        browser.kill();
        browser.waitForFinished();
        // A browse that takes over 10 seconds gives the same empty result as one that finds
        // nothing.
        return {};
    }
    QHash<QString, quint16> services;
    const QList<QByteArray> lines = browser.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(';');
        // Lines that begin with "=" are resolved entries; field 3 is the name, 4 the type and 8
        // the port. A name listed twice keeps the port read last.
        if (fields.size() >= 9 && fields[0] == "=" && fields[4] == type.toUtf8())
            services.insert(unescapeLabel(fields[3]), quint16(fields[8].toUInt()));
    }
    return services;
}

// Returns whether the condition held in time. The limit is looked at between rounds, so a slow
// browse can carry the call past timeoutMs.
bool AvahiSandbox::browseUntil(const QString &type,
    const std::function<bool(const QHash<QString, quint16> &)> &done, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            // Kept after the call, so that lastBrowseText() can tell what was there when the
            // condition was not met.
            m_lastBrowse = browse(type);
            if (done(m_lastBrowse))
                return true;
            QTest::qWait(300);
            return false;
        },
        timeoutMs);
}

// Gives name:port pairs for messages. A QHash has no fixed order, so the text is not fit for
// comparing.
QString AvahiSandbox::lastBrowseText() const
{
    QStringList found;
    for (auto it = m_lastBrowse.cbegin(); it != m_lastBrowse.cend(); ++it)
        found.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
    return found.join(QStringLiteral(", "));
}
