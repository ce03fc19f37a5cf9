/*
 * Paints a translucent rounded veil of the tint over whatever lies behind the box, while fill()
 * works out the opaque colour that veil gives on a known background.
 */
#include "ui/noticebox.h"

#include "ui/statecolors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kCornerRadius = 8;

} // namespace

NoticeBox::NoticeBox(QWidget *parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void NoticeBox::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

QColor NoticeBox::fill(const QColor &background) const
{
    QColor veil = m_tint;
    // Must use the same opacity as paintEvent(), or text colours chosen against fill() would be
    // judged on a colour that is not on screen.
    veil.setAlphaF(float(kFillOpacity));
    return StateColors::over(veil, background);
}

void NoticeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    QColor veil = m_tint;
    veil.setAlphaF(float(kFillOpacity));
    painter.fillPath(shape, veil);
}
