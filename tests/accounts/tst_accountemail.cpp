/*
 * Checks how AccountEmail::fromClaudeJson pulls the account's e-mail address out of JSON text, and
 * when it gives none. A data table pairs each input with the expected optional, and one comparison
 * serves every row. A separate test feeds an oversized account object, to hold the parser to a
 * bounded scan.
 */
#include "accounts/accountemail.h"

#include <QTest>

class TestAccountEmail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with fromClaudeJson() by the _data suffix and runs that slot once for
    // each row, so the column names and types here must match its QFETCH lines.
    void fromClaudeJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<QString>>("email");
        const std::optional<QString> ann = QStringLiteral("ann@example.org");
        const std::optional<QString> none;
        QTest::newRow("as claude writes it")
            << QByteArray("{\n  \"numStartups\": 12,\n  \"oauthAccount\": {\n    \"accountUuid\": "
                          "\"1\",\n    \"emailAddress\": \"ann@example.org\",\n    "
                          "\"organizationName\": \"Ann {x}\"\n  },\n  \"projects\": {}\n}\n")
            << ann;
        QTest::newRow("compact") << QByteArray(
            "{\"oauthAccount\":{\"emailAddress\":\"ann@example.org\"}}")
                                 << ann;
        // Projects come first and hold any text, the key's name included, and braces.
        QTest::newRow("after the projects")
            << QByteArray("{\"projects\":{\"/p\":{\"history\":[{\"display\":\"see "
                          "\\\"oauthAccount\\\": {\\\"emailAddress\\\": \\\"eve@x\\\"} }\"}]}},"
                          "\"oauthAccount\":{\"emailAddress\":\"ann@example.org\"}}")
            << ann;
        // Here the name is followed by a comma, not a colon, so the search must go on to the real
        // key.
        QTest::newRow("the name as a value first") << QByteArray(
            "{\"last\":\"oauthAccount\",\"oauthAccount\":{\"emailAddress\":"
            "\"ann@example.org\"}}") << ann;
        // The brace inside the string must not count. Counted, it would take the depth from 3 to
        // 2, and the next two braces to 0, ending the account before emailAddress.
        QTest::newRow("nested objects in the account") << QByteArray(
            "{\"oauthAccount\":{\"org\":{\"a\":[1,{\"b\":\"}\"}]},"
            "\"emailAddress\":\"ann@example.org\"}}") << ann;
        QTest::newRow("signed out") << QByteArray("{\"numStartups\": 3}") << none;
        QTest::newRow("no address")
            << QByteArray("{\"oauthAccount\":{\"accountUuid\":\"1\"}}") << none;
        QTest::newRow("address not a string")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":42}}") << none;
        QTest::newRow("account not an object")
            << QByteArray("{\"oauthAccount\":\"ann@example.org\"}") << none;
        // The JSON escape decodes to a newline between spaces; an address of whitespace alone
        // counts as none.
        QTest::newRow("empty address")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":\" \\n \"}}") << none;
        QTest::newRow("cut short")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":\"ann@ex") << none;
        // The braces balance, but the doubled comma is invalid JSON, so the readable address
        // before it is not salvaged.
        QTest::newRow("broken account")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":\"ann@example.org\",,}}") << none;
        // Outside text: one plain line, bounded.
        QTest::newRow("control and direction characters")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":\"ann\\n\\u202e@example.org\"}}")
            << std::optional(QStringLiteral("ann @example.org"));
        // Overlong text is cut to maxChars, not rejected. The row needs maxChars to be at most
        // 5000.
        QTest::newRow("very long address")
            << QByteArray("{\"oauthAccount\":{\"emailAddress\":\"" + QByteArray(5000, 'a') + "\"}}")
            << std::optional(QString(AccountEmail::maxChars, QLatin1Char('a')));
        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("not JSON") << QByteArray("\"oauthAccount\"") << none;
    }

    void fromClaudeJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<QString>, email);
        // Comparing optionals keeps a missing address distinct from an empty string.
        QCOMPARE(AccountEmail::fromClaudeJson(json), email);
    }

    // An account object that never closes is given up after a bounded look, not followed to
    // the end of a large file.
    void unclosedAccountIsBounded()
    {
        // The address sits ahead of 1 MiB of filler and the JSON is well formed, so nullopt here
        // shows the size limit at work, not a parse error.
        const QByteArray json = "{\"oauthAccount\":{\"emailAddress\":\"ann@example.org\",\"x\":\""
            + QByteArray(1024 * 1024, 'x') + "\"}}";
        QCOMPARE(AccountEmail::fromClaudeJson(json), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestAccountEmail)
#include "tst_accountemail.moc"
