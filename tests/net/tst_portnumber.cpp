/*
 * Checks that text is read as a port only if it is one to five ASCII digits with a value from 1 to
 * 65535.
 */
#include "net/portnumber.h"

#include <QTest>

class TestPortNumber : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::newRow("lowest") << QStringLiteral("1") << 1;
        QTest::newRow("highest") << QStringLiteral("65535") << 65535;
        QTest::newRow("usual") << QStringLiteral("47823") << 47823;
        // Read as decimal, not octal. A leading zero is fine within five digits; 047823 below is
        // refused for its length, though its value would fit.
        QTest::newRow("leading zero") << QStringLiteral("08080") << 8080;
        QTest::newRow("zero") << QStringLiteral("0") << 0;
        QTest::newRow("one past") << QStringLiteral("65536") << 0;
        QTest::newRow("six digits") << QStringLiteral("047823") << 0;
        // Cut down to 16 bits this would become 34463, so the range must be checked on the wider
        // number.
        QTest::newRow("far past") << QStringLiteral("99999") << 0;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("sign") << QStringLiteral("+80") << 0;
        QTest::newRow("negative") << QStringLiteral("-1") << 0;
        QTest::newRow("space") << QStringLiteral(" 80") << 0;
        QTest::newRow("hexadecimal") << QStringLiteral("0x50") << 0;
        // QChar::isDigit() accepts these Arabic-Indic digits too, so it is no test for 0 to 9.
        QTest::newRow("other digits") << QStringLiteral("\u0668\u0660") << 0;
        QTest::newRow("full-width digits") << QStringLiteral("\uff18\uff10") << 0;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        const std::optional<quint16> read = PortNumber::parse(text);
        // A refusal turns into 0, the table's mark for it, as accepted ports start at 1.
        QCOMPARE(read.value_or(0), port);
    }
};

QTEST_GUILESS_MAIN(TestPortNumber)
#include "tst_portnumber.moc"
