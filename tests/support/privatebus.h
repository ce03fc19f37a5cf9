#pragma once

#include <QTemporaryDir>

#include <QDBusConnection>
#include <QString>

// A session bus of the test's own, so nothing reaches the desktop's bus or a program on it.
// The daemon is ended by its PID when the object goes.
class PrivateBus
{
public:
    // A bus at an address dbus-daemon picks.
    PrivateBus();
    // A bus listening on the socket `socketPath`, so that it can be stopped and started again
    // at the same address, as a session bus restarting does.
    explicit PrivateBus(const QString &socketPath);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // False when dbus-daemon is missing or did not start; why is in error().
    bool isValid() const { return m_pid > 0; }
    QString error() const { return m_error; }
    // For DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    // A new connection of this process to the bus, under `name`.
    QDBusConnection connect(const QString &name) const;

    // Ends the daemon (by its PID) and waits until it is gone.
    void stop();
    // Starts the daemon again at the same address; false when it did not start.
    bool start();

private:
    // The bus's configuration, written for it.
    QTemporaryDir m_configDir;
    QString m_socketPath;
    QString m_address;
    qint64 m_pid = 0;
    QString m_error;
};
