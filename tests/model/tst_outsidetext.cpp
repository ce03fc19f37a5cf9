/*
 * Checks that OutsideText::oneLine turns any text into one short line fit for display. Each row
 * gives a text, the greatest length and the expected line, and one slot compares them. Line breaks
 * become spaces, runs of spaces shrink to one, and characters that control the terminal or the
 * writing direction vanish.
 */
#include "model/outsidetext.h"

#include <QTest>

class TestOutsideText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("buildbox") << 255 << QStringLiteral("buildbox");
        QTest::newRow("lines") << QStringLiteral("one\ntwo\r\nthree") << 255
                               << QStringLiteral("one two three");
        QTest::newRow("controls and runs") << QStringLiteral("  a\t\x01\x1b]52;c;x\x07 b  ") << 255
                                           << QStringLiteral("a ]52;c;x b");
        // The override leaves no space behind, so the letters show in their stored order.
        QTest::newRow("override") << QStringLiteral("invoice\u202egpj.exe") << 255
                                  << QStringLiteral("invoicegpj.exe");
        QTest::newRow("isolates and embeddings")
            << QStringLiteral("\u2066a\u2069\u202ab\u202c\u2067c\u2068") << 255
            << QStringLiteral("abc");
        QTest::newRow("line separator")
            << QStringLiteral("a\u2028b\u0085c") << 255 << QStringLiteral("a b c");
        QTest::newRow("kept letters")
            << QStringLiteral("\u0645\u0631\u062d\u0628\u0627 \U0001F680") << 255
            << QStringLiteral("\u0645\u0631\u062d\u0628\u0627 \U0001F680");
        QTest::newRow("cut") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
        // Four characters would be "abc " and the space at the end is dropped too.
        QTest::newRow("cut before a space")
            << QStringLiteral("abc def") << 4 << QStringLiteral("abc");
        // The emoji takes two UTF-16 units, so a cut at 4 would split it; it is left out whole.
        QTest::newRow("never half a pair")
            << QStringLiteral("abc\U0001F680") << 4 << QStringLiteral("abc");
        QTest::newRow("only controls") << QStringLiteral("\x01\x02\n") << 255 << QString();
    }

    void oneLine()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, shown);
        QCOMPARE(OutsideText::oneLine(text, max), shown);
    }

    // A huge text costs no more than what is kept.
    void hugeText()
    {
        const QString huge = QString(1'000'000, QLatin1Char('x')) + QStringLiteral("\u202e");
        QCOMPARE(OutsideText::oneLine(huge, 255), QString(255, QLatin1Char('x')));
    }
};

QTEST_GUILESS_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
