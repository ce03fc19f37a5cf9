/*
 * Checks the tray label from hand-made snapshots, with no store or tray involved. TrayLabel::of
 * turns the sessions and the usage report into an icon name, an optional count and a tooltip, and
 * the first tests compare those three. The later ones build labels directly and look at the pixels
 * that pixmap and icon draw from them, with badgeText deciding how a count is shortened. The last
 * test also leaves two PNG files in the working directory.
 */
#include "platform/translations.h"
#include "ui/traylabel.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Builds a snapshot with the given number of sessions in each state; std::nullopt stands for no
// usage report at all. Waiting rows go in last, so a label that looked only at the first row would
// get mixed snapshots wrong.
Snapshot snapshotWith(int waiting, int running, int complete, std::optional<UsageReport> usage)
{
    Snapshot snapshot;
    snapshot.hostName = QStringLiteral("host");
    int n = 0;
    // The number runs on across the three calls, which keeps ids unique within a snapshot: 2
    // waiting, 1 running and 1 complete give s1 complete, s2 running, s3 and s4 waiting. Two
    // snapshots do share ids.
    const auto add = [&](SessionState state, int count) {
        for (int i = 0; i < count; ++i) {
            SessionInfo row;
            row.id = QStringLiteral("s%1").arg(++n);
            row.title = row.id;
            row.state = state;
            snapshot.sessions.append(row);
        }
    };
    add(SessionState::complete, complete);
    add(SessionState::running, running);
    add(SessionState::needsInput, waiting);
    snapshot.usage = std::move(usage);
    return snapshot;
}

// Sets both texts, while fetchError sets only `error`. The rows using the two therefore show that
// it is `signInProblem` that changes the icon.
UsageReport signInProblem()
{
    UsageReport report;
    report.signInProblem = QStringLiteral("Claude sign-in expired on this computer.");
    report.error = QStringLiteral("Claude sign-in expired on this computer.");
    return report;
}

// A plain error leaves the label to the sessions, as the three fetch error rows expect.
UsageReport fetchError()
{
    UsageReport report;
    report.error = QStringLiteral("Couldn't reach Claude.");
    return report;
}

// The share of pixels that are not fully transparent.
double inkOf(const QPixmap &pixmap)
{
    // A fixed format with an alpha channel, whatever the pixmap uses internally.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    // The cast keeps this from being an integer division, which would give 0 for any picture not
    // fully covered.
    return double(ink) / (image.width() * image.height());
}

} // namespace

// A test with a _data function runs once for each of its rows. QFETCH must name a column exactly
// as it was added and with the same type.
class TestTrayLabel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The English catalogue gives the plural forms, as it does in the app.
    void initTestCase()
    {
        QCOMPARE(Translations::install(QLocale(QLocale::English)), QStringLiteral("en"));
    }

    // The rows pin the order of precedence: a sign-in problem, then waiting sessions, then running
    // ones, then the plain bubble.
    void label_data()
    {
        QTest::addColumn<Snapshot>("snapshot");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<std::optional<qint64>>("count");
        QTest::addColumn<QString>("toolTip");
        // Typed, because a value streamed into a row must have exactly its column's type; a bare
        // std::nullopt would not do.
        const std::optional<qint64> none;

        QTest::newRow("nothing yet")
            << snapshotWith(0, 0, 0, std::nullopt) << QStringLiteral("bubble.left") << none
            << QStringLiteral("Tolvane");
        // Finished sessions leave no trace: the label equals that of an empty snapshot.
        QTest::newRow("only complete sessions")
            << snapshotWith(0, 0, 3, std::nullopt) << QStringLiteral("bubble.left") << none
            << QStringLiteral("Tolvane");
        // The count is of the waiting sessions alone, so 2 and not 3.
        QTest::newRow("two waiting, one running")
            << snapshotWith(2, 1, 0, std::nullopt) << QStringLiteral("hand.raised.fill")
            << std::optional<qint64>(2) << QStringLiteral("Tolvane: 2 sessions need you");
        QTest::newRow("one waiting")
            << snapshotWith(1, 0, 0, std::nullopt) << QStringLiteral("hand.raised.fill")
            << std::optional<qint64>(1) << QStringLiteral("Tolvane: 1 session needs you");
        // The label keeps the full number. Shortening it is left to badgeText.
        QTest::newRow("ten waiting, more than the panel lists")
            << snapshotWith(10, 0, 0, std::nullopt) << QStringLiteral("hand.raised.fill")
            << std::optional<qint64>(10) << QStringLiteral("Tolvane: 10 sessions need you");
        // Running sessions are counted in the tooltip only, without the complete one, and give no
        // badge.
        QTest::newRow("only running")
            << snapshotWith(0, 3, 1, std::nullopt) << QStringLiteral("ellipsis.bubble.fill") << none
            << QStringLiteral("Tolvane: 3 sessions running");
        QTest::newRow("one running")
            << snapshotWith(0, 1, 0, std::nullopt) << QStringLiteral("ellipsis.bubble.fill") << none
            << QStringLiteral("Tolvane: 1 session running");
        // The problem takes the icon and drops the badge, but the waiting sessions stay in the
        // tooltip in brackets. The running one is not mentioned.
        QTest::newRow("sign-in problem outranks three waiting")
            << snapshotWith(3, 1, 0, signInProblem())
            << QStringLiteral("exclamationmark.bubble.fill") << none
            << QStringLiteral("Tolvane: the Claude sign-in needs attention (3 sessions need you)");
        QTest::newRow("sign-in problem alone")
            << snapshotWith(0, 0, 0, signInProblem())
            << QStringLiteral("exclamationmark.bubble.fill") << none
            << QStringLiteral("Tolvane: the Claude sign-in needs attention");
        QTest::newRow("fetch error, waiting")
            << snapshotWith(1, 2, 0, fetchError()) << QStringLiteral("hand.raised.fill")
            << std::optional<qint64>(1) << QStringLiteral("Tolvane: 1 session needs you");
        QTest::newRow("fetch error, running")
            << snapshotWith(0, 2, 0, fetchError()) << QStringLiteral("ellipsis.bubble.fill") << none
            << QStringLiteral("Tolvane: 2 sessions running");
        QTest::newRow("fetch error, idle")
            << snapshotWith(0, 0, 1, fetchError()) << QStringLiteral("bubble.left") << none
            << QStringLiteral("Tolvane");
    }

    void label()
    {
        QFETCH(Snapshot, snapshot);
        QFETCH(QString, icon);
        QFETCH(std::optional<qint64>, count);
        QFETCH(QString, toolTip);
        const TrayLabel label = TrayLabel::of(snapshot);
        QCOMPARE(label.iconName, icon);
        // Compares the optionals themselves, so an absent count and a count of 0 would differ.
        QCOMPARE(label.count, count);
        QCOMPARE(label.toolTip, toolTip);
    }

    // The other computers' sessions count as this one's: a session waiting on the build server
    // raises the hand here.
    void otherComputersCount()
    {
        const Snapshot here = snapshotWith(0, 1, 0, std::nullopt);
        const Snapshot there = snapshotWith(2, 1, 1, std::nullopt);
        // One running here, and two waiting, one running and one complete there: the two waiting
        // ones decide the label.
        TrayLabel label = TrayLabel::of(here, there.sessions);
        QCOMPARE(label.iconName, QStringLiteral("hand.raised.fill"));
        QCOMPARE(label.count, std::optional<qint64>(2));
        QCOMPARE(label.toolTip, QStringLiteral("Tolvane: 2 sessions need you"));
        // One waiting here and two there make three. Both lists contain a session with the id s1,
        // and the sum shows that they are not merged by id.
        label = TrayLabel::of(snapshotWith(1, 0, 0, std::nullopt), there.sessions);
        QCOMPARE(label.count, std::optional<qint64>(3));
        // With no sessions here, those elsewhere are enough for the running label.
        label = TrayLabel::of(
            snapshotWith(0, 0, 0, std::nullopt), snapshotWith(0, 2, 0, std::nullopt).sessions);
        QCOMPARE(label.toolTip, QStringLiteral("Tolvane: 2 sessions running"));
    }

    void badgeText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        // The counts are cast because the column is qint64 and a plain int would be the wrong
        // type.
        QTest::newRow("one at 16") << qint64(1) << 16 << QStringLiteral("1");
        QTest::newRow("nine at 16") << qint64(9) << 16 << QStringLiteral("9");
        QTest::newRow("ten at 16") << qint64(10) << 16 << QStringLiteral("9+");
        // At 22 there is still room for one digit only. The change to two digits lies somewhere
        // between 22 and 32, and the rows do not fix where.
        QTest::newRow("ten at 22") << qint64(10) << 22 << QStringLiteral("9+");
        QTest::newRow("ten at 32") << qint64(10) << 32 << QStringLiteral("10");
        QTest::newRow("99 at 64") << qint64(99) << 64 << QStringLiteral("99");
        // Two digits are the limit even at 64, so 100 becomes 99+.
        QTest::newRow("100 at 64") << qint64(100) << 64 << QStringLiteral("99+");
    }

    void badgeText()
    {
        QFETCH(qint64, count);
        QFETCH(int, size);
        QFETCH(QString, text);
        QCOMPARE(TrayLabel::badgeText(count, size), text);
    }

    void everyIconDraws_data()
    {
        QTest::addColumn<QString>("icon");
        // The same four names that label_data expects, so each icon a label can ask for there is
        // drawn here.
        for (const char *name : {"bubble.left", "ellipsis.bubble.fill",
                 "exclamationmark.bubble.fill", "hand.raised.fill"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyIconDraws()
    {
        QFETCH(QString, icon);
        for (const int size : {16, 64}) {
            // No count, so the ink measured is the icon's own and not a badge's.
            const QPixmap pixmap = TrayLabel {icon, std::nullopt, {}}.pixmap(size);
            QCOMPARE(pixmap.size(), QSize(size, size));
            // An icon that failed to draw would leave an empty pixmap of the right size. Five
            // percent means at least 13 of the 256 pixels at 16, and 205 of 4096 at 64.
            QVERIFY2(inkOf(pixmap) > 0.05, qPrintable(QString::number(inkOf(pixmap))));
        }
    }

    void badgeShowsTheCount()
    {
        const QString hand = QStringLiteral("hand.raised.fill");
        for (const int size : {16, 22, 64}) {
            // The three pictures differ in nothing but the count, so a difference in pixels can
            // come only from the badge.
            const QImage bare = TrayLabel {hand, std::nullopt, {}}.pixmap(size).toImage();
            const QImage two = TrayLabel {hand, 2, {}}.pixmap(size).toImage();
            const QImage three = TrayLabel {hand, 3, {}}.pixmap(size).toImage();
            QVERIFY2(two != bare, qPrintable(QString::number(size)));
            // A badge without a readable number could pass the check above, but not this one.
            QVERIFY2(two != three, qPrintable(QString::number(size)));
        }
        // Past what fits, the same "9+" badge.
        QCOMPARE(TrayLabel({hand, 10, {}}).pixmap(16).toImage(),
            TrayLabel({hand, 42, {}}).pixmap(16).toImage());
    }

    void sharpOnHighDensityScreens()
    {
        const QPixmap pixmap
            = TrayLabel {QStringLiteral("hand.raised.fill"), 4, {}}.pixmap(22, 2.0);
        // The size is in device pixels: 22 at a ratio of 2.0 gives 44. The ratio stored in the
        // pixmap lets Qt draw it 22 wide on the screen.
        QCOMPARE(pixmap.size(), QSize(44, 44));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QIcon icon = TrayLabel {QStringLiteral("bubble.left"), std::nullopt, {}}.icon(2.0);
        QCOMPARE(icon.availableSizes().size() >= 6, true);
        QVERIFY(!icon.pixmap(QSize(22, 22)).isNull());
    }

    // Pictures of every state at the usual sizes, on a light and a dark panel, for a person.
    void saveScreenshot()
    {
        const QList<TrayLabel> labels {{QStringLiteral("bubble.left"), std::nullopt, {}},
            {QStringLiteral("ellipsis.bubble.fill"), std::nullopt, {}},
            {QStringLiteral("exclamationmark.bubble.fill"), std::nullopt, {}},
            {QStringLiteral("hand.raised.fill"), 1, {}},
            {QStringLiteral("hand.raised.fill"), 3, {}},
            {QStringLiteral("hand.raised.fill"), 12, {}}};
        const QList<int> sizes {16, 22, 24, 32, 48, 64};
        const int cell = 72;
        // Six sizes across and six labels down, twice over for the two backgrounds: 432 by 864
        // pixels. A new QImage holds undefined pixels, but the fillRect calls below cover each row
        // over the full width.
        QImage sheet(cell * sizes.size(), cell * labels.size() * 2, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        for (int panel = 0; panel < 2; ++panel) {
            const QColor background
                = panel == 0 ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x24, 0x24, 0x28);
            for (qsizetype row = 0; row < labels.size(); ++row) {
                // The dark half starts below the light one: panel 1, row 0 gives (1 * 6 + 0) * 72
                // = 432.
                const int y = int((panel * labels.size() + row) * cell);
                painter.fillRect(0, y, sheet.width(), cell, background);
                for (qsizetype col = 0; col < sizes.size(); ++col) {
                    const int size = sizes.at(col);
                    // Centres the icon in its cell: 16 leaves a margin of 28, 64 a margin of 4, so
                    // a size above 72 would spill into the next cell.
                    painter.drawPixmap(int(col * cell + (cell - size) / 2), y + (cell - size) / 2,
                        labels.at(row).pixmap(size));
                }
            }
        }
        // Painting has to be finished before the image is saved.
        painter.end();
        // Written to the working directory, where an older picture of that name is replaced. If it
        // can't be written, the test fails.
        const QString path = QDir::current().filePath(QStringLiteral("tray-icons.png"));
        QVERIFY(sheet.save(path));
        qInfo("icons drawn to %s", qPrintable(path));

        // The two smallest sizes pixel by pixel, six times larger.
        const int zoom = 6;
        // Widths are counted in unmagnified pixels: 16 and 22 for the icons plus 12 for three gaps
        // of 4, so 50 * 6 = 300. Each row is 24 high, the larger icon with a pixel above and
        // below.
        QImage pixels(zoom * (16 + 22 + 12), zoom * 24 * labels.size(), QImage::Format_ARGB32);
        // Needed here, as the icons leave gaps and have transparent parts.
        pixels.fill(QColor(0x80, 0x80, 0x80));
        QPainter magnified(&pixels);
        for (qsizetype row = 0; row < labels.size(); ++row) {
            // Starts after the first gap. The icons land at 4 and 24, and x ends at 50, the full
            // width.
            int x = 4;
            for (const int size : {16, 22}) {
                // Scaled below without smoothing, so each pixel becomes a sharp block of 6 by 6.
                const QImage icon = labels.at(row).pixmap(size).toImage();
                magnified.drawImage(QPoint(x * zoom, int(row * 24 + 1) * zoom),
                    icon.scaled(
                        size * zoom, size * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
                x += size + 4;
            }
        }
        magnified.end();
        QVERIFY(pixels.save(QDir::current().filePath(QStringLiteral("tray-icons-small.png"))));
    }
};

// Pixmaps need a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestTrayLabel)
#include "tst_traylabel.moc"
