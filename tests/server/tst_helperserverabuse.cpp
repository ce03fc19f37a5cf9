#include "cannedhandler.h"
#include "server/helperserver.h"
#include "testclient.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QByteArray kPing = "GET /ping HTTP/1.1\r\n\r\n";
constexpr int kIdleConnections = 1000;

} // namespace

// Hostile and broken clients, all at once: the server must keep answering and must close every
// connection within its lifetime.
class TestHelperServerAbuse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void survivesBadClients();
};

void TestHelperServerAbuse::survivesBadClients()
{
    CannedHandler handler;
    handler.answer = Response {200, QByteArrayLiteral("{}"), QStringLiteral("application/json")};
    HelperServer server(handler, 0);
    server.start(QStringLiteral("Tolvane Abuse Test"));
    const quint16 port = server.port();
    QVERIFY(port != 0);

    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2 * kIdleConnections + 200)
        QSKIP("the open-file limit is too low to hold both ends of 1,000 connections");

    QElapsedTimer sinceStart;
    sinceStart.start();
    std::vector<std::unique_ptr<TestClient>> clients;
    const auto open = [&] {
        clients.push_back(std::make_unique<TestClient>(QHostAddress::LocalHost, port));
        return clients.back().get();
    };

    QRandomGenerator random(20240611);
    QByteArray garbage(200000, Qt::Uninitialized);
    for (char &byte : garbage)
        byte = char(random.bounded(256));
    open()->send(garbage);
    open()->send(QByteArray(50000, '\0'));
    open()->send("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"); // a TLS hello
    open()->send("GET / HTTP/1.1\r\nX-Bad: \xff\xfe\r\n\r\n"); // never parses
    open()->send("POST /hook HTTP/1.1\r\nContent-Length: 5000\r\n\r\n{\"half\":"); // half a body
    open()->send("GET / HTTP/1.1\r\nHost: loc"); // half a header block
    open()->send("GET / HTTP/1.1\r\nX-Huge: " + QByteArray(900000, 'h')); // huge, unfinished
    open()->send("GET /\n\n" + QByteArray(300000, '\n')); // bare line feeds
    open()->send("GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\nabc");
    TestClient *halfClosed = open();
    halfClosed->send("GET / HTTP/1.1\r\nHost: x\r\n");
    TestClient *resetMidRequest = open();
    resetMidRequest->send("POST /hook HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");

    const auto connectedSince = [&](size_t first) {
        return std::all_of(
            clients.begin() + qsizetype(first), clients.end(), [](const auto &client) {
                return client->socket().state() == QAbstractSocket::ConnectedState
                    || client->isClosed();
            });
    };
    // In small batches, each through before the next, so the listen queue never overflows
    // into SYN retries.
    for (int i = 0; i < kIdleConnections; ++i) {
        open();
        if (i % 25 == 24)
            QVERIFY(QTest::qWaitFor([&] { return connectedSince(clients.size() - 25); }, 5000));
    }
    QVERIFY(QTest::qWaitFor([&] { return connectedSince(0); }, 5000));
    halfClosed->socket().flush();
    halfClosed->socket().disconnectFromHost(); // finishes sending; the server sees the end

    // While all that is held open, a well-formed request is answered at once.
    for (int round = 0; round < 3; ++round) {
        TestClient fresh(QHostAddress::LocalHost, port);
        fresh.send(kPing);
        QVERIFY(fresh.waitClosed(5000));
        QVERIFY(fresh.received().startsWith("HTTP/1.1 200 OK\r\n"));
        // Connections are taken in order: one answered after it means the server holds this
        // one's half request, which a reset now cuts short.
        if (round == 0)
            resetMidRequest->socket().abort();
    }
    QCOMPARE(handler.requests.size(), 3);
    // The idle ones were still open meanwhile: the answers above came with all of them held.
    const qsizetype idleOpen = std::count_if(clients.end() - kIdleConnections, clients.end(),
        [](const auto &client) { return !client->isClosed(); });
    QCOMPARE(idleOpen, qsizetype(kIdleConnections));

    // Every connection ends, none with an answer: within its lifetime of 10 seconds, with room
    // for a busy machine; one that is never closed would take for ever.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &client) {
                return client->isClosed()
                    || client->socket().state() == QAbstractSocket::UnconnectedState;
            });
        },
        qMax<qint64>(1, 20000 - sinceStart.elapsed())));
    for (const auto &client : clients)
        QVERIFY(!client->received().startsWith("HTTP/"));
    QCOMPARE(handler.requests.size(), 3);

    TestClient after(QHostAddress::LocalHost, port);
    after.send(kPing);
    QVERIFY(after.waitClosed(3000));
    QVERIFY(after.received().startsWith("HTTP/1.1 200 OK\r\n"));
}

QTEST_GUILESS_MAIN(TestHelperServerAbuse)
#include "tst_helperserverabuse.moc"
