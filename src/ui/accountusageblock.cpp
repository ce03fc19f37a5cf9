/*
 * Draws one account's usage as a label, one line of text for loading or trouble, and a WindowBlock
 * for each usage window. render() may be called again with any number of windows: blocks are added
 * when there are too few, and surplus ones are hidden and kept for a later call.
 */
#include "ui/accountusageblock.h"

#include "model/servedtext.h"
#include "ui/elidedlabel.h"
#include "ui/statecolors.h"
#include "ui/textstyles.h"
#include "ui/windowblock.h"
#include "ui/wraplabel.h"

#include <QVBoxLayout>

AccountUsageBlock::AccountUsageBlock(QWidget *parent)
    : QWidget(parent)
    , m_label(new ElidedLabel(this))
    , m_problem(new WrapLabel(this))
{
    setObjectName(QStringLiteral("accountUsage"));
    m_label->setObjectName(QStringLiteral("accountLabel"));
    m_problem->setObjectName(QStringLiteral("accountProblem"));
    TextStyles::apply(m_label, TextStyle::subheading);
    TextStyles::apply(m_problem, TextStyle::small);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_label);
    layout->addWidget(m_problem);
}

void AccountUsageBlock::render(const PanelAccountUsage &account, const QDateTime &now,
    const DatePhrases::Locale &where, const QPalette &palette)
{
    m_label->setFullText(account.label);
    // A sign-in that needs the user outranks a failed fetch, as for the default account.
    QString problem;
    // No usage means that nothing has arrived yet. A usage that carries a problem may still have
    // windows, and those are drawn below the message.
    if (!account.usage)
        problem = tr("Loading usage\u2026");
    else if (account.usage->signInProblem)
        problem = translatedServedText(*account.usage->signInProblem);
    else if (account.usage->error)
        problem = translatedServedText(*account.usage->error);
    m_problem->setPlainText(problem);
    m_problem->setVisible(!problem.isEmpty());
    // Loading is no fault and stays in the secondary colour; orange is for the two kinds of
    // problem.
    StateColors::setTextColor(m_problem,
        account.usage ? StateColors::color(StateColors::Tone::orange, palette)
                      : StateColors::secondary(palette));

    const QList<UsageWindow> windows
        = account.usage ? account.usage->windows : QList<UsageWindow>();
    // Blocks join the layout and m_windows together, so index i is also the position on screen.
    // Going from 2 windows to 3 makes one block; dropping to 1 afterwards keeps all three and
    // hides two.
    while (m_windows.size() < windows.size()) {
        auto *block = new WindowBlock(this);
        layout()->addWidget(block);
        m_windows.append(block);
    }
    for (qsizetype i = 0; i < m_windows.size(); ++i) {
        if (i < windows.size()) {
            // Outlooks pair with windows by index. Where one exists, it is drawn with the window
            // it carries; where the list is shorter, a default outlook is given just the window,
            // so that the window still appears. With 3 windows and 2 outlooks, the third takes
            // that path.
            WindowOutlook outlook;
            if (i < account.outlook.size())
                outlook = account.outlook[i];
            else
                outlook.window = windows[i];
            m_windows[i]->render(outlook, now, where, palette);
        }
        m_windows[i]->setVisible(i < windows.size());
    }
}
