/*
 * Checks how permission requests posted by a hook are held open until someone answers them from
 * another device or the terminal decides first. take() either holds a request, leaving its
 * connection unanswered, or replies at once with an empty body that decides nothing. A held
 * request ends through answer(), a later hook event, the closing of its connection, a newer
 * request of its session or the longest wait. Rig stands in for the connections and records what
 * each was sent, and a mock clock lets the wait pass without real time.
 */
#include "mockclock.h"

#include "permissions/permissiondesk.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

// The body Claude Code 2.1.348 posts for a Bash tool that needs permission.
QByteArray fixtureBody()
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/permission_request.json"));
    // A fixture that cannot be opened gives an empty body, which take() refuses, so the test fails
    // there instead of passing on nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Session, tool and input are what the tests vary; the event name and the folder are the same for
// each request.
QByteArray requestFor(const QString &session, const QString &tool, const QJsonObject &input)
{
    return QJsonDocument(
        QJsonObject {{QStringLiteral("session_id"), session},
            {QStringLiteral("hook_event_name"), QStringLiteral("PermissionRequest")},
            {QStringLiteral("tool_name"), tool}, {QStringLiteral("tool_input"), input},
            {QStringLiteral("cwd"), QStringLiteral("/home/alex/work/proj")}})
        .toJson(QJsonDocument::Compact);
}

QByteArray hook(const QString &event, const QString &session, const QString &tool = {})
{
    QJsonObject body {
        {QStringLiteral("session_id"), session}, {QStringLiteral("hook_event_name"), event}};
    // Without a tool the key is left out altogether rather than sent empty.
    if (!tool.isEmpty())
        body.insert(QStringLiteral("tool_name"), tool);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The desk over connections the test plays: what each was answered, and which are gone.
struct Rig
{
    // The callback tells the desk whether the reply got through. It captures this, so a Rig must
    // stay where it was built and not be copied.
    Rig()
        : desk(
            [this](quint64 connection, const QByteArray &body) {
                // A connection takes one reply: a second one, or one to a closed connection, fails
                // and leaves the record as it was.
                if (gone.contains(connection) || replies.contains(connection))
                    return false;
                replies.insert(connection, body);
                return true;
            },
            clock.clock())
    {
    }

    // The desk has to stay the last member. Members are built in this order and destroyed in
    // reverse, so the clock, replies and gone exist for as long as the desk can use them.
    MockClock clock;
    QHash<quint64, QByteArray> replies;
    QSet<quint64> gone;
    PermissionDesk desk;
};

} // namespace

class TestPermissionDesk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The fixture is held, told in the user's words, and answered with Claude Code's own
    // decision JSON: exactly what it asked, nothing more.
    void heldAndAnswered_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("allow") << true
                               << QByteArray(
                                      R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                                      R"("hookEventName":"PermissionRequest"}})");
        // The message names the device passed to answer().
        QTest::newRow("deny")
            << false
            << QByteArray(
                   R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":)"
                   R"("Denied from Tolvane on Pixel 8"},"hookEventName":"PermissionRequest"}})");
    }

    void heldAndAnswered()
    {
        QFETCH(bool, allow);
        QFETCH(QByteArray, expected);
        Rig rig;
        // The spy is connected before the request is taken, so no signal can be missed.
        QSignalSpy answered(&rig.desk, &PermissionDesk::answered);
        QVERIFY(rig.desk.take(fixtureBody(), 7));
        // Held means that nothing has been sent on connection 7 yet.
        QVERIFY(rig.replies.isEmpty());
        QCOMPARE(rig.desk.held().size(), 1);
        // A copy, since answering removes the entry from the list and its id is needed again
        // afterwards.
        const HeldPermission held = rig.desk.held().first();
        QCOMPARE(held.sessionId, QStringLiteral("2c6e40a2-73f9-45d2-a70a-4c0e5ed87043"));
        QCOMPARE(held.detail, QStringLiteral("Bash: sleep 4 && touch realclaude-bash-marker.txt"));
        QCOMPARE(held.id.size(), 16);

        const auto decision
            = allow ? PermissionDesk::Decision::allow : PermissionDesk::Decision::deny;
        QCOMPARE(rig.desk.answer(held.id, decision, QStringLiteral("Pixel 8")),
            PermissionDesk::Outcome::answered);
        // Comparing bytes works because QJsonObject keeps its keys sorted, so "decision" comes
        // before "hookEventName" each time.
        QCOMPARE(rig.replies.value(7), expected);
        QVERIFY(!rig.replies.value(7).contains("updatedInput"));
        QVERIFY(!rig.replies.value(7).contains("updatedPermissions"));
        QCOMPARE(answered.count(), 1);
        QVERIFY(rig.desk.held().isEmpty());
        // One answer wins.
        QCOMPARE(rig.desk.answer(held.id, PermissionDesk::Decision::allow, QStringLiteral("x")),
            PermissionDesk::Outcome::alreadyAnswered);
        // The late answer is turned down without a second signal.
        QCOMPARE(answered.count(), 1);
    }

    // What the terminal does first decides: its No closes the connection, its Yes runs the
    // tool (PostToolUse); a Stop, a SessionEnd or the longest wait lets the request go.
    void releasedWhenTheTerminalDecides_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answeredEmpty");
        // A closed connection has nobody left to reply to, so nothing is sent. The other endings
        // send an empty body.
        QTest::newRow("connection closed") << QStringLiteral("closed") << false;
        QTest::newRow("tool ran") << QStringLiteral("PostToolUse") << true;
        QTest::newRow("turn over") << QStringLiteral("Stop") << true;
        QTest::newRow("session over") << QStringLiteral("SessionEnd") << true;
        QTest::newRow("timeout") << QStringLiteral("timeout") << true;
    }

    void releasedWhenTheTerminalDecides()
    {
        QFETCH(QString, how);
        QFETCH(bool, answeredEmpty);
        Rig rig;
        QVERIFY(rig.desk.take(requestFor(QStringLiteral("s1"), QStringLiteral("Bash"),
                                  {{QStringLiteral("command"), QStringLiteral("npm test")}}),
            3));
        // Another session's events and another tool's end change nothing.
        rig.desk.hookEvent(hook(QStringLiteral("Stop"), QStringLiteral("s2")));
        // The session matches but the tool does not, so the Bash request stays held.
        rig.desk.hookEvent(
            hook(QStringLiteral("PostToolUse"), QStringLiteral("s1"), QStringLiteral("Read")));
        QCOMPARE(rig.desk.held().size(), 1);

        // Kept now, because the list is empty once the request is let go.
        const QString id = rig.desk.held().first().id;
        if (how == QLatin1String("closed")) {
            // Marked as gone first, so a reply tried during connectionEnded() would fail as it
            // would on a closed connection.
            rig.gone.insert(3);
            rig.desk.connectionEnded(3);
        } else if (how == QLatin1String("timeout")) {
            // The constant is in milliseconds and the clock moves in seconds. One second before
            // the limit the request must still be there.
            rig.clock.advance(PermissionDesk::longestHoldMs / 1000 - 1);
            // Lets pending events run, so that a release that came too early would show in the
            // next check.
            QTest::qWait(0);
            QCOMPARE(rig.desk.held().size(), 1);
            rig.clock.advance(1);
            // Moving the clock does not by itself end the hold; the event loop has to run, which
            // this does for at most ten real seconds.
            QTRY_VERIFY_WITH_TIMEOUT(rig.desk.held().isEmpty(), 10000);
        } else {
            rig.desk.hookEvent(hook(how, QStringLiteral("s1"), QStringLiteral("Bash")));
        }
        QVERIFY(rig.desk.held().isEmpty());
        // contains() is needed here: value() returns an empty array for a missing key too, so it
        // cannot tell an empty reply from none.
        QCOMPARE(rig.replies.contains(3), answeredEmpty);
        if (answeredEmpty)
            QCOMPARE(rig.replies.value(3), QByteArray());
        // However the request ended, its id now gets the same outcome as one that somebody
        // answered.
        QCOMPARE(rig.desk.answer(id, PermissionDesk::Decision::allow, QStringLiteral("x")),
            PermissionDesk::Outcome::alreadyAnswered);
    }

    // Bodies that are no such request, and a 33rd request, are answered at once, deciding
    // nothing; a session that asks again lets its older request go.
    void boundsAndBadBodies()
    {
        Rig rig;
        // In order: empty, not JSON, not an object, another event, no session id, and a tool input
        // that is a list instead of an object.
        const QList<QByteArray> bad {QByteArray(), QByteArray("not json"), QByteArray("[]"),
            hook(QStringLiteral("PreToolUse"), QStringLiteral("s"), QStringLiteral("Bash")),
            QByteArray(R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"),
            QByteArray(
                R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"Bash","tool_input":[1]})")};
        // Starts at 100 to stay clear of the connections from 1 up to maxHeld used further down.
        quint64 connection = 100;
        for (const QByteArray &body : bad) {
            QVERIFY(!rig.desk.take(body, connection));
            // The default makes a missing reply fail; without it, it would look like the empty one
            // expected.
            QCOMPARE(rig.replies.value(connection, "unanswered"), QByteArray());
            ++connection;
        }
        // Each request needs a session of its own, as a second one from the same session would
        // replace the first.
        for (int i = 0; i < PermissionDesk::maxHeld; ++i)
            QVERIFY(rig.desk.take(
                requestFor(QStringLiteral("s%1").arg(i), QStringLiteral("Bash"), {}), i + 1));
        QVERIFY(rig.replies.isEmpty() == false);
        // The six bad bodies have left their replies here, so the next check counts from this
        // size: one more, and none for the held requests.
        const qsizetype before = rig.replies.size();
        // The desk is full, so the newcomer is turned away at once and the ones already held keep
        // their places.
        QVERIFY(!rig.desk.take(requestFor(QStringLiteral("s99"), QStringLiteral("Bash"), {}), 999));
        QCOMPARE(rig.replies.value(999, "unanswered"), QByteArray());
        QCOMPARE(rig.replies.size(), before + 1);
        QCOMPARE(rig.desk.held().size(), PermissionDesk::maxHeld);

        // s0 asks again: its first request is let go, the new one held.
        QVERIFY(rig.desk.take(requestFor(QStringLiteral("s0"), QStringLiteral("Edit"), {}), 500));
        // Connection 1 carried the first request of s0. Letting it go makes room, so the new one
        // fits although the desk was full.
        QCOMPARE(rig.replies.value(1, "unanswered"), QByteArray());
        QCOMPARE(rig.desk.heldFor(QStringLiteral("s0"))->connection, 500u);
    }

    // The detail is the tool's name and the one input field that tells most: command, file_path or
    // url. Other fields, such as old_string and prompt, are left out.
    void detailTellsWhatTheToolWouldDo_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("detail");
        QTest::newRow("command") << QStringLiteral("Bash")
                                 << QJsonObject {{QStringLiteral("command"),
                                        QStringLiteral("npm test -- checkout")}}
                                 << QStringLiteral("Bash: npm test -- checkout");
        QTest::newRow("edit") << QStringLiteral("Edit")
                              << QJsonObject {{QStringLiteral("file_path"),
                                                  QStringLiteral("/src/a.cpp")},
                                     {QStringLiteral("old_string"), QStringLiteral("x")}}
                              << QStringLiteral("Edit: /src/a.cpp");
        QTest::newRow("fetch") << QStringLiteral("WebFetch")
                               << QJsonObject {{QStringLiteral("url"),
                                                   QStringLiteral("https://example.org/a")},
                                      {QStringLiteral("prompt"), QStringLiteral("read it")}}
                               << QStringLiteral("WebFetch: https://example.org/a");
        // U+202E would make gnp.exe display as exe.png; it is removed. The newline and the escape
        // character together leave one space, and the rest of the terminal sequence, [2J, stays
        // visible as text.
        QTest::newRow("control and direction characters stay text")
            << QStringLiteral("Bash")
            << QJsonObject {{QStringLiteral("command"),
                   QStringLiteral("echo \u202egnp.exe\n\x1b[2Jrm -rf ~")}}
            << QStringLiteral("Bash: echo gnp.exe [2Jrm -rf ~");
        // The name splits at the double underscores into server and tool, and single underscores
        // become spaces. With none of the known fields present, the whole input is shown as
        // compact JSON.
        QTest::newRow("a tool of a server")
            << QStringLiteral("mcp__github__create_issue")
            << QJsonObject {{QStringLiteral("title"), QStringLiteral("Bug")}}
            << QStringLiteral("create issue (github): {\"title\":\"Bug\"}");
    }

    void detailTellsWhatTheToolWouldDo()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QString, detail);
        QCOMPARE(PermissionDesk::detailOf(tool, input), detail);
    }

    void hugeInputShowsItsStart()
    {
        const QString command = QString(100000, QLatin1Char('x'));
        const QString detail = PermissionDesk::detailOf(
            QStringLiteral("Bash"), {{QStringLiteral("command"), command}});
        // The limit covers the finished text, with the "Bash: " in front counted in.
        QCOMPARE(detail.size(), HeldPermission::maxDetail);
        QVERIFY(detail.startsWith(QStringLiteral("Bash: xxx")));
    }
};

// Provides a QCoreApplication without a display; the timeout case needs its event loop.
QTEST_GUILESS_MAIN(TestPermissionDesk)
#include "tst_permissiondesk.moc"
