#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// One Tolvane per user session: the first start owns a well-known name on the session bus; a
// later start asks the owner to show its panel and leaves, before its own server could fail on
// the taken port.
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

    // Takes the name, or hands over to its owner. Call once, before the server starts.
    Claim claim();

public Q_SLOTS:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void ShowPanel();

Q_SIGNALS:
    void showPanelRequested();

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_owner = false;
};
