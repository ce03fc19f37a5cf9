#pragma once

#include "ui/panelstate.h"

#include <QList>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QPushButton;
class WrapLabel;

// The Claude Code accounts of this user: with more than one, a row each with its label, its
// folder, whether its status hooks are in, and "Remove" for all but ~/.claude; "Add folder…"
// for a folder Tolvane has not seen a claude use yet. With one account only that button shows,
// quietly.
class AccountsSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxRows = 8;

    explicit AccountsSection(QWidget *parent = nullptr);

    // `error` is why the user's last addition or removal failed, if it did.
    void render(
        const PanelState &state, const std::optional<QString> &error, const QPalette &palette);

Q_SIGNALS:
    void addRequested();
    void removeRequested(const QString &path);

private:
    struct Row
    {
        QWidget *widget;
        ElidedLabel *name;
        ElidedLabel *detail;
        QPushButton *remove;
    };

    QLabel *m_heading;
    QList<Row> m_rows;
    QLabel *m_more;
    QPushButton *m_add;
    WrapLabel *m_error;
    QStringList m_paths;
};
