#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

// A client connection for tests that share the event loop with the server: nothing blocks,
// every wait runs the loop.
class TestClient : public QObject
{
    Q_OBJECT
public:
    TestClient(const QHostAddress &address, quint16 port, QObject *parent = nullptr);

    bool waitConnected(int timeoutMs = 5000);
    // Writes now; the bytes leave when the event loop runs.
    void send(const QByteArray &bytes);
    // Sends the pieces one by one, running the loop `pauseMs` between them.
    void sendInPieces(const QByteArray &bytes, int pieces, int pauseMs);
    // Runs the loop until the server closes the connection (or it fails).
    bool waitClosed(int timeoutMs = 5000);

    bool isClosed() const { return m_closed; }
    const QByteArray &received() const { return m_received; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};
