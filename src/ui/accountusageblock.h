#pragma once

#include "platform/datephrases.h"
#include "ui/panelstate.h"

#include <QList>
#include <QWidget>

class ElidedLabel;
class WindowBlock;
class WrapLabel;

// The usage of a Claude account beside the default one: its label, what went wrong with its
// sign-in or its fetch, and its windows drawn as the default account's are.
class AccountUsageBlock : public QWidget
{
    Q_OBJECT
public:
    explicit AccountUsageBlock(QWidget *parent = nullptr);

    void render(const PanelAccountUsage &account, const QDateTime &now,
        const DatePhrases::Locale &where, const QPalette &palette);

private:
    ElidedLabel *m_label;
    WrapLabel *m_problem;
    QList<WindowBlock *> m_windows;
};
