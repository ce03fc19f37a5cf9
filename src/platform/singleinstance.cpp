#include "platform/singleinstance.h"

#include "platform/logcategories.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

const QString SingleInstance::serviceName = QStringLiteral("org.tolvane.Tolvane");
const QString SingleInstance::objectPath = QStringLiteral("/org/tolvane/Tolvane");

namespace {

// A running owner answers at once; a hung one must not keep the second start waiting long.
constexpr int kCallTimeoutMs = 5000;

} // namespace

SingleInstance::SingleInstance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SingleInstance::~SingleInstance()
{
    if (m_owner)
        m_bus.interface()->unregisterService(serviceName);
    if (m_registered)
        m_bus.unregisterObject(objectPath);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface()) {
        qCDebug(lcPlatform) << "no session bus: not checking for another running Tolvane";
        return Claim::noBus;
    }
    // The object is there before the name, so a call that follows the name finds it.
    m_registered = m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
        = m_bus.interface()->registerService(serviceName,
            QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCDebug(lcPlatform) << "cannot claim" << serviceName << ":" << reply.error().message();
        return Claim::noBus;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        qCDebug(lcPlatform) << "owning" << serviceName;
        m_owner = true;
        return Claim::owner;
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
