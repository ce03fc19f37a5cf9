/*
 * Reads, checks and rewrites the JSON file of paired devices. read() turns its bytes into a
 * DeviceFile or a problem for the user, and update() does the same under the file's lock, hands a
 * copy to the caller's change and saves it only if it differs. A device without a valid id, name,
 * hash or pairing date makes the whole file unusable, so a later save cannot silently drop it.
 * Nothing is kept in memory between calls: stateHome alone picks the file.
 */
#include "devices/devicelist.h"

#include "model/wireformat.h"
#include "platform/boundedfile.h"
#include "platform/filelock.h"
#include "platform/safefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace DeviceList {

namespace {

// Sixty-four devices and their removed ones fit in a few tens of kilobytes.
constexpr qint64 kMaxFileBytes = 1'000'000;
// Counted in UTF-16 units. Longer ids, names and addresses are cut when read, not refused, and the
// next save writes the short form.
constexpr qsizetype kMaxName = 64;

// Shared by fromJson() and toJson(): renaming a key leaves files already written unreadable or
// without that value.
const QLatin1StringView kDevices("devices");
const QLatin1StringView kRemoved("removed");
const QLatin1StringView kId("id");
const QLatin1StringView kName("name");
const QLatin1StringView kKind("kind");
const QLatin1StringView kTokenHash("tokenHash");
const QLatin1StringView kPairedAt("pairedAt");
const QLatin1StringView kLastSeen("lastSeen");
const QLatin1StringView kLastAddress("lastAddress");

QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceList", text);
}

// Lower case only, as QByteArray::toHex() writes it: DeviceToken::sameHash() compares bytes, so an
// upper-case copy of a hash would not match.
bool isHash(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// None for a missing value as well as a malformed one; fromJson() refuses the file over pairedAt
// but accepts this for lastSeen.
std::optional<QDateTime> dateOf(const QJsonValue &value)
{
    return value.isString() ? WireFormat::parseDate(value.toString()) : std::nullopt;
}

std::optional<DeviceFile> fromJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue devices = root.value(kDevices);
    const QJsonValue removed = root.value(kRemoved);
    // "removed" may be missing and then counts as empty, but "devices" may not: {"devices": []} is
    // a valid empty list, {} is not.
    if (!devices.isArray() || (!removed.isUndefined() && !removed.isArray()))
        return std::nullopt;
    DeviceFile file;
    QSet<QString> ids;
    for (const QJsonValue &value : devices.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        PairedDevice device;
        const QJsonValue id = object.value(kId);
        const QJsonValue name = object.value(kName);
        const QJsonValue hash = object.value(kTokenHash);
        const std::optional<QDateTime> pairedAt = dateOf(object.value(kPairedAt));
        // An empty name passes, an empty id does not. Two devices with one id could not be told
        // apart, so a repeat refuses the file too.
        if (!id.isString() || id.toString().isEmpty() || !name.isString() || !hash.isString()
            || !isHash(hash.toString()) || !pairedAt || ids.contains(id.toString()))
            return std::nullopt;
        ids.insert(id.toString());
        device.id = id.toString().left(kMaxName);
        device.name = name.toString().left(kMaxName);
        // A missing or unknown kind reads as a browser, and is saved as one next time.
        device.kind = object.value(kKind).toString() == QLatin1StringView("computer")
            ? PairedDevice::Kind::computer
            : PairedDevice::Kind::browser;
        device.tokenHash = hash.toString().toLatin1();
        device.pairedAt = *pairedAt;
        // Neither of these is essential: a bad date becomes none and a bad address an empty
        // string.
        device.lastSeen = dateOf(object.value(kLastSeen));
        device.lastAddress = object.value(kLastAddress).toString().left(kMaxName);
        file.devices.append(device);
    }
    for (const QJsonValue &value : removed.toArray()) {
        if (!value.isString() || !isHash(value.toString()))
            return std::nullopt;
        file.removed.append(value.toString().toLatin1());
    }
    return file;
}

QByteArray toJson(const DeviceFile &file)
{
    QJsonArray devices;
    for (const PairedDevice &device : file.devices) {
        QJsonObject object {
            {kId, device.id},
            {kName, device.name},
            {kKind,
                device.kind == PairedDevice::Kind::computer ? QStringLiteral("computer")
                                                            : QStringLiteral("browser")},
            {kTokenHash, QString::fromLatin1(device.tokenHash)},
            {kPairedAt, WireFormat::formatDate(device.pairedAt)},
        };
        // Left out rather than written empty; fromJson() reads the missing keys back as none and
        // an empty string.
        if (device.lastSeen)
            object.insert(kLastSeen, WireFormat::formatDate(*device.lastSeen));
        if (!device.lastAddress.isEmpty())
            object.insert(kLastAddress, device.lastAddress);
        devices.append(object);
    }
    QJsonArray removed;
    for (const QByteArray &hash : file.removed)
        removed.append(QString::fromLatin1(hash));
    return QJsonDocument(QJsonObject {{kDevices, devices}, {kRemoved, removed}})
        .toJson(QJsonDocument::Indented);
}

// Returns the bare reason, which update() puts into a sentence. Mode 0600 lets only the owner read
// the hashes and addresses.
std::optional<QString> save(const QString &stateHome, const DeviceFile &file)
{
    const QString target = path(stateHome);
    if (std::optional<QString> error
        = SafeFile::makePrivateFolder(QFileInfo(target).absolutePath()))
        return error;
    return SafeFile::write(target, toJson(file), 0600u);
}

} // namespace

QString path(const QString &stateHome)
{
    return stateHome + QStringLiteral("/tolvane/devices.json");
}

Reading read(const QString &stateHome)
{
    const QString file = path(stateHome);
    Reading reading;
    const QByteArray encoded = QFile::encodeName(file);
    struct stat info
    {
    };
    // lstat() looks at the name itself, so a link leading nowhere is not mistaken for a missing
    // file.
    if (::lstat(encoded.constData(), &info) != 0) {
        // No file yet means no devices, so the first update() can create it. Other errors leave
        // contents none, which stops update() from writing.
        if (errno == ENOENT) {
            reading.contents = DeviceFile {};
            return reading;
        }
        reading.problem = tr("The list of paired devices (%1) cannot be read: %2.")
                              .arg(file, SafeFile::describe(errno));
        return reading;
    }
    const std::optional<QByteArray> bytes = BoundedFile::read(file, kMaxFileBytes);
    if (!bytes) {
        reading.problem = tr("The list of paired devices (%1) cannot be read.").arg(file);
        // A file too large, or not a file at all, is not ours to keep using.
        reading.unusable = S_ISREG(info.st_mode) && info.st_size > kMaxFileBytes;
        return reading;
    }
    reading.contents = fromJson(*bytes);
    if (!reading.contents) {
        reading.unusable = true;
        reading.problem = tr("The list of paired devices (%1) is not one.").arg(file);
    }
    return reading;
}

// At 12:30:05 UTC the name ends in -123005, then -123005-2 if that is taken, up to -99. Only a
// taken name leads to another try; a failed rename ends the search at once.
MovedAside moveAside(const QString &stateHome, const QDateTime &now)
{
    const QString file = path(stateHome);
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt < 100; ++attempt) {
        QString to = file + QStringLiteral(".corrupt-") + stamp;
        if (attempt > 1)
            to += QLatin1Char('-') + QString::number(attempt);
        if (QFileInfo::exists(to))
            continue;
        if (std::rename(QFile::encodeName(file).constData(), QFile::encodeName(to).constData())
            == 0)
            return {to, {}};
        return {{}, SafeFile::describe(errno)};
    }
    return {{}, SafeFile::describe(EEXIST)};
}

std::optional<QString> update(const QString &stateHome, const Change &change)
{
    const auto unsaved = [](const QString &why) {
        return tr("The list of paired devices could not be saved: %1.").arg(why);
    };
    std::optional<QString> outcome;
    const std::optional<QString> failure = FileLock::run(path(stateHome), [&] {
        // Read inside the lock, so the change builds on what the last writer saved.
        const Reading reading = read(stateHome);
        // A file that cannot be read would be lost by writing over it.
        if (!reading.contents) {
            outcome = reading.problem;
            return;
        }
        DeviceFile contents = *reading.contents;
        // The change edits a copy, so a refusal leaves nothing to undo and the original is there
        // to compare with.
        outcome = change(contents);
        if (outcome || contents == *reading.contents)
            return;
        // Newest are last, so the oldest go first: with 257 hashes, one is dropped. This comes
        // after the comparison, so an overlong list alone causes no write.
        while (contents.removed.size() > maxRemoved)
            contents.removed.removeFirst();
        if (const std::optional<QString> error = save(stateHome, contents))
            outcome = unsaved(*error);
    });
    // A failure from FileLock::run() itself takes precedence over the outcome set inside it.
    return failure ? unsaved(*failure) : outcome;
}

} // namespace DeviceList
