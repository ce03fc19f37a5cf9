#pragma once

#include "platform/datephrases.h"
#include "ui/panelstate.h"

#include <QList>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QPushButton;
class SessionRow;

// Another computer in the panel: its name, whether it answers ("Last seen 14:02" when it does
// not, "Needs pairing again" after a refused code), its usage windows on one line and its
// sessions by the same rules and row limit as this computer's, its held prompts with them.
class ComputerSection : public QWidget
{
    Q_OBJECT
public:
    explicit ComputerSection(int maxRows, QWidget *parent = nullptr);

    void render(
        const OtherComputer &computer, const DatePhrases::Locale &where, const QPalette &palette);

    // The one line the usage windows take: "Current session 42% · Weekly · all models 13%".
    static QString usageLine(const UsageReport &usage);

    // Does `act` to each of its session rows (to say why an answer was not taken, or where a
    // session runs).
    void forRows(const std::function<void(SessionRow *)> &act);

Q_SIGNALS:
    void pairRequested(const QString &address, const QString &name);
    void removeRequested(const QString &address);
    // "Allow" or "Deny" for a prompt held on this computer.
    void answerRequested(const QString &address, const QString &promptId, bool allow);
    // A row of its sessions was clicked, or Enter pressed on it.
    void goRequested(const QString &address, const QString &sessionId);

private:
    ElidedLabel *m_name;
    ElidedLabel *m_status;
    QPushButton *m_pair;
    QPushButton *m_remove;
    ElidedLabel *m_usage;
    QLabel *m_noSessions;
    QList<SessionRow *> m_rows;
    OtherComputer m_computer;
};
