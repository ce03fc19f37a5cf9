/*
 * Plays a small HTTP server on loopback for tests of a client. take() gathers a connection's bytes
 * until one whole request is in, records its head, and then stays silent, sends the canned bytes
 * or sends what answer() builds. answer() routes by the request line, checks the token or pairing
 * code and returns a finished reply. The work is driven by socket signals, so the thread needs a
 * running event loop.
 */
#include "standintolvane.h"

#include "devices/devicetoken.h"
#include "model/wireformat.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTcpSocket>

#include <memory>

namespace {

const QDateTime kMadeAt(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

} // namespace

StandInTolvane::StandInTolvane(QString code)
    : m_code(std::move(code))
{
    m_snapshot.generatedAt = kMadeAt;
    m_snapshot.hostName = QStringLiteral("stand-in");
    // With no port given the system picks a free one. It is kept because serverPort() is 0 once
    // the server is closed, and reopen() needs it.
    if (m_server.listen(QHostAddress::LocalHost))
        m_port = m_server.serverPort();
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        // One newConnection signal can stand for several waiting sockets, so the queue is emptied.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            take(socket);
    });
}

QString StandInTolvane::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void StandInTolvane::setCanned(const QByteArray &bytes)
{
    m_canned = bytes;
    m_behaviour = Behaviour::canned;
}

void StandInTolvane::setSilent()
{
    m_behaviour = Behaviour::silent;
}

void StandInTolvane::serve()
{
    m_behaviour = Behaviour::serve;
}

void StandInTolvane::close()
{
    m_server.close();
}

bool StandInTolvane::reopen()
{
    return m_server.listen(QHostAddress::LocalHost, m_port);
}

std::optional<QByteArray> StandInTolvane::header(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // The first match wins. In "x-pair-code: 42" the name matches in any case and the value
        // comes back as 42, without the space.
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

QByteArray StandInTolvane::reply(int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    // extraHeaders is spliced in as it is, so each header in it must end in CRLF or it would run
    // into the Connection line.
    return "HTTP/1.1 " + QByteArray::number(status)
        + " Stand-in\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "Connection: close\r\n\r\n"
        + body;
}

void StandInTolvane::take(QTcpSocket *socket)
{
    // The handler below holds these two, one pair per socket, so a request that arrives in pieces
    // finds its earlier bytes.
    auto received = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        ++m_ended;
        socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received, answered] {
        *received += socket->readAll();
        const qsizetype end = received->indexOf("\r\n\r\n");
        // One request per connection: each answer closes it.
        if (end < 0 || *answered)
            return;
        const QByteArray head = received->left(end + 4);
        const qsizetype length = header(head, "Content-Length").value_or("0").toLongLong();
        // TCP may split a request anywhere. With a head of 80 bytes and a Content-Length of 20,
        // nothing is recorded until 100 bytes are in.
        if (received->size() < head.size() + length)
            return;
        *answered = true;
        // Recorded before the behaviour is looked at, so requests() also counts those left
        // unanswered.
        m_heads.append(head);
        if (m_behaviour == Behaviour::silent)
            return;
        socket->write(m_behaviour == Behaviour::canned
                ? m_canned
                : answer(head, received->mid(head.size(), length)));
        // Bytes still waiting are written out before the socket closes.
        socket->disconnectFromHost();
    });
}

QByteArray StandInTolvane::answer(const QByteArray &head, const QByteArray &body)
{
    const std::optional<QByteArray> offered = header(head, "X-Pair-Code");
    const bool codeOpens = m_code.isEmpty() || offered == m_code.toLatin1();
    // When no tokens are issued, POST /pair falls through to the 404 below.
    if (head.startsWith("POST /pair ") && m_issuesTokens) {
        if (!codeOpens)
            return reply(401, "{}", "Cache-Control: no-store\r\n");
        const QString token = DeviceToken::make();
        m_tokens.append(token);
        return reply(200,
            QJsonDocument(QJsonObject {{QStringLiteral("token"), token}})
                .toJson(QJsonDocument::Compact),
            "Cache-Control: no-store\r\n");
    }
    const bool permissions = head.startsWith("GET /permissions ") && m_permissions;
    const bool answering = head.startsWith("POST /permissions/answer ") && m_permissions;
    const bool place = head.startsWith("POST /place ") && m_place;
    if (!head.startsWith("GET /snapshot ") && !permissions && !answering && !place)
        return reply(404, "{}");
    const std::optional<QByteArray> bearer = header(head, "Authorization");
    // An Authorization header decides alone: an unknown token gets 401 even beside the right code.
    // Without the header the code is enough, except for answering a permission, which even an
    // empty m_code does not open.
    if (bearer) {
        if (!bearer->startsWith("Bearer ")
            || !m_tokens.contains(QString::fromLatin1(bearer->mid(7))))
            return reply(401, "{}", "Cache-Control: no-store\r\n");
    } else if (!codeOpens || answering) {
        return reply(401, "{}", "Cache-Control: no-store\r\n");
    }
    if (permissions)
        return reply(200, *m_permissions, "Cache-Control: no-store\r\n");
    if (place)
        return reply(200, *m_place, "Cache-Control: no-store\r\n");
    if (answering) {
        m_answers.append(body);
        return reply(m_answerStatus, "{}");
    }
    Snapshot served = m_snapshot;
    // A test that sets only the sessions still gets a snapshot that can be written.
    const QDateTime made = m_snapshot.generatedAt.isValid() ? m_snapshot.generatedAt : kMadeAt;
    // m_heads already holds this request, so with the default snapshot the first request is
    // answered with 09:00:01 and the second with 09:00:02. Requests of other kinds move the time
    // on too.
    served.generatedAt = made.addSecs(m_heads.size());
    const std::optional<QByteArray> encoded = WireFormat::encode(served);
    if (!encoded)
        return reply(500, "{}");
    return reply(200, *encoded, "Cache-Control: no-store\r\n");
}

SessionInfo StandInTolvane::session(const QString &id, SessionState state)
{
    SessionInfo row;
    row.id = id;
    row.title = QStringLiteral("Title of ") + id;
    row.project = QStringLiteral("project");
    row.cwd = QStringLiteral("/home/user/project");
    row.state = state;
    row.source = QStringLiteral("terminal");
    row.lastActivity = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    return row;
}
