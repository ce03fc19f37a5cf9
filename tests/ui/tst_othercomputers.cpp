#include "headlessapp.h"
#include "lanpeer.h"
#include "processstate.h"
#include "sessiontestdata.h"
#include "standintolvane.h"
#include "testhome.h"

#include "devices/devicelist.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using namespace SessionTestData;

namespace {

// Names the session file, the record in it and the hook event alike; the hook reaches the session
// in the record only while they agree.
const QString kSession = QStringLiteral("0b5e7c1a-6d2f-4a8e-9c3b-2f1e0d9c8b7a");
const QString kPrefs = QStringLiteral(".config/tolvane/tolvane.conf");

// GET `path` of the Tolvane on this computer's port 47823 as its own user.
QJsonObject localJson(const QString &path)
{
    // Curl gives up after 2 seconds. If it cannot connect or the answer is not JSON, parsing
    // yields an empty object, so callers can poll without handling errors.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
            QStringLiteral("http://127.0.0.1:47823") + path});
    curl.waitForFinished(5000);
    return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
}

// An empty string means no answer or an empty list. It equals none of the awaited states, so the
// polling checks simply try again.
QString reachOfFirst()
{
    const QJsonArray computers
        = localJson(QStringLiteral("/computers")).value(QLatin1String("computers")).toArray();
    return computers.isEmpty()
        ? QString()
        : computers.first().toObject().value(QLatin1String("reachability")).toString();
}

} // namespace

// Two real Tolvanes: B in a network namespace of its own (another computer on a veth link), A
// here following it through --add-computer, its /computers and its headless lines. A also
// follows a stand-in on loopback, served from this test's event loop, whose requests show
// A's own polling going on.
class TestOtherComputers : public QObject
{
    Q_OBJECT
private:
    // Set by the test before the first startB(), which builds its command line from it.
    QString m_namespace;
    // Outlives each single run of B, so a restarted B finds the same session file and preferences.
    TestHome m_homeB;

    // Tolvane B in its namespace, logging every request it answers.
    std::unique_ptr<HeadlessApp> startB()
    {
        QProcessEnvironment env = HeadlessApp::environmentFor(m_homeB.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.server.debug=true"));
        auto b = std::make_unique<HeadlessApp>(QStringLiteral("ip"), env,
            QStringList {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace,
                QStringLiteral(TOLVANE_EXECUTABLE), QStringLiteral("--headless")});
        if (!b->waitForCount(QStringLiteral("Server: Listening on port 47823"), 1, 15000))
            return nullptr;
        return b;
    }

    // `tolvane --add-computer ADDRESS` for home A with `code` on standard input. The event loop
    // turns meanwhile, for the stand-in to answer.
    std::pair<int, QString> addComputer(
        const QString &home, const QString &address, const QString &code)
    {
        QProcess cli;
        cli.setProcessEnvironment(HeadlessApp::environmentFor(home));
        cli.start(QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--add-computer"), address});
        cli.write(code.toUtf8() + '\n');
        cli.closeWriteChannel();
        if (!QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 15000))
            return {-1, QString()};
        return {cli.exitCode(),
            QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError())};
    }

private Q_SLOTS:
    void followsAnotherComputer()
    {
        if (::geteuid() != 0)
            QSKIP("Network namespaces need root; run the suite as root to check following.");
        LanPeer peer;
        QVERIFY2(peer.isValid(), "could not set up the network namespace");
        m_namespace = peer.namespaceName();

        Sleeper sleeper;
        QVERIFY(sleeper.isRunning());
        QVERIFY(m_homeB.write(QStringLiteral(".claude/sessions/%1.json").arg(kSession),
            compact(liveRecord(sleeper.processId(), kSession,
                {{QStringLiteral("status"), QStringLiteral("busy")},
                    {QStringLiteral("name"), QStringLiteral("Refactor the build script")}}))));

        std::unique_ptr<HeadlessApp> b = startB();
        QVERIFY2(b, "Tolvane B did not start in its namespace");
        const QString code = b->pairingCode();
        QCOMPARE(code.size(), 6);
        const QString address = peer.peerAddress + QStringLiteral(":47823");
        const auto refusals = [&b] { return b->output().count(QStringLiteral("-> 401")); };

        // A wrong code: refused once, nothing kept.
        TestHome homeA;
        const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("000001")
                                                               : QStringLiteral("000000");
        auto [status, said] = addComputer(homeA.path(), address, wrong);
        QCOMPARE(status, 1);
        QVERIFY2(said.contains(QStringLiteral("Wrong code")), qPrintable(said));
        QTRY_COMPARE(refusals(), 1);
        QVERIFY(!QFile::exists(homeA.path() + QStringLiteral("/.config/tolvane/computers.json")));

        std::tie(status, said) = addComputer(homeA.path(), address, code);
        QCOMPARE(status, 0);
        QVERIFY2(said.startsWith(QStringLiteral("Following ")), qPrintable(said));
        // The stand-in asks no code of anyone.
        StandInTolvane other {QString()};
        QVERIFY(other.isListening());
        QCOMPARE(addComputer(homeA.path(), other.address(), QStringLiteral("000000")).first, 0);
        // The code is a secret: not in the preferences, nor in the list.
        for (const QString &file : {kPrefs, QStringLiteral(".config/tolvane/computers.json")})
            QVERIFY2(!homeA.read(file).contains(code.toUtf8()), qPrintable(file));

        HeadlessApp a(QStringLiteral(TOLVANE_EXECUTABLE), homeA.path());
        if (!a.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        QTRY_COMPARE_WITH_TIMEOUT(reachOfFirst(), QStringLiteral("reachable"), 10000);

        // A session on B turns to needing the user: A says so within 5 seconds.
        QProcess hook;
        hook.start(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace, QStringLiteral("curl"),
                QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("3"),
                QStringLiteral("-d"),
                QStringLiteral(R"({"session_id":"%1","hook_event_name":"Notification",)"
                               R"("message":"Allow edits to build.sh?"})")
                    .arg(kSession),
                QStringLiteral("http://127.0.0.1:47823/hook")});
        QVERIFY(hook.waitForFinished(5000));
        QVERIFY2(a.waitForCount(
                     QStringLiteral(": Refactor the build script \u2014 Allow edits to build.sh?"),
                     1, 5000),
            qPrintable(a.output()));

        // B stops: unreachable, last seen kept; B back: followed again.
        QCOMPARE(b->stop(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reachOfFirst(), QStringLiteral("unreachable"), 10000);
        const QJsonObject gone = localJson(QStringLiteral("/computers"))
                                     .value(QLatin1String("computers"))
                                     .toArray()
                                     .first()
                                     .toObject();
        QVERIFY(gone.value(QLatin1String("lastSeen")).isString());
        QVERIFY(gone.value(QLatin1String("snapshot")).isObject());
        b = startB();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(reachOfFirst(), QStringLiteral("reachable"), 40000);

        // A neighbour locks B's code out: A, paired with its token, goes on following.
        const auto guess = [&](const QString &offered) {
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-m"),
                    QStringLiteral("3"), QStringLiteral("-H"),
                    QStringLiteral("X-Pair-Code: ") + offered,
                    QStringLiteral("http://%1/snapshot").arg(address)});
            curl.waitForFinished(5000);
            return curl.readAllStandardOutput().toInt();
        };
        for (int i = 0; i < 12; ++i)
            QCOMPARE(guess(wrong), 401);
        QCOMPARE(guess(code), 401);
        // Only A's polls are answered (every guess is refused): two more of them.
        const qsizetype served = b->output().count(QStringLiteral("-> 200"));
        QVERIFY2(
            b->waitForCount(QStringLiteral("-> 200"), served + 2, 15000), qPrintable(b->output()));
        QCOMPARE(reachOfFirst(), QStringLiteral("reachable"));
        QCOMPARE(refusals(), 13);

        // A new code on B keeps A paired: it has a token of its own.
        QCOMPARE(b->stop(SIGTERM), 0);
        QVERIFY(!Preferences(m_homeB.path() + QLatin1Char('/') + kPrefs)
                     .set(QStringLiteral("pairCode"), QStringLiteral("%1").arg(wrong)));
        b = startB();
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(reachOfFirst(), QStringLiteral("reachable"), 40000);
        QCOMPARE(refusals(), 0);

        // B removes A from its paired devices: one refusal, then A waits for the user.
        const DeviceList::Reading onB = DeviceList::read(m_homeB.dirs().stateHome);
        QVERIFY(onB.contents && onB.contents->devices.size() == 1);
        QProcess forget;
        forget.setProcessEnvironment(HeadlessApp::environmentFor(m_homeB.path()));
        forget.start(QStringLiteral(TOLVANE_EXECUTABLE),
            {QStringLiteral("--forget-device"), onB.contents->devices.first().id});
        QVERIFY(forget.waitForFinished(15000));
        QCOMPARE(forget.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reachOfFirst(), QStringLiteral("needsPairing"), 40000);
        // B must see no retry, which takes time to show: A goes on asking the stand-in every
        // 3 s, and four more requests there span three of A's own intervals, within which a
        // retry of B (3 s after a failure) would have come.
        const int asked = other.requests();
        QTRY_VERIFY_WITH_TIMEOUT(other.requests() >= asked + 4, 40000);
        QCOMPARE(refusals(), 1);
        QCOMPARE(reachOfFirst(), QStringLiteral("needsPairing"));
    }
};

QTEST_GUILESS_MAIN(TestOtherComputers)
#include "tst_othercomputers.moc"
