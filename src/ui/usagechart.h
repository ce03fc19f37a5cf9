#pragma once

#include "usage/usageoutlook.h"

#include <QColor>
#include <QWidget>

// How one usage window went: its samples as percent over time from the window's start to its
// reset, under the 100 % line, beside the pace line that rises from 0 at the start to 100 at
// the reset (where the window's length is known). Values beyond 0 to 100 are drawn at the edge.
class UsageChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    explicit UsageChart(QWidget *parent = nullptr);

    // Whether `outlook` has enough to draw: two samples at least.
    static bool canDraw(const WindowOutlook &outlook);

    // Draws `outlook` seen at `now`: `line` for the usage, `guide` for the 100 % and pace lines.
    void render(const WindowOutlook &outlook, const QDateTime &now, const QColor &line,
        const QColor &guide);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WindowOutlook m_outlook;
    QDateTime m_now;
    QColor m_line;
    QColor m_guide;
};
