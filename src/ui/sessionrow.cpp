#include "ui/sessionrow.h"

#include "model/servedtext.h"
#include "ui/elidedlabel.h"
#include "ui/panelicons.h"
#include "ui/textstyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kIconFrame = 16;
constexpr int kIconSize = 14;

} // namespace

SessionRow::Look SessionRow::lookOf(SessionState state)
{
    switch (state) {
    case SessionState::needsInput:
        return {"hand.raised.fill", StateColors::Tone::orange, QT_TR_NOOP("Needs you")};
    case SessionState::running:
        return {"arrow.triangle.2.circlepath", StateColors::Tone::blue, QT_TR_NOOP("Running")};
    case SessionState::complete:
        break;
    }
    return {"checkmark.circle.fill", StateColors::Tone::green, QT_TR_NOOP("Complete")};
}

std::optional<PanelPrompt> SessionRow::promptOf(
    const SessionInfo &session, const QList<PanelPrompt> &prompts)
{
    for (auto it = prompts.crbegin(); it != prompts.crend(); ++it) {
        if (it->sessionId == session.id)
            return *it;
    }
    return std::nullopt;
}

SessionRow::SessionRow(QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_title(new ElidedLabel(this))
    , m_detail(new ElidedLabel(this))
    , m_state(new QLabel(this))
    , m_answers(new QWidget(this))
    , m_allow(new QPushButton(tr("Allow"), m_answers))
    , m_deny(new QPushButton(tr("Deny"), m_answers))
    , m_note(new ElidedLabel(m_answers))
{
    setObjectName(QStringLiteral("sessionRow"));
    m_icon->setObjectName(QStringLiteral("sessionIcon"));
    m_title->setObjectName(QStringLiteral("sessionTitle"));
    m_detail->setObjectName(QStringLiteral("sessionDetail"));
    m_state->setObjectName(QStringLiteral("sessionState"));
    m_answers->setObjectName(QStringLiteral("sessionAnswers"));
    m_allow->setObjectName(QStringLiteral("allowButton"));
    m_deny->setObjectName(QStringLiteral("denyButton"));
    m_note->setObjectName(QStringLiteral("answerNote"));
    m_allow->setAccessibleName(m_allow->text());
    m_deny->setAccessibleName(m_deny->text());

    TextStyles::apply(m_title, TextStyle::compact);
    TextStyles::apply(m_detail, TextStyle::small);
    TextStyles::apply(m_state, TextStyle::small);
    TextStyles::apply(m_allow, TextStyle::compact);
    TextStyles::apply(m_deny, TextStyle::compact);
    TextStyles::apply(m_note, TextStyle::small);
    m_state->setTextFormat(Qt::PlainText);
    m_icon->setFixedWidth(kIconFrame);
    m_icon->setAlignment(Qt::AlignCenter);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(1);
    text->addWidget(m_title);
    text->addWidget(m_detail);
    auto *answers = new QHBoxLayout(m_answers);
    answers->setContentsMargins(0, 2, 0, 0);
    answers->setSpacing(6);
    answers->addWidget(m_allow);
    answers->addWidget(m_deny);
    answers->addWidget(m_note, 1);
    text->addWidget(m_answers);
    m_answers->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_icon);
    layout->addLayout(text, 1);
    layout->addWidget(m_state, 0, Qt::AlignTop);

    connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_deny, &QPushButton::clicked, this, [this] { answer(false); });
}

void SessionRow::render(const SessionInfo &session, const QPalette &palette,
    const std::optional<PanelPrompt> &prompt, bool answerable)
{
    // A new prompt starts afresh; the same one keeps its waiting buttons or its problem.
    if (!prompt || !m_prompt || prompt->id != m_prompt->id) {
        m_pending = false;
        m_problem.clear();
    }
    m_prompt = prompt;
    m_answerable = answerable;

    const Look look = lookOf(session.state);
    const QColor color = StateColors::color(look.tone, palette);
    const QPixmap icon = PanelIcons::tinted(
        QLatin1String(look.icon), color, kIconSize, m_icon->devicePixelRatioF());
    if (m_icon->pixmap().cacheKey() != icon.cacheKey())
        m_icon->setPixmap(icon);
    const QString label = tr(look.label);
    m_icon->setAccessibleName(label);

    m_title->setFullText(translatedServedText(session.title));
    // The prompt's own words: what is allowed is exactly what the row shows.
    const std::optional<QString> detail
        = prompt ? std::optional<QString>(prompt->detail) : session.detail;
    m_detail->setVisible(detail.has_value());
    if (detail) {
        m_detail->setFullText(prompt ? *detail : translatedServedText(*detail));
        StateColors::setTextColor(m_detail, StateColors::secondary(palette));
    }
    // A command may be long: whole on hover, wrapped, and never read as markup.
    m_detail->setToolTip(prompt ? QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                                      .arg(prompt->detail.toHtmlEscaped())
                                : QString());
    m_state->setText(label);
    StateColors::setTextColor(m_state, color);
    renderPrompt(palette);
}

void SessionRow::renderPrompt(const QPalette &palette)
{
    m_answers->setVisible(m_prompt.has_value());
    if (!m_prompt)
        return;
    m_allow->setVisible(m_answerable);
    m_deny->setVisible(m_answerable);
    m_allow->setEnabled(!m_pending);
    m_deny->setEnabled(!m_pending);
    const QString what = m_detail->fullText();
    m_allow->setAccessibleName(tr("Allow %1").arg(what));
    m_deny->setAccessibleName(tr("Deny %1").arg(what));
    QString note = m_problem;
    if (note.isEmpty() && !m_answerable)
        note = tr(
            "To answer from here, turn on \u201CLet paired devices answer Claude Code\u201D on "
            "that computer");
    m_note->setFullText(note);
    m_note->setToolTip(note);
    m_note->setVisible(!note.isEmpty());
    StateColors::setTextColor(m_note,
        m_problem.isEmpty() ? StateColors::secondary(palette)
                            : StateColors::color(StateColors::Tone::orange, palette));
}

void SessionRow::answer(bool allow)
{
    if (!m_prompt || m_pending)
        return;
    m_pending = true;
    m_problem.clear();
    renderPrompt(palette());
    Q_EMIT answerRequested(m_prompt->id, allow);
}

void SessionRow::showAnswerProblem(const QString &promptId, const QString &problem)
{
    if (!m_prompt || m_prompt->id != promptId)
        return;
    m_pending = false;
    m_problem = problem;
    renderPrompt(palette());
}

QString SessionRow::promptId() const
{
    return m_prompt ? m_prompt->id : QString();
}
