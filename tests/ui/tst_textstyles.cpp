#include "ui/textstyles.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

Q_DECLARE_METATYPE(TextStyle)
Q_DECLARE_METATYPE(QFont::Weight)

// The panel's text styles as fractions of the application font, in points or in pixels.
class TestTextStyles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void font_data()
    {
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<bool>("semibold");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QFont::Weight>("weight");
        QTest::newRow("body") << TextStyle::body << false << 1.0 << QFont::Normal;
        QTest::newRow("heading") << TextStyle::heading << false << 1.0 << QFont::Bold;
        QTest::newRow("subheading") << TextStyle::subheading << false << 0.93 << QFont::DemiBold;
        QTest::newRow("compact") << TextStyle::compact << false << 0.93 << QFont::Normal;
        QTest::newRow("small") << TextStyle::small << false << 0.85 << QFont::Normal;
        QTest::newRow("large") << TextStyle::large << false << 1.4 << QFont::Normal;
        QTest::newRow("compact, semibold") << TextStyle::compact << true << 0.93 << QFont::DemiBold;
        // A style with a weight of its own keeps it.
        QTest::newRow("heading, semibold") << TextStyle::heading << true << 1.0 << QFont::Bold;
    }

    void font()
    {
        QFETCH(TextStyle, style);
        QFETCH(bool, semibold);
        QFETCH(double, scale);
        QFETCH(QFont::Weight, weight);

        QFont points(QStringLiteral("DejaVu Sans"));
        points.setPointSizeF(10);
        const QFont fromPoints = TextStyles::font(style, points, semibold);
        QCOMPARE(fromPoints.pointSizeF(), 10 * scale);
        QCOMPARE(fromPoints.weight(), weight);
        QCOMPARE(fromPoints.family(), points.family());

        QFont pixels(QStringLiteral("DejaVu Sans"));
        pixels.setPixelSize(20);
        const QFont fromPixels = TextStyles::font(style, pixels, semibold);
        QCOMPARE(fromPixels.pixelSize(), qRound(20 * scale));
        QCOMPARE(fromPixels.weight(), weight);
    }

    void applyFollowsTheApplicationFont()
    {
        const QFont before = QApplication::font();
        QFont base = before;
        base.setPointSizeF(12);
        QApplication::setFont(base);
        QLabel label;
        TextStyles::apply(&label, TextStyle::small);
        QApplication::setFont(before);
        QCOMPARE(label.font().pointSizeF(), 12 * 0.85);
    }
};

QTEST_MAIN(TestTextStyles)
#include "tst_textstyles.moc"
