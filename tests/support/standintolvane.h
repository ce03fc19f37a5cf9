#pragma once

#include "model/snapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

// Another computer's Tolvane as far as following it goes: POST /pair exchanges the pairing code
// for a token, GET /snapshot and GET /permissions answer a token it gave or the code (the
// tablet's way), 401 without either, POST /permissions/answer only a token; on a free loopback
// port, keeping the head of every request.
class StandInTolvane
{
public:
    // An empty `code` admits every request, as a Tolvane does for its own user.
    explicit StandInTolvane(QString code = QStringLiteral("123456"));

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT"
    QString address() const;

    // Served from the next request on; each answer is made at a time of its own.
    void setSnapshot(const Snapshot &snapshot) { m_snapshot = snapshot; }
    const Snapshot &snapshot() const { return m_snapshot; }
    void setCode(const QString &code) { m_code = code; }
    // What POST /place answers a token or the code (none: 404, as a Tolvane from before it).
    void setPlace(const QByteArray &json) { m_place = json; }
    // The body of GET /permissions from the next request on; none (404) unless set.
    void setPermissions(const QByteArray &json) { m_permissions = json; }
    // The status POST /permissions/answer gives a token it knows (200 unless set), and the
    // bodies of those answers, oldest first.
    void setAnswerStatus(int status) { m_answerStatus = status; }
    const QList<QByteArray> &answers() const { return m_answers; }
    // Whether it gives tokens; without, it is a Tolvane from before them (404 for POST /pair).
    void setIssuesTokens(bool issues) { m_issuesTokens = issues; }
    // The tokens it gave, oldest first; removing them is what removing a device does.
    QStringList &tokens() { return m_tokens; }
    // Sends `bytes` (a whole reply, or anything at all) to every request, whatever its code.
    void setCanned(const QByteArray &bytes);
    // Takes requests and never answers them.
    void setSilent();
    // Back to serving the snapshot.
    void serve();

    // Refuses connections from now on, until reopen() listens on the same port again.
    void close();
    bool reopen();

    int requests() const { return int(m_heads.size()); }
    // Connections that have ended, closed by either side.
    int ended() const { return m_ended; }
    // The header block of each request, in arrival order.
    const QList<QByteArray> &heads() const { return m_heads; }
    // The value of header `name` in `head`; none when it carries no such header.
    static std::optional<QByteArray> header(const QByteArray &head, const QByteArray &name);

    // A plain session row with id `id` in `state` ("Title of ID", project "project").
    static SessionInfo session(const QString &id, SessionState state);

    // A whole HTTP/1.1 reply that closes the connection.
    static QByteArray reply(
        int status, const QByteArray &body, const QByteArray &extraHeaders = {});

private:
    enum class Behaviour { serve, canned, silent };

    void take(QTcpSocket *socket);
    QByteArray answer(const QByteArray &head, const QByteArray &body);

    QTcpServer m_server;
    quint16 m_port = 0;
    QString m_code;
    bool m_issuesTokens = true;
    QStringList m_tokens;
    Snapshot m_snapshot;
    Behaviour m_behaviour = Behaviour::serve;
    QByteArray m_canned;
    std::optional<QByteArray> m_permissions;
    std::optional<QByteArray> m_place;
    int m_answerStatus = 200;
    QList<QByteArray> m_answers;
    QList<QByteArray> m_heads;
    int m_ended = 0;
};
