#pragma once

#include "devices/paireddevice.h"
#include "model/clock.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <variant>

// The paired devices of a running Tolvane: what the devices file holds, and when each device
// was last seen (kept in memory at every request, written at most once a minute). Changes made
// by a command (`tolvane --forget-device`) are followed through a watch on the file.
class DeviceBook : public QObject
{
    Q_OBJECT
public:
    // How often what was seen is written, at most.
    static constexpr int flushMs = 60000;

    DeviceBook(const QString &stateHome, Clock clock, QObject *parent = nullptr);
    ~DeviceBook() override;

    // In the order they were paired.
    QList<PairedDevice> devices() const;
    std::optional<PairedDevice> device(const QString &id) const;
    // Why the file could not be used at start or at the last change (it was then moved aside
    // or left as it is); none while it can.
    const std::optional<QString> &problem() const { return m_problem; }

    struct Paired
    {
        PairedDevice device;
        // Handed to the device once, never kept.
        QString token;
    };
    // Pairs a new device under `name` (cleaned, cut to 64 characters; empty names it after its
    // kind). Past the most devices kept, the one unused longest makes room, and that is said.
    // The new device and its token, or why not (for the user).
    std::variant<Paired, QString> pair(
        const QString &name, PairedDevice::Kind kind, const QString &address);

    enum class Check { known, removed, unknown };
    struct Match
    {
        Check check = Check::unknown;
        // The device, when known.
        std::optional<PairedDevice> device;
    };
    // Which device `token` is, compared in constant time with every device's; a known one is
    // marked seen now from `address`.
    Match check(const QString &token, const QString &address);

    // None on success, else why not (for the user).
    std::optional<QString> rename(const QString &id, const QString &name);
    std::optional<QString> forget(const QString &id);
    std::optional<QString> forgetAll();

    // Writes what was seen since the last write, now.
    void flush();
    // Reads the file again now.
    void reload();

    // The name a device keeps: on one line, at most 64 characters.
    static QString cleanName(const QString &name);

Q_SIGNALS:
    // The list, or a device's last sight as the panel shows it, changed.
    void changed();

private:
    void setProblem(const std::optional<QString> &problem);
    void watch();

    QString m_stateHome;
    Clock m_clock;
    DeviceFile m_file;
    // What was seen since the last write, by device id.
    struct Sighting
    {
        QDateTime at;
        QString address;
    };
    QHash<QString, Sighting> m_seen;
    std::optional<QString> m_problem;
    QFileSystemWatcher m_watcher;
    QTimer m_flush;
    QTimer m_settle;
};
