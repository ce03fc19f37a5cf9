#pragma once

#include "model/clock.h"
#include "remote/codekeeper.h"
#include "remote/computerlist.h"
#include "remote/remotecomputer.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// How often the followed computers and their list are read.
struct FollowerTiming
{
    PollTiming poll;
    // How often the list is read again while its folder cannot be watched (not there yet).
    int listCheckMs = 3000;
    // Whether the list's file and folder are watched; without, only the re-reads see changes.
    bool watchList = true;
};

// The other computers this user follows: the list in computers.json (followed as another
// process edits it) and one RemoteComputer for each.
class ComputerFollower : public QObject
{
    Q_OBJECT
public:
    using Timing = FollowerTiming;

    // The most sessions of one answer told of one by one.
    static constexpr qsizetype announcedPerAnswer = 3;

    // Reads the list at once and starts following each computer as soon as its code is read.
    // `codes` outlives this.
    // `ownName` is what this computer is called on the computers it pairs with.
    ComputerFollower(const QString &configHome, CodeKeeper *codes, Clock clock, Timing timing = {},
        const QString &ownName = {}, QObject *parent = nullptr);
    ~ComputerFollower() override;

    // In the order of the list.
    QList<ComputerStatus> computers() const;
    std::optional<ComputerStatus> computer(const QString &address) const;

    using Done = std::function<void(std::optional<QString> error)>;
    // Checks `code` with the computer once; when it is accepted keeps the code, adds the
    // computer to the list (or gives one already there the new name and code) and follows it.
    // An empty name takes the name the computer gives itself. `done` gets none on success,
    // else why not; it is not called once `context` is gone.
    void add(const QString &address, const QString &name, const QString &code, QObject *context,
        Done done);
    // A new code for a followed computer (one that refused its code, say), checked once.
    void repair(const QString &address, const QString &code, QObject *context, Done done);
    // Stops following it, takes it off the list and forgets its code.
    void remove(const QString &address, QObject *context = nullptr, Done done = {});

    // Answers the permission prompt `id` held on the followed computer at `address`; `done`
    // gets none when that computer took the answer, else why not, for the user.
    void answer(const QString &address, const QString &id, bool allow, QObject *context, Done done);
    // Where a session of the followed computer at `address` runs and how to reach it, for the
    // user to read and copy; `done` gets a sentence either way.
    void describePlace(const QString &address, const QString &sessionId, QObject *context,
        std::function<void(QString)> done);

    // Reads the list again now.
    void reload();
    // Why the list on disk cannot be used (it is then left as it is, and the computers already
    // followed stay followed); none while it can.
    const std::optional<QString> &listProblem() const { return m_listProblem; }

Q_SIGNALS:
    // Something the user sees changed; several changes at once come as one.
    void changed();
    // Sessions on a followed computer that have just turned to needing the user, in one of its
    // answers: at most announcedPerAnswer of them, and how many more there are.
    void sessionsNeedYou(
        const ComputerStatus &computer, const QList<SessionInfo> &sessions, qsizetype more);

private:
    void apply(const QList<FollowedComputer> &list);
    // The computer followed at `address`; none, and `refuse` told why, when it is not followed.
    RemoteComputer *followedAt(
        const QString &address, const std::function<void(QString)> &refuse) const;
    // Pairs through ComputerPairing, then follows with the check's answer as the first one.
    void pair(const QString &address, const QString &name, const QString &code, bool keepInList,
        QObject *context, Done done);
    RemoteComputer *follow(const FollowedComputer &computer);
    // Exchanges a code an earlier release kept for a token, then follows with what it has.
    void upgrade(RemoteComputer *remote, const QString &code);
    void forget(const QString &address);
    void watch();
    bool listFolderWatched() const;
    void announceChange();

    QString m_configHome;
    QString m_ownName;
    CodeKeeper *m_codes;
    Clock m_clock;
    Timing m_timing;
    QList<QString> m_order;
    QHash<QString, RemoteComputer *> m_remotes;
    QFileSystemWatcher m_watcher;
    QTimer m_reread;
    QTimer m_settle;
    bool m_changePending = false;
    std::optional<QString> m_listProblem;
};
