/*
 * Makes real TCP connections on the loopback and asks SocketOwner which user holds one end of
 * them. A connection is named by two address and port pairs, and the owner asked for is that of
 * the first pair. Listener supplies the server side, the slots the client, which is this process,
 * a closed socket or a process of another user. Where no owner can be known, ofTcp() has to give
 * no value and isThisUser() has to say no.
 */
#include "platform/socketowner.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace {

// A loopback listener and the server side of the next connection made to it.
struct Listener
{
    // No port is given, so the system picks a free one and the tests read it from serverPort().
    // The result is assigned in the body because `server` is declared after `listening` and does
    // not exist yet when `listening` is initialised.
    explicit Listener(const QHostAddress &address) { listening = server.listen(address); }

    QTcpSocket *accept()
    {
        // Looks at the queue first: the connection may already have been accepted, and waiting
        // would then be for another one. The socket returned is a child of `server` and dies with
        // the Listener; null means nobody connected within five seconds.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return nullptr;
        return server.nextPendingConnection();
    }

    bool listening = false;
    QTcpServer server;
};

// Asks about the far end, so the peer pair goes first. With a client on port 40000 and a listener
// on port 5000, the server side has 40000 as its peer and the question is who owns 40000.
bool ownerIsThisUser(const QTcpSocket &serverSide)
{
    return SocketOwner::isThisUser(serverSide.peerAddress(), serverSide.peerPort(),
        serverSide.localAddress(), serverSide.localPort());
}

} // namespace

class TestSocketOwner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ownConnections_data()
    {
        QTest::addColumn<QHostAddress>("listen");
        QTest::addColumn<QHostAddress>("connect");
        QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost)
                              << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6)
                              << QHostAddress(QHostAddress::LocalHostIPv6);
        // A dual-stack listener, as the app's, sees an IPv4 peer as ::ffff:127.0.0.1.
        QTest::newRow("IPv4 to a dual-stack listener")
            << QHostAddress(QHostAddress::Any) << QHostAddress(QHostAddress::LocalHost);
    }

    void ownConnections()
    {
        QFETCH(QHostAddress, listen);
        QFETCH(QHostAddress, connect);
        Listener listener(listen);
        QVERIFY(listener.listening);
        QTcpSocket client;
        client.connectToHost(connect, listener.server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QTcpSocket *serverSide = listener.accept();
        QVERIFY(serverSide);
        // The same connection seen from the client, whose own end therefore goes first. In the
        // dual-stack row this passes plain IPv4 addresses, while the check through the server side
        // passes the mapped ones.
        QCOMPARE(SocketOwner::ofTcp(client.localAddress(), client.localPort(), client.peerAddress(),
                     client.peerPort()),
            std::optional(quint32(::geteuid())));
        QVERIFY(ownerIsThisUser(*serverSide));

        // Once the other end has gone, nobody is known to own it any more.
        const QHostAddress peer = serverSide->peerAddress();
        const quint16 peerPort = serverSide->peerPort();
        client.abort();
        QTRY_VERIFY(!SocketOwner::isThisUser(
            peer, peerPort, serverSide->localAddress(), serverSide->localPort()));
    }

    void closedByItsOwnerIsNotTrusted()
    {
        Listener listener(QHostAddress(QHostAddress::LocalHost));
        QVERIFY(listener.listening);
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QTcpSocket *serverSide = listener.accept();
        QVERIFY(serverSide);
        // The four values are read while the client is connected, as a socket forgets them once it
        // disconnects.
        const QHostAddress clientAddress = client.localAddress();
        const quint16 clientPort = client.localPort();
        const QHostAddress serverAddress = client.peerAddress();
        const quint16 serverPort = client.peerPort();
        // An orderly close leaves the client's end lingering (TIME_WAIT), which the kernel
        // reports as owned by user 0: the root this test may run as, yet nobody's.
        client.disconnectFromHost();
        // When the server side is unconnected too, both ends have closed, and the client's end,
        // which closed first, is the one left lingering.
        QTRY_COMPARE(serverSide->state(), QAbstractSocket::UnconnectedState);
        // The answer must be no owner rather than user 0; with 0, isThisUser() would say yes to a
        // test run by root.
        QVERIFY(!SocketOwner::ofTcp(clientAddress, clientPort, serverAddress, serverPort));
        QVERIFY(!SocketOwner::isThisUser(clientAddress, clientPort, serverAddress, serverPort));
    }

    void anotherUsersConnection()
    {
        if (::geteuid() != 0)
            QSKIP("Connecting as another user needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        Listener listener(QHostAddress(QHostAddress::Any));
        QVERIFY(listener.listening);
        QProcess nobody;
        // Bash opens the connection on descriptor 3 and the sleep keeps it open, so the lookups
        // below have about five seconds in which user 65534 holds the far end. This process runs
        // as user 0 here, which is why isThisUser() must then say no.
        nobody.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QStringLiteral("bash"), QStringLiteral("-c"),
                QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; sleep 5")
                    .arg(listener.server.serverPort())});
        QTcpSocket *serverSide = listener.accept();
        QVERIFY(serverSide);
        QCOMPARE(SocketOwner::ofTcp(serverSide->peerAddress(), serverSide->peerPort(),
                     serverSide->localAddress(), serverSide->localPort()),
            std::optional(quint32(65534)));
        QVERIFY(!ownerIsThisUser(*serverSide));
        nobody.kill();
        nobody.waitForFinished();
    }

    void unknownConnection()
    {
        // Nothing here connects ports 1 and 2, so the lookup has no entry to find.
        QVERIFY(!SocketOwner::isThisUser(
            QHostAddress(QHostAddress::LocalHost), 1, QHostAddress(QHostAddress::LocalHost), 2));
        // Ends of different families name no connection.
        QVERIFY(!SocketOwner::ofTcp(QHostAddress(QHostAddress::LocalHost), 1,
            QHostAddress(QHostAddress::LocalHostIPv6), 2));
    }
};

QTEST_GUILESS_MAIN(TestSocketOwner)
#include "tst_socketowner.moc"
