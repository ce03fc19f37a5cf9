#include "cannedserver.h"
#include "headlessapp.h"
#include "scratchmounts.h"
#include "testhome.h"

#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>

namespace {

// GET /snapshot with `code` from another user of this computer, who needs the code as a
// tablet does; the status, or 0 when none came.
int snapshotStatusAsAnotherUser(const QString &code)
{
    QProcess curl;
    curl.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid"), QStringLiteral("65534"), QStringLiteral("--regid"),
            QStringLiteral("65534"), QStringLiteral("--clear-groups"), QStringLiteral("curl"),
            QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-m"),
            QStringLiteral("2"), QStringLiteral("-H"), QStringLiteral("X-Pair-Code: ") + code,
            QStringLiteral("http://127.0.0.1:47823/snapshot")});
    if (!curl.waitForFinished(5000))
        return 0;
    return curl.readAllStandardOutput().toInt();
}

} // namespace

// A preferences folder that cannot be written: the app says so once, in words, and keeps the
// pairing code it made for the whole run.
class TestReadOnlyPrefs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saysSoAndKeepsTheCodeForTheRun()
    {
        if (!ScratchMounts::available())
            QSKIP("needs root, in a mount namespace of its own (privatemounts.sh)");
        TestHome home;
        // Signed in, with a usage endpoint here: the report it fetches is saved as well.
        CannedServer endpoint(CannedServer::httpReply(
            200, R"({"five_hour":{"utilization":42,"resets_at":"2030-01-01T10:00:00+00:00"}})"));
        QVERIFY(endpoint.isListening());
        const QString folder = home.path() + QStringLiteral("/.config/tolvane");
        QVERIFY(!Preferences(folder + QStringLiteral("/tolvane.conf"))
                     .set(QStringLiteral("usageOrigin"), endpoint.origin()));
        const QJsonObject oauth {{QStringLiteral("accessToken"), QStringLiteral("token")},
            {QStringLiteral("expiresAt"),
                double(QDateTime::currentMSecsSinceEpoch() + 30LL * 86400 * 1000)},
            {QStringLiteral("subscriptionType"), QStringLiteral("max")}};
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"),
            QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson()));
        const QByteArray written = home.read(QStringLiteral(".config/tolvane/tolvane.conf"));
        QVERIFY(!written.isEmpty());
        const auto unmount = qScopeGuard(&ScratchMounts::unmountAll);
        QVERIFY(!ScratchMounts::makeReadOnly(folder));

        // Its log joins its output: each failed save is logged, the notice is printed once.
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE),
            HeadlessApp::environmentFor(home.path()), {QStringLiteral("--headless")});
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const QString notice = QStringLiteral(
            "Preferences can't be saved (%1/tolvane.conf: read-only file system); the pairing "
            "code will change at the next start.\n")
                                   .arg(folder);
        QVERIFY2(app.waitForOutput(notice), qPrintable(app.output()));
        const QRegularExpressionMatch code
            = QRegularExpression(QStringLiteral("Pairing code: ([0-9]{6})\n")).match(app.output());
        QVERIFY(code.hasMatch());

        // The code printed is the one in force, before and after the usage report that tries
        // to save again; the notice is not repeated.
        QCOMPARE(snapshotStatusAsAnotherUser(code.captured(1)), 200);
        QVERIFY2(app.waitForCount(QStringLiteral("Usage: Current session 42%"), 1),
            qPrintable(app.output()));
        QVERIFY2(app.waitForCount(QStringLiteral("preferences not saved:"), 2),
            qPrintable(app.output()));
        QCOMPARE(snapshotStatusAsAnotherUser(code.captured(1)), 200);
        QCOMPARE(snapshotStatusAsAnotherUser(QStringLiteral("000000") == code.captured(1)
                         ? QStringLiteral("000001")
                         : QStringLiteral("000000")),
            401);
        QCOMPARE(app.stop(SIGTERM), 0);
        QCOMPARE(app.output().count(QLatin1String("Preferences can't be saved")), 1);
        QCOMPARE(home.read(QStringLiteral(".config/tolvane/tolvane.conf")), written);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList {QStringLiteral("tolvane.conf")});
    }
};

QTEST_GUILESS_MAIN(TestReadOnlyPrefs)
#include "tst_readonlyprefs.moc"
