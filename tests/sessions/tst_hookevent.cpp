/*
 * Feeds hook bodies to HookEvent::fromPayload() and compares the resulting event, or its absence,
 * with an expected value. Captured runs are replayed in order from files, while single bodies are
 * built by hand to reach the odd cases: wrong types, missing fields, broken text. The receive time
 * is passed in by the tests, so results do not depend on the clock. For "Stop" the parser also
 * reads the transcript named in the body, which is why those rows point at real files or at paths
 * that must be refused.
 */
#include "sessions/hookevent.h"
#include "sessiontestdata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace SessionTestData;

// Lets QTest store the optional event in a data column and QFETCH take it out again.
Q_DECLARE_METATYPE(std::optional<HookEvent>)

namespace {

// A fixed receive time, so that whole events can be compared for equality.
const QDateTime start(QDate(2026, 12, 16), QTime(15, 44, 45), Qt::UTC);
const QString working = QStringLiteral("Working\u2026");

// The part of an event that differs between the hooks of one run. The session id and the time are
// the same for a run or follow from the index, and capturedRuns() adds them.
struct Outcome
{
    SessionState state;
    std::optional<QString> detail;
    bool sticky = false;
};

// The captured hook bodies of one run, with the transcript path pointing at the copied
// transcript so "Stop" reads a real file; event i arrives at start + i seconds.
QList<std::optional<HookEvent>> replay(const QString &folder)
{
    QList<std::optional<HookEvent>> events;
    const QList<QJsonObject> bodies = jsonLines(folder + QStringLiteral("/hooks.jsonl"));
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        QJsonObject body = bodies.at(i);
        // Replaces the path recorded during the run, which need not exist on the machine running
        // the tests.
        body.insert(QStringLiteral("transcript_path"),
            dataPath(folder + QStringLiteral("/transcript.jsonl")));
        events.append(HookEvent::fromPayload(compact(body), start.addSecs(i)));
    }
    return events;
}

// The id and the event name go in last and win over the extra fields. Rows that need a bad id or
// name therefore spell out their JSON by hand.
QByteArray body(const char *event, const QJsonObject &more = {})
{
    QJsonObject object = more;
    object.insert(QStringLiteral("session_id"), QStringLiteral("cli-1"));
    object.insert(QStringLiteral("hook_event_name"), QString::fromLatin1(event));
    return compact(object);
}

// Takes any JSON value as the tool input, so rows can also pass a string where an object belongs.
QJsonObject askInput(const QJsonValue &toolInput)
{
    return QJsonObject {{QStringLiteral("tool_name"), QStringLiteral("AskUserQuestion")},
        {QStringLiteral("tool_input"), toolInput}};
}

QJsonObject questions(const QJsonArray &list)
{
    return QJsonObject {{QStringLiteral("questions"), list}};
}

QJsonObject question(const QJsonValue &text)
{
    return QJsonObject {{QStringLiteral("question"), text}};
}

} // namespace

class TestHookEvent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capturedRuns_data();
    void capturedRuns();
    void bodies_data();
    void bodies();
    void workingEndsInOneEllipsisCharacter();
    void receiveTimeIsTheOnlyDifference();
    void prettyTool_data();
    void prettyTool();
};

void TestHookEvent::capturedRuns_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("sessionId");
    // One outcome for each line of the run's hooks.jsonl, in the same order.
    QTest::addColumn<QList<Outcome>>("expected");

    const QString permission = QStringLiteral("Claude needs your permission");
    QTest::newRow("bash_notify") << QStringLiteral("bash_notify")
                                 << QStringLiteral("58b52e32-1605-459d-ad08-bbafc6c0b4f1")
                                 << QList<Outcome> {{SessionState::running, working},
                                        {SessionState::running, QStringLiteral("Using Bash")},
                                        {SessionState::needsInput, permission},
                                        {SessionState::running, working},
                                        {SessionState::complete, std::nullopt},
                                        {SessionState::complete, std::nullopt}};
    QTest::newRow("ask")
        << QStringLiteral("ask") << QStringLiteral("3aa0c215-bb26-41b6-a51c-af16eadbf855")
        << QList<Outcome> {{SessionState::running, working},
               {SessionState::needsInput, QStringLiteral("Which database should I use?")},
               {SessionState::needsInput, permission}, {SessionState::running, working},
               {SessionState::complete, std::nullopt}, {SessionState::complete, std::nullopt}};
    // The real wrap-up run ends with a plain text line after the tool call; text-only
    // assistant lines are passed over, so the question is still the turn's closing question.
    QTest::newRow("wrap_up") << QStringLiteral("wrap_up")
                             << QStringLiteral("421f8f67-0b89-4388-99dc-25a9c119df54")
                             << QList<Outcome> {{SessionState::running, working},
                                    {SessionState::needsInput,
                                        QStringLiteral("Shall I open the pull request?"), true},
                                    {SessionState::complete, std::nullopt}};
}

void TestHookEvent::capturedRuns()
{
    QFETCH(QString, folder);
    QFETCH(QString, sessionId);
    QFETCH(QList<Outcome>, expected);

    const QList<std::optional<HookEvent>> events = replay(folder);
    // Must come before the loop: it leaves the slot when the sizes differ, so expected.at(i) stays
    // in range.
    QCOMPARE(events.size(), expected.size());
    for (qsizetype i = 0; i < events.size(); ++i) {
        // Event 2, for example, has to carry 15:44:47, two seconds after the start.
        const HookEvent want {sessionId, expected.at(i).state, expected.at(i).detail,
            start.addSecs(i), expected.at(i).sticky};
        // Checked before the optional is dereferenced, and the message names the event that was
        // rejected.
        QVERIFY2(events.at(i).has_value(), qPrintable(QStringLiteral("event %1").arg(i)));
        QCOMPARE(*events.at(i), want);
    }
}

void TestHookEvent::bodies_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<HookEvent>>("expected");

    // Covers the common case: session cli-1, received at the start time, not sticky. The one
    // sticky row below builds its event in full.
    const auto event = [](SessionState state, std::optional<QString> detail = std::nullopt) {
        return std::optional<HookEvent>(
            HookEvent {QStringLiteral("cli-1"), state, std::move(detail), start, false});
    };
    const std::optional<HookEvent> rejected;
    // Shown when a question was asked but its text cannot be read from the tool input.
    const QString fallback = QStringLiteral("Claude has a question for you");

    QTest::newRow("empty object") << QByteArray("{}") << rejected;
    QTest::newRow("numeric session id")
        << QByteArray(R"({"session_id": 42, "hook_event_name": "Stop"})") << rejected;
    QTest::newRow("numeric event name")
        << QByteArray(R"({"session_id": "cli-1", "hook_event_name": 3})") << rejected;
    QTest::newRow("no event name") << QByteArray(R"({"session_id": "cli-1"})") << rejected;
    QTest::newRow("not JSON") << QByteArray("session_id=cli-1") << rejected;
    QTest::newRow("top-level array")
        << QByteArray(R"([{"session_id": "cli-1", "hook_event_name": "Stop"}])") << rejected;
    // The byte 0xFF occurs nowhere in valid UTF-8. The body is dropped as a whole instead of being
    // accepted with a replacement character in the id.
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"session_id\": \"cli-\xff\", \"hook_event_name\": \"Stop\"}") << rejected;
    // The brackets balance, so only the depth is wrong. A parser that recursed without a limit
    // could run out of stack here.
    QTest::newRow("nested 100000 deep")
        << QByteArray("{\"session_id\": \"cli-1\", \"hook_event_name\": \"Stop\", \"x\": ")
            + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
        << rejected;
    QTest::newRow("unsubscribed event") << body("PreCompact") << rejected;
    // Event names are compared with regard to case, unlike the waiting phrase further down.
    QTest::newRow("event name in other case") << body("stop") << rejected;

    // The notification type is looked at before the message. By its text alone this one would
    // count as a request for input.
    QTest::newRow("idle prompt whatever the message") << body("Notification",
        {{QStringLiteral("notification_type"), QStringLiteral("idle_prompt")},
            {QStringLiteral("message"), QStringLiteral("Claude needs your permission")}})
                                                      << event(SessionState::complete);
    // Without a type the text decides, and capitals make no difference.
    QTest::newRow("waiting phrase in capitals") << body("Notification",
        {{QStringLiteral("message"), QStringLiteral("CLAUDE IS WAITING FOR YOUR INPUT")}})
                                                << event(SessionState::complete);
    QTest::newRow("other message")
        << body("Notification",
               {{QStringLiteral("message"), QStringLiteral("Claude needs your permission")},
                   {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")}})
        << event(SessionState::needsInput, QStringLiteral("Claude needs your permission"));
    QTest::newRow("no message") << body(
        "Notification") << event(SessionState::needsInput, QStringLiteral("Waiting for you"));
    // A message that is not a string is treated like a missing one and gets the stock text.
    QTest::newRow("message of another type")
        << body("Notification", {{QStringLiteral("message"), 7}})
        << event(SessionState::needsInput, QStringLiteral("Waiting for you"));
    // An empty string is still a string, so it is passed on and the stock text is not used. The
    // same holds for an empty question below.
    QTest::newRow("empty message used unchanged") << body("Notification",
        {{QStringLiteral("message"), QString()}}) << event(SessionState::needsInput, QString());

    // The state is known even when the tool is not, so the event is kept and just lacks a detail.
    QTest::newRow("tool use without tool") << body("PreToolUse") << event(SessionState::running);
    QTest::newRow("tool name of another type") << body("PreToolUse",
        {{QStringLiteral("tool_name"), true}}) << event(SessionState::running);
    QTest::newRow("plain tool") << body(
        "PreToolUse", {{QStringLiteral("tool_name"), QStringLiteral("Bash")}})
                                << event(SessionState::running, QStringLiteral("Using Bash"));
    // The name passes through prettyTool() before "Using " is put in front of it.
    QTest::newRow("mcp tool") << body(
        "PreToolUse", {{QStringLiteral("tool_name"), QStringLiteral("mcp__github__create_issue")}})
                              << event(SessionState::running,
                                     QStringLiteral("Using create issue (github)"));

    QTest::newRow("ask: no questions")
        << body("PreToolUse", askInput(questions({}))) << event(SessionState::needsInput, fallback);
    // Only the first question is shown, however many were asked together.
    QTest::newRow("ask: two questions")
        << body("PreToolUse",
               askInput(questions(
                   {question(QStringLiteral("First?")), question(QStringLiteral("Second?"))})))
        << event(SessionState::needsInput, QStringLiteral("First?"));
    QTest::newRow("ask: empty question used unchanged") << body("PreToolUse",
        askInput(questions({question(QString())}))) << event(SessionState::needsInput, QString());
    QTest::newRow("ask: question of another type") << body("PreToolUse",
        askInput(questions({question(5)}))) << event(SessionState::needsInput, fallback);
    QTest::newRow("ask: input not an object")
        << body("PreToolUse", askInput(QStringLiteral("Which one?")))
        << event(SessionState::needsInput, fallback);
    QTest::newRow("ask: no input")
        << body("PreToolUse", {{QStringLiteral("tool_name"), QStringLiteral("AskUserQuestion")}})
        << event(SessionState::needsInput, fallback);
    // The list has an entry, but it is a string and has no "question" field to read.
    QTest::newRow("ask: questions not objects")
        << body("PreToolUse", askInput(questions({QStringLiteral("Which one?")})))
        << event(SessionState::needsInput, fallback);

    QTest::newRow("prompt") << body("UserPromptSubmit") << event(SessionState::running, working);
    QTest::newRow("tool done") << body("PostToolUse") << event(SessionState::running, working);
    QTest::newRow("stop without transcript") << body("Stop") << event(SessionState::complete);
    // A transcript that cannot be read is no error: the turn has still ended, so the event is
    // complete without a detail.
    QTest::newRow("stop with missing transcript") << body(
        "Stop", {{QStringLiteral("transcript_path"), QStringLiteral("/nonexistent/t.jsonl")}})
                                                  << event(SessionState::complete);
    QTest::newRow("stop with transcript path of another type")
        << body("Stop", {{QStringLiteral("transcript_path"), 12}}) << event(SessionState::complete);
    QTest::newRow("stop with transcript path that is a folder")
        << body("Stop", {{QStringLiteral("transcript_path"), dataPath(QStringLiteral("wrap_up"))}})
        << event(SessionState::complete);
    // Up to the NUL this is the path of a real transcript with a closing question. A system call
    // would stop reading the path there, so a result of needsInput would show that the shortened
    // path had been opened. QStringLiteral takes its length from the array, which keeps the text
    // after the NUL.
    QTest::newRow("stop with transcript path cut by a NUL") << body("Stop",
        {{QStringLiteral("transcript_path"),
            dataPath(QStringLiteral("wrap_up/transcript.jsonl")) + QStringLiteral("\u0000.other")}})
                                                            << event(SessionState::complete);
    // A closing question turns the end of a turn into a request for input, and that is the case in
    // which the event is sticky.
    QTest::newRow("stop with closing question")
        << body("Stop",
               {{QStringLiteral("transcript_path"),
                   dataPath(QStringLiteral("wrap_up/transcript_at_call.jsonl"))}})
        << std::optional<HookEvent>(HookEvent {QStringLiteral("cli-1"), SessionState::needsInput,
               QStringLiteral("Shall I open the pull request?"), start, true});
    QTest::newRow("session end") << body("SessionEnd") << event(SessionState::complete);
}

void TestHookEvent::bodies()
{
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<HookEvent>, expected);
    QCOMPARE(HookEvent::fromPayload(payload, start), expected);
}

void TestHookEvent::workingEndsInOneEllipsisCharacter()
{
    const std::optional<HookEvent> event = HookEvent::fromPayload(body("UserPromptSubmit"), start);
    QVERIFY(event && event->detail);
    // The bytes are compared because three full stops look much the same and also take three
    // bytes. U+2026 is E2 80 A6 in UTF-8, so the length is 7 + 3 = 10.
    QCOMPARE(event->detail->toUtf8(), QByteArray("Working\xE2\x80\xA6"));
    QCOMPARE(event->detail->toUtf8().size(), 10);
}

void TestHookEvent::receiveTimeIsTheOnlyDifference()
{
    // The body has an "at" of its own, which must not find its way into the event's time.
    const QByteArray payload = body("PreToolUse",
        {{QStringLiteral("tool_name"), QStringLiteral("Read")},
            {QStringLiteral("at"), 1797435858495.0}});
    std::optional<HookEvent> first = HookEvent::fromPayload(payload, start);
    const std::optional<HookEvent> second = HookEvent::fromPayload(payload, start.addSecs(90));
    QVERIFY(first && second);
    QCOMPARE(second->at, start.addSecs(90));
    QCOMPARE(first->cliSessionId, second->cliSessionId);
    // With the times made equal, comparing the whole events covers the remaining fields at once.
    // This is why the first event is not const.
    first->at = second->at;
    QCOMPARE(*first, *second);
}

void TestHookEvent::prettyTool_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("server tool") << QStringLiteral("mcp__github__create_issue")
                                 << QStringLiteral("create issue (github)");
    // The name splits at double underscores into mcp, my_srv, a and b_c. The second piece is the
    // server, the rest are joined with spaces, and single underscores become spaces too.
    QTest::newRow("more pieces") << QStringLiteral("mcp__my_srv__a__b_c")
                                 << QStringLiteral("a b c (my srv)");
    // There is no tool after the server, so the name is left as it is, underscores included.
    QTest::newRow("two pieces") << QStringLiteral("mcp__x") << QStringLiteral("mcp__x");
    QTest::newRow("not mcp") << QStringLiteral("srv__github__create")
                             << QStringLiteral("srv__github__create");
    QTest::newRow("mcp in capitals")
        << QStringLiteral("MCP__github__create") << QStringLiteral("MCP__github__create");
    QTest::newRow("plain") << QStringLiteral("Bash") << QStringLiteral("Bash");
    // The four underscores are two separators with an empty server between them, which leaves the
    // brackets empty.
    QTest::newRow("empty pieces kept")
        << QStringLiteral("mcp____tool") << QStringLiteral("tool ()");
    QTest::newRow("empty") << QString() << QString();
}

void TestHookEvent::prettyTool()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(HookEvent::prettyTool(name), shown);
}

QTEST_GUILESS_MAIN(TestHookEvent)
#include "tst_hookevent.moc"
