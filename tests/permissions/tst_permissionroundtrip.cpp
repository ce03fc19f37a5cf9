/*
 * Runs the real executable and checks over HTTP how a permission prompt is held, listed, answered
 * and let go. Each test starts the program in its own TestHome and posts a hook request through
 * HeldRequest, which stays open until the program replies. The test then reads the waiting prompts
 * with held() and decides one with answerAs(), and both of these go through curl(). The id in the
 * listing joins the two sides: a decision posted with it comes back as the body of the open hook
 * request. The tests poll held() until the prompt appears before they act on it, and end by
 * stopping the program with SIGTERM and expecting 0.
 */
#include "curl.h"
#include "headlessapp.h"
#include "heldrequest.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "platform/preferences.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace SessionTestData;

namespace {

// The port is the program's fixed default, so one instance at a time can serve it; the tests skip
// when start() finds it taken.
const QString kBase = QStringLiteral("http://127.0.0.1:%1").arg(ClaudeCode::defaultPort);
// The uid for requests that must not pass as the owner's. The one test that uses it insists on
// running as root, so the two always differ.
constexpr int kNobody = 65534;
// Compared byte for byte with the reply, so the order of the keys and the absence of spaces count.
const QByteArray kAllowed = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                            R"("hookEventName":"PermissionRequest"}})";

// Without a session the body must belong to 2c6e40a2-73f9-45d2-a70a-4c0e5ed87043: tests below send
// later hook events under that id and expect them to meet the same prompt.
QByteArray fixture(const QString &session = {})
{
    return HeldRequest::fixture(session);
}

struct Answer
{
    int status = 0;
    QJsonObject body;
};

// One request with curl, as `user` (another user of this computer) when given.
Answer curl(const QString &path, const QStringList &extra = {}, std::optional<int> user = {})
{
    const Curl::Answer answer = Curl::run(extra + QStringList {kBase + path}, user);
    // A body that is not a JSON object becomes an empty object, so looking up a key in it gives an
    // empty value instead of an error.
    return {answer.status, QJsonDocument::fromJson(answer.body).object()};
}

// Posts a decision for one held prompt. The id and decision go into the JSON unescaped, so neither
// may contain a quote or a backslash; both are filled in by one arg() call, so a %2 inside the id
// would stay as it is.
Answer answerAs(const QString &id, const QString &decision, const QStringList &headers = {},
    std::optional<int> user = {})
{
    QStringList extra {QStringLiteral("-X"), QStringLiteral("POST"),
        QStringLiteral("--data-binary"),
        QStringLiteral(R"({"id":"%1","decision":"%2"})").arg(id, decision)};
    for (const QString &header : headers)
        extra += {QStringLiteral("-H"), header};
    return curl(QStringLiteral("/permissions/answer"), extra, user);
}

// The prompts now waiting, asked for as the user running the test and without a token or code. A
// request that fails also reads as an empty list.
QJsonArray held()
{
    return curl(QStringLiteral("/permissions")).body.value(QLatin1String("permissions")).toArray();
}

} // namespace

// Claude Code's permission prompts answered through the real executable, as Claude Code's http
// hook posts them and as the page and other devices answer.
class TestPermissionRoundTrip : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<HeadlessApp> start(const TestHome &home)
    {
        // Gives null when the program does not come to serve, and the HeadlessApp is then already
        // destroyed. Callers declare their TestHome first, so the home outlives the program using
        // it.
        auto app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        if (!app->waitUntilServing())
            return nullptr;
        return app;
    }

private Q_SLOTS:
    // Follows one prompt from the hook's post to the allow, then a second one to the deny, and
    // checks the list, the snapshot and the hook's reply at each stage.
    void heldThenAllowedOrDenied()
    {
        TestHome home;
        auto app = start(home);
        if (!app)
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");

        HeldRequest request(fixture());
        QTRY_COMPARE(held().size(), 1);
        const QJsonObject shown = held().first().toObject();
        QCOMPARE(shown.value(QLatin1String("detail")).toString(),
            QStringLiteral("Bash: sleep 4 && touch realclaude-bash-marker.txt"));
        // A session no record tells of: shown under its folder's name, needing the user.
        const std::optional<Snapshot> snapshot = HeadlessApp::fetchSnapshot();
        // Guards the first() calls below, which need a non-empty list.
        QVERIFY(snapshot && !snapshot->sessions.isEmpty());
        QCOMPARE(snapshot->sessions.first().title, QStringLiteral("proj"));
        QCOMPARE(snapshot->sessions.first().state, SessionState::needsInput);
        QCOMPARE(
            snapshot->sessions.first().detail, shown.value(QLatin1String("detail")).toString());
        // The Notification that follows is the same question, not a new one.
        QVERIFY(runHook(
            R"({"session_id":"2c6e40a2-73f9-45d2-a70a-4c0e5ed87043","hook_event_name":"Notification","message":"Claude needs your permission"})"));
        QCOMPARE(HeadlessApp::fetchSnapshot()->sessions.first().detail,
            shown.value(QLatin1String("detail")).toString());
        // Neither the listing nor the Notification may have settled the request: the hook's
        // connection is still waiting.
        QVERIFY(!request.answered());

        const QString id = shown.value(QLatin1String("id")).toString();
        const Answer given = answerAs(id, QStringLiteral("allow"));
        QCOMPARE(given.status, 200);
        QCOMPARE(request.answer(), std::optional(kAllowed));
        // The first decision stands. A second one for the same id gets 409 and cannot turn the
        // allow into a deny.
        QCOMPARE(answerAs(id, QStringLiteral("deny")).status, 409);
        QVERIFY(held().isEmpty());
        // Answered: nobody needs the user any more (the session no record tells of goes with
        // its prompt).
        const std::optional<Snapshot> after = HeadlessApp::fetchSnapshot();
        QVERIFY(after);
        for (const SessionInfo &row : after->sessions)
            QVERIFY(row.state != SessionState::needsInput);

        HeldRequest second(fixture(QStringLiteral("second")));
        QTRY_COMPARE(held().size(), 1);
        QCOMPARE(answerAs(held().first().toObject().value(QLatin1String("id")).toString(),
                     QStringLiteral("deny"))
                     .status,
            200);
        const std::optional<QByteArray> denied = second.answer();
        QVERIFY(denied);
        const QJsonObject decision = QJsonDocument::fromJson(*denied)
                                         .object()
                                         .value(QLatin1String("hookSpecificOutput"))
                                         .toObject()
                                         .value(QLatin1String("decision"))
                                         .toObject();
        QCOMPARE(decision.value(QLatin1String("behavior")).toString(), QStringLiteral("deny"));
        // Just the start is compared, as what follows names the side that answered; the paired
        // device test checks such a name, Pixel 8.
        QVERIFY(decision.value(QLatin1String("message"))
                    .toString()
                    .startsWith(QStringLiteral("Denied from Tolvane on ")));
        // QJsonObject returns its keys sorted, so this list proves that a denial carries these two
        // fields and no others.
        QCOMPARE(
            decision.keys(), (QStringList {QStringLiteral("behavior"), QStringLiteral("message")}));
        QVERIFY2(app->stop(SIGTERM) == 0, qPrintable(app->output().right(3000)));
    }

    // The terminal answers first: its No closes the request, its Yes runs the tool; a Stop or
    // a SessionEnd end it too. Gone everywhere within a second.
    void terminalAnswersFirst_data()
    {
        // "closed" makes the test drop the hook's own connection; the other values are sent as
        // they stand as the hook event's name.
        QTest::addColumn<QString>("how");
        QTest::newRow("No or Esc") << QStringLiteral("closed");
        QTest::newRow("Yes, the tool ran") << QStringLiteral("PostToolUse");
        QTest::newRow("Stop") << QStringLiteral("Stop");
        QTest::newRow("SessionEnd") << QStringLiteral("SessionEnd");
    }

    void terminalAnswersFirst()
    {
        QFETCH(QString, how);
        TestHome home;
        auto app = start(home);
        if (!app)
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const QString session = QStringLiteral("2c6e40a2-73f9-45d2-a70a-4c0e5ed87043");
        HeldRequest request(fixture());
        QTRY_COMPARE(held().size(), 1);
        if (how == QLatin1String("closed"))
            request.close();
        else
            QVERIFY(runHook(
                hookBody(session, how, {{QStringLiteral("tool_name"), QStringLiteral("Bash")}})));
        QTRY_VERIFY_WITH_TIMEOUT(held().isEmpty(), 1000);
        // An empty body is an answer that decides nothing, unlike std::nullopt, where no answer
        // came. After close() the test's side of the connection is gone, so there is no reply to
        // compare.
        if (how != QLatin1String("closed"))
            QCOMPARE(request.answer(), std::optional(QByteArray()));
        QVERIFY2(app->stop(SIGTERM) == 0, qPrintable(app->output().right(3000)));
    }

    // Thirty-two held at once; the thirty-third stays in its terminal at once.
    void thirtyThreeAtOnce()
    {
        TestHome home;
        auto app = start(home);
        if (!app)
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        std::vector<std::unique_ptr<HeldRequest>> requests;
        // Sessions s0 to s31, each its own, so the 32 prompts cannot be taken for repeats of one;
        // s32 below is the one too many.
        for (int i = 0; i < 32; ++i)
            requests.push_back(
                std::make_unique<HeldRequest>(fixture(QStringLiteral("s%1").arg(i))));
        QTRY_COMPARE(held().size(), 32);
        HeldRequest extra(fixture(QStringLiteral("s32")));
        QCOMPARE(extra.answer(), std::optional(QByteArray()));
        QCOMPARE(held().size(), 32);
        // The extra request must not push out an earlier one to make room.
        for (const auto &request : requests)
            QVERIFY(!request->answered());
        QVERIFY2(app->stop(SIGTERM) == 0, qPrintable(app->output().right(3000)));
        // Quitting decides nothing: each is let go with an empty answer.
        for (const auto &request : requests)
            QCOMPARE(request->answer(), std::optional(QByteArray()));
    }

    // Who may answer: this computer's user always; the code never; a paired device only while
    // the user lets devices answer.
    void onlyAPairedDeviceOrTheOwnerMayAnswer()
    {
        if (::geteuid() != 0)
            QSKIP("Being another user of this computer (setpriv) needs root.");
        TestHome home;
        auto app = start(home);
        if (!app)
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        // The code is good for pairing: another user sends it once and gets a token, which then
        // stands for the device named Pixel 8.
        const QString code = app->pairingCode();
        const Answer paired = curl(QStringLiteral("/pair"),
            {QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                QStringLiteral("X-Pair-Code: ") + code, QStringLiteral("--data-binary"),
                QStringLiteral(R"({"name":"Pixel 8"})")},
            kNobody);
        const QString token = paired.body.value(QLatin1String("token")).toString();
        QVERIFY(!token.isEmpty());
        const QString bearer = QStringLiteral("Authorization: Bearer ") + token;

        HeldRequest request(fixture());
        QTRY_COMPARE(held().size(), 1);
        const QString id = held().first().toObject().value(QLatin1String("id")).toString();
        // With only the code there is no way to answer.
        QCOMPARE(
            answerAs(id, QStringLiteral("allow"), {QStringLiteral("X-Pair-Code: ") + code}, kNobody)
                .status,
            401);
        // A paired device sees it, but may not answer while the switch is off.
        QCOMPARE(
            curl(QStringLiteral("/permissions"), {QStringLiteral("-H"), bearer}, kNobody).status,
            200);
        // 403 rather than 401: the token is recognised, but its device has no leave to answer.
        QCOMPARE(answerAs(id, QStringLiteral("allow"), {bearer}, kNobody).status, 403);
        QVERIFY(!request.answered());
        QVERIFY2(app->stop(SIGTERM) == 0, qPrintable(app->output().right(3000)));
        // The refused attempts left the prompt undecided, so stopping lets it go with an empty
        // body.
        QCOMPARE(request.answer(), std::optional(QByteArray()));

        // Turned on: the device answers, and the denial names it.
        QCOMPARE(Preferences(Preferences::standardPath(home.dirs().configHome))
                     .set(QStringLiteral("remoteAnswers"), true),
            std::nullopt);
        // The new program starts before the assignment destroys the old object, so the stop()
        // above is needed to free the port. It runs in the same home, which is why the earlier
        // token still works and the changed preference is found.
        app = start(home);
        QVERIFY(app);
        HeldRequest again(fixture());
        QTRY_COMPARE(held().size(), 1);
        const QString second = held().first().toObject().value(QLatin1String("id")).toString();
        QCOMPARE(answerAs(second, QStringLiteral("deny"), {bearer}, kNobody).status, 200);
        const std::optional<QByteArray> denied = again.answer();
        QVERIFY(denied);
        QVERIFY2(denied->contains("Denied from Tolvane on Pixel 8"), denied->constData());
        QVERIFY2(app->stop(SIGTERM) == 0, qPrintable(app->output().right(3000)));
    }
};

// Runs without a display. The .moc include after it is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPermissionRoundTrip)
#include "tst_permissionroundtrip.moc"
