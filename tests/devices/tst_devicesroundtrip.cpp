/*
 * Runs the real Tolvane executable in a temporary home and talks to it with curl as another user,
 * to show that pairing, lock-out, removal and restart hold from end to end. Each test starts the
 * app, trades its pairing code for a token at /pair, and from then on judges the token by the
 * status that /snapshot answers. The port is fixed, so an instance has to be stopped before the
 * next one starts. Commands such as --forget-device run as processes of their own on the same
 * home, beside the serving one.
 */
#include "curl.h"
#include "headlessapp.h"
#include "testhome.h"

#include "claude/claudecode.h"
#include "devices/devicelist.h"
#include "devices/devicetoken.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {

const QString kBase = QStringLiteral("http://127.0.0.1:%1").arg(ClaudeCode::defaultPort);
// The usual number of the user nobody. Requests sent under it come from this computer but not from
// the owner of the app, so a 200 has to be earned with a code or a token.
constexpr int kNobody = 65534;

using Answer = Curl::Answer;

// One request with curl as another user of this computer (a remote caller, as a phone is).
Answer curlAs(int user, const QStringList &args)
{
    return Curl::run(args, user);
}

// Every header becomes its own -H argument pair, so an empty list sends a request with no
// credentials at all.
Answer snapshot(const QStringList &headers)
{
    QStringList args;
    for (const QString &header : headers)
        args += {QStringLiteral("-H"), header};
    return curlAs(kNobody, args + QStringList {kBase + QStringLiteral("/snapshot")});
}

QString bearer(const QString &token)
{
    return QStringLiteral("Authorization: Bearer ") + token;
}

// `tolvane ARGS` in `home`; its exit code and what it said.
std::pair<int, QString> command(const TestHome &home, const QStringList &args)
{
    QProcess tolvane;
    tolvane.setProcessEnvironment(HeadlessApp::environmentFor(home.path()));
    tolvane.start(QStringLiteral(TOLVANE_EXECUTABLE), args);
    // False both when the program never started and when it ran past 15 seconds. The -1 then fails
    // the caller's comparison with 0.
    if (!tolvane.waitForFinished(15000))
        return {-1, {}};
    // Standard output comes first in the joined text, so a caller can test how the answer starts.
    return {tolvane.exitCode(),
        QString::fromUtf8(tolvane.readAllStandardOutput() + tolvane.readAllStandardError())};
}

} // namespace

// Paired devices through the real executable: another user of this computer, as a phone would,
// pairs with the code and keeps a token; guessing never locks the token out, nor the code.
class TestDevicesRoundTrip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A skip in initTestCase skips every test of the class, so without root none of them runs.
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("Being another user of this computer (setpriv) needs root.");
    }

    void pairedDeviceOutlivesALockOutAndARemoval()
    {
        TestHome home;
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        // Turns on every tolvane category, so that the search for secrets at the end covers the
        // debug lines too.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.*=true"));
        auto app = std::make_unique<HeadlessApp>(
            QStringLiteral(TOLVANE_EXECUTABLE), env, QStringList {QStringLiteral("--headless")});
        if (!app->waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const QString code = app->pairingCode();
        QCOMPARE(code.size(), 6);
        // Must differ from the real code, which could by chance be 000000; then 000001 is used.
        const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("000001")
                                                               : QStringLiteral("000000");

        // Paired once with the code.
        const Answer paired = curlAs(kNobody,
            {QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                QStringLiteral("X-Pair-Code: ") + code, QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                QStringLiteral(R"({"name":"Pixel 8","kind":"browser"})"),
                kBase + QStringLiteral("/pair")});
        QCOMPARE(paired.status, 200);
        const QJsonObject device = QJsonDocument::fromJson(paired.body).object();
        const QString token = device.value(QLatin1String("token")).toString();
        QVERIFY(DeviceToken::looksLikeToken(token));
        // The token is enough by itself; the code is not sent again.
        QCOMPARE(snapshot({bearer(token)}).status, 200);

        // A neighbour guesses tokens: refused, slowed, and the code is not locked out.
        int refused = 0;
        int slowed = 0;
        for (int i = 0; i < 100; ++i) {
            const int status = snapshot({bearer(DeviceToken::make())}).status;
            // A true comparison adds one, so each answer lands in at most one of the two counts.
            refused += status == 401;
            slowed += status == 429;
        }
        // How many guesses are refused before the slowing starts can depend on timing, so the
        // counts are bounded, not fixed: at least one 401 and at least fifty 429 out of a hundred.
        QVERIFY2(refused >= 1 && slowed >= 50,
            qPrintable(QStringLiteral("%1 refused, %2 slowed").arg(refused).arg(slowed)));
        // The same caller was slowed a moment ago for its tokens; the code still works because
        // wrong tokens do not count against it.
        QCOMPARE(snapshot({QStringLiteral("X-Pair-Code: ") + code}).status, 200);

        // A neighbour guesses codes: the code is locked out, the token is not.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(snapshot({QStringLiteral("X-Pair-Code: ") + wrong}).status, 401);
        // After twelve wrong codes even the right one is refused, while the token paired earlier
        // goes on working.
        QCOMPARE(snapshot({QStringLiteral("X-Pair-Code: ") + code}).status, 401);
        QCOMPARE(snapshot({bearer(token)}).status, 200);

        // The list on the command line, whether or not Tolvane runs, and the device removed.
        auto [listed, said] = command(home, {QStringLiteral("--devices")});
        QCOMPARE(listed, 0);
        QVERIFY2(said.contains(
                     QStringLiteral("Pixel 8 (") + device.value(QLatin1String("id")).toString()),
            qPrintable(said));
        // Assigns the second command's result to the two names bound above.
        std::tie(listed, said)
            = command(home, {QStringLiteral("--forget-device"), QStringLiteral("Pixel 8")});
        QCOMPARE(listed, 0);
        QVERIFY2(said.startsWith(QStringLiteral("Removed Pixel 8")), qPrintable(said));
        Answer gone;
        // The running app needs a moment to notice what the command changed, so the request is
        // repeated for up to five seconds. The assignment inside the condition keeps the last
        // answer, whose body is read next.
        QTRY_VERIFY_WITH_TIMEOUT((gone = snapshot({bearer(token)})).status == 401, 5000);
        QCOMPARE(
            QJsonDocument::fromJson(gone.body).object().value(QLatin1String("device")).toString(),
            QStringLiteral("removed"));

        // Neither the token nor the code in any line, with every category on; only the hash
        // of the token on disk.
        QCOMPARE(app->stop(SIGTERM), 0);
        const QString output = app->output();
        // Shows that the device log lines were really written; without them, finding no token in
        // the output would prove nothing.
        QVERIFY(output.contains(QStringLiteral("tolvane.devices")));
        QVERIFY(!output.contains(token));
        // The code is printed once on purpose. "Pairing code: " is 14 characters and the code 6,
        // so skipping 20 starts the search just behind that one place.
        QVERIFY(!output.mid(output.indexOf(QStringLiteral("Pairing code: ")) + 20).contains(code));
        QVERIFY(!home.read(QStringLiteral(".local/state/tolvane/devices.json"))
                     .contains(token.toLatin1()));
    }

    // A restart keeps the devices; a garbage file is moved aside with one warning.
    void restartsAndGarbage()
    {
        TestHome home;
        auto app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        if (!app->waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const QString code = app->pairingCode();
        // Sent without a kind, and without a content type, so that curl labels the body as a form;
        // the token must come back all the same.
        const Answer paired = curlAs(kNobody,
            {QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                QStringLiteral("X-Pair-Code: ") + code, QStringLiteral("--data-binary"),
                QStringLiteral(R"({"name":"Laptop"})"), kBase + QStringLiteral("/pair")});
        const QString token = QJsonDocument::fromJson(paired.body)
                                  .object()
                                  .value(QLatin1String("token"))
                                  .toString();
        QCOMPARE(app->stop(SIGTERM), 0);

        // The new HeadlessApp is constructed before the assignment destroys the old one, so the
        // old process must already have stopped and given up the port.
        app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        QVERIFY(app->waitUntilServing());
        QCOMPARE(snapshot({bearer(token)}).status, 200);
        QCOMPARE(app->stop(SIGTERM), 0);

        const QString file = DeviceList::path(home.dirs().stateHome);
        // Written while no instance runs, so the next start is the first to meet the garbage.
        QVERIFY(home.write(QStringLiteral(".local/state/tolvane/devices.json"), "garbage"));
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        auto again = std::make_unique<HeadlessApp>(
            QStringLiteral(TOLVANE_EXECUTABLE), env, QStringList {QStringLiteral("--headless")});
        QVERIFY(again->waitUntilServing());
        // The list starts afresh, so a token from the old one no longer opens anything.
        QCOMPARE(snapshot({bearer(token)}).status, 401);
        QCOMPARE(again->stop(SIGTERM), 0);
        QCOMPARE(again->output().count(QStringLiteral("The list of paired devices")), 1);
        const QStringList aside = QDir(QFileInfo(file).absolutePath())
                                      .entryList({QStringLiteral("devices.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        // The copy moved aside holds the very bytes that were found.
        QCOMPARE(home.read(QStringLiteral(".local/state/tolvane/") + aside.first()),
            QByteArray("garbage"));
    }
};

QTEST_GUILESS_MAIN(TestDevicesRoundTrip)
#include "tst_devicesroundtrip.moc"
