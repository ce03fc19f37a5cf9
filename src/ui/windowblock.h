#pragma once

#include "model/usagewindow.h"
#include "platform/datephrases.h"
#include "usage/usageoutlook.h"

#include <QWidget>

class ElidedLabel;
class QLabel;
class QProgressBar;
class UsageChart;

// One usage window in the panel: its label and percent, a bar tinted by how close it is to
// the limit, when it resets, its pace and projection, and a chart of how the window went.
class WindowBlock : public QWidget
{
    Q_OBJECT
public:
    // Percents from which the bar warns: orange, then red. They compare the unrounded value.
    static constexpr double kOrangeFrom = 70;
    static constexpr double kRedFrom = 90;

    explicit WindowBlock(QWidget *parent = nullptr);

    // Draws `window` in the colours of `palette` (the panel's, which this block may not have
    // taken on yet when the theme has just changed).
    void render(const WindowOutlook &outlook, const QDateTime &now,
        const DatePhrases::Locale &where, const QPalette &palette);

    // The bar's value: the percent within 0 to 100, and 0 when it is not a number.
    static int barValue(double percent);

private:
    ElidedLabel *m_label;
    QLabel *m_percent;
    QProgressBar *m_bar;
    ElidedLabel *m_reset;
    ElidedLabel *m_pace;
    UsageChart *m_chart;
};
