#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;

// One Tolvane per user session: the first start owns a well-known name on the session bus; a
// later start asks the owner to show its panel and leaves, before its own server could fail on
// the taken port. The owner keeps its claim when the bus goes away and comes back (a restarted
// session bus, a bus that appears after the start): it connects again and takes the name again.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tolvane.Tolvane")
public:
    static const QString serviceName;
    static const QString objectPath;

    enum class Claim {
        // This process owns the name and answers ShowPanel.
        owner,
        // Another process owns it and was asked to show its panel.
        handedOver,
        // Another process owns it but did not answer.
        ownerSilent,
        // No session bus: nothing to coordinate with, so this process runs.
        noBus,
    };

    explicit SingleInstance(
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    // Gives the name back, so a start that follows owns it at once.
    ~SingleInstance() override;

    // Takes the name, or hands over to its owner. Call once, before the server starts. An owner,
    // and a process that found no bus, go on watching for the bus from then on.
    Claim claim();

public Q_SLOTS:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void ShowPanel();

Q_SIGNALS:
    void showPanelRequested();

private:
    // Takes the name on m_bus: whether it is ours now; none when the bus does not answer.
    std::optional<bool> takeName();
    // Connects to the session bus again when the connection was lost, and takes the name.
    void reclaim();

    QDBusConnection m_bus;
    // The name of our own connection once we made one; the default connection has none.
    QString m_connectionName;
    int m_connections = 0;
    QTimer *m_watch;
    bool m_registered = false;
    bool m_owner = false;
};
