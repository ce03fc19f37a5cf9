/*
 * Keeps the whole text apart from the possibly shortened one that QLabel draws. setFullText()
 * stores the flattened text, and a change of text, size or font leads to updateShownText(), which
 * always cuts afresh from the whole text, so a label that grows gets its words back. The size hint
 * is measured on the whole text too, so a cut label still asks for the room it needs.
 */
#include "ui/elidedlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>

namespace {

QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyEdge();
}

void ElidedLabel::setEdge(Qt::Alignment edge)
{
    m_edge = edge & Qt::AlignHorizontal_Mask;
    applyEdge();
}

void ElidedLabel::applyEdge()
{
    setAlignment(QStyle::visualAlignment(layoutDirection(), m_edge) | Qt::AlignVCenter);
}

void ElidedLabel::setFullText(const QString &text)
{
    const QString line = oneLine(text);
    // Compared after flattening, so a text that differs only in the kind of line break costs no
    // new layout.
    if (line == m_fullText)
        return;
    m_fullText = line;
    // -1 marks the cached width as stale; it must be reset before updateShownText(), which reads
    // fullWidth().
    m_fullWidth = -1;
    setAccessibleName(m_fullText);
    updateShownText();
    updateGeometry();
}

int ElidedLabel::fullWidth() const
{
    if (m_fullWidth < 0)
        m_fullWidth = fontMetrics().horizontalAdvance(m_fullText);
    return m_fullWidth;
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {fullWidth() + m.left() + m.right() + 2 * margin(),
        fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone; the layout decides how much more the text gets.
    const QSize full = sizeHint();
    const QMargins m = contentsMargins();
    const int ellipsis
        = fontMetrics().horizontalAdvance(QChar(0x2026)) + m.left() + m.right() + 2 * margin();
    // A text narrower than the ellipsis, such as an empty one, asks only for its own width.
    return {std::min(full.width(), ellipsis), full.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        applyEdge();
    if (event->type() == QEvent::FontChange) {
        m_fullWidth = -1;
        updateShownText();
        updateGeometry();
    }
}

void ElidedLabel::updateShownText()
{
    const int room = contentsRect().width() - 2 * margin();
    // The room can be negative while the label is narrower than its margins, hence the floor of 0.
    const QString shown = fullWidth() <= room
        ? m_fullText
        : fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, room));
    if (shown != QLabel::text())
        QLabel::setText(shown);
}
