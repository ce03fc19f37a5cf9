#include "remote/computerfollower.h"

#include "platform/logcategories.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {

// Longer than any name a computer advertises; the rest of a longer one is not shown anyway.
constexpr qsizetype kMaxName = 255;
// Changes to the list come in bursts (a temporary file, then the rename): read it once after.
constexpr int kSettleMs = 50;

// `done`, skipped once `context` is gone.
ComputerFollower::Done guarded(QObject *context, ComputerFollower::Done done)
{
    return [guard = QPointer<QObject>(context), watched = context != nullptr,
               done = std::move(done)](std::optional<QString> error) {
        if (done && (!watched || guard))
            done(std::move(error));
    };
}

// A name to show, from the user or from the computer itself (outside input): on one line, and
// without the direction overrides that would make it read as something else.
QString cleanName(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            continue;
        clean += c.category() == QChar::Other_Control ? QChar(QLatin1Char(' ')) : c;
    }
    return clean.simplified().left(kMaxName);
}

} // namespace

QString ComputerFollower::wrongCodeText()
{
    return tr("Wrong code, or too many tries \u2014 wait a minute and try again.");
}

ComputerFollower::ComputerFollower(
    const QString &configHome, CodeKeeper *codes, Clock clock, Timing timing, QObject *parent)
    : QObject(parent)
    , m_configHome(configHome)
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
    const std::optional<QList<FollowedComputer>> list = ComputerList::load(m_configHome);
    // A list that cannot be read changes nothing: the computers followed stay followed.
    if (list)
        apply(*list);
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
        if (!m_watcher.directories().contains(path) && QFileInfo(path).isDir())
            m_watcher.addPath(path);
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
        m_codes->read(
            codeKey(address), remote, [this, remote, address](std::optional<QString> code) {
                // Taken off the list meanwhile.
                if (m_remotes.value(address) != remote)
                    return;
                // No code: asked without one, which a computer that needs one refuses once.
                remote->start(code.value_or(QString()));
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
            const FollowedComputer computer = remote->status().computer;
            for (const SessionInfo &session : sessions)
                Q_EMIT sessionNeedsYou(computer, session);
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

void ComputerFollower::finish(const Done &done, std::optional<QString> error)
{
    // Always later, as a check's answer comes, so a caller never sees it inside its own call.
    QMetaObject::invokeMethod(
        this, [done, error = std::move(error)] { done(error); }, Qt::QueuedConnection);
}

QString ComputerFollower::unreadableListText() const
{
    return tr("The list of followed computers (%1) cannot be read, so Tolvane leaves it as it is.")
        .arg(ComputerList::path(m_configHome));
}

std::optional<QString> ComputerFollower::keep(const FollowedComputer &computer)
{
    std::optional<QList<FollowedComputer>> list = ComputerList::load(m_configHome);
    if (!list) {
        return unreadableListText();
    }
    const auto found = std::find_if(list->begin(), list->end(),
        [&computer](const FollowedComputer &row) { return row.address == computer.address; });
    if (found != list->end())
        found->name = computer.name;
    else
        list->append(computer);
    if (const std::optional<QString> error = ComputerList::save(m_configHome, *list))
        return tr("The list of followed computers could not be saved: %1.").arg(*error);
    if (!m_remotes.contains(computer.address))
        follow(computer);
    apply(*list);
    return std::nullopt;
}

void ComputerFollower::add(
    const QString &address, const QString &name, const QString &code, QObject *context, Done done)
{
    const Done reply = guarded(context, std::move(done));
    const std::optional<QString> normalized = ComputerList::normalizedAddress(address);
    if (!normalized) {
        finish(reply,
            tr("\u201c%1\u201d is not an address Tolvane can follow: give a computer's name or IP "
               "address, with its port if that is not 47823.")
                .arg(address.left(100)));
        return;
    }
    // A list that cannot be read would be lost by saving over it; ask the user first.
    if (!ComputerList::load(m_configHome)) {
        finish(reply, unreadableListText());
        return;
    }
    const QString key = *normalized;
    pair(key, code, reply, [this, key, name](const SnapshotFetch &fetch) {
        QString shownName = cleanName(name);
        if (shownName.isEmpty() && fetch.snapshot)
            shownName = cleanName(fetch.snapshot->hostName);
        if (shownName.isEmpty())
            shownName = key;
        return keep({key, shownName});
    });
}

void ComputerFollower::pair(const QString &key, const QString &code, const Done &reply,
    std::function<std::optional<QString>(const SnapshotFetch &)> then)
{
    RemoteComputer::check(
        key, code, this,
        [this, key, code, reply, then](const SnapshotFetch &fetch) {
            if (fetch.outcome == SnapshotFetch::Outcome::refused) {
                finish(reply, wrongCodeText());
                return;
            }
            if (fetch.outcome == SnapshotFetch::Outcome::unreachable) {
                finish(reply, tr("Tolvane could not reach %1: %2.").arg(key, fetch.problem));
                return;
            }
            storeCode(
                key, code, [this, key, code, fetch, reply, then](std::optional<QString> error) {
                    if (error) {
                        finish(reply, tr("The code could not be kept: %1").arg(*error));
                        return;
                    }
                    if (then) {
                        if (const std::optional<QString> problem = then(fetch)) {
                            finish(reply, problem);
                            return;
                        }
                    }
                    if (RemoteComputer *remote = m_remotes.value(key))
                        remote->startWith(code, fetch);
                    finish(reply, std::nullopt);
                });
        },
        m_timing.poll.timeoutMs);
}

void ComputerFollower::storeCode(const QString &key, const QString &code, Done then)
{
    // A computer that asks no code keeps none; an old one must not be sent instead.
    if (code.isEmpty())
        m_codes->remove(
            codeKey(key), this, [then](const std::optional<QString> &) { then(std::nullopt); });
    else
        m_codes->write(codeKey(key), code, this, std::move(then));
}

void ComputerFollower::repair(
    const QString &address, const QString &code, QObject *context, Done done)
{
    const Done reply = guarded(context, std::move(done));
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    if (!m_remotes.contains(key)) {
        finish(reply, tr("%1 is not among the computers Tolvane follows.").arg(key));
        return;
    }
    pair(key, code, reply, {});
}

void ComputerFollower::remove(const QString &address, QObject *context, Done done)
{
    const Done reply = guarded(context, std::move(done));
    const QString key = ComputerList::normalizedAddress(address).value_or(address);
    std::optional<QList<FollowedComputer>> list = ComputerList::load(m_configHome);
    if (!list) {
        finish(reply, unreadableListText());
        return;
    }
    const qsizetype removed = list->removeIf(
        [&key](const FollowedComputer &computer) { return computer.address == key; });
    if (removed > 0) {
        if (const std::optional<QString> error = ComputerList::save(m_configHome, *list)) {
            finish(reply, tr("The list of followed computers could not be saved: %1.").arg(*error));
            return;
        }
    }
    if (m_remotes.contains(key)) {
        forget(key);
        announceChange();
    }
    m_codes->remove(codeKey(key), this, [this, reply](std::optional<QString> error) {
        finish(reply,
            error ? std::optional<QString>(tr("The code could not be forgotten: %1").arg(*error))
                  : std::nullopt);
    });
}
