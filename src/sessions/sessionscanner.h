#pragma once

#include "claude/claudepaths.h"
#include "model/sessioninfo.h"
#include "model/sessionstate.h"
#include "platform/fileidentity.h"
#include "sessions/desktoprecord.h"
#include "sessions/hookevent.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

template <typename T> class RecordFolder;

// How SessionScanner::scan() keeps what it read; tests change it to reach every path.
struct SessionCacheOptions
{
    // False lists every folder on every scan, as when the system gives no folder watches.
    bool watchFolders = true;
    // How long after its last write a file read is trusted.
    qint64 settleNs = FileIdentity::defaultSettleNs;
};

// Reads the CLI's live session records and the desktop app's session records, and merges them
// with the hook events into the ranked session rows of the snapshot. scan() keeps what it read
// and, between calls, reads again only the files that changed; referenceScan() reads everything
// afresh and gives the same rows.
class SessionScanner
{
public:
    // One CLI process as its record in ~/.claude/sessions describes it.
    struct Live
    {
        qint32 pid = 0;
        QString cliId;
        // The desktop app's session id when the desktop app hosts this process.
        std::optional<QString> hostId;
        QString status;
        QDateTime statusAt;
        std::optional<QString> name;
        QString cwd;
        std::optional<QString> entrypoint;
        bool alive = false;
        QDateTime startedAt;
        // The process's start in clock ticks after boot, as Claude Code writes it: tells the
        // process from a later one that got the same id.
        std::optional<quint64> procStart;
        // The config folder of the account whose sessions folder holds the record.
        QString account;

        bool operator==(const Live &) const = default;
    };

    // What a session's sources say about it: the state, its detail and since when it holds.
    struct Resolution
    {
        SessionState state = SessionState::complete;
        std::optional<QString> detail;
        std::optional<QDateTime> since;

        bool operator==(const Resolution &) const = default;
    };

    // Record files larger than this are skipped; real ones are a few kilobytes.
    static constexpr qint64 maxRecordBytes = 1024 * 1024;
    // How deep below its root the desktop-record walk descends.
    static constexpr int maxWalkDepth = 16;

    explicit SessionScanner(const ClaudePaths &paths,
        const QString &remotePageOrigin = QStringLiteral("https://claude.ai"),
        const SessionCacheOptions &cache = {});
    ~SessionScanner();
    SessionScanner(const SessionScanner &) = delete;
    SessionScanner &operator=(const SessionScanner &) = delete;

    // The live record in a session file's bytes, its process not yet probed (`alive` false);
    // none when they are not a JSON object with a numeric "pid" and a string "sessionId".
    static std::optional<Live> liveFrom(const QByteArray &bytes);
    // What the scan takes from a desktop record file's bytes; none when they are not a JSON
    // object or the record is one the scan passes over.
    static std::optional<DesktopRecord> desktopFrom(
        const QByteArray &bytes, const QString &remotePageOrigin);

    // The session rows: desktop sessions, then terminal sessions, ordered by urgency and
    // recency, without repeated ids, at most `limit` of them. Complete desktop sessions idle
    // for `window` seconds or more are left out. Files read by an earlier call are read again
    // only when they changed; `recheckRemote` also looks at every file and folder that lies on
    // a network file system, whose changes made elsewhere reach no folder watch.
    QList<SessionInfo> scan(const QHash<QString, HookEvent> &hooks, double window, int limit,
        const QDateTime &now, bool recheckRemote = false);
    // The reference the cached scan is tested and measured against; the app never calls these.
    // The same rows as scan() from every file read afresh, keeping nothing.
    QList<SessionInfo> referenceScan(const QHash<QString, HookEvent> &hooks, double window,
        int limit, const QDateTime &now) const;
    // The accounts whose live records the scan reads: each account's config folder (the first
    // is the default one, whose folder the paths gave). The folders of accounts no longer
    // named are forgotten; a new one is read at the next scan.
    void setAccounts(const QStringList &configDirs);
    QStringList accounts() const;
    // The live CLI records of every account, in directory order, each with whether its process
    // still exists.
    QList<Live> liveSessions() const;
    // The desktop app's session records (local_*.json at any depth), in walk order.
    QList<QJsonObject> desktopRecords() const;
    // How many record files scan() has read so far.
    qint64 filesRead() const;

    // The state of one session from its process (if any), its turn marker and its hook event.
    static Resolution resolve(
        const Live *live, bool turnOpen, const HookEvent *hook, const QDateTime &now);

private:
    struct Index;
    QList<SessionInfo> merge(QList<Live> live, const std::vector<const DesktopRecord *> &desktop,
        const Index &index, const QHash<QString, HookEvent> &hooks, double window, int limit,
        const QDateTime &now) const;

    struct LiveRoot;

    QString m_desktopDir;
    QString m_workPath;
    QString m_remotePageOrigin;
    SessionCacheOptions m_cache;
    // One per account, the default one first.
    std::vector<LiveRoot> m_liveRoots;
    std::unique_ptr<RecordFolder<DesktopRecord>> m_desktopFolder;
    std::unique_ptr<Index> m_index;
};
