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
// sessions by the same rules and row limit as this computer's.
class ComputerSection : public QWidget
{
    Q_OBJECT
public:
    explicit ComputerSection(int maxRows, QWidget *parent = nullptr);

    void render(
        const OtherComputer &computer, const DatePhrases::Locale &where, const QPalette &palette);

    // The one line the usage windows take: "Current session 42% · Weekly · all models 13%".
    static QString usageLine(const UsageReport &usage);

Q_SIGNALS:
    void pairRequested(const QString &address, const QString &name);
    void removeRequested(const QString &address);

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
