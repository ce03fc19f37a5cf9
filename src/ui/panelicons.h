#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The panel's icons, drawn from our own SVG files (":/icons/<name>.svg") in one colour.
namespace PanelIcons {

// `name` filled with `color` at `size` device-independent pixels for a screen with
// `devicePixelRatio`. Results are kept, so asking again for the same icon costs nothing;
// call from the main thread.
QPixmap tinted(const QString &name, const QColor &color, int size, qreal devicePixelRatio);

} // namespace PanelIcons
