/*
 * Lists and removes paired devices for the command line by working on the devices file directly,
 * without asking a running copy. Each function returns a success flag with the finished text and
 * prints nothing itself. Listing only reads; removing searches and edits within a single update of
 * the file.
 */
#include "devices/devicecommands.h"

#include "devices/devicelist.h"
#include "model/outsidetext.h"

#include <QCoreApplication>

namespace DeviceCommands {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceCommands", text);
}

// Shown in this computer's time zone, to the minute.
QString when(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

Outcome list(const QString &stateHome)
{
    const DeviceList::Reading reading = DeviceList::read(stateHome);
    if (!reading.contents)
        return {false, QStringLiteral("tolvane: ") + *reading.problem};
    if (reading.contents->devices.isEmpty())
        return {true, tr("No paired devices.")};
    QStringList lines;
    for (const PairedDevice &device : reading.contents->devices) {
        const QString kind
            = device.kind == PairedDevice::Kind::computer ? tr("computer") : tr("browser");
        const QString seen = device.lastSeen
            ? tr("last seen %1 from %2").arg(when(*device.lastSeen), device.lastAddress)
            : tr("not seen since pairing");
        //: %1 the device's name, %2 its id, %3 "browser" or "computer", %4 when it was last
        //: seen, %5 when it was paired.
        lines.append(tr("%1 (%2): %3, %4, paired %5")
                         .arg(OutsideText::oneLine(device.name, 64), device.id, kind, seen,
                             when(device.pairedAt)));
    }
    return {true, lines.join(QLatin1Char('\n'))};
}

Outcome forget(const QString &stateHome, const QString &nameOrId)
{
    // Both are set inside the callback and read after the update to choose the message.
    QString removed;
    int matches = 0;
    const std::optional<QString> error = DeviceList::update(stateHome, [&](DeviceFile &file) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < file.devices.size(); ++i) {
            const PairedDevice &device = file.devices[i];
            // The search doesn't stop at the first match. With two devices named "Phone" the count
            // reaches 2, and the callback returns before it changes the list.
            if (device.id == nameOrId || device.name == nameOrId) {
                ++matches;
                at = i;
            }
        }
        // Two devices may share a name: removing both would surprise; the id tells them apart.
        if (matches != 1)
            return std::optional<QString>(QString());
        // The stored name is kept for the message, as the argument may have been an id.
        removed = file.devices[at].name;
        file.removed.append(file.devices[at].tokenHash);
        file.devices.removeAt(at);
        return std::optional<QString>();
    });
    const QString echoed = OutsideText::oneLine(nameOrId, 200);
    if (matches == 0)
        return {false,
            tr("tolvane: no paired device is named %1 (see tolvane --devices).").arg(echoed)};
    if (matches > 1) {
        return {false,
            tr("tolvane: more than one paired device is named %1; give its id instead (see "
               "tolvane --devices).")
                .arg(echoed)};
    }
    // The count is exactly 1 here. The other counts are handled first because the callback answers
    // them with an empty text, which would say nothing to the user.
    if (error)
        return {false, QStringLiteral("tolvane: ") + *error};
    return {true,
        tr("Removed %1: its next request is refused, and it must pair again.")
            .arg(OutsideText::oneLine(removed, 64))};
}

} // namespace DeviceCommands
