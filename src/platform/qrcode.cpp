/*
 * Turns text into a square grid of modules, one byte each and stored row by row, and draws that
 * grid as lines of terminal text.
 */
#include "platform/qrcode.h"

#include <qrencode.h>

#include <memory>

std::optional<QrCode> QrCode::encode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest code that holds the text.
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    QrCode result;
    result.m_size = code->width;
    result.m_modules.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < result.m_modules.size(); ++i)
        result.m_modules[i] = char(code->data[i] & 1); // the lowest bit: dark or light
    return result;
}

QStringList QrCode::halfBlockLines(int margin) const
{
    // Takes coordinates that include the margin; whatever falls outside the code is light, which
    // forms the quiet zone.
    const auto dark = [this, margin](int x, int y) {
        x -= margin;
        y -= margin;
        return x >= 0 && y >= 0 && x < m_size && y < m_size && isDark(x, y);
    };
    // A code of 21 modules with margin 2 has a side of 25 and gives 13 lines. With an odd side the
    // last line has no lower row, which counts as light.
    const int side = m_size + 2 * margin;
    QStringList lines;
    for (int y = 0; y < side; y += 2) {
        QString line;
        for (int x = 0; x < side; ++x) {
            const bool top = dark(x, y);
            const bool bottom = y + 1 < side && dark(x, y + 1);
            line += top && bottom ? QChar(0x2588) // full block
                : top             ? QChar(0x2580) // upper half
                : bottom          ? QChar(0x2584) // lower half
                                  : QLatin1Char(' ');
        }
        lines.append(line);
    }
    return lines;
}
