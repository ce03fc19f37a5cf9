/*
 * Drives a raw TCP connection for tests: the constructor starts connecting, signal handlers gather
 * incoming bytes and note the end, and the wait methods run the event loop so those handlers can
 * fire.
 */
#include "testclient.h"

#include <QTest>

TestClient::TestClient(const QHostAddress &address, quint16 port, QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket.readAll(); });
    // Shared by disconnects and errors, so a refused connection also counts as closed.
    const auto closed = [this] {
        m_received += m_socket.readAll();
        m_closed = true;
    };
    connect(&m_socket, &QTcpSocket::disconnected, this, closed);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, closed);
    m_socket.connectToHost(address, port);
}

bool TestClient::waitConnected(int timeoutMs)
{
    // A failed connection ends the wait early, and the last check turns it into false.
    return QTest::qWaitFor(
               [this] { return m_closed || m_socket.state() == QAbstractSocket::ConnectedState; },
               timeoutMs)
        && !m_closed;
}

void TestClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
}

void TestClient::sendInPieces(const QByteArray &bytes, int pieces, int pauseMs)
{
    // Rounded up, so 10 bytes in 4 pieces go as 3, 3, 3 and 1; `pieces` must not be zero.
    const qsizetype step = qMax<qsizetype>(1, (bytes.size() + pieces - 1) / pieces);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        m_socket.write(bytes.mid(at, step));
        m_socket.flush();
        // The pause is the point: a slow client, whose request arrives in many reads.
        QTest::qWait(pauseMs);
    }
}

bool TestClient::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_closed; }, timeoutMs);
}
