#include "headlessapp.h"
#include "privatebus.h"
#include "testhome.h"

#include <QProcess>
#include <QTest>

#include <signal.h>

// A second start while Tolvane runs hands over to the running one and leaves, before its own
// server could fail on the taken port.
class TestSecondStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headlessSecondStartHandsOver()
    {
        PrivateBus bus;
        if (!bus.isValid())
            QSKIP(qPrintable(bus.error()));
        TestHome home;
        const QProcessEnvironment env = HeadlessApp::environmentFor(home.path(), bus.address());
        HeadlessApp first(QStringLiteral(TOLVANE_EXECUTABLE), env, {QStringLiteral("--headless")});
        QVERIFY(first.waitForOutput(QStringLiteral("Server: ")));
        if (first.output().contains(QLatin1String("already in use")))
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--headless")});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(said, QStringLiteral("Tolvane is already running; showing its panel.\n"));

        QVERIFY2(first.waitForOutput(QStringLiteral("Another start asked for the panel")),
            qPrintable(first.output()));
        QCOMPARE(first.stop(SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
