#pragma once

#include "model/sessioninfo.h"
#include "ui/panelstate.h"
#include "ui/statecolors.h"

#include <QWidget>

class ElidedLabel;
class QLabel;
class QPushButton;
class WrapLabel;

// One session in the panel: its state icon, its title, the folder it works in and its question
// on a line each, and its state. A click on the row, or Enter while it has the keyboard focus,
// asks to go to the session; its question shows whole on hover and under "Show all". A session
// whose permission prompt is held open gets "Allow" and "Deny" under its question, or, where
// this computer may not answer it, a line that says so.
class SessionRow : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        const char *icon;
        StateColors::Tone tone;
        const char *label;
    };
    // How each state shows.
    static Look lookOf(SessionState state);
    // The prompt among `prompts` that belongs to `session`: the newest, should there be more.
    static std::optional<PanelPrompt> promptOf(
        const SessionInfo &session, const QList<PanelPrompt> &prompts);
    // `cwd` as the row shows it: under `home` (when given) as "~/…".
    static QString folderOf(const QString &cwd, const QString &home);

    explicit SessionRow(QWidget *parent = nullptr);

    // Draws `session` in the colours of `palette`, the panel's, with its held prompt if any.
    // `home` shortens the folder; empty for another computer's sessions.
    // `account` names the Claude account where there are several to tell apart.
    void render(const SessionInfo &session, const QPalette &palette,
        const std::optional<PanelPrompt> &prompt = std::nullopt, bool answerable = true,
        const QString &home = {}, const QString &account = {});
    // Why the answer given to `promptId` from this row was not taken; the buttons come back.
    void showAnswerProblem(const QString &promptId, const QString &problem);
    // Where the session runs, or why going there failed, under the row, for the user to read
    // or copy; until the row shows another session.
    void showWhere(const QString &sessionId, const QString &text);
    // The prompt this row offers to answer; empty when none.
    QString promptId() const;
    QString sessionId() const { return m_sessionId; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    // "Allow" or "Deny" for the prompt `promptId`. The buttons then wait for the prompt to go.
    void answerRequested(const QString &promptId, bool allow);
    // The user clicked the row or pressed Enter on it.
    void goRequested(const QString &sessionId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void answer(bool allow);
    void renderPrompt(const QPalette &palette);
    void renderQuestion();

    QLabel *m_icon;
    ElidedLabel *m_title;
    ElidedLabel *m_folder;
    ElidedLabel *m_detail;
    WrapLabel *m_wholeDetail;
    QPushButton *m_expand;
    QLabel *m_state;
    QWidget *m_answers;
    QPushButton *m_allow;
    QPushButton *m_deny;
    ElidedLabel *m_note;
    WrapLabel *m_where;
    QString m_sessionId;
    std::optional<PanelPrompt> m_prompt;
    bool m_answerable = true;
    bool m_pending = false;
    QString m_problem;
    bool m_expanded = false;
    bool m_hovered = false;
    bool m_pressed = false;
};
