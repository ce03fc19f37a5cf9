#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Secrets of this user (the pairing codes of other computers): in the desktop's Secret Service
// keyring through QtKeychain, or, where no keyring answers (a server without a desktop), in a
// file only this user may read (0600, in the config folder). Never in the clear in
// tolvane.conf, never on a command line, never in a log line. Asynchronous: the keyring answers
// over D-Bus; `done` runs on the main thread, and not at all once `context` (or the store) is
// gone. A null `context` stands for the store itself. Used from one thread only.
class SecretStore : public QObject
{
    Q_OBJECT
public:
    // Where secrets go when no keyring answers: configHome/tolvane/secrets (0600).
    static QString fallbackPath(const QString &configHome);

    // `service` names the keyring entries' service; `fallbackFile` the 0600 file.
    SecretStore(const QString &service, const QString &fallbackFile, QObject *parent = nullptr);
    // Tolvane's own: the service "Tolvane", and the file in `configHome`.
    static std::unique_ptr<SecretStore> forTolvane(const QString &configHome);
    ~SecretStore() override;

    // The secret under `key`, or none when there is none or it cannot be read.
    void read(const QString &key, QObject *context,
        std::function<void(std::optional<QString> secret)> done);
    // Keeps `secret` under `key`; none on success, else why not (for the user).
    void write(const QString &key, const QString &secret, QObject *context,
        std::function<void(std::optional<QString> error)> done);
    // Forgets `key` wherever it is kept; none on success.
    void remove(const QString &key, QObject *context,
        std::function<void(std::optional<QString> error)> done);

    // Where the last operation found or put secrets: "keyring" or "file", for the diagnostics.
    QString lastBackend() const;

    // How long the keyring may take to answer before the file stands in for it: a locked
    // keyring on a machine with nobody to unlock it never answers. Five seconds unless set.
    void setKeyringTimeout(std::chrono::milliseconds timeout);

    // Blocking forms for the command line (they run an event loop until the answer comes).
    std::optional<QString> readNow(const QString &key);
    std::optional<QString> writeNow(const QString &key, const QString &secret);
    std::optional<QString> removeNow(const QString &key);

private:
    class Private;
    std::unique_ptr<Private> d;
};
