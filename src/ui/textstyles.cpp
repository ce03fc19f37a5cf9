/*
 * Derives each font from a base font by a scale factor and a weight; apply() feeds the current
 * application font through font() and sets the result on the widget.
 */
#include "ui/textstyles.h"

#include <QApplication>
#include <QWidget>

namespace TextStyles {

QFont font(TextStyle style, const QFont &base, bool semibold)
{
    double scale = 1.0;
    QFont::Weight weight = QFont::Normal;
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::heading:
        weight = QFont::Bold;
        break;
    case TextStyle::subheading:
        scale = 0.93;
        weight = QFont::DemiBold;
        break;
    case TextStyle::compact:
        scale = 0.93;
        break;
    case TextStyle::small:
        scale = 0.85;
        break;
    case TextStyle::large:
        scale = 1.4;
        break;
    }
    // Semibold only lifts styles still at normal weight, so a heading stays bold.
    if (semibold && weight == QFont::Normal)
        weight = QFont::DemiBold;

    QFont result = base;
    // pointSizeF() is -1 for a font sized in pixels; such a font is scaled in whole pixels and
    // kept at 1 or more.
    if (base.pointSizeF() > 0)
        result.setPointSizeF(base.pointSizeF() * scale);
    else
        result.setPixelSize(std::max(1, qRound(base.pixelSize() * scale)));
    result.setWeight(weight);
    return result;
}

void apply(QWidget *widget, TextStyle style, bool semibold)
{
    widget->setFont(font(style, QApplication::font(), semibold));
}

} // namespace TextStyles
