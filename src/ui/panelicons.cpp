/*
 * Renders a named SVG into a pixmap of one colour and keeps it in a cache that lives as long as
 * the process. A request missing from the cache loads the resources, draws the shape, recolours it
 * and stores the result.
 */
#include "ui/panelicons.h"

#include "platform/logcategories.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// Q_INIT_RESOURCE must not be used inside a namespace.
static void loadIconResources()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace PanelIcons {

QPixmap tinted(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    // Everything that changes the pixels must be in the key; HexArgb keeps alpha, so two opacities
    // of one colour stay apart.
    const QString key = name + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|')
        + QString::number(size) + QLatin1Char('|') + QString::number(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    loadIconResources();
    // Rounds up to whole device pixels: size 14 at ratio 1.25 is 17.5, so 18.
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!svg.isValid())
        qCDebug(lcUi) << "panel icon missing:" << name;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, pixels, pixels));
        // Keep the drawing's coverage, replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A missing icon is cached too, as a transparent pixmap, so its message is logged once per
    // key.
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace PanelIcons
