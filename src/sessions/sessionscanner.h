#pragma once

#include "claude/claudepaths.h"
#include "model/sessioninfo.h"
#include "model/sessionstate.h"
#include "platform/fileidentity.h"
#include "sessions/desktopindex.h"
#include "sessions/desktoprecord.h"
#include "sessions/desktopstamp.h"
#include "sessions/hookevent.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

template <typename T> class RecordFolder;
struct DesktopStamp;

// How SessionScanner::scan() keeps what it read; tests change it to reach every path.
struct SessionCacheOptions
{
    // False lists every folder on every scan, as when the system gives no folder watches.
    bool watchFolders = true;
    // How long after its last write a file read is trusted.
    qint64 settleNs = FileIdentity::defaultSettleNs;
    // How many desktop records the first reading of the folder takes at a time (scan() and
    // readMore() each read about this many), so that a long history never holds up the
    // caller's event loop; none reads them all in the first scan.
    std::optional<qint64> firstScanSlice;
};

// Reads the CLI's live session records and the desktop app's session records, and merges them
// with the hook events into the ranked session rows of the snapshot. scan() keeps what it read
// and, between calls, reads again only the files that changed; referenceScan() reads everything
// afresh and gives the same rows.
//
// Of each desktop record it keeps only a stamp (DesktopStamp) in a DesktopIndex, by which a
// scan finds the records a live process or a hook event points to and the most recent ones
// without looking at the others; a record's texts are read again from its file when it may
// become a row, and kept only while it is one.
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
    // Whether every desktop record file has been read once; until then each scan() and
    // readMore() reads the next slice of them (SessionCacheOptions::firstScanSlice).
    bool isComplete() const;
    // Reads the next slice of the first reading of the desktop records, and nothing else.
    void readMore();
    // The bytes kept for the desktop records: their files' entries, the index and the texts
    // of the rows; for measuring what a record costs.
    std::size_t desktopFootprint() const;

    // The state of one session from its process (if any), its turn marker and its hook event.
    static Resolution resolve(
        const Live *live, bool turnOpen, const HookEvent *hook, const QDateTime &now);

private:
    struct LiveRoot;
    struct Texts
    {
        DesktopRecord record;
        // The scan that last used them.
        quint64 usedIn = 0;
    };

    // The rows from the kept records: the records something points to and the most recent
    // ones, without looking at the rest.
    QList<SessionInfo> rank(QList<Live> live, const QHash<QString, HookEvent> &hooks, double window,
        int limit, const QDateTime &now);
    // What the scan needs of a record beyond its stamp; read again from its file when it is not
    // kept. Null when the file no longer gives a usable record. `changed` is set when the file
    // no longer held what its stamp says.
    const DesktopRecord *textsOf(quint32 file, bool &changed);
    void desktopChanged(quint32 file, const DesktopStamp *before, const DesktopStamp *after,
        const QByteArray &bytes);
    // Leaves out the sign-in keeper's own runs of claude, which are never shown.
    void dropOwnRuns(QList<Live> &live) const;
    SessionInfo desktopRow(const DesktopRecord &record, const Live *process,
        const Resolution &resolution, qint64 lastActivityMs) const;
    SessionInfo terminalRow(
        const Live &process, const Resolution &resolution, qint64 lastActivityMs) const;

    QString m_desktopDir;
    QString m_workPath;
    QString m_remotePageOrigin;
    SessionCacheOptions m_cache;
    // One per account, the default one first.
    std::vector<LiveRoot> m_liveRoots;
    std::unique_ptr<RecordFolder<DesktopStamp>> m_desktopFolder;
    DesktopIndex m_index;
    // The texts of the records the last scan looked at closely, by file.
    std::unordered_map<quint32, Texts> m_texts;
    quint64 m_scans = 0;
    // The window and time of the last scan: a record read meanwhile that falls within it keeps
    // its texts, since it may be shown.
    double m_window = 0;
    qint64 m_nowMs = 0;
};
