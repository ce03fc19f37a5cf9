#include "cannedserver.h"
#include "headlessapp.h"
#include "testhome.h"

#include "platform/preferences.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <signal.h>

namespace {

const QString kFakeTime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

// The wall clock set back a day while Tolvane runs (by hand, by a time server, after a laptop
// slept across time zones): usage goes on updating at its usual pace. The app's wall clock is
// moved by libfaketime; its steady clock is left alone, as the kernel's is.
class TestClockJump : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usageKeepsUpdatingAfterTheClockGoesBack()
    {
        if (!QFile::exists(kFakeTime))
            QSKIP("needs libfaketime (Debian package libfaketime)");
        TestHome home;
        CannedServer endpoint(CannedServer::httpReply(
            200, R"({"five_hour":{"utilization":42,"resets_at":"2030-01-01T10:00:00+00:00"}})"));
        QVERIFY(endpoint.isListening());
        QVERIFY(!Preferences(home.path() + QStringLiteral("/.config/tolvane/tolvane.conf"))
                     .set(QStringLiteral("usageOrigin"), endpoint.origin()));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QJsonObject oauth {{QStringLiteral("accessToken"), QStringLiteral("token")},
            {QStringLiteral("expiresAt"), double(now + 30LL * 86400 * 1000)},
            {QStringLiteral("subscriptionType"), QStringLiteral("max")}};
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"),
            QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson()));

        const QString offset = home.path() + QStringLiteral("/faketime");
        QVERIFY(writeFile(offset, "+0\n"));
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        env.insert(QStringLiteral("LD_PRELOAD"), kFakeTime);
        env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), offset);
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // The sanitizers' runtime must come before any other preloaded library.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
            env.value(QStringLiteral("ASAN_OPTIONS"))
                + QStringLiteral(":verify_asan_link_order=0"));
        // A port of its own, so that this long test runs beside the ones that need 47823.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, 0));
        const QString port = QString::number(probe.serverPort());
        probe.close();
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), env,
            {QStringLiteral("--headless"), QStringLiteral("--port"), port});
        QVERIFY2(app.waitForOutput(QStringLiteral("Server: Listening on port ") + port),
            qPrintable(app.output()));
        QTRY_COMPARE_WITH_TIMEOUT(endpoint.requests().size(), 1, 10000);

        QVERIFY(writeFile(offset, "-1d\n"));
        QElapsedTimer sinceJump;
        sinceJump.start();
        // The next fetch is due 120 s after the first and the usage timer looks every 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(endpoint.requests().size() >= 2, 180000);
        qInfo("second request %lld s after the jump back", sinceJump.elapsed() / 1000);
        QVERIFY2(app.waitForOutput(QStringLiteral("Usage: Current session 42%")),
            qPrintable(app.output()));
        const int status = app.stop(SIGTERM);
        QVERIFY2(
            status == 0, qPrintable(QStringLiteral("exit %1:\n%2").arg(status).arg(app.output())));
    }
};

QTEST_GUILESS_MAIN(TestClockJump)
#include "tst_clockjump.moc"
