#pragma once

#include <QObject>
#include <QString>

struct AvahiClient;
struct AvahiEntryGroup;
class AvahiQtPoll;
class QTimer;

// Publishes one DNS-SD service through the Avahi daemon, from the Qt event loop. It waits for a
// daemon that is not running yet, publishes again after the daemon restarts, and takes Avahi's
// alternative name when another service already has the name. Failures stay inside: the
// service is simply not visible until Avahi can publish it.
class AvahiAdvertiser : public QObject
{
    Q_OBJECT
public:
    explicit AvahiAdvertiser(QObject *parent = nullptr);
    ~AvahiAdvertiser() override;

    // Starts publishing `name` (default domain, no TXT record); called once.
    void advertise(const QString &name, const QString &type, quint16 port);

private:
    void onClientState(AvahiClient *client, int state);
    void onGroupState(AvahiEntryGroup *group, int state);
    void connectToDaemon();
    void dropClient();
    void publish(AvahiClient *client);
    void takeAlternativeName();

    AvahiQtPoll *m_poll;
    QTimer *m_reconnectTimer;
    // Whether the missing daemon was reported: once until it is reached again.
    bool m_unreachableTold = false;
    AvahiClient *m_client = nullptr;
    AvahiEntryGroup *m_group = nullptr;
    QString m_name;
    QByteArray m_type;
    quint16 m_port = 0;
};
