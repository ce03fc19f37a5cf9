#pragma once

#include "model/usagesample.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

// One sample with the window it belongs to, as it goes to the database.
struct StoredSample
{
    QString window;
    UsageSample sample;

    bool operator==(const StoredSample &) const = default;
};

// The usage history's SQLite file, used from one thread at a time; every call waits for the
// disk. UsageHistory runs it on its worker thread.
//
// Schema 1: `instances` holds each window instance (window id, reset moment in milliseconds
// since 1970 UTC or NULL); `samples` holds (instance, fetch time in whole seconds since 1970
// UTC, percent, shift), where shift is the sample's own reset moment less the instance's, in
// milliseconds: the service may move a reset moment by a second between fetches, and reset
// moments within a minute of each other are one instance. Keyed by (instance, time) without a
// rowid, a sample takes about 17 bytes on disk when its percent is a whole number.
class UsageDatabase
{
public:
    static constexpr int schemaVersion = 1;
    // Reset moments this close (milliseconds) are the same window instance.
    static constexpr qint64 sameInstanceMs = kSameInstanceMs;
    // How long a write waits for another program's lock before it gives up.
    static constexpr int busyTimeoutMs = 200;
    // The WAL is moved into the file once it holds this many pages (about 4 MB).
    static constexpr int checkpointPages = 1000;

    enum class Problem { corrupt, locked, readOnly, diskFull, diskError, other };

    struct Failure
    {
        Problem problem = Problem::other;
        // SQLite's words, with the system's when it gave a reason ("disk I/O error (no space
        // left on device)").
        QString reason;
    };

    // A value, or why it could not be had (the value is empty then).
    template <typename T> struct Result
    {
        T value {};
        std::optional<Failure> failure;
    };

    explicit UsageDatabase(const QString &path);
    ~UsageDatabase();
    UsageDatabase(const UsageDatabase &) = delete;
    UsageDatabase &operator=(const UsageDatabase &) = delete;

    const QString &path() const { return m_path; }
    bool isOpen() const { return m_db != nullptr; }

    // Opens the file (making it and its folders, owner-only, when missing), turns on WAL,
    // checks it (PRAGMA quick_check) and makes the tables. On failure it stays closed.
    std::optional<Failure> open();
    void close();

    // Stores the samples in one transaction; a sample already stored for the same instance and
    // second is replaced. Nothing is stored on failure.
    std::optional<Failure> write(const QList<StoredSample> &samples);
    // The samples fetched at or after `from`, by window id, oldest first.
    Result<QHash<QString, QList<UsageSample>>> since(const QDateTime &from);
    // The samples of `window` whose reset moment is within a minute of `resetsAt` (with none,
    // those without a reset moment), oldest first.
    Result<QList<UsageSample>> samples(
        const QString &window, const std::optional<QDateTime> &resetsAt);
    // Deletes the samples fetched before `before` and the instances left without samples.
    std::optional<Failure> prune(const QDateTime &before);
    // Whether the WAL has grown to checkpointPages. SQLite's own checkpoint is off: run inside
    // the commit that fills the WAL, it made that write wait for the disk; the caller runs
    // checkpoint() instead, once the write is done.
    bool checkpointDue() const { return m_walPages >= checkpointPages; }
    // Moves everything in the WAL into the database file and empties the WAL.
    std::optional<Failure> checkpoint();

    // Moves the file at `path` and its -wal and -shm aside as
    // <path>.corrupt-YYYYMMDD-HHMMSS (`now` in UTC, with -2, -3, ... when that name is taken),
    // unchanged; the new name. The file must be closed.
    static Result<QString> moveAside(const QString &path, const QDateTime &now);

private:
    sqlite3_stmt *statement(const char *sql, std::optional<Failure> *failure);
    std::optional<Failure> exec(const char *sql);
    std::optional<Failure> failure(int code) const;
    std::optional<Failure> initialise();
    struct Instance
    {
        qint64 id = 0;
        qint64 resetsMs = 0;
    };
    Result<Instance> instanceFor(const QString &window, const std::optional<qint64> &resetsMs);
    std::optional<Failure> abandon(Failure failure);

    QString m_path;
    sqlite3 *m_db = nullptr;
    // Prepared once per connection, keyed by the SQL literal's address.
    std::unordered_map<const char *, sqlite3_stmt *> m_statements;
    // Pages in the WAL after the last commit.
    int m_walPages = 0;
};
