/*
 * Checks on real ports that a listener is traced to its user and that a running app is told from a
 * mere listener, using a headless copy started for the test.
 */
#include "headlessapp.h"
#include "testhome.h"

#include "platform/portowner.h"
#include "server/runningcopy.h"

#include <QTcpServer>
#include <QTest>

#include <signal.h>

// Telling this user's running Tolvane from whatever else listens on a port.
class TestRunningCopy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void portOwners()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::Any, 0));
        QCOMPARE(PortOwner::ofPort(listener.serverPort()), std::optional(PortOwner::thisUser()));
        // Read before close(), after which serverPort() returns 0.
        const quint16 port = listener.serverPort();
        listener.close();
        QCOMPARE(PortOwner::ofPort(port), std::nullopt);
    }

    void findsTheAppNotAnyListener()
    {
        // A program of this user's that listens and never answers is no Tolvane.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QVERIFY(!RunningCopy::answersAsTolvane(silent.serverPort()));

        // Listening on port 0 lets the system pick a free port. The probe is closed again so that
        // the app can bind that number.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QCOMPARE(RunningCopy::find(port), std::nullopt);
        TestHome home;
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path(),
            {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
        // The app needs time to start, so the search waits for its own report that it listens.
        QVERIFY2(app.waitForOutput(QStringLiteral("Server: Listening on port %1").arg(port)),
            qPrintable(app.output()));
        QCOMPARE(RunningCopy::find(port), std::optional(port));
        QCOMPARE(app.stop(SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestRunningCopy)
#include "tst_runningcopy.moc"
