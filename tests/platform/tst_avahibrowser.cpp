/*
 * Tests how services seen on the network become the list of other computers. The first group feeds
 * made-up sightings to AvahiBrowsing::computers and raw bytes to textFromNetwork, with no daemon
 * involved. The second group publishes real services, through avahi-publish or AvahiAdvertiser,
 * and polls an AvahiBrowser until its list agrees. All of these share one sandboxed daemon started
 * in initTestCase, and the last test stops and restarts it.
 */
#include "platform/avahiadvertiser.h"
#include "platform/avahibrowser.h"

#include "avahisandbox.h"
#include "logrecorder.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Publishers and browsers share this type, but each test has names and ports of its own, so an
// entry lingering from an earlier test cannot pass for one of the current test.
const QString kServiceType = QStringLiteral("_sablewick._tcp");
constexpr int kTimeoutMs = 20000;

// One service published by avahi-publish, a program of its own, ended by its PID.
class Publisher
{
public:
    // Only starts the program; callers check started() before relying on it. Error output is
    // merged in so that output() can explain a failure.
    Publisher(const QString &name, const QString &type, quint16 port)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("avahi-publish")),
            {QStringLiteral("-s"), name, type, QString::number(port)});
    }
    ~Publisher() { stop(); }

    bool started() { return m_process.waitForStarted(5000); }
    // Asks with SIGTERM first and kills only after five seconds without an exit. Calling it again
    // is harmless, so the destructor may follow an explicit stop.
    void stop()
    {
        // A process that is not running has PID 0, and kill with 0 would signal the test's own
        // process group.
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Reading empties the buffer: a second call returns only what has arrived since.
    QString output() { return QString::fromUtf8(m_process.readAll()); }

private:
    QProcess m_process;
};

// Returns a copy of the first match, so it stays valid when the browser's list changes.
std::optional<FoundComputer> named(const AvahiBrowser &browser, const QString &name)
{
    const QList<FoundComputer> found = browser.found();
    for (const FoundComputer &computer : found) {
        if (computer.name == name)
            return computer;
    }
    return std::nullopt;
}

// Finds a service whatever it is called, so a check that it is absent also covers an entry listed
// under another name.
bool listsPort(const AvahiBrowser &browser, quint16 port)
{
    const QList<FoundComputer> found = browser.found();
    return std::any_of(found.cbegin(), found.cend(),
        [&](const FoundComputer &computer) { return computer.port == port; });
}

// What the browser holds, for a failure message.
QByteArray describe(const AvahiBrowser &browser)
{
    QStringList lines;
    const QList<FoundComputer> found = browser.found();
    for (const FoundComputer &computer : found)
        lines.append(QStringLiteral("%1 | %2 | %3 | if %4")
                         .arg(computer.name, computer.host, computer.address)
                         .arg(computer.interfaceIndex));
    return lines.isEmpty() ? QByteArray("nothing found") : lines.join(u'\n').toUtf8();
}

// Leaves the local and ourOwn flags alone; tests that need them set them afterwards. The default
// interface is the 2 that appears in the expected lists.
AvahiBrowsing::Sighting sighting(const QString &name, const QString &host, const QString &address,
    quint16 port, int interfaceIndex = 2)
{
    AvahiBrowsing::Sighting sighting;
    sighting.name = name;
    sighting.host = host;
    sighting.address = QHostAddress(address);
    sighting.port = port;
    sighting.interfaceIndex = interfaceIndex;
    return sighting;
}

} // namespace

// The other computers as the app finds them: the list logic on its own, then a real avahi-daemon
// on a private system bus (AvahiSandbox) with services published by other programs.
class TestAvahiBrowser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void prefersIPv4WhenBothResolve();
    void ipv6AddressKeepsItsInterface();
    void sameNameOnTwoComputersListsBoth();
    void leavesOutThisComputersOwnService();
    void namesFromTheNetworkStayData();

    void findsOtherComputers();
    void forgetsAComputerThatLeaves();
    void skipsItsOwnService();
    void ownPortGivenLaterHidesTheEntry();
    void followsTheDaemonAwayAndBack();

private:
    void needSandbox();

    // Shared by all tests, so a test that stops the daemon has to start it again for any that
    // follow.
    AvahiSandbox m_avahi;
    // Empty when the sandbox started and avahi-publish is installed, otherwise the reason to show.
    QString m_whyNoSandbox;
};

void TestAvahiBrowser::initTestCase()
{
    m_whyNoSandbox = m_avahi.start();
    if (m_whyNoSandbox.isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("avahi-publish")).isEmpty())
        m_whyNoSandbox = QStringLiteral("needs avahi-publish");
}

void TestAvahiBrowser::needSandbox()
{
    if (!m_whyNoSandbox.isEmpty())
        QSKIP(qPrintable(m_whyNoSandbox));
}

void TestAvahiBrowser::prefersIPv4WhenBothResolve()
{
    const QList<AvahiBrowsing::Sighting> ipv6First {
        sighting(
            QStringLiteral("Desk"), QStringLiteral("desk.local"), QStringLiteral("fe80::1"), 47823),
        sighting(QStringLiteral("Desk"), QStringLiteral("Desk.local"),
            QStringLiteral("192.168.1.5"), 47823),
    };
    const QList<FoundComputer> expected {{QStringLiteral("Desk"), QStringLiteral("Desk.local"),
        QStringLiteral("192.168.1.5:47823"), 47823, 2}};
    QCOMPARE(AvahiBrowsing::computers(ipv6First, 0), expected);
    // The same two sightings the other way round: which answer arrives first must not matter.
    const QList<AvahiBrowsing::Sighting> ipv4First {ipv6First.at(1), ipv6First.at(0)};
    QCOMPARE(AvahiBrowsing::computers(ipv4First, 0), expected);
}

void TestAvahiBrowser::ipv6AddressKeepsItsInterface()
{
    AvahiBrowsing::Sighting linkLocal = sighting(
        QStringLiteral("Desk"), QStringLiteral("desk.local"), QStringLiteral("fe80::1"), 47823);
    // A link-local address means nothing without its interface, so the scope has to survive into
    // the text. The brackets keep the colons of the address apart from the one before the port.
    linkLocal.address.setScopeId(QStringLiteral("eth0"));
    const QList<FoundComputer> found = AvahiBrowsing::computers({linkLocal}, 0);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).address, QStringLiteral("[fe80::1%eth0]:47823"));

    // A global address carries no scope, so no percent sign may appear.
    const QList<FoundComputer> global
        = AvahiBrowsing::computers({sighting(QStringLiteral("Desk"), QStringLiteral("desk.local"),
                                       QStringLiteral("2001:db8::7"), 47824)},
            0);
    QCOMPARE(global.size(), 1);
    QCOMPARE(global.at(0).address, QStringLiteral("[2001:db8::7]:47824"));
}

// The host tells computers apart, not the name: three sightings under one name give two entries,
// because the two for b.local are merged.
void TestAvahiBrowser::sameNameOnTwoComputersListsBoth()
{
    const QString name = QStringLiteral("Workstation");
    const QList<FoundComputer> found = AvahiBrowsing::computers(
        {sighting(name, QStringLiteral("a.local"), QStringLiteral("192.168.1.5"), 47823),
            sighting(name, QStringLiteral("b.local"), QStringLiteral("192.168.1.9"), 47823),
            // Also over IPv6: still the second computer, once.
            sighting(name, QStringLiteral("b.local"), QStringLiteral("fe80::9"), 47823)},
        0);
    const QList<FoundComputer> expected {
        {name, QStringLiteral("a.local"), QStringLiteral("192.168.1.5:47823"), 47823, 2},
        {name, QStringLiteral("b.local"), QStringLiteral("192.168.1.9:47823"), 47823, 2}};
    QCOMPARE(found, expected);

    // The same computer on two interfaces of this one is reached through either.
    const QList<FoundComputer> twoInterfaces = AvahiBrowsing::computers(
        {sighting(name, QStringLiteral("a.local"), QStringLiteral("192.168.1.5"), 47823, 2),
            sighting(name, QStringLiteral("a.local"), QStringLiteral("10.0.0.5"), 47823, 3)},
        0);
    QCOMPARE(twoInterfaces.size(), 2);
    QCOMPARE(twoInterfaces.at(0).interfaceIndex, 3);
    QCOMPARE(twoInterfaces.at(1).interfaceIndex, 2);
}

// Two things hide an entry: the ourOwn flag, or being local and on our own port. Neither being
// local nor having the same port number is enough alone.
void TestAvahiBrowser::leavesOutThisComputersOwnService()
{
    AvahiBrowsing::Sighting flagged = sighting(QStringLiteral("Flagged"),
        QStringLiteral("me.local"), QStringLiteral("192.168.1.2"), 40000);
    flagged.local = true;
    flagged.ourOwn = true;
    AvahiBrowsing::Sighting localOnOurPort = sighting(
        QStringLiteral("Me"), QStringLiteral("me.local"), QStringLiteral("192.168.1.2"), 47823);
    localOnOurPort.local = true;
    // Another user of this computer, on the next port.
    AvahiBrowsing::Sighting localElsewhere = sighting(
        QStringLiteral("Me #2"), QStringLiteral("me.local"), QStringLiteral("192.168.1.2"), 47824);
    localElsewhere.local = true;
    // Another computer uses the same port.
    const AvahiBrowsing::Sighting remoteOnOurPort = sighting(QStringLiteral("Other"),
        QStringLiteral("other.local"), QStringLiteral("192.168.1.3"), 47823);
    const QList<AvahiBrowsing::Sighting> sightings {
        flagged, localOnOurPort, localElsewhere, remoteOnOurPort};

    QStringList names;
    for (const FoundComputer &computer : AvahiBrowsing::computers(sightings, 47823))
        names.append(computer.name);
    // With 47823 as our port, "Flagged" goes by its flag and "Me" by its port. "Me #2" is local
    // but on 47824, and "Other" has our port but is not local.
    QCOMPARE(names, (QStringList {QStringLiteral("Me #2"), QStringLiteral("Other")}));

    // Without a port of our own, only the flag tells.
    names.clear();
    // With 0 as the port, "Me" is listed again, while "Flagged" stays hidden.
    for (const FoundComputer &computer : AvahiBrowsing::computers(sightings, 0))
        names.append(computer.name);
    QCOMPARE(names,
        (QStringList {QStringLiteral("Me"), QStringLiteral("Me #2"), QStringLiteral("Other")}));
}

void TestAvahiBrowser::namesFromTheNetworkStayData()
{
    // Valid UTF-8 has to come back unchanged, including markup, line breaks, direction overrides
    // and format specifiers. Whoever shows the name must therefore treat it as plain text.
    const QString hostile = QStringLiteral("<b>Desk</b>\nline\u202E two\t\x01%s %n \U0001F5A5");
    QCOMPARE(AvahiBrowsing::textFromNetwork(hostile.toUtf8().constData()), hostile);

    // The byte ff never occurs in UTF-8, and c3 begins a pair that the space does not complete.
    // The checks ask for replacement characters on both sides but leave open how many there are.
    const std::optional<QString> broken = AvahiBrowsing::textFromNetwork("Desk \xff\xc3 end");
    QVERIFY(broken);
    QVERIFY2(broken->startsWith(QStringLiteral("Desk \uFFFD")), qPrintable(*broken));
    QVERIFY2(broken->endsWith(QStringLiteral("\uFFFD end")), qPrintable(*broken));
    QVERIFY(broken->toUtf8().isValidUtf8());

    // Overlong or missing text yields no value at all, rather than a shortened or empty name.
    QVERIFY(!AvahiBrowsing::textFromNetwork(QByteArray(10000, 'x').constData()));
    QVERIFY(!AvahiBrowsing::textFromNetwork(nullptr));
}

void TestAvahiBrowser::findsOtherComputers()
{
    needSandbox();
    const QString plain = QStringLiteral("Tolvane Browse Plain");
    // Newline, a right-to-left override, a control character and an emoji: data all the same.
    const QString hostile = QStringLiteral("Evil\nName \u202Eowt\u202C\x01 \U0001F5A5");
    // A service name is a single DNS label, limited to 63 bytes. Bytes count, not characters: this
    // one has 25, four of them for the emoji.
    QVERIFY(hostile.toUtf8().size() <= 63);
    const QString otherType = QStringLiteral("_tolvaneother._tcp");
    Publisher plainPublisher(plain, kServiceType, 40101);
    Publisher hostilePublisher(hostile, kServiceType, 40102);
    Publisher otherTypePublisher(QStringLiteral("Tolvane Browse Other Type"), otherType, 40103);
    QVERIFY(plainPublisher.started() && hostilePublisher.started() && otherTypePublisher.started());
    // Waits until the service of the other type is really visible on the bus; otherwise its
    // absence from the list further down could just mean it was late.
    QVERIFY2(
        m_avahi.browseUntil(otherType, [](const auto &services) { return !services.isEmpty(); }),
        qPrintable(otherTypePublisher.output()));

    AvahiBrowser browser;
    QList<FoundComputer> toldLast;
    // Takes the list from inside the signal, and is connected before browsing starts so that no
    // change is missed. If the signal came before the list was updated, the comparison at the end
    // would fail.
    connect(&browser, &AvahiBrowser::changed, this, [&] { toldLast = browser.found(); });
    browser.browse(kServiceType);
    QTRY_VERIFY2_WITH_TIMEOUT(named(browser, plain) && named(browser, hostile),
        (describe(browser) + "\n" + hostilePublisher.output().toUtf8()).constData(), kTimeoutMs);

    for (const auto &[name, port] :
        {std::pair(plain, quint16(40101)), std::pair(hostile, quint16(40102))}) {
        const FoundComputer computer = *named(browser, name);
        QCOMPARE(computer.port, port);
        QCOMPARE(computer.address, QStringLiteral("127.0.0.1:%1").arg(port));
        QVERIFY2(computer.host.endsWith(QStringLiteral(".local")), qPrintable(computer.host));
        QVERIFY(computer.interfaceIndex > 0);
    }
    QVERIFY(!listsPort(browser, 40103));
    // Whoever listens to changed() saw the list as it is now.
    QCOMPARE(toldLast, browser.found());
}

void TestAvahiBrowser::forgetsAComputerThatLeaves()
{
    needSandbox();
    const QString leaving = QStringLiteral("Tolvane Browse Leaving");
    const QString staying = QStringLiteral("Tolvane Browse Staying");
    auto leavingPublisher = std::make_unique<Publisher>(leaving, kServiceType, 40201);
    Publisher stayingPublisher(staying, kServiceType, 40202);
    QVERIFY(leavingPublisher->started() && stayingPublisher.started());

    AvahiBrowser browser;
    browser.browse(kServiceType);
    QTRY_VERIFY2_WITH_TIMEOUT(named(browser, leaving) && named(browser, staying),
        describe(browser).constData(), kTimeoutMs);

    // Created only once both entries are listed, so the signals of their arrival are not counted.
    QSignalSpy changed(&browser, &AvahiBrowser::changed);
    leavingPublisher->stop();
    QTRY_VERIFY2_WITH_TIMEOUT(!named(browser, leaving), describe(browser).constData(), kTimeoutMs);
    QVERIFY(!changed.isEmpty());
    QVERIFY(!listsPort(browser, 40201));
    // The entry that stays must survive the removal of its neighbour.
    QCOMPARE(named(browser, staying)->port, quint16(40202));
}

void TestAvahiBrowser::skipsItsOwnService()
{
    needSandbox();
    const QString own = QStringLiteral("Tolvane Browse Self");
    const QString neighbour = QStringLiteral("Tolvane Browse Neighbour");
    // Both published from this process, as the app publishes its own.
    AvahiAdvertiser ownAdvertiser;
    ownAdvertiser.advertise(own, kServiceType, 40301);
    AvahiAdvertiser neighbourAdvertiser;
    neighbourAdvertiser.advertise(neighbour, kServiceType, 40302);
    // Another browse confirms both services first. For a name not seen yet, value() gives 0, which
    // matches neither port.
    QVERIFY2(m_avahi.browseUntil(kServiceType,
                 [&](const auto &services) {
                     return services.value(own) == 40301 && services.value(neighbour) == 40302;
                 }),
        qPrintable(m_avahi.lastBrowseText()));

    AvahiBrowser browser;
    browser.setOwnPort(40301);
    browser.browse(kServiceType);
    // The neighbour comes from this very process and is still listed, so sharing the process does
    // not hide an entry.
    QTRY_VERIFY2_WITH_TIMEOUT(named(browser, neighbour), describe(browser).constData(), kTimeoutMs);
    // Hidden, not just not arrived yet: each try checks that it is not listed, then that it
    // would be without the own port; nothing runs between the two, so it was there when checked.
    bool listed = false;
    // The listed flag is kept across tries, so a single appearance fails the test even if later
    // tries find the entry hidden. The own port is put back before returning, because events are
    // handled between tries and the browser must have it then.
    const auto arrivedHidden = [&] {
        listed = listed || named(browser, own) || listsPort(browser, 40301);
        browser.setOwnPort(0);
        const bool arrived = named(browser, own).has_value();
        browser.setOwnPort(40301);
        return arrived;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(arrivedHidden(), describe(browser).constData(), kTimeoutMs);
    QVERIFY2(!listed, describe(browser).constData());
    QVERIFY2(!named(browser, own), describe(browser).constData());
}

void TestAvahiBrowser::ownPortGivenLaterHidesTheEntry()
{
    needSandbox();
    const QString name = QStringLiteral("Tolvane Browse Later");
    Publisher publisher(name, kServiceType, 40401);
    QVERIFY(publisher.started());

    AvahiBrowser browser;
    browser.browse(kServiceType);
    QTRY_VERIFY2_WITH_TIMEOUT(named(browser, name), describe(browser).constData(), kTimeoutMs);

    QSignalSpy changed(&browser, &AvahiBrowser::changed);
    // The change takes effect within the call, so the list is checked at once without waiting.
    // Hiding the entry emits changed() exactly once.
    browser.setOwnPort(40401);
    QVERIFY2(!named(browser, name), describe(browser).constData());
    QCOMPARE(changed.size(), 1);

    // Nothing is published on 40402, so the entry comes back from what the browser already knows,
    // with one more signal.
    browser.setOwnPort(40402);
    QVERIFY2(named(browser, name), describe(browser).constData());
    QCOMPARE(changed.size(), 2);
}

void TestAvahiBrowser::followsTheDaemonAwayAndBack()
{
    needSandbox();
    const QString name = QStringLiteral("Tolvane Browse Comeback");
    // Stopped before either object exists, so advertiser and browser both begin without a daemon.
    m_avahi.stopDaemon();
    // The message waited for below is logged at info level, so the rule enables it. The recorder
    // has to exist before browsing begins, or it could miss the message.
    const LogRecorder log(QStringLiteral("tolvane.platform.info=true"));
    AvahiAdvertiser advertiser;
    advertiser.advertise(name, kServiceType, 40501);
    AvahiBrowser browser;
    browser.browse(kServiceType);
    // The daemon comes only once the browser has found it missing and waits for it.
    QVERIFY2(log.waitFor(QStringLiteral("avahi-daemon is not reachable; other computers")),
        qPrintable(log.text()));
    QVERIFY(browser.found().isEmpty());

    // A daemon that starts after the browser.
    QVERIFY(m_avahi.startDaemon());
    // Neither advertise() nor browse() is called again: both objects must have connected to the
    // new daemon on their own for the entry to appear.
    QTRY_VERIFY2_WITH_TIMEOUT(named(browser, name), describe(browser).constData(), kTimeoutMs);
    QCOMPARE(named(browser, name)->port, quint16(40501));

    // Gone while browsing: nothing is known to be there any more.
    QSignalSpy changed(&browser, &AvahiBrowser::changed);
    // The advertiser is still alive here, so the list must empty because the daemon is gone and
    // not because the service was withdrawn.
    m_avahi.stopDaemon();
    QTRY_VERIFY2_WITH_TIMEOUT(browser.found().isEmpty(), describe(browser).constData(), kTimeoutMs);
    QVERIFY(!changed.isEmpty());

    // Back: found again without being asked.
    QVERIFY(m_avahi.startDaemon());
    QTRY_VERIFY2_WITH_TIMEOUT(named(browser, name), describe(browser).constData(), kTimeoutMs);
    QCOMPARE(named(browser, name)->address, QStringLiteral("127.0.0.1:40501"));
}

QTEST_GUILESS_MAIN(TestAvahiBrowser)
#include "tst_avahibrowser.moc"
