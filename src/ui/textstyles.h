#pragma once

#include <QFont>

class QWidget;

// The panel's text styles, each a fraction of the application font so that the user's font
// size carries through.
enum class TextStyle {
    // The application font as it is.
    body,
    // The panel's name: bold, full size.
    heading,
    // A section's name: semibold, a little smaller.
    subheading,
    // Rows, controls and notices: a little smaller than the application font, to fit the panel.
    compact,
    // Explanations, dates and states beside a row.
    small,
    // The pairing code.
    large,
};

namespace TextStyles {

// The font of `style` derived from `base`; `semibold` adds weight to styles that have none.
QFont font(TextStyle style, const QFont &base, bool semibold = false);

// Gives `widget` the font of `style`, derived from the application font.
void apply(QWidget *widget, TextStyle style, bool semibold = false);

} // namespace TextStyles
