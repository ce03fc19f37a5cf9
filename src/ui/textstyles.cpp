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
    case TextStyle::headline:
        weight = QFont::Bold;
        break;
    case TextStyle::subheadline:
        scale = 0.93;
        weight = QFont::DemiBold;
        break;
    case TextStyle::callout:
        scale = 0.93;
        break;
    case TextStyle::caption:
        scale = 0.85;
        break;
    case TextStyle::title2:
        scale = 1.4;
        break;
    }
    if (semibold && weight == QFont::Normal)
        weight = QFont::DemiBold;

    QFont result = base;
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
