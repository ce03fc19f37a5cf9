/*
 * Builds a fixed pool of account rows once, then redraws it from each panel state without creating
 * widgets again. The constructor wires the buttons to signals, and render() fills the rows and
 * rewrites m_paths, which turns a clicked row's index back into an account's path. A click changes
 * no account here: it only emits addRequested or removeRequested, and the rows stay as they are
 * until render() is called with a new state.
 */
#include "ui/accountssection.h"

#include "ui/elidedlabel.h"
#include "ui/statecolors.h"
#include "ui/textstyles.h"
#include "ui/wraplabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AccountsSection::AccountsSection(QWidget *parent)
    : QWidget(parent)
    , m_heading(new QLabel(tr("Claude accounts"), this))
    , m_more(new QLabel(this))
    , m_add(new QPushButton(this))
    , m_error(new WrapLabel(this))
{
    setObjectName(QStringLiteral("accounts"));
    m_heading->setObjectName(QStringLiteral("accountsHeading"));
    m_more->setObjectName(QStringLiteral("moreAccounts"));
    m_add->setObjectName(QStringLiteral("addAccount"));
    m_error->setObjectName(QStringLiteral("accountsError"));
    TextStyles::apply(m_heading, TextStyle::subheading);
    TextStyles::apply(m_more, TextStyle::small);
    TextStyles::apply(m_add, TextStyle::compact);
    TextStyles::apply(m_error, TextStyle::small);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_heading);
    // Every row it can show exists from the start, so that Tab visits them in order.
    for (int i = 0; i < kMaxRows; ++i) {
        Row row {new QWidget(this), nullptr, nullptr, nullptr};
        row.widget->setObjectName(QStringLiteral("accountRow"));
        auto *line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        row.name = new ElidedLabel(row.widget);
        row.name->setObjectName(QStringLiteral("accountName"));
        row.detail = new ElidedLabel(row.widget);
        row.detail->setObjectName(QStringLiteral("accountDetail"));
        TextStyles::apply(row.name, TextStyle::compact);
        TextStyles::apply(row.detail, TextStyle::small);
        texts->addWidget(row.name);
        texts->addWidget(row.detail);
        // The stretch of 1 gives the texts all spare width, which keeps the button at its natural
        // size on the far side.
        line->addLayout(texts, 1);
        row.remove = new QPushButton(tr("Remove"), row.widget);
        row.remove->setObjectName(QStringLiteral("removeAccount"));
        row.remove->setAccessibleName(row.remove->text());
        TextStyles::apply(row.remove, TextStyle::compact);
        line->addWidget(row.remove, 0, Qt::AlignTop);
        // The button knows only its row index; the path is looked up at the moment of the click,
        // so it is the one from the latest render(). The bound check covers a row that has no
        // path, as before the first render(), when m_paths is empty.
        connect(row.remove, &QPushButton::clicked, this, [this, i] {
            if (i < m_paths.size())
                Q_EMIT removeRequested(m_paths.at(i));
        });
        layout->addWidget(row.widget);
        // Appended in loop order, so that m_rows[i] is the row whose button captured i.
        m_rows.append(row);
    }
    layout->addWidget(m_more);
    layout->addWidget(m_add, 0, Qt::AlignLeft);
    layout->addWidget(m_error);
    connect(m_add, &QPushButton::clicked, this, &AccountsSection::addRequested);
}

void AccountsSection::render(
    const PanelState &state, const std::optional<QString> &error, const QPalette &palette)
{
    // A single account is not listed at all: heading, rows and the "more" line are hidden, and the
    // add button remains, with the error if there is one.
    const bool several = state.accounts.size() > 1;
    m_heading->setVisible(several);
    // Refilled in step with the rows. The shown rows are the first ones without gaps, so entry i
    // is the account drawn in row i; any other order would make a button name the wrong account.
    m_paths.clear();
    const QColor secondary = StateColors::secondary(palette);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        const bool shown = several && i < state.accounts.size();
        row.widget->setVisible(shown);
        // A hidden row keeps its old texts but gets no path, so m_paths holds exactly one entry
        // for each shown row.
        if (!shown)
            continue;
        const PanelAccount &account = state.accounts[i];
        m_paths.append(account.path);
        row.name->setFullText(account.label);
        row.name->setToolTip(account.label);
        //: %1 is the account's config folder, as "~/.claude-work".
        row.detail->setFullText(account.hooksInstalled
                ? tr("%1 \u00B7 status hooks installed").arg(account.shownFolder)
                : tr("%1 \u00B7 status hooks not installed").arg(account.shownFolder));
        StateColors::setTextColor(row.detail,
            account.hooksInstalled ? secondary
                                   : StateColors::color(StateColors::Tone::orange, palette));
        // The default account loses only its button. Its path was still appended above, since
        // leaving it out would shift the index of every row after it.
        row.remove->setVisible(!account.isDefault);
        row.remove->setAccessibleName(tr("Remove %1").arg(account.label));
    }
    // Negative when there are fewer accounts than rows: 3 accounts with 8 rows give -5, which
    // hides the line, and the clamp below turns it into 0 for the plural form. 10 accounts give
    // "and 2 more".
    const qsizetype more = several ? state.accounts.size() - m_rows.size() : 0;
    m_more->setVisible(more > 0);
    m_more->setText(tr("and %n more", "accounts", int(qMax<qsizetype>(more, 0))));
    StateColors::setTextColor(m_more, secondary);
    m_add->setText(several ? tr("Add folder\u2026") : tr("Add a Claude account\u2026"));
    m_add->setAccessibleName(m_add->text());
    m_add->setFlat(!several);
    m_error->setVisible(error.has_value());
    m_error->setPlainText(error.value_or(QString()));
    StateColors::setTextColor(m_error, StateColors::color(StateColors::Tone::orange, palette));
}
