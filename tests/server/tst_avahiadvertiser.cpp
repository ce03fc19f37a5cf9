/*
 * Starts servers in this process, and the built executable in others, and checks which names and
 * ports a browse over DNS-SD then finds. The tests share one sandboxed daemon: initTestCase starts
 * it, and when it cannot start, the whole run is skipped. The checks hand browseUntil a predicate
 * over a map from service name to port. In-process servers take a free port and are compared with
 * the port they report, while the executable is expected on fixed ports. The test that stops the
 * daemon has to leave it running for those after it.
 */
#include "headlessapp.h"
#include "platform/hostname.h"
#include "server/helperserver.h"

#include "avahisandbox.h"
#include "cannedhandler.h"
#include "logrecorder.h"
#include "model/wireformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {

const QString kServiceType = QStringLiteral("_sablewick._tcp");
constexpr quint32 kNobody = 65534;

// The real executable as another user of this machine, with its home `home`.
QStringList asNobody(const QStringList &command)
{
    // These are options for setpriv, which the caller has to run. It refuses to change the group
    // without being told what to do with the supplementary groups, and clearing them keeps the
    // caller's own from passing to the child. With an empty command only the prefix comes back.
    return QStringList {QStringLiteral("--reuid"), QString::number(kNobody),
               QStringLiteral("--regid"), QString::number(kNobody),
               QStringLiteral("--clear-groups")}
    + command;
}

// Runs `program` to its end with `env`; its standard output, or none when it failed.
std::optional<QByteArray> runToEnd(const QString &program, const QStringList &args,
    const QProcessEnvironment &env, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.write(input);
    // Ends the child's input once `input` is written; a program that reads to the end of its
    // input, as a hook command may, would otherwise wait until the timeout.
    process.closeWriteChannel();
    // The apps under test answer from their own processes; this one only waits.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)
        || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // Empty output is still a value: a caller that only checks the optional learns that the
    // program exited with 0, not that it printed something.
    return process.readAllStandardOutput();
}

} // namespace

// The advertisement as another program on the machine sees it, through a real avahi-daemon on
// a private system bus (AvahiSandbox).
class TestAvahiAdvertiser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void advertisesNameAndPort();
    void longNameIsShortened();
    void advertisedOnceTheDaemonStarts();
    void collidingNamesBothAppear();
    void withdrawnWhenTheServerIsDestroyed();
    void theAppAdvertisesTheComputer();
    void eachUserOfTheMachineHasAPort();

private:
    // A name that is not advertised looks up as port 0, which no running server has, so comparing
    // value(name) with a port also checks that the name is there.
    bool browseUntil(
        const std::function<bool(const QHash<QString, quint16> &)> &done, int timeoutMs = 20000)
    {
        return m_avahi.browseUntil(kServiceType, done, timeoutMs);
    }

    AvahiSandbox m_avahi;
};

void TestAvahiAdvertiser::initTestCase()
{
    // The reason is empty on success. A skip in initTestCase skips every test function, so a
    // machine where the sandbox cannot start does not report failures.
    const QString why = m_avahi.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
}

void TestAvahiAdvertiser::advertisesNameAndPort()
{
    CannedHandler handler;
    HelperServer server(handler, 0);
    server.start(QStringLiteral("Tolvane Avahi Test \u00e9"));
    const quint16 port = server.port();
    QVERIFY2(browseUntil([&](const auto &services) {
        return services.value(QStringLiteral("Tolvane Avahi Test \u00e9")) == port;
    }),
        qPrintable(m_avahi.lastBrowseText()));
}

// DNS-SD names hold at most 63 bytes; a longer computer name is cut at a character boundary.
void TestAvahiAdvertiser::longNameIsShortened()
{
    // The name is 69 characters but 70 bytes in UTF-8, as 'é' takes two. The first 62 characters,
    // the 9 of the prefix and 53 times 'x', make 10 + 53 = 63 bytes, the most that fits.
    const QString name = QStringLiteral("Tolvane \u00e9") + QString(60, u'x');
    CannedHandler handler;
    HelperServer server(handler, 0);
    server.start(name);
    const QString expected = name.left(62); // 'é' takes two bytes
    QCOMPARE(expected.toUtf8().size(), 63);
    QVERIFY2(browseUntil(
                 [&](const auto &services) { return services.value(expected) == server.port(); }),
        qPrintable(m_avahi.lastBrowseText()));
}

void TestAvahiAdvertiser::advertisedOnceTheDaemonStarts()
{
    m_avahi.stopDaemon();
    // Recording has to begin before the server starts, or the message waited for below could be
    // missed.
    const LogRecorder log;
    CannedHandler handler;
    HelperServer server(handler, 0);
    QStringList states;
    QObject::connect(
        &server, &HelperServer::statusChanged, [&](const QString &state) { states.append(state); });
    // The status list is compared right after this call, without running the event loop, so the
    // signal has to come from within start().
    server.start(QStringLiteral("Tolvane Late Daemon"));
    // Serving does not wait for the daemon.
    QCOMPARE(states, QStringList {QStringLiteral("Listening on port %1").arg(server.port())});
    // The daemon comes only once the advertiser has found it missing and waits for it.
    QVERIFY2(log.waitFor(QStringLiteral("avahi-daemon is not reachable; the tablet")),
        qPrintable(log.text()));

    QVERIFY(m_avahi.startDaemon());
    const auto advertised = [&](const auto &services) {
        return services.value(QStringLiteral("Tolvane Late Daemon")) == server.port();
    };
    QVERIFY(browseUntil(advertised));

    // A daemon restart drops the service; it must come back by itself.
    m_avahi.stopDaemon();
    QVERIFY(m_avahi.startDaemon());
    QVERIFY(browseUntil(advertised));
    // The daemon's coming and going must not show up as a status: the list still holds just the
    // listening text.
    QCOMPARE(states.size(), 1);
}

void TestAvahiAdvertiser::collidingNamesBothAppear()
{
    const QString name = QStringLiteral("Tolvane Twin");
    CannedHandler handler;
    HelperServer first(handler, 0);
    first.start(name);
    QVERIFY(
        browseUntil([&](const auto &services) { return services.value(name) == first.port(); }));

    // The second server starts only after the first is visible; started together, either could get
    // the plain name and the other the suffix.
    HelperServer second(handler, 0);
    second.start(name);
    QVERIFY2(browseUntil([&](const auto &services) {
        return services.value(name) == first.port()
            && services.value(name + QStringLiteral(" #2")) == second.port();
    }),
        qPrintable(m_avahi.lastBrowseText()));
}

void TestAvahiAdvertiser::withdrawnWhenTheServerIsDestroyed()
{
    const QString name = QStringLiteral("Tolvane Short Lived");
    CannedHandler handler;
    // Held by pointer so that it can be destroyed in mid-test, while the handler it refers to is
    // still alive.
    auto server = std::make_unique<HelperServer>(handler, 0);
    server->start(name);
    // Seeing the name first matters: its absence below would otherwise hold from the start and
    // prove nothing.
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
        qPrintable(m_avahi.lastBrowseText()));
}

// A shared machine where two users run Tolvane as a service: the first takes 47823, the second
// the next free port, each advertised and each reached by that user's own hooks.
void TestAvahiAdvertiser::eachUserOfTheMachineHasAPort()
{
    struct User
    {
        QString name;
        // Declared before `app`: members are destroyed in reverse, so the app is gone before its
        // home directory is removed.
        std::unique_ptr<QTemporaryDir> home;
        QProcessEnvironment env;
        QStringList run; // the prefix that runs a program as this user
        std::unique_ptr<HeadlessApp> app;
    };
    User users[2];
    // The users start one after the other, the first alone, so which of them gets 47823 is
    // settled. Changing the owner and the user id below takes root's rights.
    for (int i = 0; i < 2; ++i) {
        User &user = users[i];
        user.name = i == 0 ? QStringLiteral("root") : QStringLiteral("nobody");
        user.home = std::make_unique<QTemporaryDir>();
        const QString home = user.home->path();
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.claude/sessions")));
        // A live session of each user's: a process of the test stands in for claude.
        QFile record(home + QStringLiteral("/.claude/sessions/1.json"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // arg() fills the lowest marker first: %1 becomes the process id, then both %2 the user,
        // giving "session-of-nobody" and "/work/nobody" for the second. The state is written as
        // idle, so that needsInput at the end has to come from the hook.
        record.write(QStringLiteral(R"({"pid":%1,"sessionId":"session-of-%2","cwd":"/work/%2",)"
                                    R"("status":"idle"})")
                         .arg(QCoreApplication::applicationPid())
                         .arg(user.name)
                         .toUtf8());
        record.close();
        user.env = HeadlessApp::environmentFor(home);
        if (i == 1) {
            // The tree was created by the test's own user, so it is handed over only when
            // complete. QTemporaryDir also makes it private to its owner, which the chmod widens.
            QVERIFY(QProcess::execute(QStringLiteral("chown"),
                        {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kNobody), home})
                == 0);
            QVERIFY(::chmod(QFile::encodeName(home).constData(), 0755) == 0);
            user.run = asNobody({});
        }
        const QString program
            = i == 0 ? QStringLiteral(TOLVANE_EXECUTABLE) : QStringLiteral("setpriv");
        const QStringList args = i == 0
            ? QStringList {QStringLiteral("--headless")}
            : asNobody({QStringLiteral(TOLVANE_EXECUTABLE), QStringLiteral("--headless")});
        user.app = std::make_unique<HeadlessApp>(program, user.env, args);
        QVERIFY(user.app->waitForOutput(QStringLiteral("Server: ")));
        if (i == 0 && !user.app->output().contains(QLatin1String("Listening on port 47823")))
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
    }
    QVERIFY2(users[1].app->waitForOutput(QStringLiteral("Server: Listening on port 47824")),
        qPrintable(users[1].app->output()));

    const QString name = HostName::displayName();
    QVERIFY2(browseUntil([&](const auto &services) {
        return services.value(name) == 47823
            && services.value(name + QStringLiteral(" #2")) == 47824;
    }),
        qPrintable(m_avahi.lastBrowseText()));

    for (int i = 0; i < 2; ++i) {
        User &user = users[i];
        const quint16 port = i == 0 ? 47823 : 47824;
        // For the second user, curl becomes setpriv --reuid 65534 --regid 65534 --clear-groups
        // curl, followed by its arguments; the first user's programs are run as they are.
        const auto asUser = [&](const QString &program, const QStringList &args) {
            return user.run.isEmpty()
                ? std::pair(program, args)
                : std::pair(QStringLiteral("setpriv"), user.run + QStringList {program} + args);
        };
        // --install-hooks finds this user's own copy and points the hooks at its port.
        const auto [installer, installArgs]
            = asUser(QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--install-hooks")});
        QVERIFY(runToEnd(installer, installArgs, user.env));
        QFile settings(user.home->path() + QStringLiteral("/.claude/settings.json"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Reads hooks.Notification[0].hooks[0].command. A missing step yields an empty value, not
        // a crash, so a wrong file ends in the failing check of `command`.
        const QJsonObject hook = QJsonDocument::fromJson(settings.readAll())
                                     .object()[QStringLiteral("hooks")]
                                     .toObject()[QStringLiteral("Notification")]
                                     .toArray()
                                     .at(0)
                                     .toObject()[QStringLiteral("hooks")]
                                     .toArray()
                                     .at(0)
                                     .toObject();
        const QString command = hook[QStringLiteral("command")].toString();
        QVERIFY2(
            command.contains(QStringLiteral("127.0.0.1:%1/hook").arg(port)), qPrintable(command));

        // Claude Code runs that command with the hook's payload on its standard input.
        const QByteArray payload = QStringLiteral(R"({"session_id":"session-of-%1",)"
                                                  R"("hook_event_name":"Notification",)"
                                                  R"("message":"Claude needs your permission"})")
                                       .arg(user.name)
                                       .toUtf8();
        const auto [shell, shellArgs]
            = asUser(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        QVERIFY(runToEnd(shell, shellArgs, user.env, payload));

        const auto [curl, curlArgs] = asUser(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
                QStringLiteral("http://127.0.0.1:%1/snapshot").arg(port)});
        const std::optional<QByteArray> body = runToEnd(curl, curlArgs, user.env);
        QVERIFY(body);
        const std::optional<Snapshot> snapshot = WireFormat::decodeSnapshot(*body);
        QVERIFY2(snapshot, body->constData());
        // One session means that neither app shows the other's. Its record says idle, so
        // needsInput shows that the hook command reached this user's app on this user's port.
        QCOMPARE(snapshot->sessions.size(), 1);
        QCOMPARE(snapshot->sessions.at(0).id, QStringLiteral("session-of-") + user.name);
        QCOMPARE(snapshot->sessions.at(0).state, SessionState::needsInput);
    }
    for (User &user : users)
        QCOMPARE(user.app->stop(SIGTERM), 0);
}

QTEST_GUILESS_MAIN(TestAvahiAdvertiser)
#include "tst_avahiadvertiser.moc"
