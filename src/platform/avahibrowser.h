#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <optional>

struct AvahiAddress;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
class AvahiQtPoll;
class QTimer;

// Another computer on the local network that advertises the service.
struct FoundComputer
{
    // As the other computer announces it: data from the network, shown only as plain text.
    QString name;
    // Its resolved host name, such as "desk.local".
    QString host;
    // Where to reach it: "192.168.1.5:47823" or "[fe80::1%eth0]:47823".
    QString address;
    quint16 port = 0;
    // The local interface it was found on.
    int interfaceIndex = 0;

    bool operator==(const FoundComputer &) const = default;
};

namespace AvahiBrowsing {

// One resolved service as Avahi reports it: one per name, interface and protocol.
struct Sighting
{
    QString name;
    QString host;
    QHostAddress address; // an IPv6 link-local one carries its interface as scope
    quint16 port = 0;
    int interfaceIndex = 0;
    bool local = false; // announced by this computer
    bool ourOwn = false; // published by the same Avahi client
};

// The computers to show: this computer's own service left out (flagged as our own, or local on
// `ownPort` when that is not 0), and one entry per name, interface and host, by its IPv4
// address when it has one. Sorted by name, then address.
QList<FoundComputer> computers(const QList<Sighting> &sightings, quint16 ownPort);

// Text from the network kept as data: invalid UTF-8 becomes replacement characters; none when
// missing or longer than a DNS name may be (255 bytes).
std::optional<QString> textFromNetwork(const char *text);

} // namespace AvahiBrowsing

// Finds the other computers that advertise a DNS-SD service type through the Avahi daemon, from
// the Qt event loop, and keeps the list current as they come and go. It waits for a daemon that
// is not running yet and browses again after the daemon restarts; while the daemon is away the
// list is empty. Failures stay inside: nothing is found until Avahi can browse.
class AvahiBrowser : public QObject
{
    Q_OBJECT
public:
    explicit AvahiBrowser(QObject *parent = nullptr);
    ~AvahiBrowser() override;

    // Starts browsing `type` (such as "_http._tcp") in the default domain; called once.
    void browse(const QString &type);
    // The port this computer's own service is published on, so that it is not listed even when
    // Avahi does not flag it as ours; 0 for none.
    void setOwnPort(quint16 port);

    QList<FoundComputer> found() const { return m_found; }

Q_SIGNALS:
    // found() is different.
    void changed();

private:
    struct Key
    {
        int interfaceIndex;
        int protocol;
        QByteArray name;
        QByteArray domain;
        bool operator<(const Key &other) const;
    };
    struct Service
    {
        AvahiServiceResolver *resolver = nullptr;
        std::optional<AvahiBrowsing::Sighting> resolved;
        bool local = false;
        bool ourOwn = false;
    };

    void onClientState(AvahiClient *client, int state);
    void onBrowserEvent(AvahiServiceBrowser *browser, int interfaceIndex, int protocol, int event,
        const char *name, const char *domain, int flags);
    void onResolverEvent(AvahiServiceResolver *resolver, int interfaceIndex, int event,
        const char *host, const AvahiAddress *address, quint16 port);
    void connectToDaemon();
    void dropClient();
    void startBrowser(AvahiClient *client);
    void forgetServices(bool freeAvahiObjects);
    void resolve(AvahiClient *client, const Key &key, Service &service);
    void resolveAgain();
    void refresh();

    AvahiQtPoll *m_poll;
    QTimer *m_reconnectTimer;
    QTimer *m_resolveTimer;
    // Whether the missing daemon was reported: once until it is reached again.
    bool m_unreachableTold = false;
    AvahiClient *m_client = nullptr;
    AvahiServiceBrowser *m_browser = nullptr;
    QByteArray m_type;
    quint16 m_ownPort = 0;
    std::map<Key, Service> m_services;
    QList<FoundComputer> m_found;
};
