#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Reads one HTTP/1.x response as its bytes arrive, strictly: the other side is another
// computer, so anything this does not understand is an error, never a guess. Only a 200's body
// is kept, up to a cap; any other status is known as soon as its head is.
class HttpResponseReader
{
public:
    enum class Progress {
        needMore,
        done, // status() is known, and for a 200 so is body()
        malformed,
        tooLarge, // a 200 whose body goes past the cap
    };

    // The most a response's head (status line and headers) may weigh.
    static constexpr qsizetype maxHeadBytes = 16 * 1024;

    explicit HttpResponseReader(qsizetype maxBodyBytes);

    // The next bytes received. Once the answer is other than needMore it stays so, and later
    // bytes are ignored.
    Progress feed(QByteArrayView bytes);
    // The other side closed the connection: the end of a body without a stated length, or of
    // an answer cut short.
    Progress end();

    Progress progress() const { return m_progress; }
    int status() const { return m_status; }
    // The body of a 200, once done; empty otherwise.
    const QByteArray &body() const { return m_body; }
    QByteArray takeBody() { return std::move(m_body); }
    // Whether any byte arrived at all.
    bool receivedAnything() const { return m_receivedAnything; }

private:
    enum class Phase { head, sized, toClose, chunkSize, chunkData, chunkEnd, trailers };

    Progress step();
    Progress readHead(QByteArrayView head);

    qsizetype m_maxBody;
    Phase m_phase = Phase::head;
    Progress m_progress = Progress::needMore;
    QByteArray m_pending;
    QByteArray m_body;
    qint64 m_remaining = 0;
    qsizetype m_trailerBytes = 0;
    int m_status = 0;
    bool m_receivedAnything = false;
};
