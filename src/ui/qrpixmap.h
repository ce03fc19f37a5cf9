#pragma once

#include <QPixmap>
#include <QString>

namespace QrPixmap {

// The QR code of `text`, black on white with its quiet zone whatever the theme (scanners expect
// dark modules on light), every module the same whole number of device pixels; a null pixmap
// when the text does not fit in a code.
QPixmap of(const QString &text, qreal devicePixelRatio = 1.0);

} // namespace QrPixmap
