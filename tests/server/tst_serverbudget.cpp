#include "cannedhandler.h"
#include "freeport.h"
#include "headlessapp.h"
#include "lanpeer.h"
#include "server/connectionbudget.h"
#include "server/helperserver.h"
#include "testclient.h"
#include "testhome.h"

#include "claude/claudecode.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

using Peer = ConnectionBudget::Peer;

namespace {

const QByteArray kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// What a hostile client sends on each connection: a head that never ends, up to past the old
// limit on a whole request.
constexpr qsizetype kEndlessBytes = 1100000;
const ConnectionBudget::Limits kDefaults;

// GET /ping whose head (through its blank line) is `head` bytes long, or an unfinished head of
// `head` bytes, followed by a body of `body` bytes.
QByteArray request(qsizetype head, bool complete, qsizetype body)
{
    QByteArray bytes = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (body > 0)
        bytes += "Content-Length: " + QByteArray::number(body) + "\r\n";
    const QByteArray fill = "X-Fill: ";
    if (complete) {
        const qsizetype padding = head - bytes.size() - fill.size() - 4;
        if (padding >= 0)
            bytes += fill + QByteArray(padding, 'a') + "\r\n";
        bytes += "\r\n";
    } else {
        bytes += fill;
        bytes += QByteArray(qMax<qsizetype>(0, head - bytes.size()), 'a');
    }
    return bytes + QByteArray(body, 'b');
}

qint64 millisecondsSince(const timespec &start)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// The client side, run as a program of its own: this test executable with --client, started
// in another network namespace or as another user. Plain sockets: hundreds of them.
namespace Client {

int connectTo(const char *host, int port, const char *source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (source && *source) {
        ::inet_pton(AF_INET, source, &address.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
    }
    address.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    const timeval limit {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed `fd` (or reset it); an answer still waiting counts as closed
// when the server closed after it.
bool isClosed(int fd)
{
    pollfd entry {fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN) || (entry.revents & (POLLHUP | POLLRDHUP));
}

// Opens `count` connections from each source address (or from any when none is given), each
// idle or sending a head that never ends, then prints "open N" for those the server kept, and
// holds them until standard input ends.
int hold(const char *host, int port, int count, bool endless, std::vector<const char *> sources)
{
    if (sources.empty())
        sources.push_back(nullptr);
    std::vector<int> fds;
    for (const char *source : sources) {
        for (int i = 0; i < count; ++i) {
            const int fd = connectTo(host, port, source);
            if (fd >= 0)
                fds.push_back(fd);
        }
    }
    if (endless) {
        const QByteArray head = "GET / HTTP/1.1\r\nX-Fill: ";
        const QByteArray filler(65536, 'a');
        std::vector<qsizetype> sent(fds.size(), 0);
        std::vector<bool> done(fds.size(), false);
        for (int fd : fds)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        timespec start {};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (bool busy = true; busy && millisecondsSince(start) < 20000;) {
            std::vector<pollfd> waiting;
            std::vector<size_t> which;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!done[i]) {
                    waiting.push_back({fds[i], POLLOUT, 0});
                    which.push_back(i);
                }
            }
            busy = !waiting.empty();
            if (!busy || ::poll(waiting.data(), waiting.size(), 200) <= 0)
                continue;
            for (size_t k = 0; k < waiting.size(); ++k) {
                const size_t i = which[k];
                if (!(waiting[k].revents & (POLLOUT | POLLERR | POLLHUP)))
                    continue;
                const QByteArray &bytes = sent[i] == 0 ? head : filler;
                const qsizetype size = qMin(bytes.size(), kEndlessBytes - sent[i]);
                const ssize_t wrote = ::send(fds[i], bytes.constData(), size_t(size), MSG_NOSIGNAL);
                if (wrote > 0)
                    sent[i] += wrote;
                if ((wrote < 0 && errno != EAGAIN) || sent[i] >= kEndlessBytes)
                    done[i] = true;
            }
        }
    }
    // Time for the server to take what was sent (a loopback link buffers megabytes) and to close
    // what it will.
    int open = 0;
    timespec settling {};
    ::clock_gettime(CLOCK_MONOTONIC, &settling);
    do {
        ::usleep(100000);
        open = 0;
        for (int fd : fds)
            open += isClosed(fd) ? 0 : 1;
    } while (millisecondsSince(settling) < (endless && open > 0 ? 5000 : 500));
    std::printf("open %d of %zu\n", open, fds.size());
    std::fflush(stdout);
    char rest[256];
    while (::read(STDIN_FILENO, rest, sizeof rest) > 0) { }
    for (int fd : fds)
        ::close(fd);
    return 0;
}

// Sends one request (see request()) and prints "answer STATUS MS" when an HTTP answer came,
// "closed MS" when the server closed without one, "open MS" when it did neither in 15 seconds.
int probe(
    const char *host, int port, qsizetype head, bool complete, qsizetype body, const char *source)
{
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const int fd = connectTo(host, port, source);
    if (fd < 0) {
        std::printf("closed %lld\n", static_cast<long long>(millisecondsSince(start)));
        return 0;
    }
    const QByteArray bytes = request(head, complete, body);
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t wrote
            = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (wrote <= 0)
            break;
        at += wrote;
    }
    const timeval limit {15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray answer;
    char chunk[4096];
    ssize_t got;
    while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        answer.append(chunk, got);
    const bool timedOut = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    const long long ms = millisecondsSince(start);
    if (answer.startsWith("HTTP/1.1 "))
        std::printf("answer %s %lld\n", answer.mid(9, 3).constData(), ms);
    else
        std::printf("%s %lld\n", timedOut ? "open" : "closed", ms);
    return 0;
}

int run(int argc, char **argv)
{
    // hold HOST PORT COUNT idle|endless [SOURCE...]
    if (argc >= 5 && std::strcmp(argv[0], "hold") == 0)
        return hold(argv[1], std::atoi(argv[2]), std::atoi(argv[3]),
            std::strcmp(argv[4], "endless") == 0, std::vector<const char *>(argv + 5, argv + argc));
    // probe HOST PORT HEAD COMPLETE BODY [SOURCE]
    if (argc >= 6 && std::strcmp(argv[0], "probe") == 0)
        return probe(argv[1], std::atoi(argv[2]), std::atoll(argv[3]), std::atoi(argv[4]) != 0,
            std::atoll(argv[5]), argc > 6 ? argv[6] : nullptr);
    std::fprintf(stderr, "usage: --client hold|probe ...\n");
    return 2;
}

} // namespace Client

// How to run this program elsewhere: in a network namespace, or as another user of this
// computer.
QStringList inNamespace(const QString &name)
{
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name};
}

QStringList asNobody()
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
        QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
}

// This test program as a client, through `prefix`.
std::unique_ptr<QProcess> startClient(const QStringList &prefix, const QStringList &args)
{
    QStringList command = prefix
        + QStringList {QCoreApplication::applicationFilePath(), QStringLiteral("--client")} + args;
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(command.takeFirst(), command);
    return process;
}

// The line a client printed first; empty when none came in time.
QString firstLine(QProcess &client, int timeoutMs = 20000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!client.canReadLine() && elapsed.elapsed() < timeoutMs
        && client.state() != QProcess::NotRunning)
        client.waitForReadyRead(100);
    return QString::fromUtf8(client.readLine()).trimmed();
}

// Holds connections until end() (or the object goes): see Client::hold.
class Holder
{
public:
    Holder(const QStringList &prefix, const QStringList &args)
        : m_process(startClient(prefix, QStringList {QStringLiteral("hold")} + args))
    {
    }
    ~Holder() { end(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    // "open N of M", once the client is done connecting and sending.
    QString report(int timeoutMs = 25000) { return firstLine(*m_process, timeoutMs); }
    void end()
    {
        if (m_process->state() == QProcess::NotRunning)
            return;
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        m_process->waitForFinished();
    }

private:
    std::unique_ptr<QProcess> m_process;
};

// What one request got: "answer 200", "closed", "open"; `ms` is how long it took.
QString probe(const QStringList &prefix, const QString &host, quint16 port, qsizetype head = 0,
    bool complete = true, qsizetype body = 0, const QString &source = {}, qint64 *ms = nullptr)
{
    QStringList args {QStringLiteral("probe"), host, QString::number(port), QString::number(head),
        QString::number(complete ? 1 : 0), QString::number(body)};
    if (!source.isEmpty())
        args.append(source);
    auto client = startClient(prefix, args);
    const QString line = firstLine(*client, 30000);
    client->waitForFinished(5000);
    const qsizetype space = line.lastIndexOf(u' ');
    if (ms)
        *ms = line.mid(space + 1).toLongLong();
    return line.left(space);
}

// POST /hook as this user, as Claude Code's hook command does it; the status, 0 when none came.
int postHook(quint16 port)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-m"),
            QStringLiteral("5"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
            QStringLiteral(R"({"session_id":"budget-test","hook_event_name":"Stop"})"),
            QStringLiteral("http://127.0.0.1:%1/hook?%2")
                .arg(port)
                .arg(QLatin1String(ClaudeCode::hookMarker))});
    if (!curl.waitForFinished(10000))
        return 0;
    return curl.readAllStandardOutput().toInt();
}

// The resident size of process `pid` in kB, from the kernel's status (`key` VmRSS or VmHWM).
qint64 memoryOf(qint64 pid, const char *key = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// `ip -n NAME ARGS…`: a command of `ip` in the network namespace NAME.
QByteArray ipIn(const QString &namespaceName, const QStringList &args, bool *ok = nullptr)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), QStringList {QStringLiteral("-n"), namespaceName} + args);
    const bool done
        = ip.waitForFinished(5000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    if (ok)
        *ok = done;
    return ip.readAllStandardOutput();
}

// Gives the peer `count` more addresses on its link, from .`first` on: more hosts on the
// network. None when that fails.
QStringList addHosts(const LanPeer &peer, int first, int count)
{
    QString link;
    const QByteArray addresses = ipIn(peer.namespaceName(),
        {QStringLiteral("-o"), QStringLiteral("-4"), QStringLiteral("addr"),
            QStringLiteral("show")});
    for (const QByteArray &line : addresses.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(3).startsWith(peer.peerAddress.toUtf8() + '/'))
            link = QString::fromUtf8(fields.at(1));
    }
    if (link.isEmpty())
        return {};
    const QString net = peer.peerAddress.left(peer.peerAddress.lastIndexOf(u'.') + 1);
    QStringList hosts;
    for (int i = 0; i < count; ++i) {
        const QString address = net + QString::number(first + i);
        bool ok = false;
        ipIn(peer.namespaceName(),
            {QStringLiteral("addr"), QStringLiteral("add"), address + QStringLiteral("/24"),
                QStringLiteral("dev"), link},
            &ok);
        if (!ok)
            return {};
        hosts.append(address);
    }
    return hosts;
}

} // namespace

// The server's memory budget: a small cap on request heads, caps on the connections and bytes
// of each peer (another user of this computer counted by its user id, not its address) and of
// all, memory handed back after a burst; and a busy port tried again until it is free.
class TestServerBudget : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    // The counting, without sockets.
    void peers_data();
    void peers();
    void connectionCaps();
    void byteCaps();
    void releaseAfterBurst();

    // The server in this process, its clients this user's.
    void heads_data();
    void heads();
    void busyPortIsTriedAgain();

    // The real executable, with neighbours: another user of this computer and hosts on a link.
    void headPastCapFromTheNetwork();
    void capsPerPeerAndInAll();
    void floodLeavesMemoryBounded();
    void busyPortAtStart();

private:
    // The app on a free port; none (and a skip) when it does not serve.
    std::unique_ptr<HeadlessApp> startApp(quint16 port);
    bool canRunNeighbours();

    TestHome m_home;
};

void TestServerBudget::initTestCase()
{
    QVERIFY(m_home.isValid());
}

void TestServerBudget::peers_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("firstOwner"); // -1: the kernel could not tell
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondOwner");
    QTest::addColumn<bool>("same");

    const int me = 1000;
    const int other = 65534;
    QTest::newRow("an IPv4 address and its IPv6 form")
        << "192.168.1.7" << -1 << "::ffff:192.168.1.7" << -1 << true;
    QTest::newRow("two IPv4 addresses") << "192.168.1.7" << -1 << "192.168.1.8" << -1 << false;
    QTest::newRow("two addresses in one IPv6 /64")
        << "2001:db8:1:2::5" << -1 << "2001:db8:1:2:abcd:ef01:2345:6789" << -1 << true;
    QTest::newRow("two IPv6 /64s") << "2001:db8:1:2::5" << -1 << "2001:db8:1:3::5" << -1 << false;
    QTest::newRow("two users on loopback") << "127.0.0.1" << me << "127.0.0.1" << other << false;
    QTest::newRow("one user from 127.0.0.1 and from ::1")
        << "127.0.0.1" << other << "::1" << other << true;
    QTest::newRow("this user and an unknown one on loopback")
        << "127.0.0.1" << me << "127.0.0.1" << -1 << false;
    // An address whose value an IPv6 prefix could share.
    QTest::newRow("an IPv4 address and a /64 of the same value")
        << "0.0.0.7" << -1 << "0:0:0:7::1" << -1 << false;
}

void TestServerBudget::peers()
{
    QFETCH(QString, first);
    QFETCH(int, firstOwner);
    QFETCH(QString, second);
    QFETCH(int, secondOwner);
    QFETCH(bool, same);
    const auto owner
        = [](int uid) { return uid < 0 ? std::nullopt : std::optional<quint32>(quint32(uid)); };
    const Peer a = ConnectionBudget::peerOf(QHostAddress(first), owner(firstOwner), 1000);
    const Peer b = ConnectionBudget::peerOf(QHostAddress(second), owner(secondOwner), 1000);
    QCOMPARE(a == b, same);
}

void TestServerBudget::connectionCaps()
{
    ConnectionBudget::Limits limits;
    limits.peerConnections = 2;
    limits.strangerConnections = 3;
    limits.ownConnections = 2;
    ConnectionBudget budget(limits);
    const Peer me = ConnectionBudget::peerOf(QHostAddress::LocalHost, 1000, 1000);
    const Peer nobody = ConnectionBudget::peerOf(QHostAddress::LocalHost, 65534, 1000);
    const Peer host = ConnectionBudget::peerOf(QHostAddress(QStringLiteral("10.0.0.2")), {}, 1000);
    const Peer other = ConnectionBudget::peerOf(QHostAddress(QStringLiteral("10.0.0.3")), {}, 1000);
    // Only loopback can be this user, whatever the owner says.
    QVERIFY(me.isThisUser());
    QVERIFY(!ConnectionBudget::peerOf(QHostAddress(QStringLiteral("10.0.0.2")), 1000, 1000)
                 .isThisUser());

    QVERIFY(budget.admit(nobody));
    QVERIFY(budget.admit(nobody));
    QVERIFY2(!budget.admit(nobody), "past its own cap");
    QVERIFY(budget.admit(host));
    QVERIFY2(!budget.admit(other), "past the cap of all strangers");
    QVERIFY2(budget.admit(me) && budget.admit(me), "this user's pool is its own");
    QVERIFY(!budget.admit(me));
    QCOMPARE(budget.connections(), 5);
    QCOMPARE(budget.connectionsOf(nobody), 2);

    budget.leave(nobody);
    QVERIFY(budget.admit(other));
    budget.leave(me);
    QVERIFY(budget.admit(me));
    for (const Peer &peer : {nobody, host, other, me, me})
        budget.leave(peer);
    QCOMPARE(budget.connections(), 0);
    QCOMPARE(budget.connectionsOf(nobody), 0);
}

void TestServerBudget::byteCaps()
{
    ConnectionBudget::Limits limits;
    limits.peerBytes = 100;
    limits.strangerBytes = 150;
    limits.ownBytes = 100;
    ConnectionBudget budget(limits);
    const Peer me = ConnectionBudget::peerOf(QHostAddress::LocalHost, 1000, 1000);
    const Peer host = ConnectionBudget::peerOf(QHostAddress(QStringLiteral("10.0.0.2")), {}, 1000);
    const Peer other = ConnectionBudget::peerOf(QHostAddress(QStringLiteral("10.0.0.3")), {}, 1000);
    for (const Peer &peer : {me, host, other})
        QVERIFY(budget.admit(peer));

    QVERIFY(budget.take(host, 100));
    QVERIFY2(!budget.take(host, 1), "past its own bytes");
    QVERIFY2(!budget.take(other, 60), "past the bytes of all strangers");
    QVERIFY(budget.take(other, 50));
    QVERIFY2(budget.take(me, 100), "this user's bytes are its own");
    QVERIFY(!budget.take(me, 1));
    QCOMPARE(budget.bytes(), 250);

    budget.give(host, 100);
    QVERIFY(budget.take(other, 50));
    budget.give(other, 100);
    budget.give(me, 100);
    QCOMPARE(budget.bytes(), 0);
}

void TestServerBudget::releaseAfterBurst()
{
    ConnectionBudget budget;
    const auto host = [](int i) {
        return ConnectionBudget::peerOf(
            QHostAddress(QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1)), {}, 1000);
    };
    // A few requests are not worth a walk of the heap.
    for (int i = 0; i < 10; ++i) {
        QVERIFY(budget.admit(host(i)));
        QVERIFY(budget.take(host(i), 30000));
        budget.give(host(i), 30000);
        budget.leave(host(i));
        QVERIFY(!budget.releaseDue());
    }

    // Megabytes held at once are, once most of them are gone.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(budget.admit(host(i)));
        QVERIFY(budget.take(host(i), 500 * 1000));
    }
    const Peer idle = host(100);
    QVERIFY(budget.admit(idle));
    QVERIFY2(!budget.releaseDue(), "not while the burst is held");
    for (int i = 0; i < 10; ++i) {
        budget.give(host(i), 500 * 1000);
        budget.leave(host(i));
        QVERIFY2(!budget.releaseDue(), "not while half of it is still held");
    }
    for (int i = 10; i < 20; ++i) {
        budget.give(host(i), 500 * 1000);
        budget.leave(host(i));
    }
    // An idle connection left open does not hold the memory back; asking again changes nothing.
    QVERIFY(budget.releaseDue());
    QVERIFY(!budget.releaseDue());
    // Once it goes too, what was freed since is handed back as well.
    budget.leave(idle);
    QVERIFY(budget.releaseDue());
    QVERIFY(!budget.releaseDue());

    // A flood of short connections never holds much at once, refused ones included, but once
    // it is over its memory goes back all the same.
    ConnectionBudget::Limits limits;
    limits.peerConnections = 1;
    ConnectionBudget flooded(limits);
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        QVERIFY(flooded.admit(host(i)));
        refused += flooded.admit(host(i)) ? 0 : 1;
        QVERIFY(flooded.take(host(i), 32 * 1024));
        flooded.give(host(i), 32 * 1024);
        if (i > 0)
            flooded.leave(host(i - 1));
        QVERIFY2(!flooded.releaseDue(), "not while a connection of the flood is open");
    }
    QCOMPARE(refused, 400);
    flooded.leave(host(399));
    QVERIFY(flooded.releaseDue());
    QVERIFY(!flooded.releaseDue());
}

void TestServerBudget::heads_data()
{
    QTest::addColumn<qsizetype>("head");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<qsizetype>("body");
    QTest::addColumn<bool>("answered");

    const qsizetype limit = HelperServer::headLimit;
    QTest::newRow("a head of the limit") << limit << true << qsizetype(0) << true;
    QTest::newRow("a head one byte past the limit") << limit + 1 << true << qsizetype(0) << false;
    QTest::newRow("an unfinished head past the limit")
        << limit + 8000 << false << qsizetype(0) << false;
    QTest::newRow("1,100,000 bytes of head without its end")
        << qsizetype(1100000) << false << qsizetype(0) << false;
    // Hook events can be large: the body keeps the limit of a whole request.
    QTest::newRow("a body within the request limit")
        << qsizetype(200) << true << HelperServer::requestLimit - 200 << true;
    // Past the limit before it is complete (the last read may take it a little past).
    QTest::newRow("a body past the request limit")
        << qsizetype(200) << true << HelperServer::requestLimit + 100000 << false;
}

void TestServerBudget::heads()
{
    QFETCH(qsizetype, head);
    QFETCH(bool, complete);
    QFETCH(qsizetype, body);
    QFETCH(bool, answered);
    const QByteArray bytes = request(head, complete, body);
    if (complete)
        QCOMPARE(bytes.indexOf("\r\n\r\n") + 4, head);

    CannedHandler handler;
    handler.answer = Response {200, QByteArrayLiteral("{}"), QStringLiteral("application/json")};
    HelperServer server(handler, 0);
    server.start(QStringLiteral("Tolvane Budget Test"));
    TestClient client(QHostAddress::LocalHost, server.port());
    client.send(bytes);
    // Well within the 10 seconds a connection may live: a refused head is not waited out.
    QVERIFY(client.waitClosed(5000));
    QCOMPARE(client.received().startsWith("HTTP/1.1 200 OK\r\n"), answered);
    QCOMPARE(handler.requests.size(), answered ? 1 : 0);
    if (answered)
        QCOMPARE(handler.requests.first().body.size(), body);
    // Whatever the end, the connection gives back everything it counted.
    QTRY_COMPARE(server.budget().connections(), 0);
    QCOMPARE(server.budget().bytes(), 0);
}

void TestServerBudget::busyPortIsTriedAgain()
{
    // This user's other program on the port: no fallback port for that.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 port = holder.serverPort();
    CannedHandler handler;
    handler.answer = Response {200, QByteArrayLiteral("{}"), QStringLiteral("application/json")};
    HelperServer server(handler, port);
    QStringList states;
    connect(
        &server, &HelperServer::statusChanged, [&](const QString &state) { states.append(state); });
    QSignalSpy listening(&server, &HelperServer::listening);

    server.start(QStringLiteral("Tolvane Budget Test"));
    const QString waiting = QStringLiteral(
        "Waiting: port %1 is already in use by another program; trying again in %2 s");
    QCOMPARE(states, QStringList {waiting.arg(port).arg(1)});
    QVERIFY(!server.isListening());
    // The second try, a second later, fails too and waits twice as long.
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 2, 5000);
    QCOMPARE(states.last(), waiting.arg(port).arg(2));
    QVERIFY(listening.isEmpty());

    holder.close();
    QVERIFY(listening.wait(6000));
    QCOMPARE(states.last(), QStringLiteral("Listening on port %1").arg(port));
    QVERIFY(server.isListening());
    QCOMPARE(server.port(), port);
    TestClient client(QHostAddress::LocalHost, port);
    client.send(kPing);
    QVERIFY(client.waitClosed());
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
}

bool TestServerBudget::canRunNeighbours()
{
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();
}

std::unique_ptr<HeadlessApp> TestServerBudget::startApp(quint16 port)
{
    auto app = std::make_unique<HeadlessApp>(QStringLiteral(TOLVANE_EXECUTABLE), m_home.path(),
        QStringList {
            QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    if (!app->waitForOutput(QStringLiteral("Server: Listening on port %1").arg(port), 20000))
        return nullptr;
    return app;
}

void TestServerBudget::headPastCapFromTheNetwork()
{
    if (!canRunNeighbours())
        QSKIP("Neighbours need root, setpriv and curl");
    LanPeer peer;
    if (!peer.isValid())
        QSKIP("Could not make a network namespace");
    const quint16 port = freePort();
    const auto app = startApp(port);
    QVERIFY(app);
    const QStringList lan = inNamespace(peer.namespaceName());

    qint64 ms = 0;
    QCOMPARE(probe(lan, peer.hostAddress, port, HelperServer::headLimit + 8000, false, 0, {}, &ms),
        QStringLiteral("closed"));
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    QCOMPARE(
        probe(lan, peer.hostAddress, port, 1100000, false, 0, {}, &ms), QStringLiteral("closed"));
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    // Not held against the peer, and nobody else noticed.
    QCOMPARE(probe(lan, peer.hostAddress, port, 8000, true), QStringLiteral("answer 200"));
    QCOMPARE(probe({}, QStringLiteral("127.0.0.1"), port), QStringLiteral("answer 200"));
    QCOMPARE(app->stop(SIGTERM), 0);
}

void TestServerBudget::capsPerPeerAndInAll()
{
    if (!canRunNeighbours())
        QSKIP("Neighbours need root, setpriv and curl");
    LanPeer peer;
    if (!peer.isValid())
        QSKIP("Could not make a network namespace");
    // Eight hosts on the link: seven fill what the network may hold with the other user.
    const QStringList hosts = addHosts(peer, 10, 8);
    QVERIFY(!hosts.isEmpty());
    const quint16 port = freePort();
    const auto app = startApp(port);
    QVERIFY(app);
    const QStringList lan = inNamespace(peer.namespaceName());
    const QString loopback = QStringLiteral("127.0.0.1");
    const int perPeer = kDefaults.peerConnections;
    const int fromLan = kDefaults.strangerConnections - perPeer;
    QVERIFY(fromLan % perPeer == 0);

    // Every connection held from here on lives 10 seconds: what follows fits well within that.
    Holder nobody(asNobody(),
        {loopback, QString::number(port), QString::number(perPeer), QStringLiteral("idle")});
    QCOMPARE(nobody.report(), QStringLiteral("open %1 of %1").arg(perPeer));
    Holder network(lan,
        QStringList {peer.hostAddress, QString::number(port), QString::number(perPeer),
            QStringLiteral("idle")}
            + hosts.first(fromLan / perPeer));
    QCOMPARE(network.report(), QStringLiteral("open %1 of %1").arg(fromLan));

    qint64 ms = 0;
    // The other user has its slots: the next is closed at once, unread.
    QCOMPARE(probe(asNobody(), loopback, port, 0, true, 0, {}, &ms), QStringLiteral("closed"));
    QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    // So has a host on the network; and a host with none open finds the network's share full.
    QCOMPARE(
        probe(lan, peer.hostAddress, port, 0, true, 0, hosts.first()), QStringLiteral("closed"));
    QCOMPARE(
        probe(lan, peer.hostAddress, port, 0, true, 0, hosts.last()), QStringLiteral("closed"));
    // This user's hooks get through all the same.
    QCOMPARE(postHook(port), 200);
    QCOMPARE(probe({}, loopback, port), QStringLiteral("answer 200"));

    nobody.end();
    network.end();
    // Slots come back as their connections close.
    QString answer;
    QElapsedTimer elapsed;
    elapsed.start();
    while (answer != QLatin1String("answer 200") && elapsed.elapsed() < 10000)
        answer = probe(lan, peer.hostAddress, port, 0, true, 0, hosts.last());
    QCOMPARE(answer, QStringLiteral("answer 200"));
    QCOMPARE(probe(asNobody(), loopback, port), QStringLiteral("answer 200"));
    QCOMPARE(app->stop(SIGTERM), 0);
}

void TestServerBudget::floodLeavesMemoryBounded()
{
    if (!canRunNeighbours())
        QSKIP("Neighbours need root, setpriv and curl");
    LanPeer peer;
    if (!peer.isValid())
        QSKIP("Could not make a network namespace");
    const QStringList hosts = addHosts(peer, 20, 6);
    QVERIFY(!hosts.isEmpty());
    const quint16 port = freePort();
    const auto app = startApp(port);
    QVERIFY(app);
    const qint64 pid = app->processId();
    // Settled after the start: the first refresh of sessions is done.
    QTest::qWait(1500);
    const qint64 before = memoryOf(pid);
    QVERIFY(before > 0);

    // Six hosts and another user, 100 connections each, every one sending a head that never
    // ends until the server stops it or 1,100,000 bytes have gone: without a budget, up to a
    // megabyte held for each, 700 MB in all.
    constexpr int kEach = 100;
    Holder network(inNamespace(peer.namespaceName()),
        QStringList {peer.hostAddress, QString::number(port), QString::number(kEach),
            QStringLiteral("endless")}
            + hosts);
    Holder nobody(asNobody(),
        {QStringLiteral("127.0.0.1"), QString::number(port), QString::number(kEach),
            QStringLiteral("endless")});
    // Each closed past its head's cap or refused, none kept.
    QCOMPARE(network.report(), QStringLiteral("open 0 of %1").arg(kEach * hosts.size()));
    QCOMPARE(nobody.report(), QStringLiteral("open 0 of %1").arg(kEach));
    const qint64 peak = memoryOf(pid, "VmHWM:");
    // The app still answers, as soon as the flood is over.
    QCOMPARE(probe({}, QStringLiteral("127.0.0.1"), port), QStringLiteral("answer 200"));
    network.end();
    nobody.end();
    QTest::qWait(2000);
    const qint64 after = memoryOf(pid);
    qInfo("RSS before %lld kB, peak %lld kB, after %lld kB", before, peak, after);
    // Bounds a fault would pass by far, not tight ones: the budget lets the network hold 16 MB
    // at most, where the server without it held hundreds; and what it held is handed back
    // (without that, RSS stays at its peak: about 40 MB above the start under the sanitizers).
    QVERIFY2(peak - before < 96 * 1024, "the flood grew the app by more than 96 MB");
    QVERIFY2(after - before < 20 * 1024, "the memory of the flood stayed with the app");
    QCOMPARE(app->stop(SIGTERM), 0);
}

void TestServerBudget::busyPortAtStart()
{
    // This user's other program holds the port: the app waits for it, then serves.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 port = holder.serverPort();
    HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), m_home.path(),
        {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    QVERIFY(app.waitForOutput(
        QStringLiteral("Server: Waiting: port %1 is already in use by another program; trying "
                       "again in 1 s")
            .arg(port),
        20000));
    QVERIFY(!app.output().contains(QLatin1String("Listening on port")));
    holder.close();
    QVERIFY(app.waitForOutput(QStringLiteral("Server: Listening on port %1").arg(port), 10000));
    QCOMPARE(probe({}, QStringLiteral("127.0.0.1"), port), QStringLiteral("answer 200"));
    QCOMPARE(app.stop(SIGTERM), 0);
}

int main(int argc, char *argv[])
{
    // The same program is the test's client in another namespace or as another user.
    if (argc > 1 && std::strcmp(argv[1], "--client") == 0)
        return Client::run(argc - 2, argv + 2);
    QCoreApplication app(argc, argv);
    TestServerBudget test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serverbudget.moc"
