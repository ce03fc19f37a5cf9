#pragma once

#include "model/sessioninfo.h"
#include "ui/statecolors.h"

#include <QWidget>

class ElidedLabel;
class QLabel;

// One session in the panel: its state icon, title and detail on a line each, and its state.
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

    explicit SessionRow(QWidget *parent = nullptr);

    // Draws `session` in the colours of `palette`, the panel's.
    void render(const SessionInfo &session, const QPalette &palette);

private:
    QLabel *m_icon;
    ElidedLabel *m_title;
    ElidedLabel *m_detail;
    QLabel *m_state;
};
