#include "headlessapp.h"
#include "privatebus.h"
#include "testhome.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString output;
};

Outcome startAgain(const QProcessEnvironment &env)
{
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TOLVANE_EXECUTABLE), {QStringLiteral("--headless")});
    if (!second.waitForFinished(15000) || second.exitStatus() != QProcess::NormalExit)
        return {};
    return {second.exitCode(), QString::fromUtf8(second.readAllStandardOutput())};
}

bool nameIsOwned(const PrivateBus &bus)
{
    static int connections = 0;
    const QString name = QStringLiteral("probe-%1").arg(++connections);
    bool owned = false;
    {
        const QDBusConnection connection = bus.connect(name);
        owned = connection.isConnected()
            && connection.interface()->isServiceRegistered(QStringLiteral("org.tolvane.Tolvane"));
    }
    QDBusConnection::disconnectFromBus(name);
    return owned;
}

} // namespace

// A second start while Tolvane runs hands over to the running one and leaves, before its own
// server could fail on the taken port; also when the session bus went away and came back.
class TestSecondStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // While the first copy runs, every later start leaves it alone and exits 0: through the
    // session bus, through the bus after it restarted (a desktop session's bus crashing, a
    // user's bus restarted), and through the port while the bus stays away.
    void secondStartsLeaveOneCopy()
    {
        QTemporaryDir dir;
        PrivateBus bus(dir.filePath(QStringLiteral("bus")));
        if (!bus.isValid())
            QSKIP(qPrintable(bus.error()));
        TestHome home;
        const QProcessEnvironment env = HeadlessApp::environmentFor(home.path(), bus.address());
        HeadlessApp first(QStringLiteral(TOLVANE_EXECUTABLE), env, {QStringLiteral("--headless")});
        QVERIFY(first.waitForOutput(QStringLiteral("Server: ")));
        if (first.output().contains(QLatin1String("already in use")))
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const QString handedOver
            = QStringLiteral("Tolvane is already running; showing its panel.\n");

        Outcome second = startAgain(env);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, handedOver);
        QVERIFY2(first.waitForCount(QStringLiteral("Another start asked for the panel"), 1),
            qPrintable(first.output()));

        bus.stop();
        QVERIFY(bus.start());
        QTRY_VERIFY_WITH_TIMEOUT(nameIsOwned(bus), 10000);
        second = startAgain(env);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, handedOver);
        QVERIFY2(first.waitForCount(QStringLiteral("Another start asked for the panel"), 2),
            qPrintable(first.output()));

        bus.stop();
        second = startAgain(env);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, QStringLiteral("Tolvane is already running on port 47823.\n"));
        QCOMPARE(first.stop(SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
