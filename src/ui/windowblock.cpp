/*
 * Shows one usage window as a row of label and percent above a bar, a chart and two detail lines.
 * The constructor builds and lays out the widgets once; render() then changes only their texts,
 * values, colours and visibility, so it can run again for each update. One tint, chosen from the
 * percent, colours both the bar and the chart. Details without data are hidden, so they take no
 * room in the layout.
 */
#include "ui/windowblock.h"

#include "model/servedtext.h"
#include "model/usagepace.h"
#include "ui/elidedlabel.h"
#include "ui/statecolors.h"
#include "ui/textstyles.h"
#include "ui/usagechart.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kBarHeight = 6;

} // namespace

WindowBlock::WindowBlock(QWidget *parent)
    : QWidget(parent)
    , m_label(new ElidedLabel(this))
    , m_percent(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_reset(new ElidedLabel(this))
    , m_pace(new ElidedLabel(this))
    , m_chart(new UsageChart(this))
{
    setObjectName(QStringLiteral("window"));
    m_label->setObjectName(QStringLiteral("windowLabel"));
    m_percent->setObjectName(QStringLiteral("windowPercent"));
    m_bar->setObjectName(QStringLiteral("windowBar"));
    m_reset->setObjectName(QStringLiteral("windowReset"));
    m_pace->setObjectName(QStringLiteral("windowPace"));

    // Fonts come before measuring: the minimum width of the percent label below is taken from the
    // metrics of the font set here.
    TextStyles::apply(m_label, TextStyle::compact);
    TextStyles::apply(m_percent, TextStyle::compact, true);
    TextStyles::apply(m_reset, TextStyle::small);
    TextStyles::apply(m_pace, TextStyle::small);
    // By default a QLabel guesses the format and would render text that looks like markup.
    m_percent->setTextFormat(Qt::PlainText);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The common widths line up from window to window; the digits themselves are tabular in
    // the usual interface fonts.
    m_percent->setMinimumWidth(m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(kBarHeight);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The stretch factor gives the label the spare width, which keeps the percent at the right
    // edge.
    line->addWidget(m_label, 1);
    line->addWidget(m_percent);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(line);
    layout->addWidget(m_bar);
    layout->addWidget(m_chart);
    layout->addWidget(m_reset);
    layout->addWidget(m_pace);
}

int WindowBlock::barValue(double percent)
{
    // std::clamp passes a NaN through, and rounding that to an integer has no defined result.
    if (std::isnan(percent))
        return 0;
    // Clamped before rounding, so that infinite or huge values fit an int: 104.2 gives 100 and
    // 69.5 gives 70.
    return int(std::lround(std::clamp(percent, 0.0, 100.0)));
}

void WindowBlock::render(const WindowOutlook &outlook, const QDateTime &now,
    const DatePhrases::Locale &where, const QPalette &palette)
{
    const UsageWindow &window = outlook.window;
    const QString label = translatedServedText(window.label);
    m_label->setFullText(label);
    m_percent->setText(percentText(window.percent));
    m_bar->setValue(barValue(window.percent));
    m_bar->setAccessibleName(label);
    m_bar->setAccessibleDescription(m_percent->text());
    QColor tint = StateColors::accent(palette);
    // Red is tested first, since a value of 90 or more would also pass the orange test. At 89.6
    // the bar is filled to 90 but stays orange, and a NaN fails both tests and keeps the accent.
    if (window.percent >= kRedFrom)
        tint = StateColors::color(StateColors::Tone::red, palette);
    else if (window.percent >= kOrangeFrom)
        tint = StateColors::color(StateColors::Tone::orange, palette);
    StateColors::setHighlight(m_bar, tint);

    // The widgets are reused, so visibility is set in both directions: a reset time may be present
    // in one update and gone in the next.
    m_reset->setVisible(window.resetsAt.has_value());
    if (window.resetsAt) {
        //: %1 says when in words ("tomorrow", "in 3 hours"), %2 the weekday and time.
        m_reset->setFullText(tr("Resets %1 \u00B7 %2")
                                 .arg(DatePhrases::relative(*window.resetsAt, now, where),
                                     DatePhrases::absoluteTime(*window.resetsAt, where)));
        StateColors::setTextColor(m_reset, StateColors::secondary(palette));
    }

    // Pace and projection are independent, so the line holds none, one or both of them; the dot
    // appears only between two.
    QStringList pace;
    if (outlook.pace)
        pace.append(UsagePace::paceText(*outlook.pace));
    if (outlook.projectedFull)
        pace.append(UsagePace::projectionText(window, *outlook.projectedFull, where));
    m_pace->setVisible(!pace.isEmpty());
    m_pace->setFullText(pace.join(QStringLiteral(" \u00B7 ")));
    // Heading for the limit before the reset is worth the warning colour; the rest is detail.
    StateColors::setTextColor(m_pace,
        outlook.fillsBeforeReset() ? StateColors::color(StateColors::Tone::orange, palette)
                                   : StateColors::secondary(palette));

    // The chart receives the outlook even while hidden, which replaces the earlier samples; with
    // fewer than two it paints nothing.
    m_chart->setVisible(UsageChart::canDraw(outlook));
    m_chart->render(outlook, now, tint, StateColors::secondary(palette));
}
