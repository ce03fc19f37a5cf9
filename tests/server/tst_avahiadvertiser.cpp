#include "headlessapp.h"
#include "platform/hostname.h"
#include "server/helperserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <signal.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kServiceType = QStringLiteral("_sablewick._tcp");

QString findTool(const QString &name)
{
    const QStringList dirs {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
        QStringLiteral("/sbin"), QStringLiteral("/bin")};
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, dirs) : found;
}

// avahi-browse -p escapes a label's special bytes as \DDD (decimal) and others as \c.
QString unescapeLabel(const QByteArray &label)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] == '\\' && i + 3 < label.size() && std::isdigit(uchar(label[i + 1]))) {
            bytes += char(label.mid(i + 1, 3).toInt());
            i += 3;
        } else if (label[i] == '\\' && i + 1 < label.size()) {
            bytes += label[++i];
        } else {
            bytes += label[i];
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

// The advertisement as another program on the machine sees it, through a real avahi-daemon on
// a private system bus. The daemon runs in its own mount and network namespaces: its runtime
// files land in a private /run and its multicast never leaves that namespace's loopback.
class TestAvahiAdvertiser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void advertisesNameAndPort();
    void longNameIsShortened();
    void advertisedOnceTheDaemonStarts();
    void collidingNamesBothAppear();
    void withdrawnWhenTheServerIsDestroyed();
    void theAppAdvertisesTheComputer();

private:
    bool startAvahi();
    void stopAvahi();
    // Resolved services of our type: name → port. Empty when browsing failed.
    QHash<QString, quint16> browse();
    // Browses until `done` holds for the result, at most `timeoutMs`.
    bool browseUntil(
        const std::function<bool(const QHash<QString, quint16> &)> &done, int timeoutMs = 20000);

    QTemporaryDir m_dir;
    QString m_avahiDaemon;
    QString m_avahiBrowse;
    QString m_unshare;
    QString m_ip;
    qint64 m_busPid = 0;
    std::unique_ptr<QProcess> m_avahi;
    QHash<QString, quint16> m_lastBrowse;
};

void TestAvahiAdvertiser::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: avahi-daemon is started in private mount and network namespaces");
    m_avahiDaemon = findTool(QStringLiteral("avahi-daemon"));
    m_avahiBrowse = findTool(QStringLiteral("avahi-browse"));
    m_unshare = findTool(QStringLiteral("unshare"));
    m_ip = findTool(QStringLiteral("ip"));
    const QString dbusDaemon = findTool(QStringLiteral("dbus-daemon"));
    if (m_avahiDaemon.isEmpty() || m_avahiBrowse.isEmpty() || m_unshare.isEmpty() || m_ip.isEmpty()
        || dbusDaemon.isEmpty())
        QSKIP("needs avahi-daemon, avahi-browse, dbus-daemon, unshare and ip");
    QVERIFY(m_dir.isValid());

    const QString socket = m_dir.filePath(QStringLiteral("system_bus_socket"));
    QFile busConfig(m_dir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(busConfig.open(QIODevice::WriteOnly));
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
    busConfig.close();

    QFile avahiConfig(m_dir.filePath(QStringLiteral("avahi-daemon.conf")));
    QVERIFY(avahiConfig.open(QIODevice::WriteOnly));
    avahiConfig.write("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                      "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    avahiConfig.close();

    QProcess bus;
    bus.start(dbusDaemon,
        {QStringLiteral("--config-file=") + busConfig.fileName(), QStringLiteral("--fork"),
            QStringLiteral("--print-pid")});
    QVERIFY(bus.waitForFinished(10000));
    QCOMPARE(bus.exitCode(), 0);
    m_busPid = bus.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(m_busPid > 0);

    // Before any Avahi client exists: libdbus reads the address once.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket.toUtf8());
    if (!startAvahi()) {
        const QByteArray output = m_avahi->readAll();
        cleanupTestCase();
        m_busPid = 0;
        QSKIP(qPrintable(QStringLiteral("avahi-daemon did not start in private namespaces: ")
            + QString::fromUtf8(output)));
    }
}

void TestAvahiAdvertiser::cleanupTestCase()
{
    stopAvahi();
    if (m_busPid > 0)
        ::kill(pid_t(m_busPid), SIGTERM);
}

bool TestAvahiAdvertiser::startAvahi()
{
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
            return m_avahi->state() != QProcess::Running
                || m_avahi->peek(1 << 20).contains("Server startup complete");
        },
        10000);
    return ready && m_avahi->state() == QProcess::Running;
}

void TestAvahiAdvertiser::stopAvahi()
{
    if (!m_avahi || m_avahi->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_avahi->processId()), SIGTERM);
    if (!m_avahi->waitForFinished(5000)) {
        m_avahi->kill();
        m_avahi->waitForFinished(5000);
    }
}

QHash<QString, quint16> TestAvahiAdvertiser::browse()
{
    QProcess browser;
    browser.start(m_avahiBrowse, {QStringLiteral("-rpt"), kServiceType});
    // Not blocking: the advertisers under test live on this thread's event loop.
    if (!QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, 10000)) {
        browser.kill();
        browser.waitForFinished();
        return {};
    }
    QHash<QString, quint16> services;
    const QList<QByteArray> lines = browser.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(';');
        if (fields.size() >= 9 && fields[0] == "=" && fields[4] == kServiceType.toUtf8())
            services.insert(unescapeLabel(fields[3]), quint16(fields[8].toUInt()));
    }
    return services;
}

bool TestAvahiAdvertiser::browseUntil(
    const std::function<bool(const QHash<QString, quint16> &)> &done, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            m_lastBrowse = browse();
            if (done(m_lastBrowse))
                return true;
            QTest::qWait(300);
            return false;
        },
        timeoutMs);
}

void TestAvahiAdvertiser::advertisesNameAndPort()
{
    HelperServer server(0);
    server.start(QStringLiteral("Tolvane Avahi Test \u00e9"));
    const quint16 port = server.port();
    QVERIFY2(browseUntil([&](const auto &services) {
        return services.value(QStringLiteral("Tolvane Avahi Test \u00e9")) == port;
    }),
        qPrintable(QStringList(m_lastBrowse.keys()).join(QStringLiteral(", "))));
}

// DNS-SD names hold at most 63 bytes; a longer computer name is cut at a character boundary.
void TestAvahiAdvertiser::longNameIsShortened()
{
    const QString name = QStringLiteral("Tolvane \u00e9") + QString(60, u'x');
    HelperServer server(0);
    server.start(name);
    const QString expected = name.left(62); // 'é' takes two bytes
    QCOMPARE(expected.toUtf8().size(), 63);
    QVERIFY2(browseUntil(
                 [&](const auto &services) { return services.value(expected) == server.port(); }),
        qPrintable(QStringList(m_lastBrowse.keys()).join(QStringLiteral(", "))));
}

void TestAvahiAdvertiser::advertisedOnceTheDaemonStarts()
{
    stopAvahi();
    HelperServer server(0);
    QStringList states;
    server.onStateChange = [&](const QString &state) { states.append(state); };
    server.start(QStringLiteral("Tolvane Late Daemon"));
    // Serving does not wait for the daemon.
    QCOMPARE(states, QStringList {QStringLiteral("Listening on port %1").arg(server.port())});
    QTest::qWait(1000);

    QVERIFY(startAvahi());
    const auto advertised = [&](const auto &services) {
        return services.value(QStringLiteral("Tolvane Late Daemon")) == server.port();
    };
    QVERIFY(browseUntil(advertised));

    // A daemon restart drops the service; it must come back by itself.
    stopAvahi();
    QVERIFY(startAvahi());
    QVERIFY(browseUntil(advertised));
    QCOMPARE(states.size(), 1);
}

void TestAvahiAdvertiser::collidingNamesBothAppear()
{
    const QString name = QStringLiteral("Tolvane Twin");
    HelperServer first(0);
    first.start(name);
    QVERIFY(
        browseUntil([&](const auto &services) { return services.value(name) == first.port(); }));

    HelperServer second(0);
    second.start(name);
    QVERIFY2(browseUntil([&](const auto &services) {
        return services.value(name) == first.port()
            && services.value(name + QStringLiteral(" #2")) == second.port();
    }),
        qPrintable(QStringList(m_lastBrowse.keys()).join(QStringLiteral(", "))));
}

void TestAvahiAdvertiser::withdrawnWhenTheServerIsDestroyed()
{
    const QString name = QStringLiteral("Tolvane Short Lived");
    auto server = std::make_unique<HelperServer>(0);
    server->start(name);
    QVERIFY(browseUntil([&](const auto &services) { return services.contains(name); }));
    server.reset();
    QVERIFY(browseUntil([&](const auto &services) { return !services.contains(name); }));
}

// The real executable, as the tablet finds it: under the computer's name, on port 47823.
void TestAvahiAdvertiser::theAppAdvertisesTheComputer()
{
    QTemporaryDir home;
    HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
    if (!app.waitUntilServing())
        QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
    QVERIFY2(app.output().contains(QLatin1String("Server: Listening on port 47823")),
        qPrintable(app.output()));

    const QString name = HostName::displayName();
    QVERIFY(!name.isEmpty());
    QVERIFY2(browseUntil([&](const auto &services) { return services.value(name) == 47823; }),
        qPrintable(QStringList(m_lastBrowse.keys()).join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestAvahiAdvertiser)
#include "tst_avahiadvertiser.moc"
