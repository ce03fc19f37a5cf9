#include "lanpeer.h"
#include "testhome.h"

#include "store/store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

QByteArray get(const QString &path, const QByteArray &headers = {})
{
    // No Host: what some clients send; the address the peer reaches is checked elsewhere.
    return "GET " + path.toUtf8() + " HTTP/1.1\r\n" + headers + "\r\n";
}

// The status this process, as this computer's user on loopback, gets for GET /snapshot.
int ownUserStatus(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return 0;
    socket.write("GET /snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The server answers and closes; the event loop of this test runs the server meanwhile.
    if (!QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState
                    || answer.contains("\r\n\r\n");
            },
            5000))
        return 0;
    return answer.mid(9, 3).toInt();
}

} // namespace

class TestPairingLan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole class, so init never tries to create the namespace without
        // the rights for it.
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
        // The Store starts listening while the event loop runs; the tests read serverPort()
        // straight away, so they may not begin before this.
        QTRY_VERIFY(m_store->serverStatus().startsWith(QStringLiteral("Listening on port")));
    }

    void cleanup()
    {
        // Reverse of init: the Store goes first, while the home its environment came from still
        // exists.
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
        // The usage history is behind the same code.
        QCOMPARE(peer.send(port, get(QStringLiteral("/usage-history"))), 401);
        QCOMPARE(peer.send(port,
                     get(QStringLiteral("/usage-history"), "X-Pair-Code: " + code + "\r\n"), &body),
            200);
        QVERIFY2(body.contains("\"windows\":["), body.constData());

        // Three refusals were counted (the forbidden hook was not): seven more lock it.
        for (int guess = 0; guess < 6; ++guess)
            QCOMPARE(
                peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + wrong + "\r\n")),
                401);
        QCOMPARE(peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + code + "\r\n")),
            200);
        QCOMPARE(
            peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + wrong + "\r\n")),
            401);
        QCOMPARE(peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + code + "\r\n")),
            401);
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
        // The eleventh is refused even with the right code; this computer's user is not locked
        // out.
        QCOMPARE(peer.send(port, get(QStringLiteral("/snapshot"), "X-Pair-Code: " + code + "\r\n")),
            401);
        QCOMPARE(ownUserStatus(port), 200);
    }

private:
    std::unique_ptr<LanPeer> m_peer;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<Store> m_store;
};

QTEST_GUILESS_MAIN(TestPairingLan)
#include "tst_pairing_lan.moc"
