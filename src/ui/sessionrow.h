#pragma once

#include "model/sessioninfo.h"
#include "ui/panelstate.h"
#include "ui/statecolors.h"

#include <QWidget>

class ElidedLabel;
class QLabel;
class QPushButton;

// One session in the panel: its state icon, title and detail on a line each, and its state.
// A session whose permission prompt is held open gets "Allow" and "Deny" under its detail, or,
// where this computer may not answer it, a line that says so.
class SessionRow : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        const char *icon;
        StateColors::Tone tone;
        // In English; tr() gives it in the user's language.
        const char *label;
    };
    // How each state shows.
    static Look lookOf(SessionState state);
    // The prompt among `prompts` that belongs to `session`: the newest, should there be more.
    static std::optional<PanelPrompt> promptOf(
        const SessionInfo &session, const QList<PanelPrompt> &prompts);

    explicit SessionRow(QWidget *parent = nullptr);

    // Draws `session` in the colours of `palette`, the panel's, with its held prompt if any.
    void render(const SessionInfo &session, const QPalette &palette,
        const std::optional<PanelPrompt> &prompt = std::nullopt, bool answerable = true);
    // Why the answer given to `promptId` from this row was not taken; the buttons come back.
    void showAnswerProblem(const QString &promptId, const QString &problem);
    // The prompt this row offers to answer; empty when none.
    QString promptId() const;

Q_SIGNALS:
    // "Allow" or "Deny" for the prompt `promptId`. The buttons then wait for the prompt to go.
    void answerRequested(const QString &promptId, bool allow);

private:
    void answer(bool allow);
    void renderPrompt(const QPalette &palette);

    QLabel *m_icon;
    ElidedLabel *m_title;
    ElidedLabel *m_detail;
    QLabel *m_state;
    QWidget *m_answers;
    QPushButton *m_allow;
    QPushButton *m_deny;
    ElidedLabel *m_note;
    std::optional<PanelPrompt> m_prompt;
    bool m_answerable = true;
    bool m_pending = false;
    QString m_problem;
};
