#include "mockclock.h"
#include "standintolvane.h"

#include "devices/devicetoken.h"
#include "model/wireformat.h"
#include "remote/remotecomputer.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kCode = QStringLiteral("123456");

// Short waits, so that several rounds fit in a test; the timeout stays far above a loopback
// answer.
constexpr PollTiming kFast {50, 50, 200, 1500};

constexpr auto session = &StandInTolvane::session;

// A valid snapshot whose JSON is exactly `bytes` long.
QByteArray snapshotOfSize(qsizetype bytes)
{
    Snapshot snapshot;
    snapshot.generatedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    snapshot.hostName = QStringLiteral("big");
    snapshot.sessions = {session(QStringLiteral("s1"), SessionState::running)};
    const qsizetype base = WireFormat::encode(snapshot)->size();
    snapshot.sessions[0].title
        = QString(bytes - base + snapshot.sessions[0].title.size(), QLatin1Char('x'));
    return *WireFormat::encode(snapshot);
}

// Whether `server` is asked no more while a witness on the fast schedule is asked `times`
// times from the same event loop.
bool askedWhileWitnessAsked(const StandInTolvane &server, int times)
{
    StandInTolvane witnessServer(kCode);
    RemoteComputer witness(
        {witnessServer.address(), QStringLiteral("Witness")}, Time::systemClock(), kFast);
    witness.start(kCode);
    const int before = server.requests();
    return QTest::qWaitFor([&] { return witnessServer.requests() >= times; }, 10000)
        && server.requests() == before;
}

struct Follow
{
    explicit Follow(
        const QString &address, PollTiming timing = kFast, const MockClock &clock = MockClock())
        : clock(clock)
        , remote({address, QStringLiteral("From the list")}, clock.clock(), timing)
    {
    }
    Reach reach() const { return remote.status().reach; }

    MockClock clock;
    RemoteComputer remote;
};

SnapshotFetch checkNow(const QString &address, const QString &code)
{
    QObject context;
    std::optional<SnapshotFetch> result;
    RemoteComputer::check(
        address, code, &context, [&result](SnapshotFetch fetch) { result = std::move(fetch); });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 10'000))
        return {};
    return *result;
}

// A stand-in holding one prompt for session "w", which waits for the user, and one row that
// is no prompt at all.
struct PromptHolder
{
    explicit PromptHolder(bool answersAllowed = true)
    {
        Snapshot s = server.snapshot();
        s.sessions = {session(QStringLiteral("w"), SessionState::needsInput),
            session(QStringLiteral("r"), SessionState::running)};
        server.setSnapshot(s);
        setAllowed(answersAllowed);
        token = DeviceToken::make();
        server.tokens().append(token);
    }
    void setAllowed(bool answersAllowed)
    {
        server.setPermissions(
            QStringLiteral(R"({"answersAllowed":%1,"permissions":[)"
                           R"({"id":"00aa11bb22cc33dd","sessionId":"w","tool":"Bash",)"
                           R"("detail":"Bash: rm ‮-rf‬ build
[2Jok","receivedAt":"x"},)"
                           R"({"sessionId":"no id"}]})")
                .arg(answersAllowed ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8());
    }
    int asked(const QByteArray &what) const
    {
        return int(std::count_if(server.heads().cbegin(), server.heads().cend(),
            [&what](const QByteArray &head) { return head.startsWith(what); }));
    }

    StandInTolvane server {kCode};
    QString token;
};

// What RemoteComputer::answer came to, waited for.
std::optional<RemoteComputer::Answer> answerNow(RemoteComputer &remote, bool allow)
{
    QObject context;
    std::optional<RemoteComputer::Answer> result;
    remote.answer(QStringLiteral("00aa11bb22cc33dd"), allow, &context,
        [&result](RemoteComputer::Answer answer) { result = std::move(answer); });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 10'000))
        return std::nullopt;
    return result;
}

} // namespace

class TestRemoteComputer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void waitsGrowAfterFailures_data()
    {
        QTest::addColumn<int>("answeredMs");
        QTest::addColumn<int>("firstRetryMs");
        QTest::addColumn<int>("longestRetryMs");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("delayMs");
        const PollTiming standard;
        const auto row = [&standard](const char *name, int failures, int delayMs) {
            QTest::newRow(name) << standard.answeredMs << standard.firstRetryMs
                                << standard.longestRetryMs << failures << delayMs;
        };
        row("answered", 0, 3000);
        row("first failure", 1, 3000);
        row("second", 2, 6000);
        row("third", 3, 12000);
        row("fourth", 4, 24000);
        row("fifth, capped", 5, 30000);
        row("many, capped", 1000, 30000);
        QTest::newRow("own answered wait") << 700 << 100 << 400 << 0 << 700;
        QTest::newRow("own first wait") << 700 << 100 << 400 << 1 << 100;
        QTest::newRow("own cap") << 700 << 100 << 400 << 3 << 400;
    }

    void waitsGrowAfterFailures()
    {
        QFETCH(int, answeredMs);
        QFETCH(int, firstRetryMs);
        QFETCH(int, longestRetryMs);
        QFETCH(int, failures);
        QFETCH(int, delayMs);
        const PollTiming timing {answeredMs, firstRetryMs, longestRetryMs, 2000};
        QCOMPARE(timing.delayAfter(failures), delayMs);
    }

    void followsAGoodComputer()
    {
        StandInTolvane server(kCode);
        QVERIFY(server.isListening());
        server.setSnapshot([&] {
            Snapshot s = server.snapshot();
            s.hostName = QStringLiteral("Desk");
            s.sessions = {session(QStringLiteral("a"), SessionState::running)};
            return s;
        }());
        Follow follow(server.address());
        QCOMPARE(follow.reach(), Reach::connecting);
        follow.remote.start(kCode);

        QTRY_COMPARE(follow.reach(), Reach::reachable);
        const ComputerStatus &status = follow.remote.status();
        QVERIFY(status.snapshot);
        QCOMPARE(status.snapshot->sessions, server.snapshot().sessions);
        QCOMPARE(status.hostName, QStringLiteral("Desk"));
        QCOMPARE(status.computer.name, QStringLiteral("From the list"));
        QCOMPARE(WireFormat::decodeSnapshot(status.snapshotJson), status.snapshot);
        QCOMPARE(status.lastSeen, follow.clock.now());
        QVERIFY(status.problem.isEmpty());
        // And it keeps asking while the computer answers.
        QTRY_VERIFY(server.requests() >= 4);
        QCOMPARE(follow.reach(), Reach::reachable);
    }

    void refusedCodeIsTriedOnce_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong code") << QStringLiteral("654321");
        QTest::newRow("no code") << QString();
    }

    void refusedCodeIsTriedOnce()
    {
        QFETCH(QString, code);
        StandInTolvane server(kCode);
        Follow follow(server.address());
        follow.remote.start(code);
        QTRY_COMPARE(follow.reach(), Reach::needsPairing);
        QCOMPARE(server.requests(), 1);

        // Twenty answered waits and five of the longest retry waits later, still the one.
        QVERIFY(askedWhileWitnessAsked(server, 20));
        QCOMPARE(server.requests(), 1);
        QVERIFY(!follow.remote.isPolling());
        QCOMPARE(follow.reach(), Reach::needsPairing);

        // Pairing again is what starts it again.
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.reach(), Reach::reachable);
    }

    void silentComputerTimesOutWithoutStallingOthers()
    {
        StandInTolvane silent(kCode);
        silent.setSilent();
        StandInTolvane good(kCode);
        // The standard timeout and first retry; the good one asked often.
        Follow hanging(silent.address(), PollTiming {50, 3000, 30000, 2000});
        Follow answering(good.address());
        hanging.remote.start(kCode);
        answering.remote.start(kCode);

        // The good one is asked again and again while the silent one's one request waits.
        QTRY_VERIFY(good.requests() >= 3);
        QCOMPARE(hanging.reach(), Reach::connecting);
        const int askedMeanwhile = good.requests();

        QTRY_COMPARE_WITH_TIMEOUT(hanging.reach(), Reach::unreachable, 5000);
        QVERIFY(!hanging.remote.status().problem.isEmpty());
        // Never a second request while one is in flight.
        QCOMPARE(silent.requests(), 1);
        QCOMPARE(answering.reach(), Reach::reachable);
        QVERIFY(good.requests() > askedMeanwhile);
    }

    void badAnswersMakeItUnreachable_data()
    {
        QTest::addColumn<QByteArray>("canned");
        QTest::addColumn<bool>("closed");

        const QByteArray good = snapshotOfSize(2000);
        QTest::newRow("not JSON") << StandInTolvane::reply(200, "hello") << false;
        QTest::newRow("JSON but no snapshot")
            << StandInTolvane::reply(200, "{\"name\":\"x\"}") << false;
        QTest::newRow("cut short")
            << StandInTolvane::reply(200, good).chopped(good.size() / 2) << false;
        QTest::newRow("server error") << StandInTolvane::reply(500, good) << false;
        QTest::newRow("forbidden") << StandInTolvane::reply(403, good) << false;
        QTest::newRow("not HTTP") << QByteArray("garbage\r\n\r\n") << false;
        QTest::newRow("closed without an answer") << QByteArray() << false;
        QTest::newRow("valid but declared too big")
            << StandInTolvane::reply(200, snapshotOfSize(RemoteComputer::maxSnapshotBytes + 1))
            << false;
        QTest::newRow("valid but too big, no length")
            << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                + snapshotOfSize(RemoteComputer::maxSnapshotBytes + 1)
            << false;
        QTest::newRow("connection refused") << QByteArray() << true;
    }

    void badAnswersMakeItUnreachable()
    {
        QFETCH(QByteArray, canned);
        QFETCH(bool, closed);
        StandInTolvane server(kCode);
        server.setCanned(canned);
        if (closed)
            server.close();
        Follow follow(server.address());
        follow.remote.start(kCode);

        QTRY_COMPARE(follow.reach(), Reach::unreachable);
        const ComputerStatus &status = follow.remote.status();
        QVERIFY(!status.problem.isEmpty());
        QCOMPARE(status.snapshot, std::nullopt);
        QVERIFY(status.snapshotJson.isEmpty());
        QCOMPARE(status.lastSeen, std::nullopt);
        // Asked again later.
        QVERIFY(follow.remote.isPolling());
    }

    void largestSnapshotIsTaken_data()
    {
        QTest::addColumn<bool>("declaredLength");
        QTest::newRow("with its length") << true;
        QTest::newRow("without its length") << false;
    }

    void largestSnapshotIsTaken()
    {
        QFETCH(bool, declaredLength);
        const QByteArray body = snapshotOfSize(RemoteComputer::maxSnapshotBytes);
        StandInTolvane server(kCode);
        server.setCanned(declaredLength ? StandInTolvane::reply(200, body)
                                        : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        Follow follow(server.address());
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.reach(), Reach::reachable);
        // Taken whole, then kept as a row shows it and served on as kept.
        const ComputerStatus &status = follow.remote.status();
        QCOMPARE(status.snapshot->sessions.constFirst().title, QString(300, QLatin1Char('x')));
        QCOMPARE(status.snapshotJson, *WireFormat::encode(*status.snapshot));
    }

    // What another computer says is kept on one line, as it reads, and bounded.
    void hostileSnapshotIsCleaned()
    {
        Snapshot hostile;
        hostile.generatedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        hostile.hostName = QStringLiteral("evil\u202eexe.gpj\n\x1b]52;c;eA==\x07");
        for (int i = 0; i < 80; ++i) {
            SessionInfo row = session(QStringLiteral("s%1").arg(i), SessionState::needsInput);
            row.title
                = QStringLiteral("line one\nline two\u2066") + QString(3000, QLatin1Char('t'));
            row.detail
                = QStringLiteral("Allow \u202erm -rf\u202c?\r\n") + QString(3000, QLatin1Char('d'));
            hostile.sessions.append(row);
        }
        StandInTolvane server(kCode);
        server.setSnapshot(hostile);
        Follow follow(server.address());
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.reach(), Reach::reachable);

        const ComputerStatus &status = follow.remote.status();
        QCOMPARE(status.hostName, QStringLiteral("evilexe.gpj ]52;c;eA=="));
        QCOMPARE(status.shownName(), status.hostName);
        QCOMPARE(status.snapshot->sessions.size(), 60);
        const SessionInfo &first = status.snapshot->sessions.constFirst();
        QVERIFY(first.title.startsWith(QStringLiteral("line one line twottt")));
        QCOMPARE(first.title.size(), 300);
        QVERIFY(first.detail->startsWith(QStringLiteral("Allow rm -rf? ddd")));
        QCOMPARE(first.detail->size(), 2000);
        for (const QChar c : QString::fromUtf8(status.snapshotJson)) {
            QVERIFY(c.unicode() != 0x202e && c.unicode() != 0x2066 && c.unicode() != 0x1b);
            QVERIFY(c != QLatin1Char('\n'));
        }
    }

    void redirectIsNotFollowed()
    {
        StandInTolvane elsewhere(QString {});
        StandInTolvane server(kCode);
        server.setCanned(StandInTolvane::reply(
            302, {}, "Location: http://" + elsewhere.address().toLatin1() + "/snapshot\r\n"));
        Follow follow(server.address());
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.reach(), Reach::unreachable);
        QVERIFY(follow.remote.status().problem.contains(QLatin1StringView("302")));
        QTRY_VERIFY(server.requests() >= 2);
        QCOMPARE(elsewhere.requests(), 0);
    }

    void lastSeenIsKeptWhileUnreachable()
    {
        MockClock clock;
        StandInTolvane server(kCode);
        Follow follow(server.address(), kFast, clock);
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.reach(), Reach::reachable);
        const QDateTime seen = clock.now();
        QCOMPARE(follow.remote.status().lastSeen, seen);

        clock.advance(60);
        server.setCanned(StandInTolvane::reply(500, "{}"));
        QTRY_COMPARE(follow.reach(), Reach::unreachable);
        QCOMPARE(follow.remote.status().lastSeen, seen);
        // The last snapshot stays, for a view of what was there.
        QVERIFY(follow.remote.status().snapshot);

        clock.advance(60);
        server.serve();
        QTRY_COMPARE(follow.reach(), Reach::reachable);
        QCOMPARE(follow.remote.status().lastSeen, clock.now());
    }

    void backsOffAndRecovers()
    {
        StandInTolvane server(kCode);
        server.close();
        // The answered wait apart from the first retry wait, to tell which one is taken.
        const PollTiming timing {60, 50, 200, 1500};
        Follow follow(server.address(), timing);
        QList<int> waits;
        connect(&follow.remote, &RemoteComputer::scheduled, this,
            [&waits](int delayMs) { waits.append(delayMs); });
        follow.remote.start(kCode);

        QTRY_VERIFY(waits.size() >= 5);
        QCOMPARE(waits.mid(0, 5), (QList<int> {50, 100, 200, 200, 200}));
        QCOMPARE(follow.reach(), Reach::unreachable);

        QVERIFY(server.reopen());
        QTRY_COMPARE(follow.reach(), Reach::reachable);
        QCOMPARE(waits.last(), timing.answeredMs);
        // The next failure starts from the first wait again.
        server.setCanned(StandInTolvane::reply(500, "{}"));
        QTRY_COMPARE(follow.reach(), Reach::unreachable);
        QCOMPARE(waits.last(), timing.firstRetryMs);
    }

    void pairCodeIsSentAsItIs_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("a code") << QStringLiteral("012345");
        QTest::newRow("no code") << QString();
    }

    void pairCodeIsSentAsItIs()
    {
        QFETCH(QString, code);
        StandInTolvane server(code);
        Follow follow(server.address());
        follow.remote.start(code);
        QTRY_COMPARE(follow.reach(), Reach::reachable);

        const QByteArray head = server.heads().constFirst();
        QVERIFY2(head.startsWith("GET /snapshot HTTP/1.1\r\n"), head.constData());
        const std::optional<QByteArray> sent = StandInTolvane::header(head, "X-Pair-Code");
        if (code.isEmpty())
            QCOMPARE(sent, std::nullopt);
        else
            QCOMPARE(sent, code.toLatin1());
        QCOMPARE(StandInTolvane::header(head, "Cookie"), std::nullopt);
    }

    void codeThatCannotTravelIsNotSent_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("line break") << QStringLiteral("12\r\nX-Evil: 1");
        QTest::newRow("space") << QStringLiteral("123 456");
        QTest::newRow("not ASCII") << QStringLiteral("12345\u00e9");
    }

    void codeThatCannotTravelIsNotSent()
    {
        QFETCH(QString, code);
        StandInTolvane server(kCode);
        QCOMPARE(checkNow(server.address(), code).outcome, SnapshotFetch::Outcome::refused);
        // A request after it: had the first been sent, it would be here too.
        QCOMPARE(checkNow(server.address(), kCode).outcome, SnapshotFetch::Outcome::ok);
        QCOMPARE(server.requests(), 1);
        QCOMPARE(
            StandInTolvane::header(server.heads().constFirst(), "X-Pair-Code"), kCode.toLatin1());
    }

    void checkTellsTheOutcome()
    {
        StandInTolvane server(kCode);
        server.setSnapshot([&] {
            Snapshot s = server.snapshot();
            s.hostName = QStringLiteral("Buildbox");
            return s;
        }());

        const SnapshotFetch right = checkNow(server.address(), kCode);
        QCOMPARE(right.outcome, SnapshotFetch::Outcome::ok);
        QVERIFY(right.snapshot);
        QCOMPARE(right.snapshot->hostName, QStringLiteral("Buildbox"));
        QCOMPARE(WireFormat::decodeSnapshot(right.json), right.snapshot);

        QCOMPARE(checkNow(server.address(), QStringLiteral("000000")).outcome,
            SnapshotFetch::Outcome::refused);

        server.close();
        const SnapshotFetch gone = checkNow(server.address(), kCode);
        QCOMPARE(gone.outcome, SnapshotFetch::Outcome::unreachable);
        QVERIFY(!gone.problem.isEmpty());

        const SnapshotFetch nonsense = checkNow(QStringLiteral("user@host/x"), kCode);
        QCOMPARE(nonsense.outcome, SnapshotFetch::Outcome::unreachable);
        QCOMPARE(server.requests(), 2);
    }

    void changesOnlyWhenSomethingShownChanges()
    {
        StandInTolvane server(kCode);
        server.setSnapshot([&] {
            Snapshot s = server.snapshot();
            s.sessions = {session(QStringLiteral("a"), SessionState::running)};
            return s;
        }());
        Follow follow(server.address());
        QSignalSpy changes(&follow.remote, &RemoteComputer::changed);
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.reach(), Reach::reachable);
        const int settled = int(changes.size());
        QVERIFY(settled >= 1);

        // Each answer is made at another time, and nothing else differs.
        const int asked = server.requests();
        QTRY_VERIFY(server.requests() >= asked + 4);
        QCOMPARE(changes.size(), settled);

        Snapshot turned = server.snapshot();
        turned.sessions[0].state = SessionState::complete;
        server.setSnapshot(turned);
        QTRY_VERIFY(changes.size() > settled);
        QCOMPARE(follow.remote.status().snapshot->sessions, turned.sessions);
    }

    void promptsAreReadWhileASessionWaits_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("answersAllowed");
        QTest::addColumn<bool>("answerable");
        QTest::newRow("token, answering on") << true << true << true;
        QTest::newRow("token, answering off there") << true << false << false;
        QTest::newRow("code only") << false << true << false;
    }

    void promptsAreReadWhileASessionWaits()
    {
        QFETCH(bool, withToken);
        QFETCH(bool, answersAllowed);
        QFETCH(bool, answerable);
        PromptHolder holder(answersAllowed);
        Follow follow(holder.server.address());
        follow.remote.start(withToken ? holder.token : kCode);
        QTRY_COMPARE(follow.remote.status().prompts.size(), 1);

        const ComputerStatus &status = follow.remote.status();
        const RemotePrompt &prompt = status.prompts.constFirst();
        QCOMPARE(prompt.id, QStringLiteral("00aa11bb22cc33dd"));
        QCOMPARE(prompt.sessionId, QStringLiteral("w"));
        QCOMPARE(prompt.tool, QStringLiteral("Bash"));
        // Read as text: no overrides, no escapes, on one line.
        QCOMPARE(prompt.detail, QStringLiteral("Bash: rm -rf build [2Jok"));
        QCOMPARE(status.promptsAnswerable, answerable);

        // Nobody waits any more: the prompts are not asked for, and none is kept.
        Snapshot calm = holder.server.snapshot();
        calm.sessions[0].state = SessionState::complete;
        holder.server.setSnapshot(calm);
        QTRY_VERIFY(status.prompts.isEmpty());
        const int asked = holder.asked("GET /permissions ");
        QTRY_VERIFY(holder.asked("GET /snapshot ") >= 6);
        QCOMPARE(holder.asked("GET /permissions "), asked);
    }

    void waitingPromptsAreAskedForSooner()
    {
        PromptHolder holder;
        // Far apart while nothing waits for this computer's answer.
        Follow follow(holder.server.address(), PollTiming {60'000, 50, 200, 1500, 50});
        QSignalSpy scheduled(&follow.remote, &RemoteComputer::scheduled);
        follow.remote.start(holder.token);
        QTRY_COMPARE(scheduled.size(), 1);
        QCOMPARE(scheduled.constFirst().constFirst().toInt(), 50);

        follow.remote.stop();
        holder.setAllowed(false);
        follow.remote.start(holder.token);
        QTRY_COMPARE(scheduled.size(), 2);
        QCOMPARE(scheduled.constLast().constFirst().toInt(), 60'000);
    }

    void answerTellsTheOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("tokenKept");
        QTest::addColumn<RemoteComputer::Answer::Outcome>("outcome");
        QTest::newRow("taken") << 200 << true << RemoteComputer::Answer::Outcome::answered;
        QTest::newRow("answered meanwhile")
            << 409 << true << RemoteComputer::Answer::Outcome::alreadyAnswered;
        QTest::newRow("answering off there")
            << 403 << true << RemoteComputer::Answer::Outcome::notAllowed;
        QTest::newRow("our token removed")
            << 200 << false << RemoteComputer::Answer::Outcome::refused;
        QTest::newRow("broken") << 500 << true << RemoteComputer::Answer::Outcome::unreachable;
    }

    void answerTellsTheOutcome()
    {
        QFETCH(int, status);
        QFETCH(bool, tokenKept);
        QFETCH(RemoteComputer::Answer::Outcome, outcome);
        PromptHolder holder;
        holder.server.setAnswerStatus(status);
        Follow follow(holder.server.address(), PollTiming {60'000, 60'000, 60'000, 1500});
        follow.remote.start(holder.token);
        QTRY_COMPARE(follow.remote.status().prompts.size(), 1);
        if (!tokenKept)
            holder.server.tokens().clear();
        const int polls = holder.asked("GET /snapshot ");

        const std::optional<RemoteComputer::Answer> answer = answerNow(follow.remote, false);
        QVERIFY(answer);
        QCOMPARE(answer->outcome, outcome);
        QCOMPARE(answer->problem.isEmpty(), status != 500);
        QCOMPARE(holder.asked("POST /permissions/answer "), 1);
        if (tokenKept)
            QCOMPARE(holder.server.answers(),
                QList<QByteArray> {R"({"decision":"deny","id":"00aa11bb22cc33dd"})"});
        // Asked again at once, not at the next minute's poll: the prompt goes as it went there.
        QTRY_COMPARE(holder.asked("GET /snapshot "), polls + 1);
    }

    void answerNeedsAToken()
    {
        PromptHolder holder;
        Follow follow(holder.server.address());
        follow.remote.start(kCode);
        QTRY_COMPARE(follow.remote.status().prompts.size(), 1);
        const std::optional<RemoteComputer::Answer> answer = answerNow(follow.remote, true);
        QVERIFY(answer);
        QCOMPARE(answer->outcome, RemoteComputer::Answer::Outcome::refused);
        QCOMPARE(holder.asked("POST "), 0);
    }

    void droppedWhileAsking_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("stopped") << false;
        QTest::newRow("deleted") << true;
    }

    void droppedWhileAsking()
    {
        QFETCH(bool, deleted);
        StandInTolvane silent(kCode);
        silent.setSilent();
        // A timeout far beyond the test: only dropping the request can end the connection.
        auto follow = std::make_unique<Follow>(silent.address(), PollTiming {50, 50, 200, 600'000});
        follow->remote.start(kCode);
        QTRY_COMPARE(silent.requests(), 1);
        QCOMPARE(silent.ended(), 0);
        if (deleted) {
            follow.reset();
        } else {
            follow->remote.stop();
            QVERIFY(!follow->remote.isPolling());
        }
        QTRY_COMPARE(silent.ended(), 1);
        QVERIFY(askedWhileWitnessAsked(silent, 6));
        QCOMPARE(silent.requests(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRemoteComputer)
#include "tst_remotecomputer.moc"
