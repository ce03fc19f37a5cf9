#include "headlessapp.h"
#include "heldrequest.h"
#include "placetesting.h"
#include "privatebus.h"
#include "sessiontestdata.h"
#include "testhome.h"
#include "xvfbdisplay.h"

#include "claude/claudecode.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace SessionTestData;

namespace {

const QByteArray kAllowed = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                            R"("hookEventName":"PermissionRequest"}})";

// One call to the notification service, as dbus-monitor saw it on the bus.
struct Seen
{
    QString member; // "Notify" or "CloseNotification"
    uint serial = 0;
    // Notify: the id it replaces, its texts and action keys, and the id the server gave it.
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList keys;
    uint id = 0;
    // CloseNotification: the id closed.
    uint closed = 0;
};

// Every call to org.freedesktop.Notifications on the bus and the server's answers to them,
// read from dbus-monitor as it prints them.
class BusWatch
{
public:
    explicit BusWatch(const QString &busAddress)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_monitor.setProcessEnvironment(env);
        m_monitor.start(QStringLiteral("dbus-monitor"),
            {QStringLiteral("--session"),
                QStringLiteral("type='method_call',interface='org.freedesktop.Notifications'"),
                QStringLiteral("type='method_return',sender='org.freedesktop.Notifications'")});
    }
    ~BusWatch()
    {
        if (m_monitor.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_monitor.processId()), SIGTERM);
            m_monitor.waitForFinished(5000);
        }
    }
    bool isValid() { return m_monitor.waitForStarted(5000); }

    // What was seen so far, in order.
    const QList<Seen> &calls()
    {
        read();
        return m_calls;
    }
    QList<Seen> notifies()
    {
        QList<Seen> found;
        for (const Seen &call : calls()) {
            if (call.member == QLatin1String("Notify"))
                found.append(call);
        }
        return found;
    }
    QList<uint> closes()
    {
        QList<uint> found;
        for (const Seen &call : calls()) {
            if (call.member == QLatin1String("CloseNotification"))
                found.append(call.closed);
        }
        return found;
    }

private:
    void read()
    {
        m_text += QString::fromUtf8(m_monitor.readAllStandardOutput());
        // A message is a header line and its argument lines; the last may still be coming.
        const QStringList blocks = m_text.split(
            QRegularExpression(QStringLiteral("\n(?=(method call|method return|signal) )")),
            Qt::KeepEmptyParts);
        m_calls.clear();
        const QRegularExpression serial(QStringLiteral(" serial=(\\d+)"));
        const QRegularExpression replyTo(QStringLiteral(" reply_serial=(\\d+)"));
        const QRegularExpression number(
            QStringLiteral("^\\s*uint32 (\\d+)"), QRegularExpression::MultilineOption);
        const QRegularExpression text(
            QStringLiteral("^\\s*string \"(.*)\"$"), QRegularExpression::MultilineOption);
        for (const QString &block : blocks) {
            const QString head = block.section(QLatin1Char('\n'), 0, 0);
            if (head.startsWith(QLatin1String("method return"))) {
                const uint to = replyTo.match(head).captured(1).toUInt();
                for (Seen &call : m_calls) {
                    if (call.member == QLatin1String("Notify") && call.serial == to)
                        call.id = number.match(block).captured(1).toUInt();
                }
                continue;
            }
            Seen call;
            if (head.contains(QLatin1String("member=Notify")))
                call.member = QStringLiteral("Notify");
            else if (head.contains(QLatin1String("member=CloseNotification")))
                call.member = QStringLiteral("CloseNotification");
            else
                continue;
            call.serial = serial.match(head).captured(1).toUInt();
            if (call.member == QLatin1String("CloseNotification")) {
                call.closed = number.match(block).captured(1).toUInt();
            } else {
                call.replaces = number.match(block).captured(1).toUInt();
                QStringList strings;
                for (auto it = text.globalMatch(block); it.hasNext();)
                    strings.append(it.next().captured(1));
                // app name, icon, summary, body, then the actions' keys and labels in turn
                if (strings.size() >= 4) {
                    call.summary = strings.at(2);
                    call.body = strings.at(3);
                    for (qsizetype i = 4; i + 1 < strings.size(); i += 2)
                        call.keys.append(strings.at(i));
                }
            }
            m_calls.append(call);
        }
    }

    QProcess m_monitor;
    QString m_text;
    QList<Seen> m_calls;
};

} // namespace

// The notifications of the real executable in its desktop mode, through a real notification
// server (dunst, on Xvfb and a private session bus): its buttons and its click reach the app
// through dunst's own menu and dunstctl, and every Notify and CloseNotification is watched on
// the bus.
class TestNotificationServer : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_scratch;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<XvfbDisplay> m_display;
    QProcess m_dunst;

    QProcessEnvironment busEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        env.insert(QStringLiteral("DISPLAY"), m_display->name());
        return env;
    }

    // Picks the entry for the key `key` of the notification `id` in dunst's menu, as a user
    // picks it; true once dunst ran the menu and took the pick.
    bool pick(uint id, const QString &key)
    {
        QFile choice(m_scratch.filePath(QStringLiteral("choice")));
        QFile::remove(m_scratch.filePath(QStringLiteral("menu")));
        if (!choice.open(QIODevice::WriteOnly)
            || choice.write(QStringLiteral("[%1,%2]").arg(id).arg(key).toUtf8()) < 0)
            return false;
        choice.close();
        return dunstctl({QStringLiteral("context")})
            && QTest::qWaitFor(
                [this] { return QFile::exists(m_scratch.filePath(QStringLiteral("menu"))); }, 5000);
    }

    // What dunstctl printed; none when it failed.
    std::optional<QString> dunstctlOutput(const QStringList &args)
    {
        QProcess control;
        control.setProcessEnvironment(busEnvironment());
        control.start(QStringLiteral("dunstctl"), args);
        if (!control.waitForFinished(5000) || control.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(control.readAllStandardOutput()).trimmed();
    }
    bool dunstctl(const QStringList &args) { return dunstctlOutput(args).has_value(); }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty())
            QSKIP("dunst is not installed (scripts/setup-deps.sh installs it)");
        QVERIFY(m_scratch.isValid());
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->error()));
        m_display = std::make_unique<XvfbDisplay>();
        QVERIFY2(m_display->isValid(), qPrintable(m_display->error()));

        // dunst's menu runs this in place of dmenu: it keeps the entries it was offered and
        // picks the one the test chose.
        const QString menu = m_scratch.filePath(QStringLiteral("pick.sh"));
        QFile script(menu);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ncat > '%1.tmp'\ngrep -m1 -F \"$(cat '%2')\" "
                                    "'%1.tmp'\nmv '%1.tmp' '%1'\n")
                         .arg(m_scratch.filePath(QStringLiteral("menu")),
                             m_scratch.filePath(QStringLiteral("choice")))
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile config(m_scratch.filePath(QStringLiteral("dunstrc")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // Nothing expires by itself: what goes, the app closed.
        config.write(
            QStringLiteral("[global]\n    dmenu = %1\n    timeout = 0\n").arg(menu).toUtf8());
        config.close();
        m_dunst.setProcessEnvironment(busEnvironment());
        m_dunst.setStandardErrorFile(QProcess::nullDevice());
        m_dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()});
        QVERIFY(m_dunst.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([this] { return dunstctl({QStringLiteral("is-paused")}); }, 10000));
    }

    void cleanupTestCase()
    {
        if (m_dunst.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_dunst.processId()), SIGTERM);
            m_dunst.waitForFinished(5000);
        }
    }

    void answeredReplacedAndClosedThroughTheServer()
    {
        if (HeadlessApp::fetchSnapshot())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        BusWatch bus(m_bus->address());
        QVERIFY(bus.isValid());

        TestHome home;
        QProcess claude; // stands in for the claude process the record names
        claude.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(claude.waitForStarted());
        const QString session = QJsonDocument::fromJson(HeldRequest::fixture())
                                    .object()
                                    .value(QLatin1String("session_id"))
                                    .toString();
        QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(claude.processId()),
            compact(liveRecord(claude.processId(), session,
                {{QStringLiteral("status"), QStringLiteral("busy")}}))));
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path(), m_bus->address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.ui.info=true"));
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), env, {});
        const QString panelShown = QStringLiteral("panel shown as a window");
        QVERIFY2(app.waitForCount(panelShown, 1), qPrintable(app.output()));

        // Allow in dunst's menu: Claude Code gets exactly what it asked, and the notification
        // goes.
        HeldRequest allowed(HeldRequest::fixture());
        QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(0).id != 0, 5000);
        const Seen prompt = bus.notifies().at(0);
        QCOMPARE(prompt.body,
            QStringLiteral("Bash: sleep 4 &amp;&amp; touch "
                           "realclaude-bash-marker.txt"));
        QCOMPARE(prompt.keys.size(), 3);
        QVERIFY(prompt.keys.at(0).startsWith(QLatin1String("allow:")));
        QVERIFY(prompt.keys.at(1).startsWith(QLatin1String("deny:")));
        QCOMPARE(prompt.keys.at(2), QStringLiteral("default"));
        QVERIFY(pick(prompt.id, prompt.keys.at(0)));
        QCOMPARE(allowed.answer(), std::optional<QByteArray>(kAllowed));
        QTRY_COMPARE_WITH_TIMEOUT(bus.closes(), QList<uint>({prompt.id}), 5000);

        // Deny: said where it was denied; gone too.
        HeldRequest denied(HeldRequest::fixture());
        QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(1).id != 0, 5000);
        const Seen second = bus.notifies().at(1);
        QCOMPARE(second.replaces, 0u);
        QVERIFY(pick(second.id, second.keys.at(1)));
        const std::optional<QByteArray> no = denied.answer();
        QVERIFY(no);
        QVERIFY2(no->contains(R"("behavior":"deny")")
                && no->contains("\"message\":\"Denied from Tolvane on "),
            no->constData());
        QTRY_COMPARE_WITH_TIMEOUT(bus.closes().size(), 2, 5000);
        QCOMPARE(bus.closes().at(1), second.id);

        // Answered in the terminal: Claude Code drops the connection, the notification goes.
        {
            HeldRequest dropped(HeldRequest::fixture());
            QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 3, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(2).id != 0, 5000);
            dropped.close();
            QTRY_COMPARE_WITH_TIMEOUT(bus.closes().size(), 3, 5000);
            QCOMPARE(bus.closes().at(2), bus.notifies().at(2).id);
        }

        // A question, then another: the second takes the first's place on screen.
        QVERIFY(runHook(hookBody(session, QStringLiteral("Notification"),
            {{QStringLiteral("message"), QStringLiteral("Which branch should I use?")}})));
        QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 4, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(3).id != 0, 5000);
        const Seen question = bus.notifies().at(3);
        QCOMPARE(question.replaces, 0u);
        QCOMPARE(question.keys, QStringList({QStringLiteral("default")}));
        QVERIFY(runHook(hookBody(session, QStringLiteral("Notification"),
            {{QStringLiteral("message"), QStringLiteral("Which file should I change?")}})));
        QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 5, 10000);
        QCOMPARE(bus.notifies().at(4).replaces, question.id);
        QCOMPARE(bus.notifies().at(4).body, QStringLiteral("Which file should I change?"));
        QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(4).id != 0, 5000);
        QCOMPARE(bus.notifies().at(4).id, question.id);
        // Every notification before it was closed by the app: one on screen.
        QCOMPARE(dunstctlOutput({QStringLiteral("count"), QStringLiteral("displayed")}),
            std::optional<QString>(QStringLiteral("1")));

        // A click on it, as dunstctl gives it: the panel comes up.
        QVERIFY(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
        QVERIFY2(app.waitForCount(panelShown, 2), qPrintable(app.output()));

        // Working again: the question is over, and so is its notification.
        QVERIFY(runHook(hookBody(session, QStringLiteral("UserPromptSubmit"))));
        QTRY_COMPARE_WITH_TIMEOUT(bus.closes().size(), 4, 5000);
        QCOMPARE(bus.closes().at(3), question.id);

        // Quitting leaves nothing on screen that offers what nobody would take.
        QVERIFY(runHook(hookBody(session, QStringLiteral("Notification"),
            {{QStringLiteral("message"), QStringLiteral("Shall I push?")}})));
        QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 6, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(5).id != 0, 5000);
        QCOMPARE(app.stop(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(bus.closes().size(), 5, 5000);
        QCOMPARE(bus.closes().at(4), bus.notifies().at(5).id);
        claude.kill();
        claude.waitForFinished();
    }

    // Going to a session through the real executable, as a user does on an X11 desktop: the
    // session runs in the xterm underneath another; tolvane --go, and a click on its
    // notification, make that xterm the active window. One without a terminal says so.
    void goingToTheSessionRaisesItsTerminal()
    {
        for (const char *tool : {"openbox", "xterm", "xdotool", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        if (HeadlessApp::fetchSnapshot())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        QVERIFY(PlaceTesting::startWindowManager(*m_display));
        const auto window = [this](const QString &title) {
            return m_display
                ->run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)})
                .value_or(QString())
                .trimmed();
        };
        const auto active = [this] {
            return m_display->run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})
                .value_or(QString())
                .trimmed();
        };
        const auto pidIn = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        };
        // The stand-in for claude in a shell of the lower xterm, as claude runs in a terminal.
        const QString pidFile = m_scratch.filePath(QStringLiteral("session.pid"));
        QVERIFY(m_display->startClient(QStringLiteral("xterm"),
            {QStringLiteral("-title"), QStringLiteral("session"), QStringLiteral("-e"),
                QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QStringLiteral("sleep 600 & echo $! > '%1'; wait").arg(pidFile)}));
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("session")).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pidIn(pidFile) > 0, 10000);
        QVERIFY(m_display->startClient(QStringLiteral("xterm"),
            {QStringLiteral("-title"), QStringLiteral("above"), QStringLiteral("-e"),
                QStringLiteral("sleep"), QStringLiteral("600")}));
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("above")).isEmpty(), 10000);
        const QString sessionWindow = window(QStringLiteral("session"));
        const QString aboveWindow = window(QStringLiteral("above"));
        QTRY_COMPARE_WITH_TIMEOUT(active(), aboveWindow, 10000);
        // One more, whose shell has gone: no terminal among its ancestors.
        const QString loosePidFile = m_scratch.filePath(QStringLiteral("loose.pid"));
        QVERIFY(QProcess::execute(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                        QStringLiteral("setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > "
                                       "'%1'")
                            .arg(loosePidFile)})
            == 0);
        QTRY_VERIFY_WITH_TIMEOUT(pidIn(loosePidFile) > 0, 10000);
        const qint64 standIn = pidIn(pidFile);
        const qint64 loose = pidIn(loosePidFile);
        const auto endStandIns = qScopeGuard([standIn, loose] {
            ::kill(pid_t(standIn), SIGTERM);
            ::kill(pid_t(loose), SIGTERM);
        });

        TestHome home;
        const QString session = QStringLiteral("7d0c1a52-go-there");
        const QString elsewhere = QStringLiteral("7d0c1a52-no-terminal");
        for (const auto &[pid, id, folder] :
            {std::tuple {standIn, session, QStringLiteral("/work/webshop")},
                std::tuple {loose, elsewhere, QStringLiteral("/work/nightly")}}) {
            QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(pid),
                compact(liveRecord(pid, id,
                    {{QStringLiteral("status"), QStringLiteral("busy")},
                        {QStringLiteral("cwd"), folder}}))));
        }
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path(), m_bus->address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The desktop the windows are on: the goer raises them there.
        env.insert(QStringLiteral("DISPLAY"), m_display->name());
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), env, {});
        const auto go = [&env](const QStringList &args) {
            QProcess command;
            command.setProcessEnvironment(env);
            command.start(
                QStringLiteral(TOLVANE_EXECUTABLE), QStringList {QStringLiteral("--go")} + args);
            command.waitForFinished(20000);
            return std::pair {command.exitCode(),
                QString::fromUtf8(command.readAllStandardOutput() + command.readAllStandardError())
                    .trimmed()};
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            HeadlessApp::fetchSnapshot().has_value(), qPrintable(app.output()), 15000);

        QCOMPARE(go({session}), (std::pair {0, QStringLiteral("Went to xterm \u2014 webshop")}));
        QTRY_COMPARE_WITH_TIMEOUT(active(), sessionWindow, 10000);
        QCOMPARE(
            go({elsewhere}), (std::pair {1, QStringLiteral("Without a terminal \u2014 nightly")}));
        QCOMPARE(go({QStringLiteral("no-such-session")}),
            (std::pair {
                1, QStringLiteral("There is no session no-such-session on this computer.")}));
        // Without an id: the one that waits, once one does.
        QCOMPARE(go({}), (std::pair {1, QStringLiteral("No session is waiting for you.")}));

        // The question's notification, clicked: the xterm comes forward again.
        QVERIFY(m_display->run(
            QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), aboveWindow}));
        QTRY_COMPARE_WITH_TIMEOUT(active(), aboveWindow, 10000);
        BusWatch bus(m_bus->address());
        QVERIFY(bus.isValid());
        QVERIFY(runHook(hookBody(session, QStringLiteral("Notification"),
            {{QStringLiteral("message"), QStringLiteral("Which branch?")}})));
        QTRY_COMPARE_WITH_TIMEOUT(bus.notifies().size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bus.notifies().at(0).id != 0, 5000);
        QCOMPARE(bus.notifies().at(0).keys, QStringList({QStringLiteral("default")}));
        QVERIFY(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
        QTRY_COMPARE_WITH_TIMEOUT(active(), sessionWindow, 10000);

        // And as a status bar's click does, to the one that has waited longest.
        QVERIFY(m_display->run(
            QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), aboveWindow}));
        QTRY_COMPARE_WITH_TIMEOUT(active(), aboveWindow, 10000);
        QCOMPARE(go({}), (std::pair {0, QStringLiteral("Went to xterm \u2014 webshop")}));
        QTRY_COMPARE_WITH_TIMEOUT(active(), sessionWindow, 10000);
        QCOMPARE(app.stop(SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestNotificationServer)
#include "tst_notificationserver.moc"
