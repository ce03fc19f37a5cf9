/*
 * Lays out one session as icon, two lines of text and a state label, then fills them from a
 * SessionInfo. The constructor sets up what stays the same; render() can be called again on the
 * same row with new data or a new palette. lookOf() picks icon, tone and label together, so they
 * cannot disagree about the state.
 */
#include "ui/sessionrow.h"

#include "model/servedtext.h"
#include "ui/elidedlabel.h"
#include "ui/panelicons.h"
#include "ui/textstyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The 14 pixel icon is centred in a 16 pixel column, one pixel spare on each side, so titles line
// up from row to row.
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
    // Leaves the switch for the return below, which also gives any value outside the enumerators a
    // look.
    case SessionState::complete:
        break;
    }
    return {"checkmark.circle.fill", StateColors::Tone::green, QT_TR_NOOP("Complete")};
}

SessionRow::SessionRow(QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_title(new ElidedLabel(this))
    , m_detail(new ElidedLabel(this))
    , m_state(new QLabel(this))
{
    setObjectName(QStringLiteral("sessionRow"));
    m_icon->setObjectName(QStringLiteral("sessionIcon"));
    m_title->setObjectName(QStringLiteral("sessionTitle"));
    m_detail->setObjectName(QStringLiteral("sessionDetail"));
    m_state->setObjectName(QStringLiteral("sessionState"));

    TextStyles::apply(m_title, TextStyle::compact);
    TextStyles::apply(m_detail, TextStyle::small);
    TextStyles::apply(m_state, TextStyle::small);
    m_state->setTextFormat(Qt::PlainText);
    m_icon->setFixedWidth(kIconFrame);
    m_icon->setAlignment(Qt::AlignCenter);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(1);
    text->addWidget(m_title);
    text->addWidget(m_detail);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_icon);
    // The stretch gives spare width to the text, which keeps the state label at the right edge.
    layout->addLayout(text, 1);
    layout->addWidget(m_state);
}

void SessionRow::render(const SessionInfo &session, const QPalette &palette)
{
    const Look look = lookOf(session.state);
    const QColor color = StateColors::color(look.tone, palette);
    const QPixmap icon = PanelIcons::tinted(
        QLatin1String(look.icon), color, kIconSize, m_icon->devicePixelRatioF());
    // tinted() returns its cached pixmap for an unchanged icon, so equal keys mean there is
    // nothing to set.
    if (m_icon->pixmap().cacheKey() != icon.cacheKey())
        m_icon->setPixmap(icon);
    const QString label = tr(look.label);
    m_icon->setAccessibleName(label);

    m_title->setFullText(translatedServedText(session.title));
    // A row reused for a session without detail hides the line; the old text stays in it unseen.
    m_detail->setVisible(session.detail.has_value());
    if (session.detail) {
        m_detail->setFullText(translatedServedText(*session.detail));
        StateColors::setTextColor(m_detail, StateColors::secondary(palette));
    }
    m_state->setText(label);
    StateColors::setTextColor(m_state, color);
}
