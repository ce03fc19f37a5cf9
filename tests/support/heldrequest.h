#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <optional>

// A PermissionRequest posted as Claude Code's http hook does, to a Tolvane on loopback at
// `port`: the connection stays open until the answer.
class HeldRequest
{
public:
    explicit HeldRequest(const QByteArray &body, quint16 port = 47823);

    // Waits for the whole answer; its body, or none when none came.
    std::optional<QByteArray> answer(int timeoutMs = 10000);
    // Whether anything came back yet.
    bool answered();
    // What the terminal's "No" does: the connection goes.
    void close() { m_socket.abort(); }

    // The captured PermissionRequest (tests/permissions/data), for session `session` when
    // given; empty when it cannot be read.
    static QByteArray fixture(const QString &session = {});

private:
    bool complete() const;

    QTcpSocket m_socket;
    QByteArray m_received;
};
