/*
 * Checks how ClaudeCredentials reads a sign-in, first from JSON in memory and then from files in a
 * TestHome. Two tables feed fromJson() and statusFromJson() with well-formed, odd and broken
 * input; the file tests then go through read() and readStatus(), which must agree on which files
 * give nothing. The rule throughout is that a bad optional member is dropped by itself, while a
 * bad document or token gives no credentials at all.
 */
#include "account/credentials.h"

#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

// Lets these types be columns of a test table; QFETCH has to name the same type as addColumn().
Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<SignInStatus>)

namespace {

const QString fileName = QStringLiteral(".claude/.credentials.json");

// 1700000000 seconds after the epoch, which the JSON below writes in milliseconds as
// 1700000000000. It is given in UTC so that the machine's time zone plays no part.
QDateTime november14()
{
    return QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC);
}

} // namespace

class TestCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Whether credentials are expected at all; the columns after it are compared only when
        // this is true.
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<QDateTime>>("expiresAt");
        QTest::addColumn<std::optional<QString>>("plan");
        const std::optional<QDateTime> none;
        const std::optional<QString> noPlan;

        QTest::newRow("only the token") << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok"}})")
                                        << true << QStringLiteral("tok") << none << noPlan;
        QTest::newRow("every member")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","refreshToken":"r",)"
                          R"("expiresAt":1700000000000,"scopes":["user:inference"],)"
                          R"("subscriptionType":"max"},"other":{}})")
            << true << QStringLiteral("tok") << std::optional(november14())
            << std::optional(QStringLiteral("max"));
        // Milliseconds survive: the 500 at the end must not be rounded to a whole second.
        QTest::newRow("half a second later")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1700000000500}})")
            << true << QStringLiteral("tok") << std::optional(november14().addMSecs(500)) << noPlan;
        // Text is not converted to a number: the expiry is dropped and the token still counts.
        QTest::newRow("expiry written as text")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":"1700000000000"}})")
            << true << QStringLiteral("tok") << none << noPlan;
        // The fraction of a millisecond is cut: 250.5 becomes 250.
        QTest::newRow("expiry not an integer")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1700000000250.5}})")
            << true << QStringLiteral("tok") << std::optional(november14().addMSecs(250)) << noPlan;
        // 1e300 is a valid JSON number but far outside a 64-bit integer, so it has to be turned
        // away before any conversion.
        QTest::newRow("expiry beyond any date")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1e300}})") << true
            << QStringLiteral("tok") << none << noPlan;
        // This row and the next sit on either side of the limit: 253402300799000 is 23:59:59 on
        // the last day of 9999, and 1000 ms more is the year 10000, which gives no expiry.
        QTest::newRow("expiry in the last second of 9999")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":253402300799000}})")
            << true << QStringLiteral("tok")
            << std::optional(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)) << noPlan;
        QTest::newRow("expiry in year 10000")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":253402300800000}})")
            << true << QStringLiteral("tok") << none << noPlan;
        QTest::newRow("plan not text")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","subscriptionType":3}})") << true
            << QStringLiteral("tok") << none << noPlan;
        // An empty token is still text, so credentials are found; refusing it is left to the
        // caller.
        QTest::newRow("empty token") << QByteArray(R"({"claudeAiOauth":{"accessToken":""}})")
                                     << true << QString() << none << noPlan;
        QTest::newRow("trailing line break")
            << QByteArray("{\"claudeAiOauth\":{\"accessToken\":\"tok\"}}\n") << true
            << QStringLiteral("tok") << none << noPlan;

        // The right object inside an array does not count; the top level itself must be an object.
        QTest::newRow("array") << QByteArray(R"([{"claudeAiOauth":{"accessToken":"tok"}}])")
                               << false << QString() << none << noPlan;
        QTest::newRow("no claudeAiOauth")
            << QByteArray(R"({"accessToken":"tok"})") << false << QString() << none << noPlan;
        QTest::newRow("claudeAiOauth not an object")
            << QByteArray(R"({"claudeAiOauth":"tok"})") << false << QString() << none << noPlan;
        QTest::newRow("token not text") << QByteArray(R"({"claudeAiOauth":{"accessToken":42}})")
                                        << false << QString() << none << noPlan;
        // Both closing braces are missing, so the token is readable by eye but the document does
        // not parse.
        QTest::newRow("truncated") << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok")")
                                   << false << QString() << none << noPlan;
        // The bytes ff and fe occur nowhere in UTF-8. The whole document is refused, rather than a
        // token with replacement characters in it being returned.
        QTest::newRow("not UTF-8")
            << QByteArray("{\"claudeAiOauth\":{\"accessToken\":\"t\xff\xfe\"}}") << false
            << QString() << none << noPlan;
        QTest::newRow("empty") << QByteArray() << false << QString() << none << noPlan;
    }

    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, found);
        QFETCH(QString, token);
        QFETCH(std::optional<QDateTime>, expiresAt);
        QFETCH(std::optional<QString>, plan);

        const std::optional<Credentials> credentials = ClaudeCredentials::fromJson(json);
        QCOMPARE(credentials.has_value(), found);
        // Rows that expect nothing are done here; the members below exist only with a value.
        if (!credentials)
            return;
        QCOMPARE(credentials->token, token);
        QCOMPARE(credentials->expiresAt, expiresAt);
        QCOMPARE(credentials->plan, plan);
    }

    void statusFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<SignInStatus>>("expected");

        // The two moments differ by 500 ms, so swapping the members would show.
        QTest::newRow("both moments")
            << QByteArray(R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1700000000000,)"
                          R"("refreshTokenExpiresAt":1700000000500}})")
            << std::optional(SignInStatus {november14(), november14().addMSecs(500)});
        // Unlike fromJson(), the status can be read without an access token.
        QTest::newRow("no token needed")
            << QByteArray(R"({"claudeAiOauth":{"refreshTokenExpiresAt":1700000000000}})")
            << std::optional(SignInStatus {std::nullopt, november14()});
        // The object is there but neither moment is usable: an empty status, which is not the same
        // as none in the rows below.
        QTest::newRow("moments as text")
            << QByteArray(R"({"claudeAiOauth":{"expiresAt":"1","refreshTokenExpiresAt":null}})")
            << std::optional(SignInStatus {});
        QTest::newRow("no claudeAiOauth")
            << QByteArray(R"({"refreshTokenExpiresAt":1700000000000})")
            << std::optional<SignInStatus>();
        QTest::newRow("array") << QByteArray("[]") << std::optional<SignInStatus>();
    }

    void statusFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<SignInStatus>, expected);
        QCOMPARE(ClaudeCredentials::statusFromJson(json), expected);
    }

    // Asks first while the file is missing, then again once it is written, so both answers come
    // from the same path.
    void readFromFile()
    {
        TestHome home;
        QVERIFY(home.isValid());
        const QString path = home.path() + u'/' + fileName;
        QVERIFY(!ClaudeCredentials::read(path));
        QVERIFY(!ClaudeCredentials::readStatus(path));

        QVERIFY(home.write(fileName,
            R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1700000000000,)"
            R"("refreshTokenExpiresAt":1700000000500,"subscriptionType":"pro"}})"
            "\n"));
        const std::optional<Credentials> credentials = ClaudeCredentials::read(path);
        QVERIFY(credentials);
        QCOMPARE(credentials->token, QStringLiteral("tok"));
        QCOMPARE(credentials->expiresAt, std::optional(november14()));
        QCOMPARE(credentials->plan, std::optional(QStringLiteral("pro")));
        QCOMPARE(ClaudeCredentials::readStatus(path),
            std::optional(SignInStatus {november14(), november14().addMSecs(500)}));
    }

    void unreadableFileIsNone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("50 MB") << QStringLiteral("large");
        QTest::newRow("one byte over the cap") << QStringLiteral("over");
    }

    void unreadableFileIsNone()
    {
        QFETCH(QString, kind);
        TestHome home;
        QVERIFY(home.isValid());
        // Writing a neighbour creates the .claude folder, which mkfifo() needs and does not make
        // itself.
        QVERIFY(home.write(QStringLiteral(".claude/keep"), {}));
        const QString path = home.path() + u'/' + fileName;
        const QByteArray valid = R"({"claudeAiOauth":{"accessToken":"tok"}})";

        if (kind == u"fifo") {
            // No writer ever opens it: a blocking open would wait forever.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
            const qint64 size
                = kind == u"large" ? qint64(50) * 1000 * 1000 : ClaudeCredentials::maxFileBytes + 1;
            // Valid JSON padded with white space, so only the size can make it fail.
            QVERIFY(home.write(fileName, valid));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The blanks start right after the JSON and number size minus its length, which makes
            // the file exactly `size` bytes long.
            QVERIFY(file.seek(valid.size()));
            QCOMPARE(file.write(QByteArray(size - valid.size(), ' ')), size - valid.size());
            file.close();
            // Makes sure that the padding worked, or the row would pass for another reason.
            QCOMPARE(QFileInfo(path).size(), size);
        }
        QVERIFY(!ClaudeCredentials::read(path));
        QVERIFY(!ClaudeCredentials::readStatus(path));
    }

    void fileAtTheCapIsRead()
    {
        TestHome home;
        QVERIFY(home.isValid());
        QByteArray json = R"({"claudeAiOauth":{"accessToken":"tok"}})";
        // Filled with line breaks to exactly maxFileBytes. Together with the row one byte over,
        // this fixes the cap as inclusive.
        json += QByteArray(ClaudeCredentials::maxFileBytes - json.size(), '\n');
        QVERIFY(home.write(fileName, json));
        const std::optional<Credentials> credentials
            = ClaudeCredentials::read(home.path() + u'/' + fileName);
        QVERIFY(credentials);
        QCOMPARE(credentials->token, QStringLiteral("tok"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included because the class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
