#include "platform/singleinstance.h"

#include "platform/logcategories.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>

const QString SingleInstance::serviceName = QStringLiteral("org.tolvane.Tolvane");
const QString SingleInstance::objectPath = QStringLiteral("/org/tolvane/Tolvane");

namespace {

// A running owner answers at once; a hung one must not keep the second start waiting long.
constexpr int kCallTimeoutMs = 5000;
// How often the owner looks whether its bus is still there: a lost name is taken again within
// this time of the bus coming back.
constexpr int kWatchMs = 3000;

} // namespace

SingleInstance::SingleInstance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_watch(new QTimer(this))
{
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &SingleInstance::reclaim);
}

SingleInstance::~SingleInstance()
{
    if (m_bus.isConnected()) {
        if (m_owner)
            m_bus.interface()->unregisterService(serviceName);
        if (m_registered)
            m_bus.unregisterObject(objectPath);
    }
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

std::optional<bool> SingleInstance::takeName()
{
    // The object is there before the name, so a call that follows the name finds it.
    m_registered = m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
        = m_bus.interface()->registerService(serviceName,
            QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCDebug(lcPlatform) << "cannot claim" << serviceName << ":" << reply.error().message();
        m_owner = false;
        return std::nullopt;
    }
    m_owner = reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_owner;
}

void SingleInstance::reclaim()
{
    if (m_bus.isConnected() && m_owner)
        return;
    const QString name = QStringLiteral("tolvane-instance-%1").arg(++m_connections);
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    if (!bus.isConnected() || !bus.interface()) {
        QDBusConnection::disconnectFromBus(name);
        return;
    }
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    m_bus = bus;
    m_connectionName = name;
    if (takeName().value_or(false))
        qCInfo(lcPlatform) << "the session bus is back; owning" << serviceName << "again";
    else
        qCWarning(lcPlatform) << "the session bus is back but" << serviceName
                              << "belongs to another process";
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface()) {
        qCDebug(lcPlatform) << "no session bus: not checking for another running Tolvane";
        m_watch->start();
        return Claim::noBus;
    }
    const std::optional<bool> taken = takeName();
    if (!taken || *taken) {
        if (taken)
            qCDebug(lcPlatform) << "owning" << serviceName;
        m_watch->start();
        return taken ? Claim::owner : Claim::noBus;
    }

    if (m_registered) {
        m_bus.unregisterObject(objectPath);
        m_registered = false;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName, objectPath, serviceName, QStringLiteral("ShowPanel"));
    // BlockWithGui turns the event loop while waiting, so an owner on this same thread (tests)
    // can answer.
    const QDBusMessage answer = m_bus.call(call, QDBus::BlockWithGui, kCallTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        qCDebug(lcPlatform) << serviceName
                            << "is taken but its owner did not answer:" << answer.errorMessage();
        return Claim::ownerSilent;
    }
    return Claim::handedOver;
}

void SingleInstance::ShowPanel()
{
    qCInfo(lcPlatform) << "another start asked for the panel";
    Q_EMIT showPanelRequested();
}
