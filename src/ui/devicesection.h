#pragma once

#include "platform/datephrases.h"
#include "ui/panelstate.h"

#include <QList>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class WrapLabel;

// The phones, browsers and computers paired with a token of their own: a row each with its name,
// when and from where it was last seen and "Remove"; "Remove all devices"; and, while any is
// paired, the switch that lets them answer Claude Code's permission prompts. Every row it can show
// exists from the start, so that Tab reaches the rows in the order they are drawn.
class DeviceSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxRows = 8;

    explicit DeviceSection(QWidget *parent = nullptr);

    // `error` is why the user's last removal failed, if it did.
    void render(const PanelState &state, const std::optional<QString> &error,
        const DatePhrases::Locale &where, const QPalette &palette);

    // "Last seen 2:05 PM from 192.168.1.7" (the time of day today, the weekday this week, "3
    // weeks ago" before), or "Paired Mon 9:30 AM" for a device never seen since.
    static QString seenLine(
        const PanelDevice &device, const QDateTime &now, const DatePhrases::Locale &where);

Q_SIGNALS:
    void forgetRequested(const QString &id);
    void forgetAllRequested();
    void remoteAnswersRequested(bool enabled);

private:
    struct Row
    {
        QWidget *widget;
        ElidedLabel *name;
        ElidedLabel *seen;
        QPushButton *remove;
    };

    // Made in the order they are drawn, which is the order Tab visits them.
    QWidget *m_header = nullptr;
    QPushButton *m_forgetAll = nullptr;
    WrapLabel *m_newCodeNote = nullptr;
    WrapLabel *m_problem = nullptr;
    WrapLabel *m_none = nullptr;
    QList<Row> m_rows;
    QLabel *m_more = nullptr;
    WrapLabel *m_error = nullptr;
    // The switch with its explanation, shown while there is a device it is about.
    QWidget *m_answering = nullptr;
    QCheckBox *m_remoteAnswers = nullptr;
    QWidget *m_remoteAnswersNote = nullptr;
    WrapLabel *m_remoteAnswersText = nullptr;
    QList<QLabel *> m_secondary;
    // The ids of the rows as last drawn, for their buttons.
    QStringList m_ids;
};
