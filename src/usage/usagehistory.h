#pragma once

#include "model/clock.h"
#include "model/usagereport.h"
#include "model/usagesample.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

// Every successful fetch's windows, kept for 35 days in an SQLite database
// ($XDG_STATE_HOME/tolvane/usage.sqlite), so that the panel, the page and the headless output can
// tell the pace of a window and draw how it went. Written on a worker thread: the main thread
// never waits for the disk. The recent samples (the last 8 days, as long as the longest window)
// are also kept in memory, where every read is answered. A database that cannot be used (corrupt,
// locked by another program, on a read-only or full disk) is told once per kind of trouble on
// the diagnostics log and the app goes on without it: the samples of this run are still kept in
// memory. A corrupt file is moved aside as usage.sqlite.corrupt-<UTC date and time> and a new one
// started; the user's file is never deleted. While the file is locked or the disk full, the
// samples that could not be written (up to maxPendingSamples) are written with the next fetch's.
class UsageHistory : public QObject
{
    Q_OBJECT
public:
    // Samples older than this are deleted from the file, once a day.
    static constexpr qint64 retentionSeconds = 35 * 86400;
    // Samples this recent are kept in memory.
    static constexpr qint64 recentSeconds = 8 * 86400;
    static constexpr qint64 pruneIntervalSeconds = 86400;
    // A day of fetches every two minutes with four windows.
    static constexpr qsizetype maxPendingSamples = 2880;

    // Where the history of a user whose state folder is `stateHome` lives.
    static QString pathIn(const QString &stateHome)
    {
        return stateHome + QStringLiteral("/tolvane/usage.sqlite");
    }

    // The database at `path`, opened (with its folder made) on the worker thread; the samples it
    // holds reach memory shortly after, and `loaded` is emitted then.
    UsageHistory(const QString &path, Clock clock = Time::systemClock(), QObject *parent = nullptr);
    // Finishes the writes already asked for (well under a millisecond each, up to the busy
    // timeout each while another program holds the file) and closes the database.
    ~UsageHistory() override;

    // Keeps one sample per window of a successful report (fetchedAt to the whole second,
    // percent, resetsAt): in memory at once, on disk in one transaction on the worker. Windows
    // whose percent is not a finite number are left out. Returns at once.
    void record(const UsageReport &report);

    // The samples of window `id` whose reset moment is `resetsAt` (within a minute: the service
    // may move it by a second between fetches), oldest first, from memory. With no `resetsAt`,
    // the samples of that window without a reset moment.
    QList<UsageSample> samples(const QString &id, const std::optional<QDateTime> &resetsAt) const;
    // The windows with samples in memory, sorted.
    QStringList windowIds() const;
    // Whether the samples of earlier runs have reached memory (or could not be read).
    bool isLoaded() const { return m_loaded; }

    // For tests: returns once the worker has done all that was asked of it so far, with its
    // answers (loaded, writeAttempted, the log) delivered.
    void waitForWorker();

Q_SIGNALS:
    // The samples stored by earlier runs are in memory; also when there were none to be had.
    void loaded();
    // A write to the file was tried; whether the samples (with those left over from failed
    // writes) are on disk now.
    void writeAttempted(bool stored);

private:
    class Worker;
    struct Attempt;

    void merge(const QHash<QString, QList<UsageSample>> &stored);
    void forgetBefore(const QDateTime &cutoff);
    void tell(const Attempt &attempt);

    const Clock m_clock;
    // By window id, oldest first, the last 8 days.
    QHash<QString, QList<UsageSample>> m_recent;
    bool m_loaded = false;
    // One bit per kind of trouble already logged in this run.
    unsigned m_told = 0;
    QThread m_thread;
    // Lives on m_thread; deleted as it ends.
    Worker *m_worker = nullptr;
};
