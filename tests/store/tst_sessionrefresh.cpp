/*
 * Drives a Store inside a temporary home directory and checks how session rows follow two sources:
 * live record files written under .claude/sessions, and hook event bodies handed to
 * acceptHookEvent(). A typical test writes a record, starts the store, feeds it an event and looks
 * the row up again in the snapshot. Where timing matters a MockClock replaces real time, and
 * refreshSessions() is called by hand after the clock moves. The helpers take real captured event
 * bodies and can swap their session id, so that one captured question can serve several sessions.
 */
#include "mockclock.h"
#include "sessiontestdata.h"
#include "testhome.h"

#include "store/store.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace SessionTestData;

namespace {

// How many of the store's rows are in `state`.
int count(const Store &store, SessionState state)
{
    const QList<SessionInfo> &rows = store.snapshot().sessions;
    return int(std::count_if(rows.cbegin(), rows.cend(),
        [state](const SessionInfo &row) { return row.state == state; }));
}

// The captured bodies of the bash_notify run, keyed by event name (later ones win).
QHash<QString, QByteArray> capturedBodies()
{
    QHash<QString, QByteArray> bodies;
    for (const QJsonObject &body : jsonLines(QStringLiteral("bash_notify/hooks.jsonl")))
        bodies.insert(body.value(QLatin1String("hook_event_name")).toString(), compact(body));
    return bodies;
}

// A body that doesn't parse gives a null document, whose object is empty, so the result is an
// empty string rather than an error.
QString sessionIdOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("session_id")).toString();
}

QByteArray withSession(const QByteArray &body, const QString &sessionId)
{
    // insert() overwrites an existing session_id, so the rest of the captured body stays as it
    // was.
    QJsonObject o = QJsonDocument::fromJson(body).object();
    o.insert(QStringLiteral("session_id"), sessionId);
    return compact(o);
}

// A live record of this very process for `sessionId`, idle since `statusAt`.
void writeLiveRecord(const TestHome &home, const QString &sessionId, const QDateTime &statusAt,
    const QString &status = QStringLiteral("idle"))
{
    // JSON numbers are doubles, hence the cast; milliseconds since the epoch fit into a double
    // exactly.
    QJsonObject changes {{QStringLiteral("status"), status},
        {QStringLiteral("statusUpdatedAt"), double(statusAt.toMSecsSinceEpoch())},
        {QStringLiteral("updatedAt"), double(statusAt.toMSecsSinceEpoch())}};
    // The PID is that of the running test, so the record names a process that exists for as long
    // as the test does.
    const QJsonObject record = liveRecord(QCoreApplication::applicationPid(), sessionId, changes);
    // QVERIFY returns only from this helper: when the write fails the test is marked as failed,
    // but its caller runs on.
    QVERIFY(home.write(QStringLiteral(".claude/sessions/%1.json").arg(sessionId), compact(record)));
}

// The pointer leads into the list held by the snapshot. Look the row up again after each event or
// refresh instead of keeping an old pointer.
const SessionInfo *rowFor(const Store &store, const QString &id)
{
    for (const SessionInfo &row : store.snapshot().sessions) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

} // namespace

class TestSessionRefresh : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hookEventChangesTheRowAtOnce()
    {
        MockClock clock;
        TestHome home;
        // The test needs the captured Notification and PostToolUse bodies to carry the same
        // session id, as both have to land on the one row looked up below.
        const auto bodies = capturedBodies();
        const QString id = sessionIdOf(bodies.value(QStringLiteral("Notification")));
        // Idle since 30 s before the clock's start. The question arrives at 5 s, so it is 35 s
        // newer than the record's status and decides the state.
        writeLiveRecord(home, id, Time::addSeconds(clock.now(), -30));
        Store store(home.environment(clock));
        QVERIFY(rowFor(store, id));
        QCOMPARE(rowFor(store, id)->state, SessionState::complete);
        QCOMPARE(rowFor(store, id)->source, QStringLiteral("terminal"));

        clock.advance(5);
        store.acceptHookEvent(bodies.value(QStringLiteral("Notification")));
        const SessionInfo *row = rowFor(store, id);
        QVERIFY(row);
        QCOMPARE(row->state, SessionState::needsInput);
        QCOMPARE(row->detail, std::optional(QStringLiteral("Claude needs your permission")));
        // The state counts from the moment the event was accepted, not from the record's
        // statusUpdatedAt.
        QCOMPARE(row->stateSince, std::optional(clock.now()));
        QVERIFY(store.snapshot().generatedAt >= clock.now());
        QCOMPARE(count(store, SessionState::needsInput), 1);

        // The next event replaces the question; nothing is merged.
        store.acceptHookEvent(bodies.value(QStringLiteral("PostToolUse")));
        QCOMPARE(rowFor(store, id)->state, SessionState::running);
        QCOMPARE(rowFor(store, id)->detail, std::optional(QStringLiteral("Working\u2026")));
        QCOMPARE(count(store, SessionState::needsInput), 0);
        QCOMPARE(count(store, SessionState::running), 1);
    }

    void hookEventsLiveForADay()
    {
        MockClock clock;
        TestHome home;
        const QByteArray question = capturedBodies().value(QStringLiteral("Notification"));
        const QString id = sessionIdOf(question);
        writeLiveRecord(home, id, Time::addSeconds(clock.now(), -30));
        Store store(home.environment(clock));
        store.acceptHookEvent(question);

        // The question was accepted at 0 s. At 86399 s it still decides the state; one second
        // later it is exactly 24 hours old and has lapsed, so the limit itself is already too old.
        // The row then falls back to the idle record, which reads as complete.
        clock.advance(86399);
        store.refreshSessions();
        QCOMPARE(rowFor(store, id)->state, SessionState::needsInput);
        clock.advance(1);
        store.refreshSessions();
        QCOMPARE(rowFor(store, id)->state, SessionState::complete);
    }

    // An event may come before its session's record: it is kept and applies once the record
    // is there.
    void eventsWithoutARowAreKept()
    {
        MockClock clock;
        TestHome home;
        Store store(home.environment(clock));
        const QString id = QStringLiteral("nobody-runs-this-yet");
        store.acceptHookEvent(
            withSession(capturedBodies().value(QStringLiteral("Notification")), id));
        // The event alone makes no row; rows need a record.
        QVERIFY(store.snapshot().sessions.isEmpty());

        // The record's status dates from before the event was accepted, so the kept question is
        // the newer of the two and wins at the refresh.
        writeLiveRecord(home, id, Time::addSeconds(clock.now(), -30));
        clock.advance(5);
        store.refreshSessions();
        QVERIFY(rowFor(store, id));
        QCOMPARE(rowFor(store, id)->state, SessionState::needsInput);
    }

    void rejectedBodyChangesNothing()
    {
        TestHome home;
        Store store(home.environment());
        QSignalSpy spy(&store, &Store::snapshotChanged);
        // In order: no session id, an empty object, an array instead of an object, bytes that
        // aren't UTF-8, and an event name the store doesn't know.
        for (const QByteArray &bad : {QByteArray(R"({"hook_event_name":"Stop"})"), QByteArray("{}"),
                 QByteArray("[1]"), QByteArray("\xff\xfe"),
                 QByteArray(R"({"session_id":"a","hook_event_name":"Other"})")})
            store.acceptHookEvent(bad);
        QCOMPARE(spy.count(), 0);
        // Had the last one been kept, its session's record would now show it.
        writeLiveRecord(home, QStringLiteral("a"), QDateTime::currentDateTimeUtc().addSecs(-30));
        store.refreshSessions();
        QVERIFY(rowFor(store, QStringLiteral("a")));
        QCOMPARE(rowFor(store, QStringLiteral("a"))->state, SessionState::complete);
    }

    void countsFollowTheRows()
    {
        MockClock clock;
        TestHome home;
        const QByteArray question = capturedBodies().value(QStringLiteral("Notification"));
        // The four records share this process's PID but have a file and a session id each, and
        // four rows are expected: the PID doesn't merge them.
        for (const char *id : {"a", "b", "c", "d"})
            writeLiveRecord(home, QString::fromLatin1(id), Time::addSeconds(clock.now(), -10),
                QString::fromLatin1(id) == QLatin1String("c") ? QStringLiteral("busy")
                                                              : QStringLiteral("idle"));
        Store store(home.environment(clock));
        store.acceptHookEvent(withSession(question, QStringLiteral("a")));
        store.acceptHookEvent(withSession(question, QStringLiteral("b")));
        QCOMPARE(store.snapshot().sessions.size(), 4);
        QCOMPARE(count(store, SessionState::needsInput), 2);
        QCOMPARE(count(store, SessionState::running), 1);
        // The rows come most urgent first.
        QCOMPARE(store.snapshot().sessions.at(0).state, SessionState::needsInput);
        // Sessions a and b hold the questions and take places 0 and 1, in either order. The busy c
        // follows at 2, which leaves the idle d for last.
        QCOMPARE(store.snapshot().sessions.at(2).id, QStringLiteral("c"));
    }

    void removingTheMarkerIsSeenWithinTwoSeconds()
    {
        TestHome home;
        const QString settings = QStringLiteral(".claude/settings.json");
        QVERIFY(home.write(
            settings, R"({"hooks":{"Stop":[{"hooks":[{"command":"curl 'x?sablewick-hook'"}]}]}})"));
        Store store(home.environment());
        QVERIFY(store.hooksInstalled());
        QVERIFY(store.snapshot().hooksInstalled);
        QVERIFY(home.write(settings, R"({"hooks":{}})"));
        // No refresh is called here. The waiting macro runs the event loop, so the store has to
        // notice the change itself; 2500 ms leaves half a second beyond the two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!store.snapshot().hooksInstalled, 2500);
        QVERIFY(!store.hooksInstalled());
    }
};

QTEST_GUILESS_MAIN(TestSessionRefresh)
#include "tst_sessionrefresh.moc"
