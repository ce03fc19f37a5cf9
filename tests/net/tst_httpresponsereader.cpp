/*
 * Checks a reader that takes one HTTP/1.x response in arbitrary pieces and keeps its body within a
 * cap. feed() hands it bytes and end() tells it that the other side closed; both return the
 * progress so far, and status and body are read afterwards. The table pairs raw bytes with the
 * expected outcome and runs each row at several piece sizes, because the parsing state must
 * survive a split at any byte. The remaining tests check that a settled outcome stays and that
 * silence differs from a cut answer.
 */
#include "net/httpresponsereader.h"

#include <QTest>

using Progress = HttpResponseReader::Progress;

Q_DECLARE_METATYPE(HttpResponseReader::Progress)

namespace {

// Small enough for rows to sit right at the limit: 64 bytes pass, 65 are too large.
constexpr qsizetype kCap = 64;

// Reads `bytes` in pieces of `piece` bytes; `closed`: the other side then closes.
HttpResponseReader readInPieces(const QByteArray &bytes, qsizetype piece, bool closed)
{
    HttpResponseReader reader(kCap);
    // qMin keeps the last piece inside the array, as sliced() requires. Feeding goes on even after
    // the outcome is known, so later pieces must not change it. Empty input never calls feed().
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        reader.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
    if (closed)
        reader.end();
    return reader;
}

} // namespace

class TestHttpResponseReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<Progress>("progress");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        // The defaults suit rows that fail. Status is not compared for malformed or needMore, but
        // the empty body is compared for malformed and tooLarge: no partial body is handed out.
        const auto row = [](const char *name, const QByteArray &bytes, bool closed,
                             Progress progress, int status = 0, const QByteArray &body = {}) {
            QTest::newRow(name) << bytes << closed << progress << status << body;
        };
        row("with a length", ok + "Content-Length: 7\r\n\r\n{\"a\":1}", false, Progress::done, 200,
            "{\"a\":1}");
        // Header names match in any case and blanks around the value are dropped. Only two bytes
        // belong to the body.
        row("length in any case, bytes after it ignored",
            ok + "content-LENGTH:   2  \r\n\r\n{}trailing", false, Progress::done, 200, "{}");
        row("the same length twice", ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", false,
            Progress::done, 200, "{}");
        // Done as soon as the head ends, without waiting for a close.
        row("empty body", ok + "Content-Length: 0\r\n\r\n", false, Progress::done, 200);
        // With neither a length nor chunks, only the close marks the end of the body; the next row
        // is the same case before the close.
        row("to the close", "HTTP/1.0 200 OK\r\n\r\n{\"a\":1}", true, Progress::done, 200,
            "{\"a\":1}");
        row("to the close, not closed yet", "HTTP/1.0 200 OK\r\n\r\n{\"a\"", false,
            Progress::needMore);
        // Chunk sizes are hexadecimal: 3 bytes, then B = 11, make the 14 of the body. The
        // extension after the semicolon and the trailer line are read past.
        row("chunked, with an extension and a trailer",
            ok
                + "Transfer-Encoding: chunked\r\n\r\n3;x=1\r\n{\"a\r\nB\r\n\":12345678}\r\n0\r\n"
                  "X-Done: yes\r\n\r\n",
            false, Progress::done, 200, "{\"a\":12345678}");
        // The 100 head is skipped and reading starts over with the next status line.
        row("an interim answer first",
            "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\n{}", false,
            Progress::done, 200, "{}");
        row("refused, body not kept", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\nnope",
            false, Progress::done, 401);
        // No length and no close, yet the answer is done: for such a status the head is enough.
        row("a redirect is just a status", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n",
            false, Progress::done, 302);
        row("status without a reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\n{}", false,
            Progress::done, 200, "{}");

        // Ten bytes promised, two delivered, then the close.
        row("cut short", ok + "Content-Length: 10\r\n\r\n{}", true, Progress::malformed);
        row("head cut short", "HTTP/1.1 200 OK\r\nContent-Le", true, Progress::malformed);
        // Only a chunk of size 0 ends a chunked body; a close after a complete chunk does not.
        row("chunked cut short", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", true,
            Progress::malformed);
        row("nothing at all", "", true, Progress::malformed);
        row("not HTTP", "garbage\r\n\r\n", false, Progress::malformed);
        row("HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, Progress::malformed);
        row("status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, Progress::malformed);
        // Nothing tells which of the two lengths is right, so neither is used, unlike the repeated
        // equal ones above.
        row("two different lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
            false, Progress::malformed);
        // The whole value must be a number; the leading 2 is not taken on its own.
        row("length that is no number", ok + "Content-Length: 2x\r\n\r\n{}", false,
            Progress::malformed);
        row("negative length", ok + "Content-Length: -1\r\n\r\n{}", false, Progress::malformed);
        // Two conflicting ways to find the end of the body; the head alone is enough to refuse it.
        row("length and chunked", ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
            false, Progress::malformed);
        row("another encoding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", false,
            Progress::malformed);
        row("header without a colon", ok + "Content-Length 2\r\n\r\n{}", false,
            Progress::malformed);
        // A line that starts with a blank would continue the header before it. It is refused
        // although the rest of the answer is valid.
        row("folded header", ok + "X-A: 1\r\n continued\r\nContent-Length: 2\r\n\r\n{}", false,
            Progress::malformed);
        row("bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false,
            Progress::malformed);
        // After the two bytes of the chunk a line end must follow, not "xx".
        row("chunk without its line end",
            ok + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}xx0\r\n\r\n", false,
            Progress::malformed);
        // The blank line never comes and nobody closes, so the limit on the head itself has to end
        // the reading.
        row("head without end", ok + "X: " + QByteArray(HttpResponseReader::maxHeadBytes, 'a'),
            false, Progress::malformed);
        // Unlike 100, this status is not followed by another HTTP answer, so it cannot be skipped.
        row("switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false,
            Progress::malformed);

        // The declared length is enough to refuse it, before any byte of the body arrives.
        row("declared over the cap", ok + "Content-Length: 65\r\n\r\n", false, Progress::tooLarge,
            200);
        row("over the cap without a length", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(65, 'x'), false,
            Progress::tooLarge, 200);
        // 20 and 21 are hexadecimal, 32 + 33 = 65. The second size line already settles it, ahead
        // of its data.
        row("chunks over the cap",
            ok + "Transfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'x') + "\r\n21\r\n",
            false, Progress::tooLarge, 200);
        // Fifteen f's are 2^60 - 1, which still fits 64 bits, so this is a valid size that is too
        // large, not a malformed one.
        row("huge chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\n", false,
            Progress::tooLarge, 200);
        row("exactly the cap without a length", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(64, 'x'),
            true, Progress::done, 200, QByteArray(64, 'x'));
    }

    // However the bytes are split into reads, the answer is the same.
    void reads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        QFETCH(Progress, progress);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Single bytes split every line end and number, five cut at uneven places, and the large
        // piece puts many lines into one call.
        for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(1 << 20)}) {
            const HttpResponseReader reader = readInPieces(bytes, piece, closed);
            QCOMPARE(reader.progress(), progress);
            // A response over the cap still has its status, since the head was read in full.
            if (progress != Progress::malformed && progress != Progress::needMore)
                QCOMPARE(reader.status(), status);
            if (progress != Progress::needMore)
                QCOMPARE(reader.body(), body);
        }
    }

    void knownOutcomeStays()
    {
        HttpResponseReader reader(kCap);
        // Done at the end of the head. The second response and the close that follow must not
        // replace the 401.
        QCOMPARE(reader.feed("HTTP/1.1 401 Unauthorized\r\n\r\n"), Progress::done);
        QCOMPARE(reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"), Progress::done);
        QCOMPARE(reader.end(), Progress::done);
        QCOMPARE(reader.status(), 401);
        QVERIFY(reader.body().isEmpty());
    }

    void tellsWhetherAnythingArrived()
    {
        // Both readers end as malformed; only receivedAnything() tells a connection that closed in
        // silence from an answer that broke off.
        HttpResponseReader silent(kCap);
        QCOMPARE(silent.end(), Progress::malformed);
        QVERIFY(!silent.receivedAnything());
        HttpResponseReader cut(kCap);
        cut.feed("HTTP/1.1 2");
        QCOMPARE(cut.end(), Progress::malformed);
        QVERIFY(cut.receivedAnything());
    }
};

QTEST_GUILESS_MAIN(TestHttpResponseReader)
#include "tst_httpresponsereader.moc"
