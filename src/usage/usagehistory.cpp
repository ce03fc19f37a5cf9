/*
 * Answers reads from a hash in memory and leaves the disk to a worker thread that alone touches
 * the database. The constructor posts the open, record puts its samples in memory and then posts a
 * write, and each job sends an Attempt back to be logged and signalled on this object's side. The
 * two sides need no mutex: clock readings, batches and results travel by value in the posted
 * calls. The worker's event queue keeps the order, so the open comes first and the destructor's
 * close comes after the writes already posted. Samples recorded before the stored ones arrive are
 * joined with them in merge.
 */
#include "usage/usagehistory.h"

#include "platform/logcategories.h"
#include "usage/usagedatabase.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using Problem = UsageDatabase::Problem;
using Failure = UsageDatabase::Failure;

// Puts `sample` in time order, in place of one of the same instance and second.
void keep(QList<UsageSample> &list, const UsageSample &sample)
{
    // The search finds the first sample later than the new one, and the loop then walks back over
    // those of the same second. With samples at 100, 160, 160 and 220 and a new one at 160, it
    // checks both at 160; if neither is of the same instance, the new one goes in before 220. The
    // list must already be in time order.
    auto at = std::upper_bound(list.begin(), list.end(), sample.at,
        [](const QDateTime &t, const UsageSample &each) { return t < each.at; });
    for (auto same = at; same != list.begin() && (same - 1)->at == sample.at; --same) {
        if (sameWindowInstance((same - 1)->resetsAt, sample.resetsAt)) {
            *(same - 1) = sample;
            return;
        }
    }
    list.insert(at, sample);
}

} // namespace

// What the worker found, for the main thread to log and signal.
struct UsageHistory::Attempt
{
    struct Notice
    {
        Problem problem = Problem::other;
        QString text;
    };

    // Set by write alone; an open leaves it false, and its answer is not read for it.
    bool stored = false;
    QList<Notice> notices;
};

// Owns the database on the worker thread; every call runs there, in the order posted.
class UsageHistory::Worker : public QObject
{
public:
    explicit Worker(const QString &path)
        : m_db(path)
    {
    }

    // Fills `recent` only when the read succeeds, so after a failure the main thread merges an
    // empty hash and still reports itself loaded. A file found corrupt by the read is set aside
    // here, and the new one is opened by the next write.
    Attempt open(const QDateTime &now, QHash<QString, QList<UsageSample>> *recent)
    {
        Attempt attempt;
        if (!ensureOpen(now, attempt))
            return attempt;
        auto read = m_db.since(now.addSecs(-recentSeconds));
        if (read.failure) {
            fail(*read.failure, now, attempt);
            return attempt;
        }
        *recent = std::move(read.value);
        pruneIfDue(now, attempt);
        return attempt;
    }

    Attempt write(const QList<StoredSample> &samples, const QDateTime &now)
    {
        // The samples join the queue before the open is tried, so a failed open keeps them for a
        // later write. Past the limit the oldest go: 2880 waiting and 4 new make 2884, and the
        // first 4 are removed.
        m_pending += samples;
        if (m_pending.size() > maxPendingSamples)
            m_pending.remove(0, m_pending.size() - maxPendingSamples);
        Attempt attempt;
        if (!ensureOpen(now, attempt))
            return attempt;
        std::optional<Failure> failed = m_db.write(m_pending);
        if (failed && failed->problem == Problem::corrupt) {
            // Found only now: the new file takes the samples at once.
            fail(*failed, now, attempt);
            // Setting the file aside left the database closed, so it has to be opened again before
            // the second try. There is no third: a failure of this one is reported below and the
            // samples stay queued.
            if (!ensureOpen(now, attempt))
                return attempt;
            failed = m_db.write(m_pending);
        }
        if (failed) {
            fail(*failed, now, attempt);
            return attempt;
        }
        // Cleared only after a write that succeeded; the returns above leave the queue whole for
        // the next call.
        m_pending.clear();
        attempt.stored = true;
        pruneIfDue(now, attempt);
        return attempt;
    }

    // Off the write path: the write's answer has gone by then.
    void checkpointIfDue()
    {
        if (!m_db.isOpen() || !m_db.checkpointDue())
            return;
        // Tried again after the next write; a lasting trouble shows on the writes.
        if (const std::optional<Failure> failed = m_db.checkpoint())
            qCDebug(lcUsage) << "usage history checkpoint failed:" << failed->reason;
    }

    void close() { m_db.close(); }

private:
    // Does nothing while the database is open, so after a failure that closed it the next job
    // tries again. A corrupt file gets one more open, on the new file that takes its place; a
    // second failure goes to fail.
    bool ensureOpen(const QDateTime &now, Attempt &attempt)
    {
        if (m_db.isOpen())
            return true;
        std::optional<Failure> failed = m_db.open();
        if (failed && failed->problem == Problem::corrupt) {
            if (!setAside(*failed, now, attempt))
                return false;
            failed = m_db.open();
        }
        if (failed) {
            fail(*failed, now, attempt);
            return false;
        }
        return true;
    }

    // Moves a corrupt file aside, keeping every byte of it, so that a new one can start.
    bool setAside(const Failure &failure, const QDateTime &now, Attempt &attempt)
    {
        // Closed before the move, so that no open connection still refers to the file under its
        // old name. It also makes the next ensureOpen open afresh, whether or not the move
        // succeeds.
        m_db.close();
        const auto moved = UsageDatabase::moveAside(m_db.path(), now);
        if (moved.failure) {
            attempt.notices.append({Problem::corrupt,
                QStringLiteral("The usage history %1 is damaged (%2) and could not be moved "
                               "aside (%3); the samples are kept in memory only.")
                    .arg(m_db.path(), failure.reason, moved.failure->reason)});
            return false;
        }
        attempt.notices.append({Problem::corrupt,
            QStringLiteral("The usage history %1 is damaged (%2); it was kept as %3 and a new "
                           "one started.")
                .arg(m_db.path(), failure.reason, moved.value)});
        return true;
    }

    // Turns a failure into a notice and decides whether the connection survives it. Corruption
    // takes its own way out, as setAside closes the database and words the notice itself.
    void fail(const Failure &failure, const QDateTime &now, Attempt &attempt)
    {
        QString text;
        switch (failure.problem) {
        case Problem::corrupt:
            setAside(failure, now, attempt);
            return;
        case Problem::locked:
            text = QStringLiteral("The usage history %1 is locked by another program (%2); the "
                                  "samples are kept and written once it is free.");
            break;
        case Problem::diskFull:
            text = QStringLiteral("The usage history %1 can't grow: the disk is full (%2); the "
                                  "samples are kept and written once there is room.");
            break;
        case Problem::readOnly:
            text = QStringLiteral(
                "The usage history %1 can't be written (%2); the samples are kept in memory.");
            break;
        case Problem::diskError:
        case Problem::other:
            text = QStringLiteral(
                "The usage history %1 can't be used (%2); the samples are kept in memory.");
            break;
        }
        // Both values go in by one arg call, so a "%2" inside the path is not taken for the place
        // of the reason.
        attempt.notices.append({failure.problem, text.arg(m_db.path(), failure.reason)});
        // A lock or a full disk pass by themselves; anything else is looked at afresh by the
        // next open.
        if (failure.problem != Problem::locked && failure.problem != Problem::diskFull)
            m_db.close();
    }

    void pruneIfDue(const QDateTime &now, Attempt &attempt)
    {
        // A clock set back makes it due too: one more pruning is harmless.
        if (m_lastPrune) {
            // At 86399 seconds after the last pruning nothing happens; at 86400 it runs.
            const qint64 since = m_lastPrune->secsTo(now);
            if (since >= 0 && since < pruneIntervalSeconds)
                return;
        }
        if (const std::optional<Failure> failed = m_db.prune(now.addSecs(-retentionSeconds))) {
            fail(*failed, now, attempt);
            return;
        }
        // Reached only after a pruning that worked, so a failed one is tried again with the next
        // successful write.
        m_lastPrune = now;
    }

    UsageDatabase m_db;
    // Oldest first: those of failed writes, written with the next.
    QList<StoredSample> m_pending;
    // Not stored anywhere, so each run prunes at its first successful open or write.
    std::optional<QDateTime> m_lastPrune;
};

UsageHistory::UsageHistory(const QString &path, Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    m_thread.setObjectName(QStringLiteral("usage history"));
    // Made without a parent, because a QObject that has one can't be moved to another thread.
    m_worker = new Worker(path);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();

    // The clock is read here only: a test's clock need not be safe to read from another thread.
    const QDateTime now = m_clock();
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, now] {
            QHash<QString, QList<UsageSample>> recent;
            const Attempt attempt = worker->open(now, &recent);
            // Posted to this object, so that it is dropped if this object is gone by then.
            QMetaObject::invokeMethod(
                this,
                [this, attempt, recent] {
                    tell(attempt);
                    merge(recent);
                    // Set before the signal, so that a slot asking isLoaded() gets true and finds
                    // the merged samples.
                    m_loaded = true;
                    Q_EMIT loaded();
                },
                Qt::QueuedConnection);
            worker->checkpointIfDue();
        },
        Qt::QueuedConnection);
}

UsageHistory::~UsageHistory()
{
    // After the writes already posted; the worker is deleted as the thread ends.
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker] {
            // The close must come before quit, which ends the event loop that runs the posted
            // calls.
            worker->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Jobs still queued use this object as the receiver of their answers, so it has to outlive
    // them; the answers themselves are dropped with it. A QThread must not be destroyed while it
    // runs, either.
    m_thread.wait();
}

void UsageHistory::record(const UsageReport &report)
{
    if (!report.fetchedAt.isValid())
        return;
    // Cut to the second so that keep can find equal times: fetches at 10:00:05.200 and
    // 10:00:05.900 both become 10:00:05, and the later one replaces the earlier within an
    // instance.
    const QDateTime at
        = QDateTime::fromSecsSinceEpoch(report.fetchedAt.toSecsSinceEpoch(), Qt::UTC);
    QList<StoredSample> batch;
    for (const UsageWindow &window : report.windows) {
        if (!std::isfinite(window.percent))
            continue;
        UsageSample sample {at, window.percent, std::nullopt};
        if (window.resetsAt && window.resetsAt->isValid())
            sample.resetsAt = window.resetsAt;
        keep(m_recent[window.id], sample);
        batch.append({window.id, sample});
    }
    const QDateTime now = m_clock();
    // Done before the check for an empty batch, so old samples leave memory even when a report
    // brings no usable window.
    forgetBefore(now.addSecs(-recentSeconds));
    if (batch.isEmpty())
        return;
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, batch, now] {
            const Attempt attempt = worker->write(batch, now);
            QMetaObject::invokeMethod(
                this,
                [this, attempt] {
                    tell(attempt);
                    Q_EMIT writeAttempted(attempt.stored);
                },
                Qt::QueuedConnection);
            worker->checkpointIfDue();
        },
        Qt::QueuedConnection);
}

QList<UsageSample> UsageHistory::samples(
    const QString &id, const std::optional<QDateTime> &resetsAt) const
{
    QList<UsageSample> result;
    const auto found = m_recent.constFind(id);
    // Looked up without operator[], which would add an empty entry for an unknown id.
    if (found == m_recent.cend())
        return result;
    for (const UsageSample &sample : *found) {
        if (sameWindowInstance(sample.resetsAt, resetsAt))
            result.append(sample);
    }
    return result;
}

QStringList UsageHistory::windowIds() const
{
    // forgetBefore removes lists that become empty, so a key stands for a window with samples.
    // QHash has no fixed order, hence the sort.
    QStringList ids = m_recent.keys();
    ids.sort();
    return ids;
}

void UsageHistory::waitForWorker()
{
    // The empty call returns once the jobs posted before it have run; their answers then wait in
    // this object's queue and are delivered at once. Called on the worker thread itself, it would
    // deadlock.
    QMetaObject::invokeMethod(
        m_worker, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Starts from the stored list and lays this run's samples over it. Stored samples at 100 and 160
// with new ones at 160 and 220 give 100, 160 and 220, the middle one being this run's if both are
// of one instance.
void UsageHistory::merge(const QHash<QString, QList<UsageSample>> &stored)
{
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        QList<UsageSample> merged = it.value();
        // This run's samples are the newer word on a sample stored before.
        for (const UsageSample &sample : std::as_const(m_recent[it.key()]))
            keep(merged, sample);
        m_recent[it.key()] = std::move(merged);
    }
    forgetBefore(m_clock().addSecs(-recentSeconds));
}

void UsageHistory::forgetBefore(const QDateTime &cutoff)
{
    for (auto it = m_recent.begin(); it != m_recent.end();) {
        QList<UsageSample> &list = it.value();
        // Relies on the time order that keep maintains: everything before the first sample recent
        // enough is older and goes in one cut. A sample exactly at the cutoff stays.
        const auto kept = std::find_if(
            list.cbegin(), list.cend(), [&](const UsageSample &s) { return s.at >= cutoff; });
        list.erase(list.cbegin(), kept);
        if (list.isEmpty())
            it = m_recent.erase(it);
        else
            ++it;
    }
}

void UsageHistory::tell(const Attempt &attempt)
{
    for (const Attempt::Notice &notice : attempt.notices) {
        // The problem's number picks the bit, so a second notice of the same kind is dropped even
        // if its text differs.
        const unsigned bit = 1u << unsigned(notice.problem);
        if (m_told & bit)
            continue;
        m_told |= bit;
        qCWarning(lcUsage).noquote() << notice.text;
    }
}
