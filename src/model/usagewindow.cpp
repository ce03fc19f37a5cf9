#include "model/usagewindow.h"

#include <cmath>

QString percentText(double percent)
{
    // Past this no real utilisation lies, and the rounded number would not fit an integer.
    constexpr double plausible = 1e9;
    if (!std::isfinite(percent) || std::fabs(percent) >= plausible)
        return QStringLiteral("\u2013%");
    // std::round rounds halves away from zero.
    return QString::number(qint64(std::round(percent))) + QLatin1Char('%');
}
