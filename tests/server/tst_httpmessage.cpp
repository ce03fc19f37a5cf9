/*
 * Feeds raw bytes to HTTPMessage::parse() and checks whether a message comes out and, if so, its
 * start line, headers and body. An empty result covers both data that needs more bytes and data
 * that can never become valid, so callers cannot tell the two apart. The table in parse_data()
 * fixes the rules for single inputs; two further tests call the parser repeatedly on growing data,
 * as a reader of a socket would. Parsing needs no event loop or shared state, so each call stands
 * alone.
 */
#include "server/httpmessage.h"

#include <QTest>

using Headers = QHash<QString, QString>;

class TestHTTPMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void completesOnlyWithLastByte();
    void bareLineFeedsNeverComplete();
};

void TestHTTPMessage::parse_data()
{
    // In rows where complete is false the last three columns are fillers, because parse() returns
    // before it reads them.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("requireLength");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("startLine");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");

    const QString post = QStringLiteral("POST /hook HTTP/1.1");
    auto withLength = [](const QByteArray &length, const QByteArray &rest) {
        return "POST /hook HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n" + rest;
    };
    // The expected header keeps the length as it was written, so "+0005" stays "+0005" although it
    // counts as 5.
    auto lengthHeader = [](const QString &value) {
        return Headers {{QStringLiteral("content-length"), value}};
    };

    QTest::newRow("request line only")
        << QByteArray("GET /ping HTTP/1.1\r\n\r\n") << false << true
        << QStringLiteral("GET /ping HTTP/1.1") << Headers {} << QByteArray();
    QTest::newRow("no blank line yet") << QByteArray("GET /ping HTTP/1.1\r\nHost: a\r\n") << false
                                       << false << QString() << Headers {} << QByteArray();
    // The blank line may come first. Without a Content-Length, all bytes after it are the body.
    QTest::newRow("empty start line") << QByteArray("\r\n\r\nrest") << false << true << QString()
                                      << Headers {} << QByteArray("rest");

    QTest::newRow("length short") << withLength("10", "abcd") << false << false << QString()
                                  << Headers {} << QByteArray();
    // Twelve bytes follow but ten are announced, so the last two are left out of the body.
    QTest::newRow("length long") << withLength("10", "0123456789ab") << false << true << post
                                 << lengthHeader(QStringLiteral("10")) << QByteArray("0123456789");
    QTest::newRow("length zero") << withLength("0", "more") << false << true << post
                                 << lengthHeader(QStringLiteral("0")) << QByteArray();
    QTest::newRow("length signed and padded")
        << withLength("+0005", "abcdefg") << false << true << post
        << lengthHeader(QStringLiteral("+0005")) << QByteArray("abcde");
    // Counts as a valid zero: the body is empty. Were it ignored like the letters below, the body
    // would be "abc".
    QTest::newRow("length minus zero") << withLength("-0", "abc") << false << true << post
                                       << lengthHeader(QStringLiteral("-0")) << QByteArray();
    // A value that is not a number is treated as if the header were absent, so the body is
    // everything received.
    QTest::newRow("length letters ignored")
        << withLength("ten", "abc") << false << true << post << lengthHeader(QStringLiteral("ten"))
        << QByteArray("abc");
    QTest::newRow("length with inner space ignored")
        << withLength("1 2", "abc") << false << true << post << lengthHeader(QStringLiteral("1 2"))
        << QByteArray("abc");
    // The two bytes are the UTF-8 form of U+0665, a digit outside ASCII. It must not be read as a
    // number.
    QTest::newRow("length in non-ASCII digits ignored")
        << withLength("\xd9\xa5", "abc") << false << true << post
        << lengthHeader(QStringLiteral("\u0665")) << QByteArray("abc");
    QTest::newRow("length sign alone ignored")
        << withLength("-", "abc") << false << true << post << lengthHeader(QStringLiteral("-"))
        << QByteArray("abc");
    // A negative number is not ignored like bad text; it keeps the message incomplete however many
    // bytes follow.
    QTest::newRow("length negative never completes")
        << withLength("-5", QByteArray(100, 'x')) << false << false << QString() << Headers {}
        << QByteArray();
    QTest::newRow("length beyond 64 bits never completes")
        << withLength("99999999999999999999999999", QByteArray(100, 'x')) << false << false
        << QString() << Headers {} << QByteArray();
    // 2^64 is 18446744073709551616, so this value would wrap to 3, exactly the length of "abc",
    // and the message would wrongly complete.
    QTest::newRow("length just past 2^64 does not wrap")
        << withLength("18446744073709551619", "abc") << false << false << QString() << Headers {}
        << QByteArray();

    // The blank line is present and more data follows, yet the bad bytes in the head keep the
    // message from completing.
    QTest::newRow("invalid UTF-8 in a header")
        << QByteArray("GET / HTTP/1.1\r\nX-A: \xff\xfe\r\n\r\n" + QByteArray(1000, 'x')) << false
        << false << QString() << Headers {} << QByteArray();
    // C0 AF is an overlong encoding of "/", which strict UTF-8 decoding must reject.
    QTest::newRow("overlong UTF-8 in the start line")
        << QByteArray("GET /\xc0\xaf HTTP/1.1\r\n\r\n") << false << false << QString() << Headers {}
        << QByteArray();
    // The size is given because the body contains a zero byte: 18 bytes of head and 3 of body make
    // 21.
    QTest::newRow("invalid UTF-8 in the body is fine")
        << QByteArray("GET / HTTP/1.1\r\n\r\n\xff\x00\xfe", 21) << false << true
        << QStringLiteral("GET / HTTP/1.1") << Headers {} << QByteArray("\xff\x00\xfe", 3);
    QTest::newRow("UTF-8 header value")
        << QByteArray("GET / HTTP/1.1\r\nX-Name: K\xc3\xb6ln\r\n\r\n") << false << true
        << QStringLiteral("GET / HTTP/1.1")
        << Headers {{QStringLiteral("x-name"), QStringLiteral("K\u00f6ln")}} << QByteArray();

    // Names are compared without case, so "Host" and "host" share one entry and the later value
    // "b" replaces "a".
    QTest::newRow("last duplicate wins")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nX-B: 1\r\nhost: b\r\n\r\n") << false << true
        << QStringLiteral("GET / HTTP/1.1")
        << Headers {{QStringLiteral("host"), QStringLiteral("b")},
               {QStringLiteral("x-b"), QStringLiteral("1")}}
        << QByteArray();
    QTest::newRow("line without colon skipped")
        << QByteArray("GET / HTTP/1.1\r\nNoColonHere\r\nX-A: 1\r\n\r\n") << false << true
        << QStringLiteral("GET / HTTP/1.1")
        << Headers {{QStringLiteral("x-a"), QStringLiteral("1")}} << QByteArray();
    // A line is split at its first colon, so the port in "example.org:8080" stays in the value.
    // Space before the colon is trimmed from the name.
    QTest::newRow("trimmed and lower-cased")
        << QByteArray("GET / HTTP/1.1\r\nContent-Type : application/json\r\n"
                      "X-Pair-Code:  123456 \r\nHost: example.org:8080\r\n\r\n")
        << false << true << QStringLiteral("GET / HTTP/1.1")
        << Headers {{QStringLiteral("content-type"), QStringLiteral("application/json")},
               {QStringLiteral("x-pair-code"), QStringLiteral("123456")},
               {QStringLiteral("host"), QStringLiteral("example.org:8080")}}
        << QByteArray();
    // Tab, no-break space and ideographic space are white space; a bare LF is not.
    QTest::newRow("Unicode spaces trimmed, line feed kept")
        << QByteArray("GET / HTTP/1.1\r\n\tX-A\xc2\xa0:\t v\xe3\x80\x80\r\nX-B: w\n\r\n\r\n")
        << false << true << QStringLiteral("GET / HTTP/1.1")
        << Headers {{QStringLiteral("x-a"), QStringLiteral("v")},
               {QStringLiteral("x-b"), QStringLiteral("w\n")}}
        << QByteArray();
    // Unlike a line without a colon, this one is kept, under an empty name.
    QTest::newRow("empty name") << QByteArray("GET / HTTP/1.1\r\n : value\r\n\r\n") << false << true
                                << QStringLiteral("GET / HTTP/1.1")
                                << Headers {{QString(), QStringLiteral("value")}} << QByteArray();

    const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody";
    const Headers plain {{QStringLiteral("content-type"), QStringLiteral("text/plain")}};
    // Without a length nothing shows whether "body" is all of it, so a caller that requires a
    // length gets no message.
    QTest::newRow("response without length, length required")
        << response << true << false << QString() << Headers {} << QByteArray();
    QTest::newRow("response without length, not required")
        << response << false << true << QStringLiteral("HTTP/1.1 200 OK") << plain
        << QByteArray("body");
    QTest::newRow("response with length, length required")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nbody") << true << true
        << QStringLiteral("HTTP/1.1 200 OK") << lengthHeader(QStringLiteral("2"))
        << QByteArray("bo");
    // The requirement applies to responses; a request without a length still completes, with the
    // bytes at hand as its body.
    QTest::newRow("request without length, length required")
        << QByteArray("POST /hook HTTP/1.1\r\n\r\n{}") << true << true << post << Headers {}
        << QByteArray("{}");
}

void TestHTTPMessage::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, requireLength);
    QFETCH(bool, complete);

    const auto message = HTTPMessage::parse(data, requireLength);
    QCOMPARE(message.has_value(), complete);
    // An expected empty result ends the row here, since there is no message to read.
    if (!message)
        return;
    QTEST(message->startLine, "startLine");
    QTEST(message->headers, "headers");
    QTEST(message->body, "body");
}

// Every strict prefix of a request (header block split anywhere, body short) is incomplete.
void TestHTTPMessage::completesOnlyWithLastByte()
{
    const QByteArray request = "POST /hook HTTP/1.1\r\nHost: localhost\r\nContent-Length: 7\r\n"
                               "X-Pair-Code: 123456\r\n\r\n{\"a\":1}";
    // Starts at zero, so empty input is covered too, and stops one byte short of the full request.
    // The failing size is printed.
    for (qsizetype size = 0; size < request.size(); ++size)
        QVERIFY2(
            !HTTPMessage::parse(request.first(size), false), qPrintable(QString::number(size)));
    const auto message = HTTPMessage::parse(request, false);
    QVERIFY(message);
    QCOMPARE(message->body, QByteArray("{\"a\":1}"));
    QCOMPARE(message->headers.value(QStringLiteral("x-pair-code")), QStringLiteral("123456"));
}

void TestHTTPMessage::bareLineFeedsNeverComplete()
{
    // Line feeds alone look like a blank line here, but the head ends just at CR LF CR LF.
    QByteArray data = "GET /ping HTTP/1.1\nHost: a\n\n";
    for (int i = 0; i < 5; ++i) {
        // The eight-byte pattern mixes CR and LF without ever forming CR LF CR LF, even where two
        // copies meet: one ends in CR LF and the next starts with LF. Each round adds 8,000 bytes
        // and parses the whole buffer again.
        data += QByteArray("\n\n\r\n\n\r\r\n", 8).repeated(1000);
        QVERIFY(!HTTPMessage::parse(data, false));
    }
}

// Runs without an application object, as no test here needs an event loop.
QTEST_APPLESS_MAIN(TestHTTPMessage)
#include "tst_httpmessage.moc"
