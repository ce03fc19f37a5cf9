/*
 * Installs a Qt message handler that stores each message under a mutex and then passes it to the
 * handler that was there before. Qt takes a plain function, so record() finds its object through
 * g_recorder, which is why only one recorder can live at a time.
 */
#include "logrecorder.h"

#include <QLoggingCategory>
#include <QTest>

#include <atomic>

namespace {
std::atomic<LogRecorder *> g_recorder = nullptr;
}

LogRecorder::LogRecorder(const QString &rules)
{
    Q_ASSERT(!g_recorder.load());
    // Set before the handler goes in, so that the first message already finds its recorder.
    g_recorder = this;
    m_previous = qInstallMessageHandler(&LogRecorder::record);
    if (!rules.isEmpty()) {
        QLoggingCategory::setFilterRules(rules);
        m_rulesSet = true;
    }
}

LogRecorder::~LogRecorder()
{
    if (m_rulesSet)
        QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(m_previous);
    g_recorder = nullptr;
}

void LogRecorder::record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogRecorder *recorder = g_recorder.load();
    if (!recorder)
        return;
    {
        const QMutexLocker lock(&recorder->m_mutex);
        recorder->m_messages.append(QString::fromUtf8(context.category ? context.category : "")
            + QStringLiteral(": ") + message);
    }
    // The lock is released by now, so readers do not wait while the previous handler writes.
    if (recorder->m_previous)
        recorder->m_previous(type, context, message);
}

qsizetype LogRecorder::count(const QString &text) const
{
    const QMutexLocker lock(&m_mutex);
    qsizetype found = 0;
    // A message counts once, however often it holds the text.
    for (const QString &message : m_messages)
        found += message.contains(text) ? 1 : 0;
    return found;
}

bool LogRecorder::waitFor(const QString &text, qsizetype times, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return count(text) >= times; }, timeoutMs);
}

QString LogRecorder::text() const
{
    const QMutexLocker lock(&m_mutex);
    return m_messages.join(QLatin1Char('\n'));
}
