/*
 * Feeds lists of session rows to a NeedsYouWatcher and checks which rows each update hands back:
 * those that have newly turned to needsInput. The watcher remembers the last list, so every case
 * starts with a new one and the order of its lists matters. The first update only sets the
 * baseline and announces nothing. The table compares ids alone, and a separate test compares one
 * whole row.
 */
#include "sessions/needsyouwatcher.h"

#include <QTest>

namespace {

using Rows = QList<SessionInfo>;
using Ids = QStringList;

SessionInfo row(const QString &id, SessionState state)
{
    SessionInfo info;
    info.id = id;
    info.title = QStringLiteral("title of ") + id;
    info.state = state;
    return info;
}

const SessionState needs = SessionState::needsInput;
const SessionState running = SessionState::running;
const SessionState complete = SessionState::complete;

// Keeps the order and any repeats, so the comparison also fails if the watcher returns the right
// rows in the wrong order.
Ids ids(const Rows &rows)
{
    Ids out;
    for (const SessionInfo &info : rows)
        out.append(info.id);
    return out;
}

} // namespace

class TestNeedsYouWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each case feeds the snapshots in order; `announced` lists what each update returned.
    void announcesEachTurnOnce_data()
    {
        QTest::addColumn<QList<Rows>>("snapshots");
        QTest::addColumn<QList<Ids>>("announced");

        const auto a = QStringLiteral("a");
        const auto b = QStringLiteral("b");
        const auto c = QStringLiteral("c");

        QTest::newRow("waiting at start is the baseline")
            << QList<Rows> {{row(a, needs), row(b, running)}, {row(a, needs), row(b, running)}}
            << QList<Ids> {{}, {}};
        QTest::newRow("turns to needs-you, then stays")
            << QList<Rows> {{row(a, running)}, {row(a, needs)}, {row(a, needs)}, {row(a, needs)}}
            << QList<Ids> {{}, {a}, {}, {}};
        // Both running and complete end the wait, so updates 3 and 5 announce the session again.
        QTest::newRow("leaves and comes back") << QList<Rows> {{row(a, needs)}, {row(a, running)},
            {row(a, needs)}, {row(a, complete)}, {row(a, needs)}}
                                               << QList<Ids> {{}, {}, {a}, {}, {a}};
        // The session c waited in the baseline already, so it is left out. The others follow the
        // order of the newer list: b, then a.
        QTest::newRow("several at once, in list order")
            << QList<Rows> {{row(a, running), row(b, complete), row(c, needs)},
                   {row(c, needs), row(b, needs), row(a, needs)}}
            << QList<Ids> {{}, {b, a}};
        QTest::newRow("a new session that already waits") << QList<Rows> {{row(a, running)},
            {row(a, running), row(b, needs)}} << QList<Ids> {{}, {b}};
        // The empty list makes the watcher forget the session, so its return counts as a new
        // session that waits.
        QTest::newRow("vanishes while waiting, returns waiting") << QList<Rows> {{row(a, running)},
            {row(a, needs)}, {}, {row(a, needs)}} << QList<Ids> {{}, {a}, {}, {a}};
        QTest::newRow("vanishes, others unaffected")
            << QList<Rows> {{row(a, needs), row(b, running)}, {row(b, needs)}}
            << QList<Ids> {{}, {b}};
        // An empty first list is still the baseline. The row in the second list is therefore
        // announced, not taken as the starting state.
        QTest::newRow("empty baseline")
            << QList<Rows> {{}, {row(a, needs)}} << QList<Ids> {{}, {a}};
        // In the third list the first row says running, so the needsInput row after it is passed
        // over.
        QTest::newRow("a repeated id counts by its first row") << QList<Rows> {{row(a, running)},
            {row(a, needs), row(a, running)}, {row(a, running), row(a, needs)}}
                                                               << QList<Ids> {{}, {a}, {}};
    }

    void announcesEachTurnOnce()
    {
        QFETCH(QList<Rows>, snapshots);
        QFETCH(QList<Ids>, announced);
        // Checked before the loop, because at(i) below must not go past the end of the shorter
        // list.
        QCOMPARE(snapshots.size(), announced.size());
        NeedsYouWatcher watcher;
        for (qsizetype i = 0; i < snapshots.size(); ++i)
            QCOMPARE(ids(watcher.update(snapshots.at(i))), announced.at(i));
    }

    void announcedRowsCarryTitleAndDetail()
    {
        NeedsYouWatcher watcher;
        // The result is dropped on purpose: without this baseline the next update would be the
        // first one and return nothing.
        watcher.update({row(QStringLiteral("a"), running)});
        SessionInfo waiting = row(QStringLiteral("a"), needs);
        waiting.detail = QStringLiteral("Claude needs your permission to use Bash");
        const Rows turned = watcher.update({waiting});
        QCOMPARE(turned.size(), 1);
        QCOMPARE(turned.at(0), waiting);
    }
};

QTEST_APPLESS_MAIN(TestNeedsYouWatcher)
#include "tst_needsyouwatcher.moc"
