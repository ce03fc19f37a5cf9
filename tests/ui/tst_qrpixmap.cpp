#include "platform/qrcode.h"
#include "ui/qrpixmap.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What a real QR reader makes of an image: zbarimg's text, or an empty string.
QString scanned(const QImage &image, const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(path))
        return {};
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
        {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sdisable"),
            QStringLiteral("-Sqrcode.enable"), path});
    if (!zbar.waitForFinished(10000) || zbar.exitCode() != 0)
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The terminal's half blocks back into an image: a dark module where the character's half is
// drawn, four pixels a module.
QImage fromHalfBlocks(const QStringList &lines)
{
    const int width = int(lines.value(0).size());
    QImage image(width * 4, int(lines.size()) * 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int row = 0; row < lines.size(); ++row) {
        for (int x = 0; x < width; ++x) {
            const char16_t c = lines.at(row).at(x).unicode();
            const bool top = c == 0x2588 || c == 0x2580;
            const bool bottom = c == 0x2588 || c == 0x2584;
            if (top)
                painter.fillRect(x * 4, row * 8, 4, 4, Qt::black);
            if (bottom)
                painter.fillRect(x * 4, row * 8 + 4, 4, 4, Qt::black);
        }
    }
    return image;
}

} // namespace

// The QR code that takes a phone to the page, read back by a real QR reader: as the panel draws
// it and as the headless mode prints it in a terminal.
class TestQrPixmap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("needs zbarimg (Debian package zbar-tools) to read the codes back");
    }

    void readsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("LAN address")
            << QStringLiteral("http://192.168.1.20:47823/#code=004242") << 1.0;
        QTest::newRow("high-DPI screen")
            << QStringLiteral("http://192.168.1.20:47823/#code=004242") << 2.0;
        QTest::newRow("long address")
            << QStringLiteral("http://10.200.300.400:47839/#code=999999") << 1.0;
    }

    void readsBack()
    {
        QFETCH(QString, text);
        QFETCH(qreal, ratio);
        QTemporaryDir dir;
        const QPixmap pixmap = QrPixmap::of(text, ratio);
        QVERIFY(!pixmap.isNull());
        // Whole device pixels a module, and about the size the panel leaves for it.
        QVERIFY(pixmap.width() / ratio >= 90 && pixmap.width() / ratio <= 130);
        QCOMPARE(scanned(pixmap.toImage(), dir), text);

        const std::optional<QrCode> code = QrCode::encode(text);
        QVERIFY(code);
        QCOMPARE(scanned(fromHalfBlocks(code->halfBlockLines()), dir), text);
    }

    void aNewCodeIsANewImage()
    {
        const QImage first
            = QrPixmap::of(QStringLiteral("http://127.0.0.1:47823/#code=111111")).toImage();
        const QImage second
            = QrPixmap::of(QStringLiteral("http://127.0.0.1:47823/#code=222222")).toImage();
        QVERIFY(first != second);
    }
};

QTEST_MAIN(TestQrPixmap)
#include "tst_qrpixmap.moc"
