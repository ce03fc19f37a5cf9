/*
 * Puts SingleInstance objects on a private D-Bus bus and checks what claim() answers: owner for
 * the first, handedOver while a live owner exists, ownerSilent when the name's holder does not
 * respond, and noBus without a connection. The bus is started once and shared by the slots, so a
 * slot has to leave the service name free for the next one to claim.
 */
#include "privatebus.h"

#include "platform/singleinstance.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Two starts on one private bus: the first owns the name, the second hands over to it.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PrivateBus> m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        // A skip here skips the slots below too, even the one that needs no bus.
        if (!m_bus->isValid())
            QSKIP(qPrintable(m_bus->error()));
    }

    void secondStartHandsOverToTheFirst()
    {
        const QDBusConnection firstBus = m_bus->connect(QStringLiteral("first"));
        SingleInstance first(firstBus);
        QCOMPARE(first.claim(), SingleInstance::Claim::owner);
        QCOMPARE(firstBus.interface()->serviceOwner(SingleInstance::serviceName).value(),
            firstBus.baseService());
        QSignalSpy asked(&first, &SingleInstance::showPanelRequested);

        SingleInstance second(m_bus->connect(QStringLiteral("second")));
        QCOMPARE(second.claim(), SingleInstance::Claim::handedOver);
        // The request may arrive after claim() has returned, so this wait runs the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
        // The name stays with the first.
        QCOMPARE(firstBus.interface()->serviceOwner(SingleInstance::serviceName).value(),
            firstBus.baseService());
    }

    void theNameIsFreeOnceTheOwnerLeaves()
    {
        {
            // The inner scope destroys the owner before the next claim; were both alive, the
            // second would hand over instead.
            SingleInstance owner(m_bus->connect(QStringLiteral("gone")));
            QCOMPARE(owner.claim(), SingleInstance::Claim::owner);
        }
        SingleInstance next(m_bus->connect(QStringLiteral("next")));
        QCOMPARE(next.claim(), SingleInstance::Claim::owner);
    }

    void aSilentOwnerIsReported()
    {
        // Holds the name but exports no ShowPanel, as a hung or foreign owner would.
        QDBusConnection squatter = m_bus->connect(QStringLiteral("squatter"));
        QVERIFY(squatter.registerService(SingleInstance::serviceName));
        SingleInstance late(m_bus->connect(QStringLiteral("late")));
        QCOMPARE(late.claim(), SingleInstance::Claim::ownerSilent);
        // Dropping a QDBusConnection object does not close the connection, so the name is given
        // back by hand.
        squatter.unregisterService(SingleInstance::serviceName);
    }

    void withoutABusTheAppRunsAlone()
    {
        SingleInstance alone(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
        QCOMPARE(alone.claim(), SingleInstance::Claim::noBus);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
