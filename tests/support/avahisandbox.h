#pragma once

#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A real avahi-daemon for tests, on a private D-Bus system bus, in mount and network namespaces
// of its own: its runtime files land in a private /run and its multicast never leaves that
// namespace's loopback. Needs root. Programs this process starts reach it through
// DBUS_SYSTEM_BUS_ADDRESS, which start() sets for the whole process; everything it starts is
// ended by its PID.
class AvahiSandbox
{
public:
    AvahiSandbox();
    ~AvahiSandbox();
    AvahiSandbox(const AvahiSandbox &) = delete;
    AvahiSandbox &operator=(const AvahiSandbox &) = delete;

    // Starts the bus and the daemon; why not, or an empty string.
    QString start();
    // The daemon alone, stopped and started again (the bus stays).
    void stopDaemon();
    bool startDaemon();

    // Resolved services of `type`: name → port. Empty when browsing failed.
    QHash<QString, quint16> browse(const QString &type) const;
    // Browses until `done` holds, at most `timeoutMs`; the last result stays in lastBrowse().
    bool browseUntil(const QString &type,
        const std::function<bool(const QHash<QString, quint16> &)> &done, int timeoutMs = 20000);
    const QHash<QString, quint16> &lastBrowse() const { return m_lastBrowse; }
    // The names found by the last browse, for a failure message.
    QString lastBrowseText() const;

    // The bus's socket, reachable by every user of the machine.
    QString busSocket() const;

    // For sandboxes of other shapes: a program from the usual folders; a private system bus
    // listening on `socket`, its configuration written into `dir` (its PID, or 0 when it did
    // not start); avahi-daemon's configuration for `interfaces`, under `hostName` if given.
    static QString tool(const QString &name);
    static qint64 startSystemBus(const QString &dir, const QString &socket);
    static QByteArray daemonConfig(const QString &interfaces, const QString &hostName = {});

private:
    QTemporaryDir m_dir;
    QString m_avahiDaemon;
    QString m_avahiBrowse;
    QString m_unshare;
    QString m_ip;
    qint64 m_busPid = 0;
    std::unique_ptr<QProcess> m_avahi;
    QHash<QString, quint16> m_lastBrowse;
};
