/*
 * Builds JSONL transcripts in a temporary folder and checks what Transcript::closingQuestion()
 * returns for them: the ask text of a wrap-up tool call, or an empty optional. The builder
 * functions nest from the inside out: blocks go into an assistant or user line, and jsonl() turns
 * a list of lines into file bytes. Data functions hold the cases as rows; the matching slot writes
 * the bytes through write() and compares the result. The long cases also depend on tailBytes
 * agreeing with the amount the reader takes from the end of a file.
 */
#include "sessions/closingquestion.h"
#include "sessions/hookevent.h"
#include "sessiontestdata.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace SessionTestData;

namespace {

// Has to equal the number of bytes the reader takes from the end of a transcript. The long-file
// tests place their cut with it, so changing one side alone moves the cut away from the byte under
// test.
constexpr qint64 tailBytes = 8'000'000;

QJsonObject line(const char *type, const QJsonValue &content)
{
    return QJsonObject {{QStringLiteral("type"), QString::fromLatin1(type)},
        {QStringLiteral("message"), QJsonObject {{QStringLiteral("content"), content}}}};
}

QJsonObject userText(const QString &text)
{
    return line("user", text);
}

// The type goes in after the copy of the extra fields, so it replaces a type that those might
// carry.
QJsonObject block(const char *type, const QJsonObject &more = {})
{
    QJsonObject object = more;
    object.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return object;
}

QJsonObject text(const QString &words)
{
    return block("text", {{QStringLiteral("text"), words}});
}

// The input is a QJsonValue rather than an object so that a row can pass a plain string and check
// how malformed input is handled.
QJsonObject toolUse(const QString &name, const QJsonValue &input)
{
    return block("tool_use", {{QStringLiteral("name"), name}, {QStringLiteral("input"), input}});
}

// The ask can be of a wrong JSON type, such as the number 3 in one row. The default name carries a
// server prefix, so it matches by its ending and not as a whole.
QJsonObject wrapUp(
    const QJsonValue &ask, const QString &name = QStringLiteral("mcp__notes__wrap_up"))
{
    return toolUse(name, QJsonObject {{QStringLiteral("ask"), ask}});
}

// Has type "user" although it is a tool's output. The search has to tell it from a real prompt by
// its block type and go on past it.
QJsonObject toolResult()
{
    return line("user",
        QJsonArray {block("tool_result", {{QStringLiteral("content"), QStringLiteral("ok")}})});
}

QJsonObject assistant(const QJsonArray &blocks)
{
    return line("assistant", blocks);
}

// The last line gets a line feed too, so raw bytes appended by a row start a line of their own.
QByteArray jsonl(const QList<QJsonObject> &lines)
{
    QByteArray bytes;
    for (const QJsonObject &object : lines)
        bytes += compact(object) + '\n';
    return bytes;
}

} // namespace

class TestClosingQuestion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void transcripts_data();
    void transcripts();
    void capturedTranscripts_data();
    void capturedTranscripts();
    void longTranscripts_data();
    void longTranscripts();
    void questionBeforeTheReadTailIsNotSeen();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();

private:
    // Returns an empty string on failure, because QVERIFY contains a bare return and cannot be
    // used in a function with a result. Callers check the path before using it.
    QString write(const QByteArray &bytes);

    QTemporaryDir m_dir;
    // Shared by the slots that write files: t1.jsonl, t2.jsonl and so on, so no row overwrites or
    // reads the file of an earlier one.
    int m_files = 0;
};

void TestClosingQuestion::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestClosingQuestion::write(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("t%1.jsonl").arg(++m_files));
    if (!writeFile(path, bytes))
        return {};
    return path;
}

void TestClosingQuestion::transcripts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<QString>>("question");

    const QString q = QStringLiteral("Shall I open the pull request?");
    const std::optional<QString> none;
    const QJsonObject prompt = userText(QStringLiteral("Finish up"));

    QTest::newRow("suffix match after a text block")
        << jsonl({prompt, assistant({text(QStringLiteral("Done.")), wrapUp(q)})})
        << std::optional(q);
    QTest::newRow("bare wrap_up name")
        << jsonl({prompt, assistant({wrapUp(q, QStringLiteral("wrap_up"))})}) << std::optional(q);
    // The name is matched with regard to case, so Wrap_Up is just another tool.
    QTest::newRow("suffix in other case")
        << jsonl({prompt, assistant({wrapUp(q, QStringLiteral("mcp__notes__Wrap_Up"))})}) << none;
    QTest::newRow("text block, not a tool")
        << jsonl({prompt, assistant({text(QStringLiteral("wrap_up"))})}) << none;
    // A line written by the user after the call means the question has been answered, and the
    // search ends there with no result.
    QTest::newRow("user wrote since")
        << jsonl({assistant({wrapUp(q)}), userText(QStringLiteral("no"))}) << none;
    QTest::newRow("user text block since")
        << jsonl({assistant({wrapUp(q)}), line("user", QJsonArray {text(QStringLiteral("no"))})})
        << none;
    QTest::newRow("tool result does not stop the search")
        << jsonl({prompt, assistant({wrapUp(q)}), toolResult()}) << std::optional(q);
    // Blocks of a line are taken in order and the first wrap-up call decides, even when its ask is
    // unusable. The good second block is not a fallback.
    QTest::newRow("empty ask decides, good block after it")
        << jsonl({prompt, assistant({wrapUp(QString()), wrapUp(q)})}) << none;
    QTest::newRow("no ask decides") << jsonl({prompt,
        assistant({toolUse(QStringLiteral("mcp__n__wrap_up"), QJsonObject {}), wrapUp(q)})})
                                    << none;
    QTest::newRow("ask of another type")
        << jsonl({prompt, assistant({wrapUp(QJsonValue(3))})}) << none;
    QTest::newRow("input not an object decides")
        << jsonl({prompt, assistant({toolUse(QStringLiteral("mcp__n__wrap_up"), q)})}) << none;
    // Lines are searched from the end, so the newest wrap-up call wins. Its empty ask gives no
    // question instead of sending the search on to the older line.
    QTest::newRow("bad block hides a good earlier line")
        << jsonl({prompt, assistant({wrapUp(q)}), assistant({wrapUp(QString())})}) << none;
    // Assistant lines without a wrap-up call, whether they hold another tool or text, do not end
    // the search.
    QTest::newRow("two assistant lines back") << jsonl({prompt, assistant({wrapUp(q)}),
        assistant({toolUse(QStringLiteral("Bash"), QJsonObject {})}),
        assistant({text(QStringLiteral("All set."))})})
                                              << std::optional(q);
    // The fourth object has type "user" but its message is a string, so it must not count as the
    // user having written. Broken JSON and a top-level array are skipped in the same way.
    QTest::newRow("lines that are not messages are passed over")
        << jsonl({prompt, assistant({wrapUp(q)}),
               QJsonObject {{QStringLiteral("type"), QStringLiteral("system")}},
               QJsonObject {{QStringLiteral("type"), QStringLiteral("user")},
                   {QStringLiteral("message"), QStringLiteral("not an object")}},
               QJsonObject {{QStringLiteral("message"),
                   QJsonObject {{QStringLiteral("content"), QStringLiteral("typeless")}}}},
               line("summary", QStringLiteral("text of another kind"))})
            + "not json at all\n[1,2]\n"
        << std::optional(q);
    // Turns each line feed into CRLF plus two empty lines, so both the stray carriage return and
    // the blank lines must be tolerated.
    QTest::newRow("blank lines and CRLF")
        << QByteArray(jsonl({prompt, assistant({wrapUp(q)})})).replace("\n", "\r\n\n\n")
        << std::optional(q);
    QTest::newRow("no line feed at all") << compact(assistant({wrapUp(q)})) << std::optional(q);
    QTest::newRow("no wrap-up in the turn")
        << jsonl({prompt, assistant({text(QStringLiteral("Hello"))})}) << none;
    QTest::newRow("empty file") << QByteArray() << none;
    // 0xC3 needs a continuation byte after it and "(" is none. Unlike a line that is merely not
    // JSON, a bad byte discards the whole text, even though the question's own line is intact.
    QTest::newRow("invalid UTF-8 anywhere") << jsonl({prompt, assistant({wrapUp(q)})}) + "\xC3(\n"
                                            << none;
}

void TestClosingQuestion::transcripts()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<QString>, question);
    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    QCOMPARE(Transcript::closingQuestion(path), question);
}

void TestClosingQuestion::capturedTranscripts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<std::optional<QString>>("question");

    const std::optional<QString> q = QStringLiteral("Shall I open the pull request?");
    // The real run: tool call, its error result, then a final text; only the tool call counts.
    QTest::newRow("wrap_up as captured") << QStringLiteral("wrap_up/transcript.jsonl") << q;
    QTest::newRow("wrap_up cut at the call")
        << QStringLiteral("wrap_up/transcript_at_call.jsonl") << q;
    QTest::newRow("bash_notify") << QStringLiteral("bash_notify/transcript.jsonl")
                                 << std::optional<QString>();
    QTest::newRow("ask") << QStringLiteral("ask/transcript.jsonl") << std::optional<QString>();
}

void TestClosingQuestion::capturedTranscripts()
{
    QFETCH(QString, file);
    QFETCH(std::optional<QString>, question);
    QCOMPARE(Transcript::closingQuestion(dataPath(file)), question);
}

void TestClosingQuestion::longTranscripts_data()
{
    QTest::addColumn<bool>("cutInsideCharacter");
    QTest::addColumn<std::optional<QString>>("question");

    // A read that starts on the second byte of a character begins with invalid UTF-8, which
    // rejects everything, including the good question near the end.
    QTest::newRow("cut inside a character") << true << std::optional<QString>();
    // Here the read starts with a whole character. The rest of the cut line is not JSON and is
    // passed over, so the question is found.
    QTest::newRow("cut between characters")
        << false << std::optional<QString>(QStringLiteral("Ship it?"));
}

void TestClosingQuestion::longTranscripts()
{
    QFETCH(bool, cutInsideCharacter);
    QFETCH(std::optional<QString>, question);

    // A long line of two-byte characters straddles the read's start; the question is near the
    // end, well inside the read.
    const QByteArray ending
        = jsonl({userText(QStringLiteral("go")), assistant({wrapUp(QStringLiteral("Ship it?"))})});
    // The padding alone is over 8,400,000 bytes, so the read's first byte falls among the two-byte
    // characters, 0xC3 followed by 0xA9.
    const QByteArray padding = QByteArray("{\"type\":\"attachment\",\"pad\":\"")
        + QByteArray("\xC3\xA9").repeated(4'200'000);
    QByteArray content = padding + "\"}\n" + ending;
    const auto firstReadByte
        = [&content] { return quint8(content.at(content.size() - tailBytes)); };
    // UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while the lead byte
    // 0xC3 gives 0xC0.
    const bool onContinuation = (firstReadByte() & 0xC0) == 0x80;
    // One extra byte behind the padding leaves the characters where they are but moves the read's
    // start one byte on, from a lead byte to a continuation byte or the reverse.
    if (onContinuation != cutInsideCharacter)
        content.insert(padding.size(), 'a');
    QVERIFY(content.size() > tailBytes);
    QCOMPARE((firstReadByte() & 0xC0) == 0x80, cutInsideCharacter);

    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    QCOMPARE(Transcript::closingQuestion(path), question);
}

void TestClosingQuestion::questionBeforeTheReadTailIsNotSeen()
{
    QByteArray content = jsonl({assistant({wrapUp(QStringLiteral("Too far back?"))})});
    const QByteArray filler
        = jsonl({QJsonObject {{QStringLiteral("type"), QStringLiteral("progress")},
            {QStringLiteral("data"), QString(1000, QLatin1Char('x'))}}});
    // The question is the first line, so with at least 10,000 bytes more than the tail it lies
    // wholly before the read. The filler is not a user line and could not end the search by
    // itself.
    while (content.size() < tailBytes + 10'000)
        content += filler;
    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    QCOMPARE(Transcript::closingQuestion(path), std::optional<QString>());

    // The same question within the last 8,000,000 bytes is found.
    const QString nearEnd = write(
        jsonl({assistant({wrapUp(QStringLiteral("Near?"))})}) + content.right(tailBytes - 2000));
    QVERIFY(!nearEnd.isEmpty());
    QCOMPARE(Transcript::closingQuestion(nearEnd), std::optional<QString>(QStringLiteral("Near?")));
}

void TestClosingQuestion::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("endless device") << QStringLiteral("/dev/zero");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a FIFO") << QStringLiteral("link");
}

void TestClosingQuestion::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    // The device row uses its kind directly as the path; the other kinds replace it below.
    QString path = kind;
    if (kind == QLatin1StringView("fifo") || kind == QLatin1StringView("link")) {
        // Nobody ever writes to it: opening it for a plain read would wait forever.
        path = m_dir.filePath(QStringLiteral("pipe-") + kind);
        // The kind is part of the pipe's name because both rows share m_dir and mkfifo fails on a
        // path that exists.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == QLatin1StringView("link")) {
            const QString link = m_dir.filePath(QStringLiteral("pipe-link.jsonl"));
            QVERIFY(QFile::link(path, link));
            path = link;
        }
    } else if (kind == QLatin1StringView("folder")) {
        path = m_dir.path();
    }
    QCOMPARE(Transcript::closingQuestion(path), std::optional<QString>());
}

QTEST_GUILESS_MAIN(TestClosingQuestion)
#include "tst_closingquestion.moc"
