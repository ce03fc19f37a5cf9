/*
 * Chooses text and state colours that stay legible on the palette in use. Colours are compared by
 * relative luminance, as WCAG defines contrast, and readableOn() moves a wanted colour towards
 * black or white until it reaches the minimum ratio. color() and secondary() pass their choices
 * through it, and the two setters put a colour into a widget's palette only when it is not already
 * there.
 */
#include "ui/statecolors.h"

#include <QPalette>
#include <QWidget>

#include <cmath>

namespace StateColors {

namespace {

// Undoes the sRGB gamma curve, because luminance must be summed from linear light.
double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF())
        + 0.0722 * channel(rgb.blueF());
}

// Blends linearly and returns an opaque colour: from 0.2 to 0.6 with amount 0.25 gives 0.3.
QColor mix(const QColor &from, const QColor &to, double amount)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * amount),
        float(a.greenF() + (b.greenF() - a.greenF()) * amount),
        float(a.blueF() + (b.blueF() - a.blueF()) * amount));
}

} // namespace

// Symmetric in its arguments, from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
// Alpha is ignored, so flatten translucent colours with over() first.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Treats bottom as opaque: full red at alpha 0.15 over black gives a red of 0.15.
QColor over(const QColor &top, const QColor &bottom)
{
    const QColor t = top.toRgb();
    const QColor b = bottom.toRgb();
    const double alpha = t.alphaF();
    return QColor::fromRgbF(float(t.redF() * alpha + b.redF() * (1 - alpha)),
        float(t.greenF() * alpha + b.greenF() * (1 - alpha)),
        float(t.blueF() * alpha + b.blueF() * (1 - alpha)));
}

QColor readableOn(const QColor &wanted, const QColor &background, double minimum)
{
    // Contrast is measured on the colour as it appears, so a translucent colour is flattened
    // first.
    const QColor start = over(wanted, background);
    if (contrastRatio(start, background) >= minimum)
        return start;
    // Black reaches at least 4.58 against any colour lighter than mid-grey, white against any
    // darker one, so one of them always meets a minimum up to that.
    const QColor target
        = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background)
        ? QColor(Qt::black)
        : QColor(Qt::white);
    // Steps of 5 percent, stopping at the first that passes, keep the result as close to the
    // wanted hue as the minimum allows.
    for (int step = 1; step <= 20; ++step) {
        const QColor candidate = mix(start, target, step / 20.0);
        if (contrastRatio(candidate, background) >= minimum)
            return candidate;
    }
    // Reached only when even pure black or white misses the minimum; the better of the two is
    // returned.
    return target;
}

bool isDark(const QPalette &palette)
{
    return luminance(palette.color(QPalette::Window))
        < luminance(palette.color(QPalette::WindowText));
}

QColor color(Tone tone, const QPalette &palette)
{
    // Each pair starts from a shade that already passes on Fusion's light and dark windows;
    // readableOn() only steps in for themes darker or lighter than those.
    struct Pair
    {
        QRgb light;
        QRgb dark;
    };
    static constexpr Pair pairs[] = {
        {0xc42b2b, 0xff5a52}, // red
        {0xa85400, 0xffa23a}, // orange
        {0x1d7a3a, 0x4cd671}, // green
        {0x1a62d6, 0x5aa2ff}, // blue
    };
    // Indexed by the tone's number, so the table must follow the order of the Tone enumerators.
    const Pair &pair = pairs[int(tone)];
    const QColor background = palette.color(QPalette::Window);
    return readableOn(
        QColor(isDark(palette) ? pair.dark : pair.light), background, kMinimumStateContrast);
}

// The background must be the one really behind the text, such as NoticeBox::fill() inside a
// notice.
QColor secondary(const QPalette &palette, const QColor &background)
{
    return readableOn(
        palette.color(QPalette::PlaceholderText), background, kMinimumSecondaryContrast);
}

QColor secondary(const QPalette &palette)
{
    return secondary(palette, palette.color(QPalette::Window));
}

QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // A theme colour that merely happens to match is not marked as set and would change with the
    // theme, so it is still set here. Returning early spares the widget a needless palette change.
    if (palette.isBrushSet(QPalette::Active, QPalette::WindowText)
        && palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setHighlight(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    if (palette.isBrushSet(QPalette::Active, QPalette::Highlight)
        && palette.color(QPalette::Highlight) == color)
        return;
    palette.setColor(QPalette::Highlight, color);
    widget->setPalette(palette);
}

} // namespace StateColors
