#include "platform/avahibrowser.h"

#include "platform/avahiqtpoll.h"
#include "platform/logcategories.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <QNetworkInterface>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <tuple>

#include <arpa/inet.h>

namespace {

// The longest a DNS name may be; longer text from the network is not taken at all.
constexpr std::size_t kMaxTextBytes = 255;
// A network that announces services without end must not grow the list, nor the number of
// resolvers, without end.
constexpr std::size_t kMaxServices = 256;
// When the system bus cannot be reached, or a service does not resolve, look again now and then.
constexpr int kRetryMs = 5000;

QString addressText(const QHostAddress &address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

std::optional<QHostAddress> fromAvahi(const AvahiAddress &address, int interfaceIndex)
{
    if (address.proto == AVAHI_PROTO_INET)
        return QHostAddress(quint32(ntohl(address.data.ipv4.address)));
    if (address.proto != AVAHI_PROTO_INET6)
        return std::nullopt;
    QHostAddress ipv6(address.data.ipv6.address);
    // A link-local address means nothing without the interface it is reached through.
    if (ipv6.isLinkLocal()) {
        const QString interfaceName = QNetworkInterface::interfaceNameFromIndex(interfaceIndex);
        ipv6.setScopeId(interfaceName.isEmpty() ? QString::number(interfaceIndex) : interfaceName);
    }
    return ipv6;
}

} // namespace

namespace AvahiBrowsing {

std::optional<QString> textFromNetwork(const char *text)
{
    if (!text)
        return std::nullopt;
    const std::size_t size = ::strnlen(text, kMaxTextBytes + 1);
    if (size > kMaxTextBytes)
        return std::nullopt;
    return QString::fromUtf8(text, qsizetype(size));
}

QList<FoundComputer> computers(const QList<Sighting> &sightings, quint16 ownPort)
{
    // The same computer answers once over IPv4 and once over IPv6; it is listed once, by the
    // address more networks route. Different hosts under one name are different computers.
    const auto sameComputer = [](const Sighting &a, const Sighting &b) {
        return a.name == b.name && a.interfaceIndex == b.interfaceIndex
            && a.host.compare(b.host, Qt::CaseInsensitive) == 0;
    };
    const auto isIPv4 = [](const Sighting &sighting) {
        return sighting.address.protocol() == QAbstractSocket::IPv4Protocol;
    };
    QList<const Sighting *> chosen;
    for (const Sighting &sighting : sightings) {
        if (sighting.ourOwn || (ownPort != 0 && sighting.local && sighting.port == ownPort))
            continue;
        const auto same = std::find_if(chosen.begin(), chosen.end(),
            [&](const Sighting *other) { return sameComputer(*other, sighting); });
        if (same == chosen.end())
            chosen.append(&sighting);
        else if (isIPv4(sighting) && !isIPv4(**same))
            *same = &sighting;
    }
    QList<FoundComputer> found;
    found.reserve(chosen.size());
    for (const Sighting *sighting : chosen)
        found.append(
            {sighting->name, sighting->host, addressText(sighting->address, sighting->port),
                sighting->port, sighting->interfaceIndex});
    std::sort(found.begin(), found.end(), [](const FoundComputer &a, const FoundComputer &b) {
        return std::tie(a.name, a.address, a.interfaceIndex, a.host)
            < std::tie(b.name, b.address, b.interfaceIndex, b.host);
    });
    return found;
}

} // namespace AvahiBrowsing

bool AvahiBrowser::Key::operator<(const Key &other) const
{
    return std::tie(interfaceIndex, protocol, name, domain)
        < std::tie(other.interfaceIndex, other.protocol, other.name, other.domain);
}

AvahiBrowser::AvahiBrowser(QObject *parent)
    : QObject(parent)
    , m_poll(new AvahiQtPoll(this))
    , m_reconnectTimer(new QTimer(this))
    , m_resolveTimer(new QTimer(this))
{
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        dropClient();
        refresh();
        connectToDaemon();
    });
    m_resolveTimer->setSingleShot(true);
    m_resolveTimer->setInterval(kRetryMs);
    connect(m_resolveTimer, &QTimer::timeout, this, &AvahiBrowser::resolveAgain);
}

AvahiBrowser::~AvahiBrowser()
{
    m_reconnectTimer->stop();
    m_resolveTimer->stop();
    dropClient();
}

void AvahiBrowser::browse(const QString &type)
{
    m_type = type.toUtf8();
    dropClient();
    refresh();
    connectToDaemon();
}

void AvahiBrowser::setOwnPort(quint16 port)
{
    m_ownPort = port;
    refresh();
}

void AvahiBrowser::connectToDaemon()
{
    const auto callback = [](AvahiClient *client, AvahiClientState state, void *userdata) {
        static_cast<AvahiBrowser *>(userdata)->onClientState(client, state);
    };
    int error = 0;
    // NO_FAIL: a missing daemon leaves the client waiting for it instead of failing.
    m_client = avahi_client_new(m_poll->api(), AVAHI_CLIENT_NO_FAIL, callback, this, &error);
    if (!m_client) {
        // Without a system bus the client cannot even wait for the daemon; it is tried again.
        if (!m_unreachableTold)
            qCInfo(lcPlatform) << "cannot use Avahi:" << avahi_strerror(error)
                               << "- other computers cannot be found until it can";
        m_unreachableTold = true;
        m_reconnectTimer->start(kRetryMs);
    }
}

void AvahiBrowser::dropClient()
{
    // Freeing the client frees its browser and resolvers.
    if (m_client)
        avahi_client_free(m_client);
    m_client = nullptr;
    m_browser = nullptr;
    m_services.clear();
}

void AvahiBrowser::forgetServices(bool freeAvahiObjects)
{
    if (freeAvahiObjects) {
        for (auto &[key, service] : m_services) {
            if (service.resolver)
                avahi_service_resolver_free(service.resolver);
        }
        if (m_browser)
            avahi_service_browser_free(m_browser);
    }
    // Otherwise they go with the client; callbacks meanwhile no longer match anything.
    m_browser = nullptr;
    m_services.clear();
    refresh();
}

void AvahiBrowser::onClientState(AvahiClient *client, int state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (m_unreachableTold)
            qCInfo(lcPlatform) << "avahi-daemon reached; looking for other computers";
        m_unreachableTold = false;
        // A browser from before the daemon went away answers nothing any more.
        forgetServices(true);
        startBrowser(client);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon is away: what it found is no longer known to be there.
        if (!m_unreachableTold)
            qCInfo(lcPlatform) << "avahi-daemon is not reachable; other computers cannot be "
                                  "found until it runs";
        m_unreachableTold = true;
        forgetServices(true);
        break;
    case AVAHI_CLIENT_FAILURE:
        forgetServices(false);
        // The client cannot be freed inside its own callback: replace it on the next turn.
        m_reconnectTimer->start(
            avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED ? 0 : kRetryMs);
        break;
    default:
        // The host name being negotiated again changes nothing about what others publish.
        break;
    }
}

void AvahiBrowser::startBrowser(AvahiClient *client)
{
    const auto callback
        = [](AvahiServiceBrowser *browser, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
              AvahiBrowserEvent event, const char *name, const char *, const char *domain,
              AvahiLookupResultFlags flags, void *userdata) {
              static_cast<AvahiBrowser *>(userdata)->onBrowserEvent(
                  browser, interfaceIndex, protocol, event, name, domain, flags);
          };
    m_browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        m_type.constData(), nullptr, AvahiLookupFlags(0), callback, this);
    if (!m_browser) {
        qCWarning(lcPlatform) << "cannot look for other computers:"
                              << avahi_strerror(avahi_client_errno(client));
        m_reconnectTimer->start(kRetryMs);
    }
}

void AvahiBrowser::onBrowserEvent(AvahiServiceBrowser *browser, int interfaceIndex, int protocol,
    int event, const char *name, const char *domain, int flags)
{
    if (browser != m_browser)
        return;
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        // Names too long for DNS are not what Avahi should ever pass on; not taken.
        if (!AvahiBrowsing::textFromNetwork(name) || !AvahiBrowsing::textFromNetwork(domain))
            return;
        Key key {interfaceIndex, protocol, QByteArray(name), QByteArray(domain)};
        auto it = m_services.find(key);
        if (it == m_services.end()) {
            if (m_services.size() >= kMaxServices)
                return;
            it = m_services.emplace(std::move(key), Service {}).first;
        } else if (it->second.resolver) {
            avahi_service_resolver_free(it->second.resolver);
            it->second.resolver = nullptr;
        }
        Service &service = it->second;
        service.local = flags & AVAHI_LOOKUP_RESULT_LOCAL;
        service.ourOwn = flags & AVAHI_LOOKUP_RESULT_OUR_OWN;
        // Seen again: what it resolved to stays shown until the new answer.
        if (service.resolved) {
            service.resolved->local = service.local;
            service.resolved->ourOwn = service.ourOwn;
        }
        resolve(avahi_service_browser_get_client(browser), it->first, service);
        refresh();
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const auto it
            = m_services.find(Key {interfaceIndex, protocol, QByteArray(name), QByteArray(domain)});
        if (it == m_services.end())
            return;
        if (it->second.resolver)
            avahi_service_resolver_free(it->second.resolver);
        m_services.erase(it);
        refresh();
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        qCWarning(lcPlatform) << "looking for other computers failed:"
                              << avahi_strerror(
                                     avahi_client_errno(avahi_service_browser_get_client(browser)))
                              << "- trying again";
        // Not freed inside its own callback: the client goes on the next try, browser and all.
        forgetServices(false);
        m_reconnectTimer->start(kRetryMs);
        break;
    default:
        break;
    }
}

void AvahiBrowser::resolve(AvahiClient *client, const Key &key, Service &service)
{
    const auto callback
        = [](AvahiServiceResolver *resolver, AvahiIfIndex interfaceIndex, AvahiProtocol,
              AvahiResolverEvent event, const char *, const char *, const char *, const char *host,
              const AvahiAddress *address, uint16_t port, AvahiStringList *, AvahiLookupResultFlags,
              void *userdata) {
              static_cast<AvahiBrowser *>(userdata)->onResolverEvent(
                  resolver, interfaceIndex, event, host, address, port);
          };
    // The address family of the protocol it was found over: IPv4 where the network has it, and
    // computers() prefers that one.
    service.resolver = avahi_service_resolver_new(client, key.interfaceIndex, key.protocol,
        key.name.constData(), m_type.constData(), key.domain.constData(), AVAHI_PROTO_UNSPEC,
        AvahiLookupFlags(0), callback, this);
    if (!service.resolver)
        m_resolveTimer->start();
}

void AvahiBrowser::onResolverEvent(AvahiServiceResolver *resolver, int interfaceIndex, int event,
    const char *host, const AvahiAddress *address, quint16 port)
{
    const auto it = std::find_if(m_services.begin(), m_services.end(),
        [&](const auto &entry) { return entry.second.resolver == resolver; });
    if (it == m_services.end())
        return;
    Service &service = it->second;
    const std::optional<QString> hostName = AvahiBrowsing::textFromNetwork(host);
    const std::optional<QHostAddress> hostAddress
        = address ? fromAvahi(*address, interfaceIndex) : std::nullopt;
    if (event == AVAHI_RESOLVER_FOUND && hostName && hostAddress) {
        service.resolved = AvahiBrowsing::Sighting {QString::fromUtf8(it->first.name), *hostName,
            *hostAddress, port, interfaceIndex, service.local, service.ourOwn};
    } else {
        // Timed out, or its records went away: not reachable as far as anyone knows. An open
        // resolver is freed from its own callback as Avahi's examples do.
        avahi_service_resolver_free(resolver);
        service.resolver = nullptr;
        service.resolved.reset();
        m_resolveTimer->start();
    }
    refresh();
}

void AvahiBrowser::resolveAgain()
{
    if (!m_client || !m_browser || avahi_client_get_state(m_client) != AVAHI_CLIENT_S_RUNNING)
        return;
    for (auto &[key, service] : m_services) {
        if (!service.resolver)
            resolve(m_client, key, service);
    }
}

void AvahiBrowser::refresh()
{
    QList<AvahiBrowsing::Sighting> sightings;
    for (const auto &[key, service] : m_services) {
        if (service.resolved)
            sightings.append(*service.resolved);
    }
    QList<FoundComputer> found = AvahiBrowsing::computers(sightings, m_ownPort);
    if (found == m_found)
        return;
    m_found = std::move(found);
    Q_EMIT changed();
}
