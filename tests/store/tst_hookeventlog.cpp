#include "model/clock.h"
#include "store/hookeventlog.h"

#include <QTest>

namespace {

QByteArray stop(const QString &session)
{
    return QStringLiteral(R"({"session_id":"%1","hook_event_name":"Stop"})").arg(session).toUtf8();
}

const QDateTime kStart(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

} // namespace

class TestHookEventLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Under a stream of new session ids the log stays at its capacity, the oldest event going
    // first; a known session's new event replaces its own and drops nobody.
    void boundedOldestFirst()
    {
        HookEventLog log;
        for (qsizetype i = 0; i < HookEventLog::capacity; ++i)
            QVERIFY(log.accept(stop(QStringLiteral("s%1").arg(i)), Time::addSeconds(kStart, i)));
        QCOMPARE(log.events().size(), HookEventLog::capacity);

        // s0 is the oldest; refreshing it makes s1 the oldest.
        QVERIFY(log.accept(stop(QStringLiteral("s0")), Time::addSeconds(kStart, 100000)));
        QCOMPARE(log.events().size(), HookEventLog::capacity);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(log.accept(
                stop(QStringLiteral("new%1").arg(i)), Time::addSeconds(kStart, 100001 + i)));
        }
        QCOMPARE(log.events().size(), HookEventLog::capacity);
        QVERIFY(log.events().contains(QStringLiteral("s0")));
        for (const char *gone : {"s1", "s2", "s3"})
            QVERIFY(!log.events().contains(QString::fromLatin1(gone)));
        QVERIFY(log.events().contains(QStringLiteral("s4")));
        QVERIFY(log.events().contains(QStringLiteral("new2")));
    }

    void prunedAfterADay()
    {
        HookEventLog log;
        QVERIFY(log.accept(stop(QStringLiteral("a")), kStart));
        QVERIFY(log.accept(stop(QStringLiteral("b")), Time::addSeconds(kStart, 10)));
        QVERIFY(!log.accept("{}", kStart));
        log.prune(Time::addSeconds(kStart, HookEventLog::lifetime));
        QCOMPARE(log.events().keys(), QList<QString> {QStringLiteral("b")});
    }
};

QTEST_GUILESS_MAIN(TestHookEventLog)
#include "tst_hookeventlog.moc"
