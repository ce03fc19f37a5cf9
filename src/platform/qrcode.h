#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A QR code of a short text, made by libqrencode: a square of dark and light modules.
class QrCode
{
public:
    // The code for `text` (UTF-8, medium error correction); none when it does not fit.
    static std::optional<QrCode> encode(const QString &text);

    // Modules per side, without the quiet zone.
    int size() const { return m_size; }
    bool isDark(int x, int y) const { return m_modules.at(y * m_size + x) != 0; }

    // The code drawn with the half-block characters of a terminal, two rows of modules per
    // line, dark modules in the foreground, with a quiet zone of `margin` modules.
    QStringList halfBlockLines(int margin = 2) const;

private:
    int m_size = 0;
    QByteArray m_modules;
};
