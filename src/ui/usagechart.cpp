/*
 * Plots the samples of one usage window as a filled line over time. render() stores the data and
 * colours and requests a repaint; paintEvent() then maps times and percents to widget coordinates,
 * clamped to the plot area. The guides are painted first, so that the usage lies on top of them.
 */
#include "ui/usagechart.h"

#include "model/clock.h"
#include "model/usagepace.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Room above the 100 % line, so that a window at its limit is not drawn on the edge.
constexpr double kTopMargin = 3;
constexpr double kBottomMargin = 1;

} // namespace

UsageChart::UsageChart(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("windowChart"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

bool UsageChart::canDraw(const WindowOutlook &outlook)
{
    return outlook.samples.size() >= 2;
}

void UsageChart::render(
    const WindowOutlook &outlook, const QDateTime &now, const QColor &line, const QColor &guide)
{
    // Copies are kept because Qt may repaint at any time after this call, when the caller's
    // arguments are gone.
    m_outlook = outlook;
    m_now = now;
    m_line = line;
    m_guide = guide;
    setAccessibleName(tr("Usage chart"));
    setAccessibleDescription(UsagePace::chartDescription(outlook.window, now));
    update();
}

QSize UsageChart::sizeHint() const
{
    return {200, kHeight};
}

void UsageChart::paintEvent(QPaintEvent *)
{
    // Also ensures that first() and last() below are not called on an empty list.
    if (!canDraw(m_outlook))
        return;
    const QList<UsageSample> &samples = m_outlook.samples;

    // The time axis runs from the window's start to its reset; where either is unknown, from
    // the first sample or to the last.
    const QDateTime from = m_outlook.startsAt.value_or(samples.first().at);
    QDateTime to = m_outlook.window.resetsAt.value_or(samples.last().at);
    // A reset that is not after the start would make the span zero or negative, and x() divides by
    // it. The axis then ends at the last sample or, if that is no later either, one second after
    // the start.
    if (to <= from)
        to = samples.last().at > from ? samples.last().at : from.addSecs(1);
    const double span = Time::secondsBetween(from, to);

    const QRectF area = QRectF(rect()).adjusted(0.5, kTopMargin, -0.5, -kBottomMargin);
    const auto x = [&](const QDateTime &t) {
        const double share = std::clamp(Time::secondsBetween(from, t) / span, 0.0, 1.0);
        return area.left() + share * area.width();
    };
    const auto y = [&](double percent) {
        // A percent that is not finite is drawn at 0, so no invalid coordinate reaches the path.
        // At a height of 40 the area runs from 3 to 39, and 50 percent lies at 39 - 0.5 * 36 = 21.
        const double clamped = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
        return area.bottom() - clamped / 100 * area.height();
    };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The limit and the pace, thin and dashed behind the usage.
    QPen guidePen(m_guide, 1, Qt::DashLine);
    painter.setPen(guidePen);
    painter.drawLine(QPointF(area.left(), y(100)), QPointF(area.right(), y(100)));
    // The pace is only meaningful between the real start and reset, not on an axis borrowed from
    // the samples.
    if (m_outlook.startsAt && m_outlook.window.resetsAt) {
        guidePen.setStyle(Qt::DotLine);
        painter.setPen(guidePen);
        painter.drawLine(QPointF(area.left(), y(0)), QPointF(area.right(), y(100)));
    }
    painter.setPen(QPen(m_guide, 1));
    painter.drawLine(QPointF(area.left(), area.bottom()), QPointF(area.right(), area.bottom()));

    QPainterPath usage;
    usage.moveTo(x(samples.first().at), y(samples.first().percent));
    for (qsizetype i = 1; i < samples.size(); ++i)
        usage.lineTo(x(samples[i].at), y(samples[i].percent));

    // The copy is closed down to the baseline for the shading, while the original stays open, so
    // the line drawn last follows the samples and not the sides of the area.
    QPainterPath fill = usage;
    fill.lineTo(x(samples.last().at), area.bottom());
    fill.lineTo(x(samples.first().at), area.bottom());
    fill.closeSubpath();
    QColor shade = m_line;
    shade.setAlphaF(0.18f);
    painter.fillPath(fill, shade);

    painter.setPen(QPen(m_line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(usage);
}
