#include "curl.h"
#include "headlessapp.h"
#include "lanpeer.h"
#include "testhome.h"

#include "claude/claudecode.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {

// The app is started without a port argument, so it has to be reached on its default port.
const QString kBase = QStringLiteral("http://127.0.0.1:%1").arg(ClaudeCode::defaultPort);
const QString kHook = QStringLiteral(R"({"session_id":"trust-test","hook_event_name":"Stop"})");

// The status of one curl request, run as `user` (through setpriv) when given; 0 when none came.
int curl(const QStringList &args, std::optional<int> user = std::nullopt)
{
    return Curl::run(QStringList {QStringLiteral("-o"), QStringLiteral("/dev/null")} + args, user)
        .status;
}

QStringList postHook(const QStringList &headers = {})
{
    QStringList args {
        QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("--data-binary"), kHook};
    for (const QString &header : headers)
        args += {QStringLiteral("-H"), header};
    return args
        + QStringList {kBase + QStringLiteral("/hook?") + QLatin1String(ClaudeCode::hookMarker)};
}

} // namespace

// Who may do what, through the real executable: this computer's user may read the snapshot and
// post hooks without the code; another user of the machine and a web page may not; a tablet with
// the code may read the snapshot from the network.
class TestTrustBoundary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), m_home.path());
        if (!m_app->waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        m_code = m_app->pairingCode();
        QCOMPARE(m_code.size(), 6);
    }

    void ownUser()
    {
        QCOMPARE(curl({kBase + QStringLiteral("/snapshot")}), 200);
        // As Claude Code's hook posts, with its Content-Type and Host.
        QCOMPARE(curl(postHook({QStringLiteral("Content-Type: application/json")})), 200);
    }

    void anotherUserOfTheMachine()
    {
        if (::geteuid() != 0)
            QSKIP("Running curl as another user needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        // Without trust the two routes differ: the snapshot asks for the code with 401, while the
        // hook is closed for good with 403.
        QCOMPARE(curl({kBase + QStringLiteral("/snapshot")}, 65534), 401);
        QCOMPARE(curl(postHook({QStringLiteral("Content-Type: application/json")}), 65534), 403);
        // With the code, as any tablet, it may read the snapshot.
        QCOMPARE(curl({QStringLiteral("-H"), QStringLiteral("X-Pair-Code: ") + m_code,
                          kBase + QStringLiteral("/snapshot")},
                     65534),
            200);
    }

    // A web page (another site's, or one that rebound its name to this computer) is no user
    // of this computer, and is refused before any code is looked at.
    void browserShapedRequests()
    {
        QCOMPARE(curl({QStringLiteral("-H"), QStringLiteral("Host: attacker.example:47823"),
                     kBase + QStringLiteral("/snapshot")}),
            403);
        QCOMPARE(curl(postHook({QStringLiteral("Origin: https://attacker.example"),
                     QStringLiteral("Content-Type: text/plain")})),
            403);
        QCOMPARE(curl({QStringLiteral("-H"), QStringLiteral("Origin: https://attacker.example"),
                     kBase + QStringLiteral("/snapshot")}),
            403);
    }

    void tabletOnTheNetwork()
    {
        if (::geteuid() != 0)
            QSKIP("A network namespace needs root");
        LanPeer peer;
        if (!peer.isValid())
            QSKIP("Could not make a network namespace");
        // Extra headers must bring their own line ending, because only the blank line that closes
        // the request is added here.
        const auto get = [&](const QByteArray &headers) {
            return peer.send(ClaudeCode::defaultPort,
                "GET /snapshot HTTP/1.1\r\nHost: " + peer.hostAddress.toUtf8() + ":47823\r\n"
                    + headers + "\r\n");
        };
        QCOMPARE(get("X-Pair-Code: " + m_code.toUtf8() + "\r\n"), 200);
        QCOMPARE(get({}), 401);
    }

    void cleanupTestCase()
    {
        if (m_app)
            QCOMPARE(m_app->stop(SIGTERM), 0);
    }

private:
    // Declared before the app, so it is destroyed after it and the folder outlives the process
    // using it.
    TestHome m_home;
    std::unique_ptr<HeadlessApp> m_app;
    QString m_code;
};

QTEST_GUILESS_MAIN(TestTrustBoundary)
#include "tst_trustboundary.moc"
