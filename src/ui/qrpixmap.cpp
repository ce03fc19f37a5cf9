#include "ui/qrpixmap.h"

#include "platform/qrcode.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The quiet zone a scanner needs around the code, in modules.
constexpr int kQuietModules = 2;
// About this wide on screen: large enough for a phone's camera at arm's length.
constexpr int kTargetSize = 112;

} // namespace

namespace QrPixmap {

QPixmap of(const QString &text, qreal devicePixelRatio)
{
    const std::optional<QrCode> code = QrCode::encode(text);
    if (!code)
        return {};
    const int modules = code->size() + 2 * kQuietModules;
    const int module = std::max(2, int(std::floor(kTargetSize * devicePixelRatio / modules)));
    QPixmap pixmap(modules * module, modules * module);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    for (int y = 0; y < code->size(); ++y) {
        for (int x = 0; x < code->size(); ++x) {
            if (code->isDark(x, y))
                painter.fillRect((x + kQuietModules) * module, (y + kQuietModules) * module, module,
                    module, Qt::black);
        }
    }
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace QrPixmap
