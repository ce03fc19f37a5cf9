/*
 * Shows one followed computer and passes the user's clicks on as signals. The constructor makes
 * all session rows up front, and render() keeps a copy of the computer in m_computer before
 * filling the widgets. The button and row handlers read the address from that copy when they fire,
 * so a signal names the computer last drawn, and one section can be reused for another computer by
 * rendering it again.
 */
#include "ui/computersection.h"

#include "model/servedtext.h"
#include "ui/elidedlabel.h"
#include "ui/sessionrow.h"
#include "ui/statecolors.h"
#include "ui/textstyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ComputerSection::ComputerSection(int maxRows, QWidget *parent)
    : QWidget(parent)
    , m_name(new ElidedLabel(this))
    , m_status(new ElidedLabel(this))
    , m_pair(new QPushButton(tr("Pair\u2026"), this))
    , m_remove(new QPushButton(tr("Remove"), this))
    , m_usage(new ElidedLabel(this))
    , m_noSessions(new QLabel(tr("No recent sessions"), this))
{
    setObjectName(QStringLiteral("otherComputer"));
    m_name->setObjectName(QStringLiteral("otherName"));
    m_status->setObjectName(QStringLiteral("otherStatus"));
    m_pair->setObjectName(QStringLiteral("otherPair"));
    m_remove->setObjectName(QStringLiteral("otherRemove"));
    m_usage->setObjectName(QStringLiteral("otherUsage"));
    m_noSessions->setObjectName(QStringLiteral("otherNoSessions"));
    TextStyles::apply(m_name, TextStyle::subheading);
    TextStyles::apply(m_status, TextStyle::small);
    TextStyles::apply(m_usage, TextStyle::small);
    TextStyles::apply(m_noSessions, TextStyle::small);
    TextStyles::apply(m_pair, TextStyle::compact);
    TextStyles::apply(m_remove, TextStyle::compact);
    m_noSessions->setTextFormat(Qt::PlainText);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(m_name, 1);
    header->addWidget(m_pair);
    header->addWidget(m_remove);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addWidget(m_status);
    layout->addWidget(m_usage);
    layout->addWidget(m_noSessions);
    // maxRows is a hard limit: render() adds no rows, and sessions beyond it are left out without
    // a line that counts them. With 5 rows and 7 sessions, the first 5 are drawn.
    for (int i = 0; i < maxRows; ++i) {
        auto *row = new SessionRow(this);
        // Keeps the empty row out of sight until render() has a session for it.
        row->hide();
        // The row reports only the prompt's id; the address is added here, so that the receiver
        // knows which computer the answer is for.
        connect(row, &SessionRow::answerRequested, this, [this](const QString &id, bool allow) {
            Q_EMIT answerRequested(m_computer.address, id, allow);
        });
        connect(row, &SessionRow::goRequested, this,
            [this](const QString &id) { Q_EMIT goRequested(m_computer.address, id); });
        m_rows.append(row);
        layout->addWidget(row);
    }
    connect(m_pair, &QPushButton::clicked, this,
        [this] { Q_EMIT pairRequested(m_computer.address, m_computer.name); });
    connect(m_remove, &QPushButton::clicked, this,
        [this] { Q_EMIT removeRequested(m_computer.address); });
}

// Joins label and percentage of each window in the order given. Without windows the result is
// empty, which render() uses to hide the line.
QString ComputerSection::usageLine(const UsageReport &usage)
{
    QStringList windows;
    for (const UsageWindow &window : usage.windows)
        windows.append(
            translatedServedText(window.label) + QLatin1Char(' ') + percentText(window.percent));
    return windows.join(QStringLiteral(" \u00B7 "));
}

void ComputerSection::render(
    const OtherComputer &computer, const DatePhrases::Locale &where, const QPalette &palette)
{
    // The handlers connected in the constructor read this copy, so it must be replaced on every
    // render(); otherwise a click would send the address of the computer drawn before.
    m_computer = computer;
    // Two computers may advertise the same name: the address tells them apart.
    m_name->setFullText(computer.name.isEmpty() ? computer.address : computer.name);
    m_name->setToolTip(computer.address);
    // Taken from the label's full text, so it follows the same fallback to the address when the
    // computer has no name.
    m_pair->setAccessibleName(tr("Pair with %1").arg(m_name->fullText()));
    m_remove->setAccessibleName(tr("Stop following %1").arg(m_name->fullText()));

    // The secondary colour stands for states that need nothing from the user; the two cases that
    // mean trouble replace it with orange.
    QString status;
    QColor tint = StateColors::secondary(palette);
    switch (computer.reach) {
    case OtherComputer::Reach::connecting:
        status = tr("Connecting\u2026");
        break;
    case OtherComputer::Reach::reachable:
        status = computer.address;
        break;
    case OtherComputer::Reach::unreachable:
        //: %1 is the time of the last answer ("2:02 PM").
        status = computer.lastSeen
            ? tr("Last seen %1").arg(DatePhrases::clockTime(*computer.lastSeen, where))
            : tr("Not reachable at %1").arg(computer.address);
        tint = StateColors::color(StateColors::Tone::orange, palette);
        break;
    case OtherComputer::Reach::needsPairing:
        status = tr("Needs pairing again: enter the code shown on it");
        tint = StateColors::color(StateColors::Tone::orange, palette);
        break;
    }
    m_status->setFullText(status);
    StateColors::setTextColor(m_status, tint);
    // Pairing is offered only after the computer has asked for it; being merely unreachable does
    // not bring up the button.
    m_pair->setVisible(computer.reach == OtherComputer::Reach::needsPairing);

    const QString usage = computer.usage ? usageLine(*computer.usage) : QString();
    m_usage->setVisible(!usage.isEmpty());
    m_usage->setFullText(usage);
    StateColors::setTextColor(m_usage, StateColors::secondary(palette));

    // An empty list means "no sessions" only if the computer has answered at some time. One that
    // is still connecting and was never seen shows neither rows nor this line, while an
    // unreachable one with a lastSeen time may show it.
    const bool known = computer.reach == OtherComputer::Reach::reachable || computer.lastSeen;
    m_noSessions->setVisible(known && computer.sessions.isEmpty());
    StateColors::setTextColor(m_noSessions, StateColors::secondary(palette));
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (i < computer.sessions.size()) {
            const SessionInfo &session = computer.sessions[i];
            // The prompt is looked up among this computer's own prompts, and promptsAnswerable is
            // the same for all its rows.
            m_rows[i]->render(session, palette, SessionRow::promptOf(session, computer.prompts),
                computer.promptsAnswerable);
        }
        // Rows past the last session are hidden but not cleared, so they keep what they last
        // showed until they are rendered again.
        m_rows[i]->setVisible(i < computer.sessions.size());
    }
}

// Visits hidden rows too, including those never rendered, so `act` must not assume that a row
// shows a current session. std::as_const keeps the loop from detaching the list.
void ComputerSection::forRows(const std::function<void(SessionRow *)> &act)
{
    for (SessionRow *row : std::as_const(m_rows))
        act(row);
}
