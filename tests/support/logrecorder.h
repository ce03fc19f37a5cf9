#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// What this process logs while it lives, kept so that a test can wait for the line the code
// under test writes on reaching a state. Messages still reach QtTest's own handler. One at a
// time; messages from any thread are kept.
class LogRecorder
{
public:
    // `rules` turn on what the test waits for, as QT_LOGGING_RULES would
    // ("tolvane.platform.debug=true"); they are dropped again when the recorder goes.
    explicit LogRecorder(const QString &rules = {});
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    // How many messages so far contain `text`.
    qsizetype count(const QString &text) const;
    // Runs the event loop until `times` messages contain `text` or `timeoutMs` passes.
    bool waitFor(const QString &text, qsizetype times = 1, int timeoutMs = 10000) const;
    // Every message so far, "category: text", for a failure message.
    QString text() const;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
    bool m_rulesSet = false;
};
