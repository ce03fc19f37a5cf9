#include "usage/usagedatabase.h"

#include "platform/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSchema[] = "CREATE TABLE IF NOT EXISTS instances("
                       "  id INTEGER PRIMARY KEY,"
                       "  window TEXT NOT NULL,"
                       "  resets INTEGER,"
                       "  UNIQUE(window, resets));"
                       "CREATE TABLE IF NOT EXISTS samples("
                       "  instance INTEGER NOT NULL,"
                       "  at INTEGER NOT NULL,"
                       "  percent NOT NULL,"
                       "  shift INTEGER NOT NULL DEFAULT 0,"
                       "  PRIMARY KEY(instance, at)) WITHOUT ROWID;"
                       "PRAGMA user_version = 1;";

// A percent with at most two decimals (42, 12.5, 41.37: what the service sends) is kept as a
// whole number of hundredths, one to three bytes on disk instead of a real's eight, which keeps
// a year of samples under 20 MB; any other value is kept as the real it is. The column has no
// type, so SQLite keeps each as it was bound and the two read back apart.
void bindPercent(sqlite3_stmt *statement, int index, double percent)
{
    constexpr double kExactIntegers = 9007199254740992.0; // 2^53
    const double hundredths = std::round(percent * 100);
    if (std::abs(hundredths) < kExactIntegers && hundredths / 100 == percent)
        sqlite3_bind_int64(statement, index, qint64(hundredths));
    else
        sqlite3_bind_double(statement, index, percent);
}

double columnPercent(sqlite3_stmt *statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_INTEGER)
        return double(sqlite3_column_int64(statement, column)) / 100;
    return sqlite3_column_double(statement, column);
}

const char kFindInstance[]
    = "SELECT id, resets FROM instances WHERE window = ?1 AND resets BETWEEN ?2 - ?3 AND ?2 + ?3 "
      "ORDER BY abs(resets - ?2) LIMIT 1";
const char kFindInstanceWithoutReset[]
    = "SELECT id FROM instances WHERE window = ?1 AND resets IS NULL LIMIT 1";
const char kAddInstance[] = "INSERT INTO instances(window, resets) VALUES(?1, ?2)";
const char kAddSample[]
    = "INSERT OR REPLACE INTO samples(instance, at, percent, shift) VALUES(?1, ?2, ?3, ?4)";
// CROSS JOIN keeps the instances outside, so each one is a range of the primary key.
const char kSince[] = "SELECT i.window, i.resets, s.at, s.percent, s.shift "
                      "FROM instances i CROSS JOIN samples s ON s.instance = i.id "
                      "WHERE s.at >= ?1";
const char kOfInstance[] = "SELECT i.resets, s.at, s.percent, s.shift "
                           "FROM instances i CROSS JOIN samples s ON s.instance = i.id "
                           "WHERE i.window = ?1 AND i.resets BETWEEN ?2 - ?3 AND ?2 + ?3";
const char kOfNoReset[] = "SELECT s.at, s.percent "
                          "FROM instances i CROSS JOIN samples s ON s.instance = i.id "
                          "WHERE i.window = ?1 AND i.resets IS NULL";
const char kPruneSamples[]
    = "DELETE FROM samples WHERE instance IN (SELECT id FROM instances) AND at < ?1";
const char kPruneInstances[] = "DELETE FROM instances WHERE NOT EXISTS "
                               "(SELECT 1 FROM samples WHERE samples.instance = instances.id)";

// Resets a used statement when it goes out of scope, so it holds no read lock.
class Using
{
public:
    explicit Using(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }
    ~Using()
    {
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    Using(const Using &) = delete;
    Using &operator=(const Using &) = delete;

private:
    sqlite3_stmt *m_statement;
};

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt *statement, int index)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, index)),
        sqlite3_column_bytes(statement, index));
}

QDateTime fromSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

UsageDatabase::Problem problemOfErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return UsageDatabase::Problem::diskFull;
    case EROFS:
    case EACCES:
    case EPERM:
        return UsageDatabase::Problem::readOnly;
    default:
        return UsageDatabase::Problem::diskError;
    }
}

UsageDatabase::Problem problemOf(int code, int systemError)
{
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return UsageDatabase::Problem::corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return UsageDatabase::Problem::locked;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return systemError == ENOSPC ? UsageDatabase::Problem::diskFull
                                     : UsageDatabase::Problem::readOnly;
    case SQLITE_FULL:
        return UsageDatabase::Problem::diskFull;
    case SQLITE_IOERR:
        return problemOfErrno(systemError);
    default:
        return UsageDatabase::Problem::other;
    }
}

// Makes the folder and the ones above it that are missing, owner-only: the history tells when
// the user works.
std::optional<UsageDatabase::Failure> makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
        return std::nullopt;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder) {
        if (auto failure = makeFolders(parent))
            return failure;
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return UsageDatabase::Failure {problemOfErrno(errno),
            QStringLiteral("cannot make the folder %1: %2").arg(folder, SafeFile::describe(errno))};
    return std::nullopt;
}

} // namespace

UsageDatabase::UsageDatabase(const QString &path)
    : m_path(path)
{
}

UsageDatabase::~UsageDatabase()
{
    close();
}

void UsageDatabase::close()
{
    for (const auto &[sql, statement] : m_statements)
        sqlite3_finalize(statement);
    m_statements.clear();
    if (m_db) {
        // The last connection to close moves the WAL into the file and removes it.
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

std::optional<UsageDatabase::Failure> UsageDatabase::failure(int code) const
{
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW)
        return std::nullopt;
    int systemError = m_db ? sqlite3_system_errno(m_db) : 0;
    // SQLite tries a file it cannot create read-only too, and tells why that failed
    // ("no such file"); the folder's own answer is the one that helps.
    if ((code & 0xff) == SQLITE_CANTOPEN
        && ::access(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), W_OK) != 0)
        systemError = errno;
    QString reason
        = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code));
    const int primary = code & 0xff;
    if (systemError != 0
        && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL
            || primary == SQLITE_READONLY))
        reason += QStringLiteral(" (%1)").arg(SafeFile::describe(systemError));
    return Failure {problemOf(code, systemError), reason};
}

// Closes the connection, so that the next open starts clean, and passes the failure on.
std::optional<UsageDatabase::Failure> UsageDatabase::abandon(Failure failure)
{
    close();
    return failure;
}

sqlite3_stmt *UsageDatabase::statement(const char *sql, std::optional<Failure> *failed)
{
    const auto found = m_statements.find(sql);
    if (found != m_statements.end())
        return found->second;
    sqlite3_stmt *prepared = nullptr;
    const int code
        = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    if (code != SQLITE_OK) {
        *failed = failure(code);
        sqlite3_finalize(prepared);
        return nullptr;
    }
    m_statements.emplace(sql, prepared);
    return prepared;
}

std::optional<UsageDatabase::Failure> UsageDatabase::exec(const char *sql)
{
    return failure(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

std::optional<UsageDatabase::Failure> UsageDatabase::open()
{
    close();
    if (auto failed = makeFolders(QFileInfo(m_path).absolutePath()))
        return failed;
    const int code = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const std::optional<Failure> failed = failure(code);
        return abandon(failed.value_or(Failure {}));
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    // Until the file is known to be sound, closing must not checkpoint: that would write a
    // damaged file's WAL into it and delete the WAL, and both are to be moved aside untouched.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (auto failed = initialise())
        return abandon(*failed);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Takes the place of SQLite's automatic checkpoint.
    m_walPages = 0;
    sqlite3_wal_hook(
        m_db,
        [](void *self, sqlite3 *, const char *, int pages) {
            static_cast<UsageDatabase *>(self)->m_walPages = pages;
            return SQLITE_OK;
        },
        this);
    return std::nullopt;
}

std::optional<UsageDatabase::Failure> UsageDatabase::initialise()
{
    // SQLite opens a file it may not write read-only instead of failing.
    if (sqlite3_db_readonly(m_db, "main") == 1)
        return Failure {Problem::readOnly, QStringLiteral("the file is read-only")};
    if (auto failed = exec("PRAGMA journal_mode = WAL"))
        return failed;
    // In WAL mode NORMAL loses at most the last commits on a power cut, never the file. The WAL
    // keeps its size between checkpoints (a few MB): cutting it back each time made one write in
    // fifty wait for the disk.
    if (auto failed = exec("PRAGMA synchronous = NORMAL"))
        return failed;

    std::optional<Failure> failed;
    sqlite3_stmt *check = statement("PRAGMA quick_check(1)", &failed);
    if (!check)
        return failed;
    {
        const Using use(check);
        const int code = sqlite3_step(check);
        if (code != SQLITE_ROW)
            return failure(code);
        const QString verdict = columnText(check, 0);
        if (verdict != QLatin1String("ok"))
            return Failure {Problem::corrupt,
                QString(verdict).remove(QLatin1String("*** in database main ***")).simplified()};
    }

    sqlite3_stmt *version = statement("PRAGMA user_version", &failed);
    if (!version)
        return failed;
    int found = 0;
    {
        const Using use(version);
        const int code = sqlite3_step(version);
        if (code != SQLITE_ROW)
            return failure(code);
        found = sqlite3_column_int(version, 0);
    }
    if (found == schemaVersion)
        return std::nullopt;
    if (found > schemaVersion)
        return Failure {Problem::other,
            QStringLiteral("written by a newer version of Tolvane (schema %1)").arg(found)};
    if (auto failed = exec("BEGIN IMMEDIATE"))
        return failed;
    if (auto failed = exec(kSchema)) {
        exec("ROLLBACK");
        return failed;
    }
    if (auto failed = exec("COMMIT")) {
        exec("ROLLBACK");
        return failed;
    }
    return std::nullopt;
}

UsageDatabase::Result<UsageDatabase::Instance> UsageDatabase::instanceFor(
    const QString &window, const std::optional<qint64> &resetsMs)
{
    Result<Instance> result;
    sqlite3_stmt *find
        = statement(resetsMs ? kFindInstance : kFindInstanceWithoutReset, &result.failure);
    if (!find)
        return result;
    {
        const Using use(find);
        bindText(find, 1, window);
        if (resetsMs) {
            sqlite3_bind_int64(find, 2, *resetsMs);
            sqlite3_bind_int64(find, 3, sameInstanceMs);
        }
        const int code = sqlite3_step(find);
        if (code == SQLITE_ROW) {
            result.value
                = {sqlite3_column_int64(find, 0), resetsMs ? sqlite3_column_int64(find, 1) : 0};
            return result;
        }
        if ((result.failure = failure(code)))
            return result;
    }
    sqlite3_stmt *add = statement(kAddInstance, &result.failure);
    if (!add)
        return result;
    const Using use(add);
    bindText(add, 1, window);
    if (resetsMs)
        sqlite3_bind_int64(add, 2, *resetsMs);
    else
        sqlite3_bind_null(add, 2);
    if ((result.failure = failure(sqlite3_step(add))))
        return result;
    result.value = {sqlite3_last_insert_rowid(m_db), resetsMs.value_or(0)};
    return result;
}

std::optional<UsageDatabase::Failure> UsageDatabase::write(const QList<StoredSample> &samples)
{
    if (!m_db)
        return Failure {Problem::other, QStringLiteral("not open")};
    if (auto failed = exec("BEGIN IMMEDIATE"))
        return failed;
    const auto rollback = [this](Failure failed) {
        // A failed statement may have ended the transaction already.
        if (!sqlite3_get_autocommit(m_db))
            exec("ROLLBACK");
        return std::optional(failed);
    };

    std::optional<Failure> failed;
    sqlite3_stmt *add = statement(kAddSample, &failed);
    if (!add)
        return rollback(*failed);
    for (const StoredSample &each : samples) {
        // SQLite would store NaN as NULL; the caller leaves such samples out anyway.
        if (!std::isfinite(each.sample.percent) || !each.sample.at.isValid())
            continue;
        const std::optional<qint64> resetsMs = each.sample.resetsAt
            ? std::optional(each.sample.resetsAt->toMSecsSinceEpoch())
            : std::nullopt;
        const Result<Instance> instance = instanceFor(each.window, resetsMs);
        if (instance.failure)
            return rollback(*instance.failure);
        const Using use(add);
        sqlite3_bind_int64(add, 1, instance.value.id);
        sqlite3_bind_int64(add, 2, each.sample.at.toSecsSinceEpoch());
        bindPercent(add, 3, each.sample.percent);
        sqlite3_bind_int64(add, 4, resetsMs ? *resetsMs - instance.value.resetsMs : 0);
        if (auto stepped = failure(sqlite3_step(add)))
            return rollback(*stepped);
    }
    if (auto committed = exec("COMMIT"))
        return rollback(*committed);
    return std::nullopt;
}

UsageDatabase::Result<QHash<QString, QList<UsageSample>>> UsageDatabase::since(
    const QDateTime &from)
{
    Result<QHash<QString, QList<UsageSample>>> result;
    if (!m_db) {
        result.failure = Failure {Problem::other, QStringLiteral("not open")};
        return result;
    }
    sqlite3_stmt *query = statement(kSince, &result.failure);
    if (!query)
        return result;
    const Using use(query);
    sqlite3_bind_int64(query, 1, from.toSecsSinceEpoch());
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(query)) == SQLITE_ROW) {
        UsageSample sample;
        sample.at = fromSeconds(sqlite3_column_int64(query, 2));
        sample.percent = columnPercent(query, 3);
        if (sqlite3_column_type(query, 1) != SQLITE_NULL)
            sample.resetsAt
                = fromMs(sqlite3_column_int64(query, 1) + sqlite3_column_int64(query, 4));
        result.value[columnText(query, 0)].append(sample);
    }
    if ((result.failure = failure(code))) {
        result.value.clear();
        return result;
    }
    // Grouped by instance: put each window's instances in time order.
    for (QList<UsageSample> &list : result.value)
        std::stable_sort(list.begin(), list.end(),
            [](const UsageSample &a, const UsageSample &b) { return a.at < b.at; });
    return result;
}

UsageDatabase::Result<QList<UsageSample>> UsageDatabase::samples(
    const QString &window, const std::optional<QDateTime> &resetsAt)
{
    Result<QList<UsageSample>> result;
    if (!m_db) {
        result.failure = Failure {Problem::other, QStringLiteral("not open")};
        return result;
    }
    sqlite3_stmt *query = statement(resetsAt ? kOfInstance : kOfNoReset, &result.failure);
    if (!query)
        return result;
    const Using use(query);
    bindText(query, 1, window);
    const qint64 wanted = resetsAt ? resetsAt->toMSecsSinceEpoch() : 0;
    if (resetsAt) {
        // A sample's own reset moment lies within a minute of its instance's.
        sqlite3_bind_int64(query, 2, wanted);
        sqlite3_bind_int64(query, 3, 2 * sameInstanceMs);
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(query)) == SQLITE_ROW) {
        UsageSample sample;
        if (resetsAt) {
            const qint64 resets = sqlite3_column_int64(query, 0) + sqlite3_column_int64(query, 3);
            if (std::llabs(resets - wanted) > sameInstanceMs)
                continue;
            sample.at = fromSeconds(sqlite3_column_int64(query, 1));
            sample.percent = columnPercent(query, 2);
            sample.resetsAt = fromMs(resets);
        } else {
            sample.at = fromSeconds(sqlite3_column_int64(query, 0));
            sample.percent = columnPercent(query, 1);
        }
        result.value.append(sample);
    }
    if ((result.failure = failure(code))) {
        result.value.clear();
        return result;
    }
    std::stable_sort(result.value.begin(), result.value.end(),
        [](const UsageSample &a, const UsageSample &b) { return a.at < b.at; });
    return result;
}

std::optional<UsageDatabase::Failure> UsageDatabase::prune(const QDateTime &before)
{
    if (!m_db)
        return Failure {Problem::other, QStringLiteral("not open")};
    if (auto failed = exec("BEGIN IMMEDIATE"))
        return failed;
    std::optional<Failure> failed;
    sqlite3_stmt *samples = statement(kPruneSamples, &failed);
    sqlite3_stmt *instances = samples ? statement(kPruneInstances, &failed) : nullptr;
    if (instances) {
        const Using use(samples);
        sqlite3_bind_int64(samples, 1, before.toSecsSinceEpoch());
        failed = failure(sqlite3_step(samples));
    }
    if (!failed) {
        const Using use(instances);
        failed = failure(sqlite3_step(instances));
    }
    if (!failed)
        failed = exec("COMMIT");
    if (failed && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
    return failed;
}

std::optional<UsageDatabase::Failure> UsageDatabase::checkpoint()
{
    if (!m_db)
        return Failure {Problem::other, QStringLiteral("not open")};
    // TRUNCATE rather than restarting the WAL in place: the next commits then append to a new
    // file instead of waiting on pages still being written back.
    if (auto failed = failure(
            sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr)))
        return failed;
    m_walPages = 0;
    return std::nullopt;
}

UsageDatabase::Result<QString> UsageDatabase::moveAside(const QString &path, const QDateTime &now)
{
    Result<QString> result;
    const QString stem = path + QStringLiteral(".corrupt-")
        + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal"));
         ++n)
        target = stem + u'-' + QString::number(n);
    // All three or none: a WAL parted from its file would lose the last writes, or be taken
    // for the new file's.
    QStringList moved;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QByteArray from = QFile::encodeName(path + suffix);
        struct stat info
        {
        };
        if (::lstat(from.constData(), &info) != 0)
            continue;
        if (::rename(from.constData(), QFile::encodeName(target + suffix).constData()) != 0) {
            result.failure = Failure {problemOfErrno(errno), SafeFile::describe(errno)};
            for (const QString &back : std::as_const(moved))
                ::rename(QFile::encodeName(target + back).constData(),
                    QFile::encodeName(path + back).constData());
            return result;
        }
        moved.append(suffix);
    }
    result.value = target;
    return result;
}
