/*
 * Lays plain text out with its own QTextLayout, both to measure and to paint, so the height given
 * to layouts fits the lines drawn. setPlainText() keeps a prepared copy of the text for this,
 * while text() still returns what was set. Height and natural width are worked out on demand and
 * cached; a change of text, font or layout direction must reset both caches.
 */
#include "ui/wraplabel.h"

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace {

// Words are kept whole where they fit; the width of the preferred size is about this many
// average characters, which keeps a short text on one line and a long one a readable block.
constexpr int kPreferredCharacters = 60;

} // namespace

WrapLabel::WrapLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapLabel::setPlainText(const QString &text)
{
    // The null check lets a first call with empty text through, since a new label's text is
    // already empty.
    if (text == QLabel::text() && !m_layoutText.isNull())
        return;
    QLabel::setText(text);
    // QTextLayout breaks lines only at the Unicode line separator.
    m_layoutText = text;
    // Pairs go first, so that "a\r\nb" gets one break and not two.
    m_layoutText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : m_layoutText) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    }
    // A command such as "/login" is read as one word; Unicode lets a line break after its slash.
    static const QRegularExpression command(QStringLiteral("(^|\\s)/(?=\\w)"));
    // U+2060 forbids a break where it stands. The slash must start the text or follow white space,
    // so "and/or" may still break.
    m_layoutText.replace(command, QStringLiteral("\\1/\u2060"));
    m_cachedWidth = -1;
    m_naturalWidth = -1;
    updateGeometry();
    update();
}

// Measuring and painting both go through here. Leading goes between lines only: three lines of 16
// pixels with a leading of 2 start at 0, 18 and 36 and take 52.
int WrapLabel::layOut(QTextLayout &layout, int width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The text reads in its own direction but keeps to the panel's edge, like the other lines.
    option.setTextDirection(m_layoutText.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(
        QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask));
    layout.setTextOption(option);
    layout.setFont(font());
    const qreal leading = fontMetrics().leading();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can leave a width of zero or less; a line gets at least one pixel.
        line.setLineWidth(std::max(1, width));
        if (y > 0)
            y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return int(std::ceil(y));
}

// Remembers the last width only. Empty text still takes the height of one line.
int WrapLabel::textHeight(int width) const
{
    if (width != m_cachedWidth) {
        QTextLayout layout(m_layoutText);
        m_cachedHeight = std::max(layOut(layout, width), fontMetrics().height());
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

// The widest line as the text's own breaks divide it, before any wrapping.
int WrapLabel::naturalWidth() const
{
    if (m_naturalWidth < 0) {
        int widest = 0;
        for (const QStringView line : QStringView(m_layoutText).split(QChar::LineSeparator))
            widest = std::max(widest, fontMetrics().horizontalAdvance(line.toString()));
        m_naturalWidth = widest;
    }
    return m_naturalWidth;
}

int WrapLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return textHeight(width - m.left() - m.right()) + m.top() + m.bottom();
}

// With an average character of 7 pixels the cap is 420: a text 180 wide keeps 180, one 900 wide
// gets 420 and wraps.
QSize WrapLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width
        = std::min(naturalWidth(), fontMetrics().averageCharWidth() * kPreferredCharacters)
        + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {std::min(naturalWidth(), fontMetrics().averageCharWidth() * 4) + m.left() + m.right(),
        fontMetrics().height() + m.top() + m.bottom()};
}

void WrapLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    QTextLayout layout(m_layoutText);
    const int height = layOut(layout, area.width());
    // Text taller than the area starts at its top, so the overflow is at the bottom.
    QPointF origin = area.topLeft();
    if (alignment() & Qt::AlignVCenter)
        origin.ry() += std::max(0, area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        origin.ry() += std::max(0, area.height() - height);
    layout.draw(&painter, origin);
}

void WrapLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        m_cachedWidth = -1;
        m_naturalWidth = -1;
        updateGeometry();
    }
}
