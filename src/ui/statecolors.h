#pragma once

#include <QColor>

class QPalette;
class QWidget;

// The panel's colours, chosen per palette so that they stay readable on light and dark themes.
namespace StateColors {

enum class Tone { red, orange, green, blue };

// The lowest contrast a state colour keeps against the panel's background.
constexpr double kMinimumStateContrast = 3.0;
// Dimmed text is still body text, so it keeps the contrast body text needs.
constexpr double kMinimumSecondaryContrast = 4.5;

// The WCAG contrast ratio of two opaque colours, from 1 (equal) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// `top` drawn over the opaque `bottom`, honouring `top`'s alpha.
QColor over(const QColor &top, const QColor &bottom);

// `wanted`, moved towards black or white (whichever `background` is further from) just far
// enough to reach `minimum` contrast against `background`.
QColor readableOn(const QColor &wanted, const QColor &background, double minimum);

// Whether the palette draws light text on a dark window.
bool isDark(const QPalette &palette);

// A state colour for text and icons on the palette's window.
QColor color(Tone tone, const QPalette &palette);

// Dimmed text: the palette's placeholder colour, darkened or lightened where it is too faint.
QColor secondary(const QPalette &palette, const QColor &background);
QColor secondary(const QPalette &palette);

// The tint of the usage bars that are not near their limit.
QColor accent(const QPalette &palette);

// Draws `widget`'s text (and the icon of a QLabel showing one) in `color`; a no-op when it
// already is.
void setTextColor(QWidget *widget, const QColor &color);

// Fills a progress bar's chunk (and anything else drawn in the highlight) with `color`.
void setHighlight(QWidget *widget, const QColor &color);

} // namespace StateColors
