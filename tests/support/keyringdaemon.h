#pragma once

#include <QProcess>
#include <QString>

class PrivateBus;

// A gnome-keyring-daemon serving the Secret Service on a private bus, its login keyring made
// afresh and unlocked under `home`, so that no prompt is ever needed and nothing reaches the
// user's own keyring. Ended by its PID when the object goes.
class KeyringDaemon
{
public:
    KeyringDaemon(const PrivateBus &bus, const QString &home);
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon &) = delete;
    KeyringDaemon &operator=(const KeyringDaemon &) = delete;

    // False when the daemon is missing or did not take the Secret Service's name on the bus;
    // why is in error().
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    qint64 pid() const { return m_process.processId(); }

    // Stops the daemon without ending it, as a keyring waiting on a prompt nobody answers:
    // requests reach it and no answer comes back until resume().
    void pause();
    void resume();

private:
    QProcess m_process;
    QString m_error;
};
