#include "ui/devicesection.h"

#include "ui/elidedlabel.h"
#include "ui/statecolors.h"
#include "ui/textstyles.h"
#include "ui/wraplabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRowSpacing = 6;

// How long ago a date lies in calendar days where it is read: today's is told by its time
// alone, this week's by weekday and time, an older one in words. A day counted in hours would
// call last night's "11:50 PM" today's.
enum class Span { today, week, earlier };

Span spanOf(const QDateTime &date, const QDateTime &now, const DatePhrases::Locale &where)
{
    QTimeZone zone
        = where.timeZone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(where.timeZone);
    if (!zone.isValid())
        zone = QTimeZone::utc();
    const qint64 days = date.toTimeZone(zone).date().daysTo(now.toTimeZone(zone).date());
    if (days == 0)
        return Span::today;
    // A date ahead of the clock (set back since) gets its weekday too.
    return days < 7 ? Span::week : Span::earlier;
}

QString phrase(
    Span span, const QDateTime &date, const QDateTime &now, const DatePhrases::Locale &where)
{
    switch (span) {
    case Span::today:
        return DatePhrases::clockTime(date, where);
    case Span::week:
        return DatePhrases::absoluteTime(date, where);
    case Span::earlier:
        break;
    }
    return DatePhrases::relative(date, now, where);
}

QLabel *smallLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    TextStyles::apply(label, TextStyle::small);
    return label;
}

WrapLabel *wrapLabel(const QString &name, QWidget *parent)
{
    auto *label = new WrapLabel(parent);
    label->setObjectName(name);
    TextStyles::apply(label, TextStyle::small);
    return label;
}

} // namespace

DeviceSection::DeviceSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pairedDevices"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);

    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto *title = new QLabel(tr("Paired devices"), m_header);
    title->setTextFormat(Qt::PlainText);
    TextStyles::apply(title, TextStyle::subheading);
    header->addWidget(title);
    header->addStretch(1);
    m_forgetAll = new QPushButton(tr("Remove all devices"), m_header);
    m_forgetAll->setObjectName(QStringLiteral("forgetAllDevices"));
    m_forgetAll->setAccessibleName(m_forgetAll->text());
    m_forgetAll->setAccessibleDescription(tr("Each must pair again with the code"));
    TextStyles::apply(m_forgetAll, TextStyle::compact);
    connect(m_forgetAll, &QPushButton::clicked, this, &DeviceSection::forgetAllRequested);
    header->addWidget(m_forgetAll);
    layout->addWidget(m_header);

    // The pairing row's arrow no longer unpairs these; the way to do that is here.
    m_newCodeNote = wrapLabel(QStringLiteral("devicesNewCodeNote"), this);
    m_newCodeNote->setPlainText(
        tr("A new pairing code keeps these devices paired; remove them here."));
    m_secondary.append(m_newCodeNote);
    layout->addWidget(m_newCodeNote);
    m_problem = wrapLabel(QStringLiteral("devicesProblem"), this);
    layout->addWidget(m_problem);

    m_none = wrapLabel(QStringLiteral("noDevices"), this);
    m_none->setPlainText(tr("No phones, browsers or other computers are paired yet."));
    m_secondary.append(m_none);
    layout->addWidget(m_none);

    for (int i = 0; i < kMaxRows; ++i) {
        Row row;
        row.widget = new QWidget(this);
        row.widget->setObjectName(QStringLiteral("pairedDevice"));
        row.name = new ElidedLabel(row.widget);
        row.name->setObjectName(QStringLiteral("deviceName"));
        TextStyles::apply(row.name, TextStyle::compact);
        row.seen = new ElidedLabel(row.widget);
        row.seen->setObjectName(QStringLiteral("deviceSeen"));
        TextStyles::apply(row.seen, TextStyle::small);
        m_secondary.append(row.seen);
        row.remove = new QPushButton(tr("Remove"), row.widget);
        row.remove->setObjectName(QStringLiteral("deviceRemove"));
        row.remove->setAccessibleName(row.remove->text());
        TextStyles::apply(row.remove, TextStyle::compact);
        connect(row.remove, &QPushButton::clicked, this, [this, i] {
            if (i < m_ids.size())
                Q_EMIT forgetRequested(m_ids[i]);
        });

        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(1);
        texts->addWidget(row.name);
        texts->addWidget(row.seen);
        auto *line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addLayout(texts, 1);
        line->addWidget(row.remove);
        row.widget->hide();
        layout->addWidget(row.widget);
        m_rows.append(row);
    }

    m_more = smallLabel(QString(), this);
    m_more->setObjectName(QStringLiteral("moreDevices"));
    m_secondary.append(m_more);
    layout->addWidget(m_more);
    m_error = wrapLabel(QStringLiteral("devicesError"), this);
    layout->addWidget(m_error);

    m_answering = new QWidget(this);
    auto *answering = new QVBoxLayout(m_answering);
    answering->setContentsMargins(0, 4, 0, 0);
    answering->setSpacing(2);
    m_remoteAnswers = new QCheckBox(tr("Let paired devices answer Claude Code"), m_answering);
    m_remoteAnswers->setObjectName(QStringLiteral("remoteAnswers"));
    m_remoteAnswers->setAccessibleName(m_remoteAnswers->text());
    const QString note = tr("Off: paired devices only see sessions. On: they can allow or deny "
                            "Claude Code's permission prompts.");
    m_remoteAnswers->setAccessibleDescription(note);
    TextStyles::apply(m_remoteAnswers, TextStyle::compact);
    // clicked, not toggled: drawing the store's value must not ask for anything.
    connect(m_remoteAnswers, &QCheckBox::clicked, this, &DeviceSection::remoteAnswersRequested);
    answering->addWidget(m_remoteAnswers);
    m_remoteAnswersNote = new QWidget(m_answering);
    m_remoteAnswersText = wrapLabel(QStringLiteral("remoteAnswersNote"), m_remoteAnswersNote);
    m_remoteAnswersText->setPlainText(note);
    m_secondary.append(m_remoteAnswersText);
    auto *noteLine = new QVBoxLayout(m_remoteAnswersNote);
    noteLine->setContentsMargins(0, 0, 0, 0);
    noteLine->addWidget(m_remoteAnswersText);
    answering->addWidget(m_remoteAnswersNote);
    layout->addWidget(m_answering);
}

QString DeviceSection::seenLine(
    const PanelDevice &device, const QDateTime &now, const DatePhrases::Locale &where)
{
    if (!device.lastSeen) {
        const Span span = spanOf(device.pairedAt, now, where);
        const QString when = phrase(span, device.pairedAt, now, where);
        switch (span) {
        case Span::today:
            //: %1 is a time of day ("9:30 AM").
            return tr("Paired %1", "time of day").arg(when);
        case Span::week:
            //: %1 is a weekday and time ("Mon 9:30 AM").
            return tr("Paired %1", "weekday and time").arg(when);
        case Span::earlier:
            break;
        }
        //: %1 says how long ago ("3 weeks ago", "last month").
        return tr("Paired %1", "how long ago").arg(when);
    }

    const Span span = spanOf(*device.lastSeen, now, where);
    const QString when = phrase(span, *device.lastSeen, now, where);
    if (device.lastAddress.isEmpty()) {
        switch (span) {
        case Span::today:
            //: %1 is a time of day ("2:05 PM").
            return tr("Last seen %1", "time of day").arg(when);
        case Span::week:
            //: %1 is a weekday and time ("Sun 9:40 PM").
            return tr("Last seen %1", "weekday and time").arg(when);
        case Span::earlier:
            break;
        }
        //: %1 says how long ago ("3 weeks ago", "last month").
        return tr("Last seen %1", "how long ago").arg(when);
    }
    switch (span) {
    case Span::today:
        //: %1 is a time of day ("2:05 PM"), %2 a network address.
        return tr("Last seen %1 from %2", "time of day").arg(when, device.lastAddress);
    case Span::week:
        //: %1 is a weekday and time ("Sun 9:40 PM"), %2 a network address.
        return tr("Last seen %1 from %2", "weekday and time").arg(when, device.lastAddress);
    case Span::earlier:
        break;
    }
    //: %1 says how long ago ("3 weeks ago", "last month"), %2 is a network address.
    return tr("Last seen %1 from %2", "how long ago").arg(when, device.lastAddress);
}

void DeviceSection::render(const PanelState &state, const std::optional<QString> &error,
    const DatePhrases::Locale &where, const QPalette &palette)
{
    const QList<PanelDevice> &devices = state.devices;
    const bool any = !devices.isEmpty();
    // With none paired, one quiet line says so and nothing else takes room.
    m_header->setVisible(any);
    m_newCodeNote->setVisible(any);
    m_none->setVisible(!any);

    m_ids.clear();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        const bool shown = i < devices.size();
        if (shown) {
            const PanelDevice &device = devices[i];
            m_ids.append(device.id);
            row.name->setFullText(device.name);
            row.seen->setFullText(seenLine(device, state.now, where));
            //: %1 is the device's name.
            row.remove->setAccessibleName(tr("Remove %1").arg(row.name->fullText()));
        }
        row.widget->setVisible(shown);
    }
    const qsizetype hidden = devices.size() - m_rows.size();
    m_more->setVisible(hidden > 0);
    if (hidden > 0) {
        //: Below the rows of paired devices: how many more are paired than are listed.
        m_more->setText(tr("and %n more", "devices", int(std::min<qsizetype>(hidden, 1000000))));
    }

    m_problem->setVisible(state.devicesProblem.has_value());
    m_problem->setPlainText(state.devicesProblem.value_or(QString()));
    StateColors::setTextColor(m_problem, StateColors::color(StateColors::Tone::orange, palette));
    m_error->setVisible(error.has_value());
    m_error->setPlainText(error.value_or(QString()));
    StateColors::setTextColor(m_error, StateColors::color(StateColors::Tone::red, palette));

    // The switch is about what paired devices may do: with none, it would only take room.
    m_answering->setVisible(any);
    m_remoteAnswers->setChecked(state.remoteAnswers);
    // The explanation lines up with the checkbox's text, not its box.
    const QStyle *style = m_remoteAnswers->style();
    const int indent = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_remoteAnswers)
        + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_remoteAnswers);
    m_remoteAnswersNote->layout()->setContentsMargins(indent, 0, 0, 0);

    const QColor secondary = StateColors::secondary(palette);
    for (QLabel *label : std::as_const(m_secondary))
        StateColors::setTextColor(label, secondary);
}
