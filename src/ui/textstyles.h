#pragma once

#include <QFont>

class QWidget;

// The panel's text styles, each a fraction of the application font so that the user's font
// size carries through.
enum class TextStyle { body, headline, subheadline, callout, caption, title2 };

namespace TextStyles {

// The font of `style` derived from `base`; `semibold` adds weight to styles that have none.
QFont font(TextStyle style, const QFont &base, bool semibold = false);

// Gives `widget` the font of `style`, derived from the application font.
void apply(QWidget *widget, TextStyle style, bool semibold = false);

} // namespace TextStyles
