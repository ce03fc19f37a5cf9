#include "freeport.h"
#include "headlessapp.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace SessionTestData;

namespace {

const QByteArray kIdle = R"({"alt":"idle","class":"idle","full_text":"Idle","text":"Idle",)"
                         R"("tooltip":"No session is running or waiting for you"})";
const QByteArray kRunning = R"({"alt":"running","class":"running","full_text":"1 running",)"
                            R"("text":"1 running","tooltip":"Running: Fix the parser"})";
const QByteArray kNeedsYou = "{\"alt\":\"needs-you\",\"class\":\"needs-you\",\"full_text\":\"1 "
                             "needs you\",\"text\":\"1 needs you\",\"tooltip\":\"Needs you: Fix "
                             "the parser \xe2\x80\x94 Which branch?\"}";
const QByteArray kOff = R"({"alt":"off","class":"off","full_text":"","text":"",)"
                        R"("tooltip":"Tolvane is not running"})";

// A run of the command line against the Tolvane on `port`, its lines kept as they come.
class Command
{
public:
    Command(const QString &home, quint16 port, const QStringList &args)
    {
        m_process.setProcessEnvironment(HeadlessApp::environmentFor(home));
        m_process.start(QStringLiteral(TOLVANE_EXECUTABLE),
            QStringList {QStringLiteral("--port"), QString::number(port)} + args);
    }
    ~Command()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            m_process.waitForFinished(5000);
        }
    }
    QList<QByteArray> lines()
    {
        m_out += m_process.readAllStandardOutput();
        QList<QByteArray> whole = m_out.split('\n');
        whole.removeLast();
        return whole;
    }
    int finish() { return m_process.waitForFinished(10000) ? m_process.exitCode() : -1; }

private:
    QProcess m_process;
    QByteArray m_out;
};

bool post(quint16 port, const QByteArray &body)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("5"),
            QStringLiteral("--data-binary"), QString::fromUtf8(body),
            QStringLiteral("http://127.0.0.1:%1/hook").arg(port)});
    return curl.waitForFinished(10000) && curl.exitCode() == 0;
}

} // namespace

// tolvane --status and --status --follow against the real executable: exactly the lines a
// status bar reads, one at each change, told by the running copy.
class TestStatusFollow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void linesFollowTheSessions()
    {
        TestHome home;
        const quint16 port = freePort();
        QProcess claude; // stands in for the claude process the record names
        claude.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(claude.waitForStarted());
        const QString session = QStringLiteral("6f1c2a4e-follow");
        QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(claude.processId()),
            compact(liveRecord(claude.processId(), session,
                {{QStringLiteral("status"), QStringLiteral("idle")},
                    {QStringLiteral("name"), QStringLiteral("Fix the parser")}}))));

        // Nothing runs yet: the line for that, and exit 1.
        {
            Command once(home.path(), port, {QStringLiteral("--status")});
            QCOMPARE(once.finish(), 1);
            QCOMPARE(once.lines(), QList<QByteArray>({kOff}));
        }
        Command follow(home.path(), port, {QStringLiteral("--status"), QStringLiteral("--follow")});
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines(), QList<QByteArray>({kOff}), 10000);

        auto app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), home.path(),
            QStringList {
                QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY(app->waitUntilServing());
        // Found again within its retry, and idle: the record says so.
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines(), QList<QByteArray>({kOff, kIdle}), 15000);
        {
            Command once(home.path(), port, {QStringLiteral("--status")});
            QCOMPARE(once.finish(), 0);
            QCOMPARE(once.lines(), QList<QByteArray>({kIdle}));
        }

        QVERIFY(post(port, hookBody(session, QStringLiteral("UserPromptSubmit"))));
        QVERIFY(post(port,
            hookBody(session, QStringLiteral("Notification"),
                {{QStringLiteral("message"), QStringLiteral("Which branch?")}})));
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 4, 5000);
        QCOMPARE(follow.lines().mid(2), QList<QByteArray>({kRunning, kNeedsYou}));
        // The same question again changes nothing, and nothing is printed for it: the next
        // change is the next line.
        QVERIFY(post(port,
            hookBody(session, QStringLiteral("Notification"),
                {{QStringLiteral("message"), QStringLiteral("Which branch?")}})));
        QVERIFY(post(port, hookBody(session, QStringLiteral("UserPromptSubmit"))));
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 5, 5000);
        QCOMPARE(follow.lines().last(), kRunning);

        // The copy goes away: said once, and the follower waits for the next.
        QCOMPARE(app->stop(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 6, 10000);
        QCOMPARE(follow.lines().last(), kOff);
        claude.kill();
        claude.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestStatusFollow)
#include "tst_statusfollow.moc"
