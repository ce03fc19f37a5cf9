#include "headlessapp.h"
#include "lancomputers.h"
#include "notificationlistener.h"
#include "privatebus.h"
#include "processstate.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <tuple>

using namespace SessionTestData;

namespace {

const QString kSession = QStringLiteral("0b5e7c1a-6d2f-4a8e-9c3b-2f1e0d9c8b7a");
const QString kTitle = QStringLiteral("Refactor the build script");
const QString kLaterSession = QStringLiteral("7d3a9e2b-1c4f-4b6a-8e5d-3f2a1b0c9d8e");
const QString kLaterTitle = QStringLiteral("Write the release notes");
// What bravo logs for each snapshot it hands out.
const QString kSnapshotServed = QStringLiteral("\"/snapshot\" from");

// The hook Claude Code posts when session `id` starts waiting for its user.
QString question(const QString &id)
{
    return QStringLiteral(R"({"session_id":"%1","hook_event_name":"Notification",)"
                          R"("message":"Allow edits to build.sh?"})")
        .arg(id);
}

enum { alpha, bravo, charlie };

} // namespace

// Three computers on one network segment, each with its own avahi-daemon and a real Tolvane:
// alpha finds the other two by their advertisements, pairs with bravo from what it found,
// follows charlie through a TCP forward as over SSH, and announces bravo's waiting session.
class TestOtherComputersOnLan : public QObject
{
    Q_OBJECT
private:
    // Created by the test once it knows it runs as root; the helpers below dereference it and must
    // not be called earlier.
    std::unique_ptr<LanComputers> m_lan;
    TestHome m_homes[3];
    // Everything alpha's runs and commands wrote, logs included.
    QString m_alphaSaid;

    // Returns without waiting for the program to be ready. Headless runs go through
    // startHeadless(), which waits; the desktop run passes an empty argument list and is polled by
    // the test.
    std::unique_ptr<HeadlessApp> startTolvane(int computer, QProcessEnvironment env,
        const QStringList &args = {QStringLiteral("--headless")})
    {
        const auto [program, programArgs]
            = m_lan->command(computer, QStringLiteral(TOLVANE_EXECUTABLE), args);
        return std::make_unique<HeadlessApp>(
            program, m_lan->environment(computer, env), programArgs);
    }

    // Alpha's runs log every category: no code of another computer may show in any of them.
    // Bravo logs the requests it answers, which tells when alpha has asked again.
    QProcessEnvironment environmentFor(int computer) const
    {
        QProcessEnvironment env = HeadlessApp::environmentFor(m_homes[computer].path());
        if (computer == alpha)
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.*=true"));
        if (computer == bravo)
            env.insert(
                QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.server.debug=true"));
        return env;
    }

    // Posts the hook of session `id` turning to wait for its user, on bravo.
    bool askOnBravo(const QString &id)
    {
        return m_lan
            ->run(bravo, QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("3"),
                    QStringLiteral("-d"), question(id),
                    QStringLiteral("http://127.0.0.1:47823/hook")})
            .has_value();
    }

    std::unique_ptr<HeadlessApp> startHeadless(int computer)
    {
        auto app = startTolvane(computer, environmentFor(computer));
        // Once this line is out the port accepts connections, so a caller may pair or send a hook
        // straight away.
        if (!app->waitForOutput(QStringLiteral("Server: Listening on port 47823"), 15000))
            return nullptr;
        return app;
    }

    // `tolvane --add-computer ADDRESS` on alpha with `code` on standard input.
    std::pair<int, QString> addComputer(const QString &address, const QString &code)
    {
        const auto [program, args] = m_lan->command(
            alpha, QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--add-computer"), address});
        QProcess cli;
        cli.setProcessEnvironment(m_lan->environment(alpha, environmentFor(alpha)));
        cli.start(program, args);
        cli.write(code.toUtf8() + '\n');
        cli.closeWriteChannel();
        if (!cli.waitForFinished(15000))
            return {-1, QString()};
        // Only standard output is returned, so callers can compare it exactly; log lines on
        // standard error go into m_alphaSaid alone.
        const QString said = QString::fromUtf8(cli.readAllStandardOutput());
        m_alphaSaid += said + QString::fromUtf8(cli.readAllStandardError());
        return {cli.exitCode(), said};
    }

    // Alpha's followed computers by name: their address and reachability.
    QHash<QString, std::pair<QString, QString>> followedByAlpha()
    {
        // Asked from within alpha's namespace, since the address is alpha's own loopback. A failed
        // call becomes an empty byte array and then an empty hash, which polling callers treat as
        // not there yet.
        const std::optional<QByteArray> answer = m_lan->run(alpha, QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
                QStringLiteral("http://127.0.0.1:47823/computers")});
        QHash<QString, std::pair<QString, QString>> followed;
        const QJsonArray computers = QJsonDocument::fromJson(answer.value_or(QByteArray()))
                                         .object()
                                         .value(QLatin1String("computers"))
                                         .toArray();
        for (const QJsonValue &value : computers) {
            const QJsonObject computer = value.toObject();
            // The name is the key, so a second computer with the same name would replace the
            // first; the three names used here are distinct.
            followed.insert(computer.value(QLatin1String("name")).toString(),
                {computer.value(QLatin1String("address")).toString(),
                    computer.value(QLatin1String("reachability")).toString()});
        }
        return followed;
    }

    static QString codeOf(HeadlessApp &app) { return app.pairingCode(); }

private Q_SLOTS:
    void findsPairsAndFollowsTheOthers()
    {
        if (::geteuid() != 0)
            QSKIP("Network namespaces need root; run the suite as root to check following.");
        m_lan = std::make_unique<LanComputers>(QStringList {
            QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")});
        QVERIFY2(m_lan->error().isEmpty(), qPrintable(m_lan->error()));

        // Two Claude Code sessions on bravo.
        Sleeper sleeper;
        Sleeper laterSleeper;
        QVERIFY(sleeper.isRunning() && laterSleeper.isRunning());
        for (const auto &[id, title, process] : {std::tuple {kSession, kTitle, sleeper.processId()},
                 std::tuple {kLaterSession, kLaterTitle, laterSleeper.processId()}})
            QVERIFY(m_homes[bravo].write(QStringLiteral(".claude/sessions/%1.json").arg(id),
                compact(liveRecord(process, id,
                    {{QStringLiteral("status"), QStringLiteral("busy")},
                        {QStringLiteral("name"), title}}))));

        std::unique_ptr<HeadlessApp> b = startHeadless(bravo);
        QVERIFY2(b, "Tolvane did not start on bravo");
        std::unique_ptr<HeadlessApp> c = startHeadless(charlie);
        QVERIFY2(c, "Tolvane did not start on charlie");
        std::unique_ptr<HeadlessApp> a = startHeadless(alpha);
        QVERIFY2(a, "Tolvane did not start on alpha");
        const QString alphaCode = codeOf(*a);

        // Found by their advertisements, never itself.
        const QString bravoAddress = m_lan->address(bravo) + QStringLiteral(":47823");
        const QString foundBravo
            = QStringLiteral("Found bravo on the network at %1; to follow it: tolvane "
                             "--add-computer %1")
                  .arg(bravoAddress);
        QVERIFY2(a->waitForOutput(foundBravo, 20000), qPrintable(a->output()));
        QVERIFY2(a->waitForOutput(QStringLiteral("Found charlie on the network at %1:47823")
                                      .arg(m_lan->address(charlie)),
                     20000),
            qPrintable(a->output()));
        QVERIFY2(!a->output().contains(QStringLiteral("Found alpha")), qPrintable(a->output()));

        // Paired from what was found, with bravo's code; the running copy follows it.
        const QString bravoCode = codeOf(*b);
        auto [status, said] = addComputer(bravoAddress, bravoCode);
        QCOMPARE(status, 0);
        QCOMPARE(said.trimmed(), QStringLiteral("Following bravo at %1.").arg(bravoAddress));
        QTRY_COMPARE_WITH_TIMEOUT(followedByAlpha().value(QStringLiteral("bravo")),
            std::pair(bravoAddress, QStringLiteral("reachable")), 10000);

        // Charlie as a server behind SSH: a forward from alpha's loopback to charlie's, where
        // its Tolvane sees its own user and asks no code.
        const auto [sshd, sshdArgs] = m_lan->command(charlie, QStringLiteral("socat"),
            {QStringLiteral("TCP-LISTEN:47901,bind=%1,fork,reuseaddr").arg(m_lan->address(charlie)),
                QStringLiteral("TCP:127.0.0.1:47823")});
        const auto [ssh, sshArgs] = m_lan->command(alpha, QStringLiteral("socat"),
            {QStringLiteral("TCP-LISTEN:47900,bind=127.0.0.1,fork,reuseaddr"),
                QStringLiteral("TCP:%1:47901").arg(m_lan->address(charlie))});
        QProcess serverEnd;
        QProcess clientEnd;
        serverEnd.start(sshd, sshdArgs);
        clientEnd.start(ssh, sshArgs);
        const auto endForward = qScopeGuard([&] {
            for (QProcess *end : {&serverEnd, &clientEnd}) {
                ::kill(pid_t(end->processId()), SIGTERM);
                end->waitForFinished(2000);
            }
        });
        QVERIFY(serverEnd.waitForStarted() && clientEnd.waitForStarted());
        const QString forwarded = QStringLiteral("127.0.0.1:47900");
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::tie(status, said) = addComputer(forwarded, QString());
                return status == 0;
            },
            10000));
        QCOMPARE(said.trimmed(), QStringLiteral("Following charlie at %1.").arg(forwarded));
        QTRY_COMPARE_WITH_TIMEOUT(followedByAlpha().value(QStringLiteral("charlie")),
            std::pair(forwarded, QStringLiteral("reachable")), 10000);

        // Alpha on a desktop now: the same computers, kept with their codes. Signed in, so that
        // no sign-in warning outranks the count; its usage endpoint is nowhere.
        QCOMPARE(a->stop(SIGTERM), 0);
        m_alphaSaid += a->output();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(m_homes[alpha].write(QStringLiteral(".claude/.credentials.json"),
            QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"),
                              QJsonObject {{QStringLiteral("accessToken"), QStringLiteral("token")},
                                  {QStringLiteral("refreshToken"), QStringLiteral("refresh")},
                                  {QStringLiteral("expiresAt"), double(now + 86400'000)},
                                  {QStringLiteral("subscriptionType"), QStringLiteral("max")}}}})
                .toJson()));
        QVERIFY(
            !Preferences(m_homes[alpha].path() + QStringLiteral("/.config/tolvane/tolvane.conf"))
                 .set(QStringLiteral("usageOrigin"), QStringLiteral("http://127.0.0.1:9")));
        PrivateBus bus;
        QVERIFY2(bus.isValid(), qPrintable(bus.error()));
        NotificationListener notifications(bus.connect(QStringLiteral("service")));
        QVERIFY(notifications.isValid());
        QProcessEnvironment env = HeadlessApp::environmentFor(m_homes[alpha].path(), bus.address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.*=true"));
        a = startTolvane(alpha, env, {});
        const auto bothReachable = [this] {
            const auto followed = followedByAlpha();
            return followed.value(QStringLiteral("bravo")).second == QStringLiteral("reachable")
                && followed.value(QStringLiteral("charlie")).second == QStringLiteral("reachable");
        };
        QVERIFY2(QTest::qWaitFor(bothReachable, 15000), qPrintable(a->output()));
        QVERIFY2(!a->output().contains(QStringLiteral("counting 1")), qPrintable(a->output()));

        // Bravo's session turns to needing the user: alpha's tray counts it and one
        // notification names the computer, within 5 seconds.
        QVERIFY(askOnBravo(kSession));
        QVERIFY2(QTest::qWaitFor([&] { return !notifications.calls().isEmpty(); }, 5000),
            qPrintable(a->output()));
        const NotificationListener::Call call = notifications.calls().first();
        QCOMPARE(call.summary, kTitle + QStringLiteral(" \u2014 on bravo"));
        QCOMPARE(call.body, QStringLiteral("Allow edits to build.sh?"));
        QVERIFY2(a->waitForCount(QStringLiteral("counting 1"), 1, 10000), qPrintable(a->output()));

        // Further polls find it still waiting: nothing more. Two more are let through; then
        // bravo's other session turns, and its notification comes after anything those polls
        // brought: a second call that is this one means none came between.
        const qsizetype served = b->output().count(kSnapshotServed);
        QVERIFY2(b->waitForCount(kSnapshotServed, served + 2, 20000), qPrintable(b->output()));
        QVERIFY(askOnBravo(kLaterSession));
        QVERIFY2(QTest::qWaitFor([&] { return notifications.calls().size() >= 2; }, 10000),
            qPrintable(a->output()));
        QCOMPARE(notifications.calls().size(), 2);
        QCOMPARE(
            notifications.calls().at(1).summary, kLaterTitle + QStringLiteral(" \u2014 on bravo"));

        // Bravo's code is alpha's secret: in none of its files but the secrets, in no log line.
        m_alphaSaid += a->output();
        QVERIFY(m_alphaSaid.contains(QStringLiteral("tolvane.remote")));
        if (bravoCode != alphaCode)
            QVERIFY2(!m_alphaSaid.contains(bravoCode), qPrintable(m_alphaSaid));
        for (const QString &file : {QStringLiteral(".config/tolvane/tolvane.conf"),
                 QStringLiteral(".config/tolvane/computers.json")})
            QVERIFY2(!m_homes[alpha].read(file).contains(bravoCode.toUtf8()), qPrintable(file));
    }
};

// A main without a GUI is enough, as the desktop part runs in a separate process.
QTEST_GUILESS_MAIN(TestOtherComputersOnLan)
#include "tst_othercomputersonlan.moc"
