#include "platform/avahiadvertiser.h"

#include "platform/avahiqtpoll.h"
#include "platform/logcategories.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QTimer>

namespace {

// DNS-SD instance names are at most 63 bytes of UTF-8.
constexpr qsizetype kMaxNameBytes = 63;
// Another client of the daemon could hold every alternative we try; stop somewhere.
constexpr int kMaxNameAttempts = 100;
// When even the system bus cannot be reached, look again now and then.
constexpr int kRetryMs = 5000;

QString fittingName(QString name)
{
    while (name.toUtf8().size() > kMaxNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

} // namespace

AvahiAdvertiser::AvahiAdvertiser(QObject *parent)
    : QObject(parent)
    , m_poll(new AvahiQtPoll(this))
    , m_reconnectTimer(new QTimer(this))
{
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        dropClient();
        connectToDaemon();
    });
}

AvahiAdvertiser::~AvahiAdvertiser()
{
    m_reconnectTimer->stop();
    dropClient();
}

void AvahiAdvertiser::advertise(const QString &name, const QString &type, quint16 port)
{
    m_name = fittingName(name);
    m_type = type.toUtf8();
    m_port = port;
    dropClient();
    connectToDaemon();
}

void AvahiAdvertiser::connectToDaemon()
{
    const auto callback = [](AvahiClient *client, AvahiClientState state, void *userdata) {
        static_cast<AvahiAdvertiser *>(userdata)->onClientState(client, state);
    };
    int error = 0;
    // NO_FAIL: a missing daemon leaves the client waiting for it instead of failing.
    m_client = avahi_client_new(m_poll->api(), AVAHI_CLIENT_NO_FAIL, callback, this, &error);
    if (!m_client) {
        // Without a system bus the client cannot even wait for the daemon; it is tried again.
        if (!m_unreachableTold)
            qCWarning(lcPlatform) << "cannot use Avahi:" << avahi_strerror(error)
                                  << "- the tablet cannot find this computer until it can";
        m_unreachableTold = true;
        m_reconnectTimer->start(kRetryMs);
    }
}

void AvahiAdvertiser::dropClient()
{
    // Freeing the client frees its entry group, watches and timeouts.
    if (m_client)
        avahi_client_free(m_client);
    m_client = nullptr;
    m_group = nullptr;
}

void AvahiAdvertiser::onClientState(AvahiClient *client, int state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (m_unreachableTold)
            qCInfo(lcPlatform) << "avahi-daemon reached; advertising" << m_name;
        m_unreachableTold = false;
        publish(client);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The tablet cannot find this computer meanwhile, though it still serves.
        if (!m_unreachableTold)
            qCWarning(lcPlatform) << "avahi-daemon is not reachable; the tablet cannot find this "
                                     "computer until it runs";
        m_unreachableTold = true;
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)negotiated; the service goes up again once it runs.
        if (m_group)
            avahi_entry_group_reset(m_group);
        break;
    case AVAHI_CLIENT_FAILURE:
        // The client cannot be freed inside its own callback: replace it on the next turn.
        m_reconnectTimer->start(
            avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED ? 0 : kRetryMs);
        break;
    default:
        break;
    }
}

void AvahiAdvertiser::publish(AvahiClient *client)
{
    if (!m_group) {
        const auto callback
            = [](AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata) {
                  static_cast<AvahiAdvertiser *>(userdata)->onGroupState(group, state);
              };
        m_group = avahi_entry_group_new(client, callback, this);
        if (!m_group)
            return;
    }
    if (!avahi_entry_group_is_empty(m_group))
        return;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const int result = avahi_entry_group_add_service(m_group, AVAHI_IF_UNSPEC,
            AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.toUtf8().constData(),
            m_type.constData(), nullptr, nullptr, m_port, nullptr);
        if (result == AVAHI_ERR_COLLISION) {
            // Another service of this machine already has the name.
            takeAlternativeName();
            avahi_entry_group_reset(m_group);
            continue;
        }
        if (result < 0 || avahi_entry_group_commit(m_group) < 0) {
            qCWarning(lcPlatform) << "cannot advertise" << m_name << ":"
                                  << avahi_strerror(
                                         result < 0 ? result : avahi_client_errno(client));
            avahi_entry_group_reset(m_group);
        }
        return;
    }
}

void AvahiAdvertiser::onGroupState(AvahiEntryGroup *group, int state)
{
    if (state != AVAHI_ENTRY_GROUP_COLLISION)
        return;
    // A service elsewhere on the network has the name.
    takeAlternativeName();
    avahi_entry_group_reset(group);
    publish(avahi_entry_group_get_client(group));
}

void AvahiAdvertiser::takeAlternativeName()
{
    char *alternative = avahi_alternative_service_name(m_name.toUtf8().constData());
    if (alternative)
        m_name = QString::fromUtf8(alternative);
    avahi_free(alternative);
}
