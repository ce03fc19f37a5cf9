#include "remote/computerfollower.h"

#include "base/later.h"
#include "devices/devicetoken.h"
#include "model/outsidetext.h"
#include "platform/logcategories.h"
#include "remote/computerpairing.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

// Changes to the list come in bursts (a temporary file, then the rename): read it once after.
constexpr int kSettleMs = 50;

} // namespace

ComputerFollower::ComputerFollower(const QString &configHome, CodeKeeper *codes, Clock clock,
    Timing timing, const QString &ownName, QObject *parent)
    : QObject(parent)
    , m_configHome(configHome)
    , m_ownName(ownName)
    , m_codes(codes)
    , m_clock(std::move(clock))
    , m_timing(timing)
{
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &ComputerFollower::reload);
    // The list is replaced by a rename, which ends the watch on the file: the folder's watch
    // sees the new one, and the regular re-read covers a folder that did not exist yet.
    connect(
        &m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(kSettleMs); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
        [this] { m_settle.start(kSettleMs); });
    connect(&m_reread, &QTimer::timeout, this, [this] {
        // While the list's folder is watched, the watcher reports every change; the file is
        // read on a schedule only until the folder exists (or after it went away).
        const bool watched = listFolderWatched();
        watch();
        if (!watched)
            reload();
    });
    m_reread.start(m_timing.listCheckMs);
    reload();
}

ComputerFollower::~ComputerFollower()
{
    // Before the other members go, so that no answer reaches a follower half gone.
    for (RemoteComputer *remote : std::as_const(m_remotes)) {
        remote->disconnect(this);
        delete remote;
    }
}

QList<ComputerStatus> ComputerFollower::computers() const
{
    QList<ComputerStatus> list;
    list.reserve(m_order.size());
    for (const QString &address : m_order) {
        if (const RemoteComputer *remote = m_remotes.value(address))
            list.append(remote->status());
    }
    return list;
}

std::optional<ComputerStatus> ComputerFollower::computer(const QString &address) const
{
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    if (const RemoteComputer *remote = m_remotes.value(key))
        return remote->status();
    return std::nullopt;
}

void ComputerFollower::reload()
{
    watch();
    const ComputerList::Reading reading = ComputerList::read(m_configHome);
    // Said once per cause, not at every re-read of a list that stays broken.
    if (reading.problem != m_listProblem) {
        m_listProblem = reading.problem;
        if (m_listProblem)
            qCWarning(lcRemote).noquote() << *m_listProblem;
        announceChange();
    } else if (m_listProblem) {
        qCDebug(lcRemote) << "the list of followed computers still cannot be used:"
                          << ComputerList::path(m_configHome);
    }
    // A list that cannot be read changes nothing: the computers followed stay followed.
    if (reading.computers)
        apply(*reading.computers);
}

bool ComputerFollower::listFolderWatched() const
{
    const QString folder = QFileInfo(ComputerList::path(m_configHome)).absolutePath();
    return m_timing.watchList && m_watcher.directories().contains(folder);
}

void ComputerFollower::watch()
{
    if (!m_timing.watchList)
        return;
    const QString file = ComputerList::path(m_configHome);
    const QString folder = QFileInfo(file).absolutePath();
    for (const QString &path : {m_configHome, folder}) {
        if (!m_watcher.directories().contains(path) && QFileInfo(path).isDir()
            && m_watcher.addPath(path))
            qCDebug(lcRemote).noquote() << "watching" << path;
    }
    if (!m_watcher.files().contains(file) && QFileInfo(file).isFile())
        m_watcher.addPath(file);
}

void ComputerFollower::apply(const QList<FollowedComputer> &list)
{
    bool changed = false;
    QList<QString> order;
    QSet<QString> listed;
    for (const FollowedComputer &computer : list) {
        order.append(computer.address);
        listed.insert(computer.address);
        if (RemoteComputer *remote = m_remotes.value(computer.address)) {
            remote->setName(computer.name);
            continue;
        }
        RemoteComputer *remote = follow(computer);
        changed = true;
        const QString address = computer.address;
        m_codes->read(CodeKeeper::keyOf(address), remote,
            [this, remote, address](std::optional<QString> secret) {
                // Taken off the list meanwhile.
                if (m_remotes.value(address) != remote)
                    return;
                const QString kept = secret.value_or(QString());
                // A code kept by an earlier release is exchanged once for a token.
                if (!kept.isEmpty() && !DeviceToken::looksLikeToken(kept)) {
                    upgrade(remote, kept);
                    return;
                }
                // Nothing kept: asked without, which a computer that needs one refuses once.
                remote->start(kept);
            });
    }
    const QList<QString> followed = m_remotes.keys();
    for (const QString &address : followed) {
        if (!listed.contains(address)) {
            forget(address);
            changed = true;
        }
    }
    if (order != m_order) {
        m_order = order;
        changed = true;
    }
    if (changed)
        announceChange();
}

RemoteComputer *ComputerFollower::follow(const FollowedComputer &computer)
{
    qCInfo(lcRemote) << "following" << computer.address;
    auto *remote = new RemoteComputer(computer, m_clock, m_timing.poll, this);
    m_remotes.insert(computer.address, remote);
    connect(remote, &RemoteComputer::changed, this, &ComputerFollower::announceChange);
    connect(remote, &RemoteComputer::sessionsNeedYou, this,
        [this, remote](const QList<SessionInfo> &sessions) {
            // A computer that turns a thousand sessions at once gets a few lines, not a
            // thousand.
            const qsizetype told = qMin(sessions.size(), announcedPerAnswer);
            Q_EMIT sessionsNeedYou(remote->status(), sessions.first(told), sessions.size() - told);
        });
    return remote;
}

void ComputerFollower::forget(const QString &address)
{
    RemoteComputer *remote = m_remotes.take(address);
    m_order.removeAll(address);
    if (!remote)
        return;
    qCInfo(lcRemote) << "no longer following" << address;
    remote->stop();
    remote->disconnect(this);
    // Later: this may run inside one of its own answers.
    remote->deleteLater();
}

void ComputerFollower::announceChange()
{
    if (m_changePending)
        return;
    m_changePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePending = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

void ComputerFollower::add(
    const QString &address, const QString &name, const QString &code, QObject *context, Done done)
{
    pair(address, name, code, true, context, std::move(done));
}

void ComputerFollower::repair(
    const QString &address, const QString &code, QObject *context, Done done)
{
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    if (!m_remotes.contains(key)) {
        Later::answer(context, std::move(done))(
            tr("%1 is not among the computers Tolvane follows.").arg(key));
        return;
    }
    pair(key, QString(), code, false, context, std::move(done));
}

void ComputerFollower::upgrade(RemoteComputer *remote, const QString &code)
{
    const QString address = remote->address();
    RemoteComputer::exchange(
        address, code, m_ownName, remote,
        [this, remote, address, code](const RemoteComputer::Exchange &exchanged) {
            if (m_remotes.value(address) != remote)
                return;
            if (exchanged.outcome != RemoteComputer::Exchange::Outcome::token) {
                // From before tokens, or not answering now: the code as before, and the
                // exchange again at the next start.
                remote->start(code);
                return;
            }
            qCInfo(lcRemote) << "following" << address << "with a token of its own now";
            m_codes->write(CodeKeeper::keyOf(address), exchanged.token, remote,
                [](const std::optional<QString> &error) {
                    if (error)
                        qCWarning(lcRemote).noquote()
                            << "a followed computer's token could not be kept:" << *error;
                });
            remote->start(exchanged.token);
        },
        m_timing.poll.timeoutMs);
}

void ComputerFollower::pair(const QString &address, const QString &name, const QString &code,
    bool keepInList, QObject *context, Done done)
{
    const auto reply = Later::answer(context, std::move(done));
    ComputerPairing::pair(
        m_configHome, m_codes, address, name, code, m_ownName, keepInList, this,
        [this, keepInList, reply](const ComputerPairing::Outcome &outcome) {
            if (!outcome.error) {
                if (keepInList) {
                    // Followed at once with the check's answer, rather than when the list's
                    // watch fires and the code is read back.
                    if (!m_remotes.contains(outcome.computer.address))
                        follow(outcome.computer);
                    reload();
                }
                if (RemoteComputer *remote = m_remotes.value(outcome.computer.address))
                    remote->startWith(outcome.code, outcome.first);
            }
            reply(outcome.error);
        },
        m_timing.poll.timeoutMs);
}

void ComputerFollower::remove(const QString &address, QObject *context, Done done)
{
    const auto reply = Later::answer(context, std::move(done));
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    // Under the list's lock, which a command adding a computer meanwhile holds for a moment.
    if (const std::optional<QString> error
        = ComputerList::update(m_configHome, [&key](QList<FollowedComputer> &list) {
              list.removeIf(
                  [&key](const FollowedComputer &computer) { return computer.address == key; });
              return std::optional<QString>();
          })) {
        reply(*error);
        return;
    }
    if (m_remotes.contains(key)) {
        forget(key);
        announceChange();
    }
    m_codes->remove(CodeKeeper::keyOf(key), this, [reply](std::optional<QString> error) {
        reply(error ? std::optional<QString>(tr("The code could not be forgotten: %1").arg(*error))
                    : std::nullopt);
    });
}

RemoteComputer *ComputerFollower::followedAt(
    const QString &address, const std::function<void(QString)> &refuse) const
{
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    RemoteComputer *remote = m_remotes.value(key);
    if (!remote)
        refuse(tr("%1 is not among the computers Tolvane follows.").arg(key));
    return remote;
}

void ComputerFollower::answer(
    const QString &address, const QString &id, bool allow, QObject *context, Done done)
{
    const auto reply = Later::answer(context, std::move(done));
    RemoteComputer *remote = followedAt(address, [&](const QString &why) { reply(why); });
    if (!remote)
        return;
    const QString name = remote->status().shownName();
    remote->answer(id, allow, remote, [reply, name](const RemoteComputer::Answer &answer) {
        switch (answer.outcome) {
        case RemoteComputer::Answer::Outcome::answered:
            reply(std::nullopt);
            return;
        case RemoteComputer::Answer::Outcome::alreadyAnswered:
            reply(tr("It was already answered."));
            return;
        case RemoteComputer::Answer::Outcome::notAllowed:
            reply(tr("%1 does not let paired devices answer Claude Code.").arg(name));
            return;
        case RemoteComputer::Answer::Outcome::refused:
            reply(tr("%1 did not accept this computer; pair with it again.").arg(name));
            return;
        case RemoteComputer::Answer::Outcome::unreachable:
            break;
        }
        reply(tr("%1 did not answer: %2").arg(name, answer.problem));
    });
}

namespace {

// `word` as a POSIX shell reads it back whole: the command is text the user copies.
QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:@%+=/-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

void ComputerFollower::describePlace(const QString &address, const QString &sessionId,
    QObject *context, std::function<void(QString)> done)
{
    const auto reply = Later::answer(context, std::move(done));
    RemoteComputer *remote = followedAt(address, reply);
    if (!remote)
        return;
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    const ComputerStatus status = remote->status();
    const QString name = status.shownName();
    // The name to log in by: what it calls itself, else what it is followed as.
    const std::optional<ComputerList::Endpoint> endpoint = ComputerList::endpoint(key);
    const QString host = !status.hostName.isEmpty() ? OutsideText::oneLine(status.hostName, 255)
        : endpoint                                  ? endpoint->host
                                                    : key;
    remote->askPlace(
        sessionId, remote, [reply, name, host](const std::optional<RemoteComputer::Place> &place) {
            if (!place) {
                //: %1 is the other computer's name.
                reply(tr("%1 did not say where this session runs.").arg(name));
                return;
            }
            if (place->tmuxSession.isEmpty()) {
                //: %1 is where the session runs as that computer says it, %2 its name.
                reply(tr("%1, on %2").arg(place->text, name));
                return;
            }
            //: %1 is where the session runs, %2 the computer's name, %3 a command to type.
            reply(tr("%1, on %2. To reach it: %3")
                      .arg(place->text, name,
                          QStringLiteral("ssh %1 -t tmux attach -t %2")
                              .arg(shellWord(host), shellWord(place->tmuxSession))));
        });
}
