/*
 * Keeps a running copy's view of the paired devices in step with the file on disk. Changes go
 * through an update of the file followed by a reload, so the list in memory is replaced only by
 * what was read back. Sightings are the exception: checking a token records them in memory,
 * reading the list lays them over the file's values, and a flush writes them out. Watch events,
 * gathered by a short timer, lead to the same reload, which signals a change only when the
 * contents differ.
 */
#include "devices/devicebook.h"

#include "devices/devicelist.h"
#include "devices/devicetoken.h"
#include "model/outsidetext.h"
#include "platform/logcategories.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

// Changes to the file come in bursts (a temporary file, then the rename): read it once after.
constexpr int kSettleMs = 50;
constexpr qsizetype kMaxName = 64;

QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceBook", text);
}

QString defaultName(PairedDevice::Kind kind)
{
    return kind == PairedDevice::Kind::computer ? tr("A computer") : tr("A browser");
}

} // namespace

DeviceBook::DeviceBook(const QString &stateHome, Clock clock, QObject *parent)
    : QObject(parent)
    , m_stateHome(stateHome)
    , m_clock(std::move(clock))
{
    // Only the interval is set here. The first sighting after a flush starts the timer and a flush
    // stops it, so an idle book does not write.
    m_flush.setInterval(flushMs);
    connect(&m_flush, &QTimer::timeout, this, &DeviceBook::flush);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &DeviceBook::reload);
    // Each event restarts the single-shot timer: events at 0, 20 and 45 ms cause one reload, at
    // about 95 ms.
    connect(
        &m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(kSettleMs); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
        [this] { m_settle.start(kSettleMs); });
    reload();
}

// Writes the sightings still held in memory, which would otherwise be lost with the object.
DeviceBook::~DeviceBook()
{
    flush();
}

QString DeviceBook::cleanName(const QString &name)
{
    return OutsideText::oneLine(name, kMaxName);
}

QList<PairedDevice> DeviceBook::devices() const
{
    QList<PairedDevice> list = m_file.devices;
    for (PairedDevice &device : list) {
        const auto seen = m_seen.constFind(device.id);
        // The later sighting wins, and a tie goes to memory. If the file says 10:05 and memory
        // 10:03, the file's time and address both stay, so the two always belong to the same
        // sighting.
        if (seen != m_seen.cend() && (!device.lastSeen || seen->at >= *device.lastSeen)) {
            device.lastSeen = seen->at;
            device.lastAddress = seen->address;
        }
    }
    return list;
}

// Searches the merged list, so the copy it returns includes a sighting not yet written.
std::optional<PairedDevice> DeviceBook::device(const QString &id) const
{
    for (const PairedDevice &device : devices()) {
        if (device.id == id)
            return device;
    }
    return std::nullopt;
}

// Called at every reload because the watcher drops a path once it is removed or replaced by a
// rename. The folder is watched too, so that a file that appears later is noticed. Paths that do
// not exist yet are skipped until a later call.
void DeviceBook::watch()
{
    const QString file = DeviceList::path(m_stateHome);
    const QString folder = QFileInfo(file).absolutePath();
    if (!m_watcher.directories().contains(folder) && QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
    if (!m_watcher.files().contains(file) && QFileInfo(file).isFile())
        m_watcher.addPath(file);
}

void DeviceBook::reload()
{
    // Watching comes before reading, so a change made during the read still raises an event.
    watch();
    DeviceList::Reading reading = DeviceList::read(m_stateHome);
    if (!reading.contents && reading.unusable) {
        // Kept aside, every byte of it, rather than emptied: the devices pair again.
        const DeviceList::MovedAside moved = DeviceList::moveAside(m_stateHome, m_clock());
        if (!moved.to.isEmpty()) {
            setProblem(tr("%1 It was moved aside to %2; the devices paired before must pair "
                          "again.")
                           .arg(*reading.problem, moved.to));
            // Empty contents let the code below clear the list in memory. When the move fails, the
            // contents stay unset and the previous list is kept.
            reading.contents = DeviceFile {};
        } else {
            setProblem(tr("%1 It could not be moved aside (%2), so Tolvane leaves it as it is.")
                           .arg(*reading.problem, moved.error));
        }
    } else {
        setProblem(reading.problem);
    }
    // A reload that finds nothing new ends here without a signal, such as the one the watch
    // triggers after this object's own write.
    if (!reading.contents || *reading.contents == m_file)
        return;
    m_file = *reading.contents;
    // What was seen of a device that is gone is of no use.
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        const bool listed = std::any_of(m_file.devices.cbegin(), m_file.devices.cend(),
            [&](const PairedDevice &device) { return device.id == it.key(); });
        it = listed ? std::next(it) : m_seen.erase(it);
    }
    Q_EMIT changed();
}

void DeviceBook::setProblem(const std::optional<QString> &problem)
{
    // The same problem found again at a later reload is neither logged nor signalled twice. A
    // change back to none is signalled but not logged.
    if (problem == m_problem)
        return;
    m_problem = problem;
    if (m_problem)
        qCWarning(lcDevices).noquote() << *m_problem;
    Q_EMIT changed();
}

std::variant<DeviceBook::Paired, QString> DeviceBook::pair(
    const QString &name, PairedDevice::Kind kind, const QString &address)
{
    // Puts recent sightings in the file first, because the choice of the device unused the longest
    // is made from the file's values.
    flush();
    Paired paired;
    paired.token = DeviceToken::make();
    PairedDevice &device = paired.device;
    device.id = DeviceToken::makeId();
    device.name = cleanName(name);
    if (device.name.isEmpty())
        device.name = defaultName(kind);
    device.kind = kind;
    // Only the hash goes into the stored record; the token itself leaves through the return value.
    device.tokenHash = DeviceToken::hash(paired.token);
    device.pairedAt = m_clock();
    device.lastSeen = device.pairedAt;
    device.lastAddress = address;
    std::optional<QString> dropped;
    const std::optional<QString> error = DeviceList::update(m_stateHome, [&](DeviceFile &file) {
        if (file.devices.size() >= DeviceList::maxDevices) {
            const auto oldest = std::min_element(file.devices.begin(), file.devices.end(),
                [](const PairedDevice &a, const PairedDevice &b) {
                    return a.lastUsed() < b.lastUsed();
                });
            // The name and hash are copied out before the erase, which invalidates the iterator.
            // Keeping the hash among the removed ones lets a later check answer "removed" and not
            // "unknown".
            dropped = oldest->name;
            file.removed.append(oldest->tokenHash);
            file.devices.erase(oldest);
        }
        file.devices.append(device);
        return std::optional<QString>();
    });
    if (error)
        return *error;
    if (dropped)
        qCWarning(lcDevices).noquote()
            << tr("%1 paired devices are the most Tolvane keeps: %2, unused the longest, was "
                  "removed to make room for %3.")
                   .arg(DeviceList::maxDevices)
                   .arg(*dropped, device.name);
    qCInfo(lcDevices) << "paired a new device" << device.id;
    reload();
    return paired;
}

DeviceBook::Match DeviceBook::check(const QString &token, const QString &address)
{
    Match match;
    // Text without the form of a token is answered as unknown before anything is hashed or
    // recorded.
    if (!DeviceToken::looksLikeToken(token))
        return match;
    const QByteArray hash = DeviceToken::hash(token);
    // Every hash is compared, whichever matches.
    const PairedDevice *found = nullptr;
    for (const PairedDevice &device : std::as_const(m_file.devices)) {
        if (DeviceToken::sameHash(device.tokenHash, hash))
            found = &device;
    }
    bool removed = false;
    for (const QByteArray &gone : std::as_const(m_file.removed))
        removed = DeviceToken::sameHash(gone, hash) || removed;
    if (!found) {
        match.check = removed ? Check::removed : Check::unknown;
        return match;
    }
    const QDateTime now = m_clock();
    Sighting &seen = m_seen[found->id];
    // The panel shows the minute: a change of minute or of address is news, a poll is not.
    const QDateTime before = seen.at.isValid() ? seen.at : found->lastSeen.value_or(QDateTime());
    const QString beforeAddress = seen.at.isValid() ? seen.address : found->lastAddress;
    seen = {now, address};
    if (!m_flush.isActive())
        m_flush.start();
    match.check = Check::known;
    match.device = device(found->id);
    if (!before.isValid() || before.secsTo(now) >= 60 || beforeAddress != address)
        Q_EMIT changed();
    return match;
}

void DeviceBook::flush()
{
    m_flush.stop();
    if (m_seen.isEmpty())
        return;
    // The same rule as in the merged list: an older sighting never replaces a later one already in
    // the file.
    const QHash<QString, Sighting> seen = m_seen;
    const std::optional<QString> error = DeviceList::update(m_stateHome, [&seen](DeviceFile &file) {
        for (PairedDevice &device : file.devices) {
            const auto sighting = seen.constFind(device.id);
            if (sighting != seen.cend() && (!device.lastSeen || sighting->at >= *device.lastSeen)) {
                device.lastSeen = sighting->at;
                device.lastAddress = sighting->address;
            }
        }
        return std::optional<QString>();
    });
    // The sightings stay in memory after a failure. The timer is stopped by now, so the next known
    // token starts it again for another try.
    if (error) {
        qCDebug(lcDevices) << "last sightings not written:" << *error;
        return;
    }
    m_seen.clear();
    reload();
}

// Sightings are keyed by id, so a new name leaves them valid and no flush is needed first. Unlike
// pairing, an empty name is refused and not replaced by a default.
std::optional<QString> DeviceBook::rename(const QString &id, const QString &name)
{
    const QString clean = cleanName(name);
    if (clean.isEmpty())
        return tr("A device needs a name.");
    bool found = false;
    const std::optional<QString> error = DeviceList::update(m_stateHome, [&](DeviceFile &file) {
        for (PairedDevice &device : file.devices) {
            if (device.id == id) {
                device.name = clean;
                found = true;
            }
        }
        return std::optional<QString>();
    });
    if (error)
        return error;
    if (!found)
        return tr("That device is no longer paired.");
    reload();
    return std::nullopt;
}

std::optional<QString> DeviceBook::forget(const QString &id)
{
    flush();
    bool found = false;
    const std::optional<QString> error = DeviceList::update(m_stateHome, [&](DeviceFile &file) {
        for (qsizetype i = 0; i < file.devices.size(); ++i) {
            if (file.devices[i].id == id) {
                // The hash must be taken before the entry goes, since the index then points at
                // another device or past the end.
                file.removed.append(file.devices[i].tokenHash);
                file.devices.removeAt(i);
                found = true;
                break;
            }
        }
        return std::optional<QString>();
    });
    if (error)
        return error;
    if (!found)
        return tr("That device is no longer paired.");
    qCInfo(lcDevices) << "removed paired device" << id;
    reload();
    return std::nullopt;
}

std::optional<QString> DeviceBook::forgetAll()
{
    flush();
    const std::optional<QString> error = DeviceList::update(m_stateHome, [](DeviceFile &file) {
        // The hashes are gathered before the list is cleared, so each device's token is afterwards
        // recognised as removed.
        for (const PairedDevice &device : std::as_const(file.devices))
            file.removed.append(device.tokenHash);
        file.devices.clear();
        return std::optional<QString>();
    });
    if (error)
        return error;
    qCInfo(lcDevices) << "removed every paired device";
    // The reload also drops the sightings of devices that are no longer listed.
    reload();
    return std::nullopt;
}
