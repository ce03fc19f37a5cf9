/*
 * Parses an HTTP response step by step from whatever pieces the connection delivers, and strips
 * the framing from its body. feed() adds bytes to m_pending and runs step(), a state machine over
 * m_phase that goes on until it lacks bytes or has an outcome. readHead() picks the phase that
 * follows the head: a stated length, chunks, or everything up to the close. The caller reports the
 * close with end(), which settles an answer still open. Once m_progress is other than needMore,
 * neither feed() nor end() changes it.
 */
#include "net/httpresponsereader.h"

#include <QList>

namespace {

constexpr QByteArrayView kLineEnd = "\r\n";
constexpr QByteArrayView kHeadEnd = "\r\n\r\n";
// A chunk-size line: up to 15 hex digits and an extension nobody needs to be long.
constexpr qsizetype kMaxChunkLine = 1024;

// A space is not among these, so a folded header line or a space before the colon makes readHead()
// refuse the response.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/1.x NNN" with an optional reason; the status, or 0.
int statusOf(QByteArrayView line)
{
    // Twelve is the length of "HTTP/1.1 200", so the fixed indexes up to 11 are in range.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return 0;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]))
        return 0;
    // Without this, "HTTP/1.1 2000" would be read as 200.
    if (line.size() > 12 && line[12] != ' ')
        return 0;
    const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return status >= 100 ? status : 0;
}

// A decimal length of at most 15 digits (far past any cap), or -1.
qint64 decimalLength(QByteArrayView text)
{
    // Fifteen digits stay below 10^15, so the sum below cannot overflow a qint64.
    if (text.isEmpty() || text.size() > 15)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The hex size at the start of a chunk-size line (an extension after ';' is ignored), or -1.
qint64 chunkSize(QByteArrayView line)
{
    const qsizetype semicolon = line.indexOf(';');
    QByteArrayView digits = semicolon < 0 ? line : line.first(semicolon);
    // Only padding after the digits is dropped: "1a ;x=1" leaves "1a", which becomes 1 * 16 + 10 =
    // 26, while a leading space gives -1.
    while (!digits.isEmpty() && (digits.back() == ' ' || digits.back() == '\t'))
        digits.chop(1);
    if (digits.isEmpty() || digits.size() > 15)
        return -1;
    qint64 value = 0;
    for (const char c : digits) {
        int digit = 0;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

HttpResponseReader::HttpResponseReader(qsizetype maxBodyBytes)
    : m_maxBody(maxBodyBytes)
{
}

HttpResponseReader::Progress HttpResponseReader::feed(QByteArrayView bytes)
{
    if (m_progress != Progress::needMore || bytes.isEmpty())
        return m_progress;
    m_receivedAnything = true;
    m_pending.append(bytes);
    m_progress = step();
    if (m_progress != Progress::needMore)
        m_pending.clear();
    // Part of a body that will not be read is not kept.
    if (m_progress == Progress::malformed || m_progress == Progress::tooLarge)
        m_body.clear();
    return m_progress;
}

HttpResponseReader::Progress HttpResponseReader::end()
{
    if (m_progress != Progress::needMore)
        return m_progress;
    // Only a body without a stated length ends with the connection; anything else was cut.
    m_progress = m_phase == Phase::toClose ? Progress::done : Progress::malformed;
    m_pending.clear();
    if (m_progress == Progress::malformed)
        m_body.clear();
    return m_progress;
}

HttpResponseReader::Progress HttpResponseReader::step()
{
    // Consumed bytes are counted here and dropped once, so many small chunks cost no more
    // than one large one.
    qsizetype at = 0;
    const auto result = [this, &at](Progress progress) {
        // `rest` and the head given to readHead() are views into m_pending, so nothing is removed
        // until the pass is over.
        m_pending.remove(0, at);
        return progress;
    };
    // Up to m_remaining bytes of `rest` into the body; whether that was the last of them.
    const auto takeRemaining = [this, &at](QByteArrayView rest) {
        // With 10 bytes remaining and 4 in `rest`, all 4 are taken, 6 remain and the answer is
        // false; with 12 in `rest`, 10 are taken and 2 are left unconsumed.
        const qsizetype count = qsizetype(qMin<qint64>(m_remaining, rest.size()));
        m_body.append(rest.first(count));
        at += count;
        m_remaining -= count;
        return m_remaining == 0;
    };
    // Each turn handles one phase, so a single feed() can carry head, body and trailers. A turn
    // that does not return has consumed bytes, so the loop ends.
    for (;;) {
        const QByteArrayView rest = QByteArrayView(m_pending).sliced(at);
        switch (m_phase) {
        case Phase::head: {
            const qsizetype headEnd = rest.indexOf(kHeadEnd);
            if (headEnd < 0) {
                // The extra four bytes are room for the blank line: with 16384 + 3 bytes here, a
                // head of the full 16384 may still be completed by the next byte.
                return result(rest.size() >= maxHeadBytes + qsizetype(kHeadEnd.size())
                        ? Progress::malformed
                        : Progress::needMore);
            }
            if (headEnd > maxHeadBytes)
                return result(Progress::malformed);
            at += headEnd + kHeadEnd.size();
            // needMore here means go on: after an interim answer m_phase is still head and another
            // head is read, otherwise it is the body's phase.
            const Progress progress = readHead(rest.first(headEnd));
            if (progress != Progress::needMore)
                return result(progress);
            break;
        }
        case Phase::sized:
            return result(takeRemaining(rest) ? Progress::done : Progress::needMore);
        case Phase::toClose:
            if (m_body.size() + rest.size() > m_maxBody)
                return result(Progress::tooLarge);
            m_body.append(rest);
            at += rest.size();
            return result(Progress::needMore);
        case Phase::chunkSize: {
            const qsizetype lineEnd = rest.indexOf(kLineEnd);
            if (lineEnd < 0)
                return result(
                    rest.size() > kMaxChunkLine ? Progress::malformed : Progress::needMore);
            const qint64 size = chunkSize(rest.first(lineEnd));
            if (size < 0)
                return result(Progress::malformed);
            at += lineEnd + kLineEnd.size();
            if (size == 0) {
                m_phase = Phase::trailers;
                break;
            }
            // The stated size is enough to refuse: with a cap of 100 and 90 bytes held, a chunk of
            // 11 fails before its data is read. At 15 hex digits at most, the size cannot overflow
            // the sum.
            if (m_body.size() + size > m_maxBody)
                return result(Progress::tooLarge);
            m_remaining = size;
            m_phase = Phase::chunkData;
            break;
        }
        case Phase::chunkData:
            if (!takeRemaining(rest))
                return result(Progress::needMore);
            m_phase = Phase::chunkEnd;
            break;
        case Phase::chunkEnd:
            if (rest.size() < kLineEnd.size())
                return result(Progress::needMore);
            if (!rest.startsWith(kLineEnd))
                return result(Progress::malformed);
            at += kLineEnd.size();
            m_phase = Phase::chunkSize;
            break;
        case Phase::trailers: {
            const qsizetype lineEnd = rest.indexOf(kLineEnd);
            if (lineEnd < 0) {
                return result(m_trailerBytes + rest.size() > maxHeadBytes ? Progress::malformed
                                                                          : Progress::needMore);
            }
            at += lineEnd + kLineEnd.size();
            // Counted in a member because lines already read leave m_pending; otherwise endless
            // short trailers spread over many reads would pass the limit.
            m_trailerBytes += lineEnd + kLineEnd.size();
            if (m_trailerBytes > maxHeadBytes)
                return result(Progress::malformed);
            // An empty line ends the trailers, whose contents are not looked at; without trailers
            // it comes right after the zero chunk's line.
            if (lineEnd == 0)
                return result(Progress::done);
            break;
        }
        }
    }
}

HttpResponseReader::Progress HttpResponseReader::readHead(QByteArrayView head)
{
    QList<QByteArrayView> lines;
    for (qsizetype from = 0; from <= head.size();) {
        qsizetype to = head.indexOf(kLineEnd, from);
        if (to < 0)
            to = head.size();
        lines.append(head.sliced(from, to - from));
        from = to + kLineEnd.size();
    }
    if (lines.isEmpty())
        return Progress::malformed;
    const int status = statusOf(lines.first());
    // 101 would switch to another protocol, which this reader does not speak.
    if (status == 0 || status == 101)
        return Progress::malformed;

    qint64 length = -1;
    bool chunked = false;
    bool encoded = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Progress::malformed;
        const QByteArrayView name = line.first(colon);
        for (const char c : name) {
            if (!isTokenChar(c))
                return Progress::malformed;
        }
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            const qint64 stated = decimalLength(value);
            // Two different lengths could frame the body two ways.
            if (stated < 0 || (length >= 0 && length != stated))
                return Progress::malformed;
            length = stated;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // A second such field, or a list like "gzip, chunked", is refused: only plain chunks
            // can be undone here.
            if (encoded || value.compare("chunked", Qt::CaseInsensitive) != 0)
                return Progress::malformed;
            encoded = true;
            chunked = true;
        }
    }
    // Each would frame the body its own way, leaving its end ambiguous.
    if (chunked && length >= 0)
        return Progress::malformed;

    if (status < 200) {
        // An interim answer; the real one follows.
        return Progress::needMore;
    }
    // Set before the body is read, so a status can stand beside needMore or tooLarge; progress()
    // has to be asked first.
    m_status = status;
    if (status != 200)
        return Progress::done;
    if (chunked) {
        m_phase = Phase::chunkSize;
    } else if (length >= 0) {
        if (length > m_maxBody)
            return Progress::tooLarge;
        if (length == 0)
            return Progress::done;
        m_remaining = length;
        m_phase = Phase::sized;
    } else {
        m_phase = Phase::toClose;
    }
    return Progress::needMore;
}
