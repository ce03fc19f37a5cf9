/*
 * Drives a server over real sockets in the test's own thread and checks the bytes it answers, the
 * requests its handler records and the status texts it emits. Most tests build a Fixture, which
 * starts a server on a free port, and send it raw bytes through a TestClient; exchange() does one
 * round trip. The server closes a connection after its answer, so the close marks the end of what
 * was received. Client and server share one event loop, so waiting must run that loop rather than
 * block.
 */
#include "cannedhandler.h"
#include "server/helperserver.h"
#include "testclient.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QByteArray kPing = "GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A started server on a free port that records what its handler saw and the status texts.
struct Fixture
{
    CannedHandler handler;
    std::unique_ptr<HelperServer> server = std::make_unique<HelperServer>(handler, 0);
    // A second name for the handler's own list, as `answer` is for its reply: setting `answer`
    // after the server has started still changes what is sent.
    QList<Request> &requests = handler.requests;
    QStringList states;
    Response &answer = handler.answer;

    Fixture()
    {
        answer = Response {200, QByteArrayLiteral("{}"), QStringLiteral("application/json")};
        // Connected before start(), which emits the first status before it returns. The lambda
        // keeps `this`, so a fixture must not move.
        QObject::connect(server.get(), &HelperServer::statusChanged,
            [this](const QString &state) { states.append(state); });
        server->start(QStringLiteral("Tolvane Server Test"));
    }
};

// Sends one request on a connection of its own and returns what arrived until the server closed
// it. On a timeout the text "(still open)" comes back, which matches no expected answer and shows
// up in the failure.
QByteArray exchange(Fixture &fixture, const QByteArray &request,
    const QHostAddress &address = QHostAddress::LocalHost)
{
    TestClient client(address, fixture.server->port());
    client.send(request);
    if (!client.waitClosed())
        return "(still open)";
    return client.received();
}

} // namespace

class TestHelperServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportsListening();
    void responseBytes_data();
    void responseBytes();
    void notFoundIsAnError();
    void requestReachesHandler_data();
    void requestReachesHandler();
    void requestInSmallPiecesWithPauses();
    void bytesAfterTheRequestAreNeverAnswered();
    void oversizedHeaderIsDroppedWithoutAnswer();
    void largeCompleteRequestIsAnswered();
    void silentClientIsClosedAfterTenSeconds();
    void loopbackPeers_data();
    void loopbackPeers();
    void takenPortIsReported();
    void destroyedWithOpenConnections();
    void acceptingResumesAfterDescriptorShortage();
};

void TestHelperServer::reportsListening()
{
    Fixture fixture;
    QVERIFY(fixture.server->port() != 0);
    QCOMPARE(fixture.states,
        QStringList {QStringLiteral("Listening on port %1").arg(fixture.server->port())});
}

void TestHelperServer::responseBytes_data()
{
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("200 with body")
        << 200 << QByteArray("{\"a\":1}") << QStringLiteral("application/json")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
                      "Connection: close\r\n\r\n{\"a\":1}");
    // In these rows 200 is "OK" and the other codes are "Error". The body {"status":401} is 14
    // bytes long.
    const Response unauthorised = Response::status(401);
    QTest::newRow("status 401")
        << unauthorised.statusCode << unauthorised.body << unauthorised.contentType
        << QByteArray(
               "HTTP/1.1 401 Error\r\nContent-Type: application/json\r\nContent-Length: 14\r\n"
               "Connection: close\r\n\r\n{\"status\":401}");
    QTest::newRow("200 empty body")
        << 200 << QByteArray() << QStringLiteral("text/plain")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
    // The size 6 is passed because the body starts with a zero byte, where a plain string would
    // end. It also holds the bytes of a blank line, which must go out unchanged, and the 'é' of
    // the type leaves as the two bytes c3 a9.
    QTest::newRow("binary body, UTF-8 type")
        << 503 << QByteArray("\0\r\n\r\n\xff", 6) << QStringLiteral("text/plain; x=\u00e9")
        << QByteArray("HTTP/1.1 503 Error\r\nContent-Type: text/plain; x=\xc3\xa9\r\n"
                      "Content-Length: 6\r\nConnection: close\r\n\r\n")
            + QByteArray("\0\r\n\r\n\xff", 6);
}

void TestHelperServer::responseBytes()
{
    QFETCH(int, statusCode);
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    Fixture fixture;
    fixture.answer = Response {statusCode, body, contentType};
    QTEST(exchange(fixture, kPing), "expected");
    QCOMPARE(fixture.requests.size(), 1);
}

void TestHelperServer::notFoundIsAnError()
{
    // No Fixture here, since that sets a 200 answer; this handler keeps the one it is created
    // with.
    CannedHandler handler;
    HelperServer server(handler, 0);
    server.start(QStringLiteral("Tolvane Server Test"));
    TestClient client(QHostAddress::LocalHost, server.port());
    client.send(kPing);
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received(),
        QByteArray("HTTP/1.1 404 Error\r\nContent-Type: application/json\r\n"
                   "Content-Length: 14\r\nConnection: close\r\n\r\n{\"status\":404}"));
}

void TestHelperServer::requestReachesHandler_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("pairCode");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("query stripped")
        << QByteArray("GET /snapshot?x=1 HTTP/1.1\r\n\r\n") << QStringLiteral("GET")
        << QStringLiteral("/snapshot") << QString() << QByteArray();
    QTest::newRow("only a query") << QByteArray("GET ?abc HTTP/1.1\r\n\r\n")
                                  << QStringLiteral("GET") << QStringLiteral("abc") << QString()
                                  << QByteArray();
    QTest::newRow("only question marks")
        << QByteArray("GET ?? HTTP/1.1\r\n\r\n") << QStringLiteral("GET") << QStringLiteral("/")
        << QString() << QByteArray();
    QTest::newRow("method only") << QByteArray("GET\r\n\r\n") << QStringLiteral("GET")
                                 << QStringLiteral("/") << QString() << QByteArray();
    QTest::newRow("empty start line")
        << QByteArray("\r\n\r\n") << QString() << QStringLiteral("/") << QString() << QByteArray();
    // Spaces around and between the parts are dropped, but nothing is normalised: the method stays
    // in lower case and %20 is not decoded.
    QTest::newRow("runs of spaces")
        << QByteArray("  get   /Ping%20x??a   HTTP/1.1 \r\n\r\n") << QStringLiteral("get")
        << QStringLiteral("/Ping%20x") << QString() << QByteArray();
    // Content-Length decides where the body ends, so "{}extra" is cut to "{}"; the spaces around
    // the header's value are removed.
    QTest::newRow("headers and body")
        << QByteArray("POST /hook HTTP/1.1\r\nX-Pair-Code:  123456 \r\nContent-Length: 2\r\n\r\n"
                      "{}extra")
        << QStringLiteral("POST") << QStringLiteral("/hook") << QStringLiteral("123456")
        << QByteArray("{}");
}

void TestHelperServer::requestReachesHandler()
{
    QFETCH(QByteArray, raw);
    Fixture fixture;
    QVERIFY(exchange(fixture, raw).startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(fixture.requests.size(), 1);
    const Request &request = fixture.requests.first();
    QTEST(request.method, "method");
    QTEST(request.path, "path");
    QTEST(request.headers.value(QStringLiteral("x-pair-code")), "pairCode");
    QTEST(request.body, "body");
    QVERIFY(request.isLoopback);
}

void TestHelperServer::requestInSmallPiecesWithPauses()
{
    Fixture fixture;
    const QByteArray body(300, 'b');
    const QByteArray request = "POST /hook HTTP/1.1\r\nHost: localhost\r\nContent-Length: 300\r\n"
                               "Content-Type: application/json\r\n\r\n"
        + body;
    TestClient client(QHostAddress::LocalHost, fixture.server->port());
    QVERIFY(client.waitConnected());
    // The request is 93 bytes of head and 300 of body, so 40 pieces are about ten bytes each and
    // the breaks fall in the head as well as in the body. The server has to keep what came before
    // across reads.
    client.sendInPieces(request, 40, 15);
    QVERIFY(client.waitClosed());
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(fixture.requests.size(), 1);
    QCOMPARE(fixture.requests.first().body, body);
}

void TestHelperServer::bytesAfterTheRequestAreNeverAnswered()
{
    Fixture fixture;
    {
        // Two requests in one write: only the first is read.
        const QByteArray received = exchange(fixture, kPing + "GET /second HTTP/1.1\r\n\r\n");
        QCOMPARE(received.count("HTTP/1.1 "), 1);
    }
    {
        // A second request sent after the answer arrived.
        TestClient client(QHostAddress::LocalHost, fixture.server->port());
        client.send(kPing);
        QVERIFY(QTest::qWaitFor([&] { return client.received().endsWith("{}"); }, 5000));
        client.send("GET /second HTTP/1.1\r\n\r\n");
        QVERIFY(client.waitClosed());
        QCOMPARE(client.received().count("HTTP/1.1 "), 1);
    }
    QCOMPARE(fixture.requests.size(), 2);
    for (const Request &request : std::as_const(fixture.requests))
        QCOMPARE(request.path, QStringLiteral("/ping"));
}

void TestHelperServer::oversizedHeaderIsDroppedWithoutAnswer()
{
    Fixture fixture;
    TestClient client(QHostAddress::LocalHost, fixture.server->port());
    client.send("GET / HTTP/1.1\r\nX-Long: " + QByteArray(1100000, 'a'));
    // Eight seconds is less than the ten a silent connection is given, so a close within it comes
    // from the size, not from the lifetime.
    QVERIFY(client.waitClosed(8000));
    QVERIFY(client.received().isEmpty());
    QVERIFY(fixture.requests.isEmpty());
}

// The buffer limit must not refuse a complete request below it.
void TestHelperServer::largeCompleteRequestIsAnswered()
{
    // The largest request there is: a head just within its limit and a body filling the rest.
    Fixture fixture;
    const QByteArray start = "POST /hook HTTP/1.1\r\nX-Long: ";
    const QByteArray end = "\r\nContent-Length: 0000000\r\n\r\n";
    const qsizetype headSize = HelperServer::headLimit - 100;
    // Padding brings the head to exactly headSize. The seven zeros hold the place of the body's
    // length, so that filling it in does not change the size it is computed from.
    QByteArray head = start + QByteArray(headSize - start.size() - end.size(), 'a') + end;
    const qsizetype bodySize = 1000000 - head.size();
    // The digits start 11 bytes from the end: seven of them and the four bytes of two line ends.
    // With a head of 20,000 bytes the body would be 980,000, written as 0980000.
    head.replace(head.size() - 11, 7, QByteArray::number(bodySize).rightJustified(7, '0'));
    const QByteArray body(1000000 - head.size(), 'b');
    QCOMPARE(head.size() + body.size(), 1000000);
    TestClient client(QHostAddress::LocalHost, fixture.server->port());
    client.send(head + body);
    QVERIFY(client.waitClosed(8000));
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(fixture.requests.size(), 1);
    QCOMPARE(fixture.requests.first().body.size(), body.size());
}

void TestHelperServer::silentClientIsClosedAfterTenSeconds()
{
    Fixture fixture;
    TestClient client(QHostAddress::LocalHost, fixture.server->port());
    QVERIFY(client.waitConnected());
    QElapsedTimer elapsed;
    elapsed.start();
    // Not before its lifetime is up; the upper bound only catches one that is never enforced.
    QVERIFY(client.waitClosed(30000));
    // Half a second of slack, as the server's clock for the connection may start before this one.
    QVERIFY2(elapsed.elapsed() >= 9500, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(client.received().isEmpty());
    QVERIFY(fixture.requests.isEmpty());
}

void TestHelperServer::loopbackPeers_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
    // An IPv4 client can appear in this mapped form to a socket that serves both families, and
    // must count as loopback then too.
    QTest::newRow("IPv4-mapped IPv6") << QStringLiteral("::ffff:127.0.0.1");
}

void TestHelperServer::loopbackPeers()
{
    QFETCH(QString, address);
    Fixture fixture;
    QVERIFY(exchange(fixture, kPing, QHostAddress(address)).startsWith("HTTP/1.1 200 OK"));
    QCOMPARE(fixture.requests.size(), 1);
    QVERIFY(fixture.requests.first().isLoopback);
}

void TestHelperServer::takenPortIsReported()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    CannedHandler handler;
    HelperServer server(handler, other.serverPort());
    QStringList states;
    QObject::connect(
        &server, &HelperServer::statusChanged, [&](const QString &state) { states.append(state); });
    server.start(QStringLiteral("Tolvane Server Test"));
    // Said, and tried again later: the other program may go.
    QCOMPARE(states,
        QStringList {QStringLiteral(
            "Waiting: port %1 is already in use by another program; trying again in 1 s")
                         .arg(other.serverPort())});
}

void TestHelperServer::destroyedWithOpenConnections()
{
    auto fixture = std::make_unique<Fixture>();
    TestClient idle(QHostAddress::LocalHost, fixture->server->port());
    TestClient partial(QHostAddress::LocalHost, fixture->server->port());
    partial.send("GET / HTTP/1.1\r\nHost: x");
    TestClient answered(QHostAddress::LocalHost, fixture->server->port());
    answered.send(kPing);
    QVERIFY(idle.waitConnected());
    QVERIFY(partial.waitConnected());
    // Connections are taken in the order they came: once the last one's request is handled,
    // the server holds the other two as well.
    QTRY_COMPARE(fixture->requests.size(), 1);
    // Destroys the server while its connections are open; each client must see a close rather than
    // hang.
    fixture.reset();
    QVERIFY(idle.waitClosed());
    QVERIFY(partial.waitClosed());
    QVERIFY(answered.waitClosed());
    QVERIFY(partial.received().isEmpty());
}

// With every descriptor taken the server cannot accept; once some are free it must answer
// again by itself.
void TestHelperServer::acceptingResumesAfterDescriptorShortage()
{
    Fixture fixture;
    const quint16 port = fixture.server->port();

    // The client socket exists before the shortage; connecting needs no new descriptor.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered: few descriptors are then left to fill, and it may be raised
    // again without privileges.
    low.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    // Opens until open() fails, which leaves no free descriptor below the limit.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    // Has to run before any check that can return early; otherwise the tests after this one would
    // go on without descriptors. That is why `waiting` is stored first and verified after
    // release().
    const auto release = [&] {
        for (int fd : filler)
            ::close(fd);
        filler.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // The kernel completes the connection in the listen queue, so connect() needs no accept; it is
    // the server's accept that fails. The first status was the listening one, the second tells of
    // the shortage.
    const bool waiting = QTest::qWaitFor([&] { return fixture.states.size() == 2; }, 5000);
    release();
    QVERIFY(waiting);
    QCOMPARE(fixture.states.at(1),
        QStringLiteral("Waiting: cannot accept connections: too many open files or out of "
                       "memory"));

    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that would end the test.
    QCOMPARE(::send(client, kPing.constData(), kPing.size(), MSG_NOSIGNAL), kPing.size());
    QByteArray received;
    // qWaitFor runs the event loop between calls, and the server works there. The socket does not
    // block: a positive count is data, 0 means the server closed the connection, and -1, as when
    // nothing is there yet, tries again.
    const bool answered = QTest::qWaitFor(
        [&] {
            char chunk[4096];
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n > 0)
                received.append(chunk, n);
            return n == 0;
        },
        5000);
    ::close(client);
    QVERIFY(answered);
    QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\n"));
    // The recovery is reported as well: the listening text comes a second time, as the third
    // status.
    QVERIFY(QTest::qWaitFor([&] { return fixture.states.size() == 3; }, 5000));
    QCOMPARE(fixture.states.at(2), QStringLiteral("Listening on port %1").arg(port));
}

QTEST_GUILESS_MAIN(TestHelperServer)
#include "tst_helperserver.moc"
