#include "testhome.h"

#include "store/store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// A second host on a private link: a network namespace joined to this one by a veth pair.
// Requests from it reach the app from a real non-loopback address.
class LanPeer
{
public:
    LanPeer()
        : m_tag(QString::number(::getpid() % 100000))
        , m_namespace(QStringLiteral("tolvane-t") + m_tag)
        , m_hostLink(QStringLiteral("tvh") + m_tag)
        , m_peerLink(QStringLiteral("tvp") + m_tag)
    {
        const QString net = QStringLiteral("10.231.%1.").arg(::getpid() % 250);
        hostAddress = net + QLatin1Char('1');
        peerAddress = net + QLatin1Char('2');
        m_ok = ip({QStringLiteral("netns"), QStringLiteral("add"), m_namespace})
            && ip({QStringLiteral("link"), QStringLiteral("add"), m_hostLink,
                QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                QStringLiteral("name"), m_peerLink})
            && ip({QStringLiteral("link"), QStringLiteral("set"), m_peerLink,
                QStringLiteral("netns"), m_namespace})
            && ip({QStringLiteral("addr"), QStringLiteral("add"),
                hostAddress + QStringLiteral("/24"), QStringLiteral("dev"), m_hostLink})
            && ip({QStringLiteral("link"), QStringLiteral("set"), m_hostLink, QStringLiteral("up")})
            && inPeer({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                peerAddress + QStringLiteral("/24"), QStringLiteral("dev"), m_peerLink})
            && inPeer({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                m_peerLink, QStringLiteral("up")})
            && inPeer({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                QStringLiteral("lo"), QStringLiteral("up")});
    }

    ~LanPeer()
    {
        // Deleting the namespace removes the peer end and with it the pair; the second call only
        // matters when the peer end never got there.
        ip({QStringLiteral("netns"), QStringLiteral("delete"), m_namespace});
        ip({QStringLiteral("link"), QStringLiteral("delete"), m_hostLink}, true);
    }

    bool isValid() const { return m_ok; }

    // Sends `rawRequest` byte for byte from the peer to hostAddress:port and returns the
    // status code of the answer (0 when none came). The event loop runs meanwhile, so the
    // app in this process can answer.
    int send(quint16 port, const QByteArray &rawRequest, QByteArray *body = nullptr) const
    {
        QProcess client;
        client.setProgram(QStringLiteral("ip"));
        // bash's /dev/tcp writes exactly the bytes given, trailing spaces and all.
        client.setArguments({QStringLiteral("netns"), QStringLiteral("exec"), m_namespace,
            QStringLiteral("bash"), QStringLiteral("-c"),
            QStringLiteral("exec 3<>/dev/tcp/%1/%2 && cat >&3 && cat <&3")
                .arg(hostAddress)
                .arg(port)});
        QSignalSpy done(&client, &QProcess::finished);
        client.start();
        client.write(rawRequest);
        client.closeWriteChannel();
        if (!done.wait(10000)) {
            client.kill();
            client.waitForFinished();
            return 0;
        }
        const QByteArray answer = client.readAllStandardOutput();
        if (body)
            *body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
        return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
    }

    QString hostAddress;
    QString peerAddress;

private:
    static bool run(const QString &program, const QStringList &args, bool quiet = false)
    {
        QProcess p;
        if (quiet)
            p.setStandardErrorFile(QProcess::nullDevice());
        else
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() == 0;
    }
    static bool ip(const QStringList &args, bool quiet = false)
    {
        return run(QStringLiteral("ip"), args, quiet);
    }
    bool inPeer(const QStringList &command) const
    {
        return ip(
            QStringList {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace} + command);
    }

    QString m_tag;
    QString m_namespace;
    QString m_hostLink;
    QString m_peerLink;
    bool m_ok = false;
};

QByteArray get(const QString &path, const QByteArray &headers = {})
{
    return "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: desk\r\n" + headers + "\r\n";
}

} // namespace

class TestPairingLan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("Creating a network namespace needs root; run the suite as root to check pairing "
                  "from a second host.");
    }

    // Each test gets a fresh second host and a fresh app listening on a free port.
    void init()
    {
        m_peer = std::make_unique<LanPeer>();
        QVERIFY2(m_peer->isValid(), "could not set up the network namespace");
        m_home = std::make_unique<TestHome>();
        m_store = std::make_unique<Store>(m_home->environment());
        QTRY_VERIFY(m_store->serverStatus().startsWith(QStringLiteral("Listening on port")));
    }

    void cleanup()
    {
        m_store.reset();
        m_home.reset();
        m_peer.reset();
    }

    void secondHostPairsWithTheCode()
    {
        const LanPeer &peer = *m_peer;
        Store &store = *m_store;
        const quint16 port = store.serverPort();
        const QByteArray code = store.pairCode().toUtf8();
        const QByteArray wrong = code == "000000" ? "000001" : "000000";

        QCOMPARE(peer.send(port, get(QStringLiteral("/snapshot"))), 401);
        QCOMPARE(
            peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + wrong + "\r\n")),
            401);
        QByteArray body;
        QCOMPARE(peer.send(port,
                     get(QStringLiteral("/snapshot?since=0"), "x-PAIR-code:   " + code + "   \r\n"),
                     &body),
            200);
        QVERIFY2(body.contains("\"hostName\":\"Test Host\""), body.constData());
        QCOMPARE(peer.send(port, get(QStringLiteral("/ping")), &body), 200);
        QCOMPARE(body, QByteArray(R"({"name":"Test Host"})"));
        QCOMPARE(peer.send(port, "POST /hook HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"), 403);
        QCOMPARE(store.failedAuth().size(), 2);
    }

    void guessingLocksOut()
    {
        const LanPeer &peer = *m_peer;
        Store &store = *m_store;
        const quint16 port = store.serverPort();
        const QByteArray code = store.pairCode().toUtf8();
        for (int guess = 0; guess < 10; ++guess) {
            const QByteArray wrong = "guess" + QByteArray::number(guess);
            QCOMPARE(
                peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + wrong + "\r\n")),
                401);
        }
        QCOMPARE(store.failedAuth().size(), 10);
        // The eleventh is refused even with the right code; this computer is not locked out.
        QCOMPARE(peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + code + "\r\n")),
            401);
        QCOMPARE(store.failedAuth().size(), 10);
        QCOMPARE(store
                     .handle([] {
                         Request r;
                         r.method = QStringLiteral("GET");
                         r.path = QStringLiteral("/snapshot");
                         r.isLoopback = true;
                         return r;
                     }())
                     .statusCode,
            200);
    }

private:
    std::unique_ptr<LanPeer> m_peer;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<Store> m_store;
};

QTEST_GUILESS_MAIN(TestPairingLan)
#include "tst_pairing_lan.moc"
