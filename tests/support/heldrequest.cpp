/*
 * Posts one JSON body as hand-written HTTP/1.1 over a raw socket and keeps the connection open for
 * the reply. The constructor sends the request; answer() and answered() both append what arrives
 * to m_received, so polling with one loses no bytes for the other.
 */
#include "heldrequest.h"

#include "claude/claudecode.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

HeldRequest::HeldRequest(const QByteArray &body, quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection is not reported here: answer() finds the socket unconnected and returns
    // none.
    if (!m_socket.waitForConnected(5000))
        return;
    m_socket.write("POST /permission?" + QByteArray(ClaudeCode::hookMarker)
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: application/json\r\nConnection: keep-alive\r\nUser-Agent: "
          "axios/1.8.4\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    m_socket.flush();
}

std::optional<QByteArray> HeldRequest::answer(int timeoutMs)
{
    if (!QTest::qWaitFor(
            [this] {
                m_received += m_socket.readAll();
                // With keep-alive the server may leave the connection open after replying, so a
                // full reply must end the wait as well as a close.
                return m_socket.state() == QAbstractSocket::UnconnectedState || complete();
            },
            timeoutMs))
        return std::nullopt;
    m_received += m_socket.readAll();
    if (!m_received.startsWith("HTTP/1.1 200 "))
        return std::nullopt;
    return m_received.mid(m_received.indexOf("\r\n\r\n") + 4);
}

bool HeldRequest::answered()
{
    m_received += m_socket.readAll();
    return !m_received.isEmpty();
}

bool HeldRequest::complete() const
{
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QRegularExpressionMatch length
        = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
              .match(QString::fromLatin1(m_received.left(end)));
    // The 4 is the blank line's "\r\n\r\n": with `end` at 80 and a Content-Length of 20, the reply
    // is complete at 104 bytes. Without that header only a close ends the wait.
    return length.hasMatch() && m_received.size() - end - 4 >= length.captured(1).toInt();
}

QByteArray HeldRequest::fixture(const QString &session)
{
    QFile file(QStringLiteral(TOLVANE_PERMISSION_FIXTURE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject body = QJsonDocument::fromJson(file.readAll()).object();
    if (!session.isEmpty())
        body.insert(QStringLiteral("session_id"), session);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
