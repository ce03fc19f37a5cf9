#include "remote/remotecomputer.h"

#include "model/wireformat.h"
#include "platform/logcategories.h"

#include "net/httpresponsereader.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <memory>

namespace {

const QByteArray kPairCodeHeader = QByteArrayLiteral("X-Pair-Code");

// One request in flight, shared by the socket's handlers.
struct Exchange
{
    explicit Exchange(QTcpSocket *socket)
        : socket(socket)
        , reader(RemoteComputer::maxSnapshotBytes)
    {
    }
    QTcpSocket *socket;
    std::function<void(SnapshotFetch)> deliver;
    int timeoutMs = 0;
    HttpResponseReader reader;
    // The outcome is known; later signals are ignored.
    bool settled = false;
};

// Printable ASCII without spaces: anything else could end the header and start another.
bool fitsInHeader(const QString &code)
{
    for (const QChar c : code) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The host to connect to (without brackets) and the port, from a normalised address.
std::optional<std::pair<QString, quint16>> endpointOf(const QString &address)
{
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = address.left(colon);
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = address.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535 || host.isEmpty())
        return std::nullopt;
    return std::pair {host, quint16(port)};
}

QString socketProblem(const QTcpSocket *socket)
{
    switch (socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return RemoteComputer::tr("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return RemoteComputer::tr("no such computer on the network");
    case QAbstractSocket::SocketTimeoutError:
        return RemoteComputer::tr("no answer");
    default:
        return socket->errorString();
    }
}

SnapshotFetch outcomeOf(HttpResponseReader &reader)
{
    SnapshotFetch fetch;
    switch (reader.progress()) {
    case HttpResponseReader::Progress::needMore:
    case HttpResponseReader::Progress::malformed:
        fetch.problem = reader.receivedAnything()
            ? RemoteComputer::tr("its answer is not one Tolvane understands")
            : RemoteComputer::tr("it closed the connection without an answer");
        return fetch;
    case HttpResponseReader::Progress::tooLarge:
        fetch.problem = RemoteComputer::tr("its answer is larger than %L1 bytes")
                            .arg(RemoteComputer::maxSnapshotBytes);
        return fetch;
    case HttpResponseReader::Progress::done:
        break;
    }
    if (reader.status() == 401) {
        fetch.outcome = SnapshotFetch::Outcome::refused;
    } else if (reader.status() != 200) {
        fetch.problem = RemoteComputer::tr("it answered HTTP %1").arg(reader.status());
    } else if (std::optional<Snapshot> snapshot = WireFormat::decodeSnapshot(reader.body())) {
        fetch.outcome = SnapshotFetch::Outcome::ok;
        fetch.json = reader.takeBody();
        fetch.snapshot = std::move(snapshot);
    } else {
        fetch.problem = RemoteComputer::tr("its answer is not a Tolvane snapshot");
    }
    return fetch;
}

void finish(const std::shared_ptr<Exchange> &exchange, SnapshotFetch fetch)
{
    if (exchange->settled)
        return;
    exchange->settled = true;
    QTcpSocket *socket = exchange->socket;
    // Whoever is told may delete the context, the socket's parent, from inside this handler.
    socket->disconnect();
    socket->setParent(nullptr);
    socket->abort();
    socket->deleteLater();
    exchange->deliver(std::move(fetch));
}

// Whatever has arrived, then the outcome once it is known.
void readFrom(const std::shared_ptr<Exchange> &exchange)
{
    if (exchange->settled)
        return;
    const QByteArray bytes = exchange->socket->readAll();
    if (exchange->reader.feed(bytes) != HttpResponseReader::Progress::needMore)
        finish(exchange, outcomeOf(exchange->reader));
}

void closed(const std::shared_ptr<Exchange> &exchange)
{
    if (exchange->settled)
        return;
    readFrom(exchange);
    if (exchange->settled)
        return;
    exchange->reader.end();
    finish(exchange, outcomeOf(exchange->reader));
}

QString reachName(Reach reach)
{
    switch (reach) {
    case Reach::connecting:
        return QStringLiteral("connecting");
    case Reach::reachable:
        return QStringLiteral("reachable");
    case Reach::unreachable:
        return QStringLiteral("unreachable");
    case Reach::needsPairing:
        return QStringLiteral("needs pairing again");
    }
    return {};
}

// The snapshot as the user sees it: the time it was made changes with every answer.
std::optional<Snapshot> shown(std::optional<Snapshot> snapshot)
{
    if (snapshot)
        snapshot->generatedAt = {};
    return snapshot;
}

bool seenDifferently(const ComputerStatus &before, const ComputerStatus &after)
{
    return before.reach != after.reach || before.problem != after.problem
        || before.computer != after.computer || before.hostName != after.hostName
        || before.lastSeen.has_value() != after.lastSeen.has_value()
        || shown(before.snapshot) != shown(after.snapshot);
}

} // namespace

int PollTiming::delayAfter(int failures) const
{
    if (failures <= 0)
        return answeredMs;
    qint64 delay = firstRetryMs;
    for (int i = 1; i < failures && delay < longestRetryMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, longestRetryMs));
}

RemoteComputer::RemoteComputer(
    const FollowedComputer &computer, Clock clock, PollTiming timing, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timing(timing)
{
    m_status.computer = computer;
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &RemoteComputer::poll);
}

RemoteComputer::~RemoteComputer() = default;

void RemoteComputer::setName(const QString &name)
{
    if (m_status.computer.name == name)
        return;
    m_status.computer.name = name;
    Q_EMIT changed();
}

void RemoteComputer::start(const QString &code)
{
    dropRequest();
    m_code = code;
    m_failures = 0;
    if (m_status.reach == Reach::needsPairing) {
        m_status.reach = Reach::connecting;
        Q_EMIT changed();
    }
    poll();
}

void RemoteComputer::startWith(const QString &code, const SnapshotFetch &answer)
{
    dropRequest();
    m_code = code;
    m_failures = 0;
    settle(answer);
}

void RemoteComputer::stop()
{
    dropRequest();
}

bool RemoteComputer::isPolling() const
{
    return m_inFlight || m_next.isActive();
}

void RemoteComputer::dropRequest()
{
    m_next.stop();
    delete m_inFlight.data();
}

void RemoteComputer::poll()
{
    dropRequest();
    auto *context = new QObject(this);
    m_inFlight = context;
    check(
        address(), m_code, context,
        [this, context](SnapshotFetch fetch) {
            m_inFlight = nullptr;
            context->deleteLater();
            settle(fetch);
        },
        m_timing.timeoutMs);
}

void RemoteComputer::settle(const SnapshotFetch &fetch)
{
    const ComputerStatus before = m_status;
    QList<SessionInfo> turned;
    switch (fetch.outcome) {
    case SnapshotFetch::Outcome::ok:
        m_failures = 0;
        m_status.reach = Reach::reachable;
        m_status.problem.clear();
        m_status.snapshotJson = fetch.json;
        m_status.snapshot = fetch.snapshot;
        m_status.hostName = fetch.snapshot ? fetch.snapshot->hostName : QString();
        m_status.lastSeen = m_clock();
        if (fetch.snapshot)
            turned = m_needsYou.update(fetch.snapshot->sessions);
        break;
    case SnapshotFetch::Outcome::refused:
        // Only the user acts from here: another try could add to the other side's lock-out.
        m_status.reach = Reach::needsPairing;
        m_status.problem.clear();
        break;
    case SnapshotFetch::Outcome::unreachable:
        // Bounded, so the count cannot overflow over a computer left off for years.
        m_failures = qMin(m_failures + 1, 64);
        m_status.reach = Reach::unreachable;
        m_status.problem = fetch.problem;
        break;
    }

    if (m_status.reach != Reach::needsPairing) {
        const int delay = m_timing.delayAfter(m_failures);
        m_next.start(delay);
        Q_EMIT scheduled(delay);
    }
    if (before.reach != m_status.reach || before.problem != m_status.problem)
        qCInfo(lcRemote) << "followed computer" << address() << "is" << reachName(m_status.reach)
                        << m_status.problem;
    if (seenDifferently(before, m_status))
        Q_EMIT changed();
    if (!turned.isEmpty())
        Q_EMIT sessionsNeedYou(turned);
}

void RemoteComputer::check(const QString &address, const QString &code, QObject *context,
    std::function<void(SnapshotFetch)> done, int timeoutMs)
{
    auto deliver
        = [guard = QPointer<QObject>(context), done = std::move(done)](SnapshotFetch fetch) {
              if (guard)
                  done(std::move(fetch));
          };
    // Even a failure found at once arrives later, as every answer does.
    const auto answerLater = [context, &deliver](SnapshotFetch fetch) {
        QMetaObject::invokeMethod(
            context, [deliver, fetch = std::move(fetch)]() mutable { deliver(std::move(fetch)); },
            Qt::QueuedConnection);
    };

    const std::optional<QString> normalized = ComputerList::normalizedAddress(address);
    const auto endpoint = normalized ? endpointOf(*normalized) : std::nullopt;
    if (!endpoint) {
        SnapshotFetch fetch;
        fetch.problem = RemoteComputer::tr("not an address Tolvane can follow");
        answerLater(std::move(fetch));
        return;
    }
    if (!fitsInHeader(code)) {
        qCInfo(lcRemote) << "a code for" << address << "holds characters a header cannot carry;"
                        << "nothing sent";
        SnapshotFetch fetch;
        fetch.outcome = SnapshotFetch::Outcome::refused;
        answerLater(std::move(fetch));
        return;
    }

    // A plain socket on this thread: QNetworkAccessManager hands every request to a thread of
    // its own and back, which at a poll every few seconds per computer cost more than the
    // request itself. Nothing here follows a redirect, keeps a cookie or goes through a proxy,
    // which would see the code.
    // A link-local address's zone means something only here.
    QString host = *normalized;
    if (const qsizetype zone = host.indexOf(QLatin1Char('%')); zone >= 0)
        host.remove(zone, host.indexOf(QLatin1Char(']')) - zone);
    QByteArray request = "GET /snapshot HTTP/1.1\r\nHost: " + host.toLatin1()
        + "\r\nAccept: application/json\r\nConnection: close\r\n";
    // No code for a computer that asks none, such as this user's own through a tunnel.
    if (!code.isEmpty())
        request += kPairCodeHeader + ": " + code.toLatin1() + "\r\n";
    request += "\r\n";

    auto *socket = new QTcpSocket(context);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds what is held between two reads, whatever the other side sends.
    socket->setReadBufferSize(64 * 1024);
    auto exchange = std::make_shared<Exchange>(socket);
    exchange->deliver = std::move(deliver);
    exchange->timeoutMs = timeoutMs;

    // A whole deadline: a trickle of bytes does not keep a request alive.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [exchange] {
        SnapshotFetch fetch;
        fetch.problem
            = RemoteComputer::tr("no answer within %1 s").arg(exchange->timeoutMs / 1000.0);
        finish(exchange, std::move(fetch));
    });
    deadline->start(timeoutMs);

    QObject::connect(
        socket, &QTcpSocket::connected, socket, [socket, request] { socket->write(request); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [exchange] { readFrom(exchange); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [exchange] { closed(exchange); });
    QObject::connect(
        socket, &QTcpSocket::errorOccurred, socket, [exchange](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                closed(exchange);
                return;
            }
            SnapshotFetch fetch;
            fetch.problem = socketProblem(exchange->socket);
            finish(exchange, std::move(fetch));
        });
    socket->connectToHost(endpoint->first, endpoint->second);
}
