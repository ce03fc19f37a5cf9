/*
 * Builds inputs for the session tests and turns the compared values into readable failure output.
 * Recorded JSON lines are read from the test data folder, changed key by key and turned back into
 * compact bytes, which can then be written to a file or fed to a hook command. One helper supplies
 * the id of a process that has ended, and live records carry the real start time of a process that
 * runs. The toString() functions give QTest heap copies that it frees itself.
 */
#include "sessiontestdata.h"

#include "claude/claudecode.h"

#include "platform/processprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

namespace SessionTestData {

QString dataPath(const QString &relative)
{
    // TEST_DATA_DIR must expand to a string literal, because it is joined with the slash at
    // compile time.
    return QStringLiteral(TEST_DATA_DIR "/") + relative;
}

QList<QJsonObject> jsonLines(const QString &relative)
{
    QFile file(dataPath(relative));
    // A file that can't be opened gives the same empty list as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> objects;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The newline that ends the file leaves an empty last piece, which would otherwise count
        // as a record. A line that fails to parse is still appended, as an empty object.
        if (!line.trimmed().isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

QJsonObject liveRecord(qint64 pid, const QString &sessionId, const QJsonObject &changes)
{
    // value(0) gives an empty object when there is no captured line, so the result would then hold
    // just the keys set here.
    QJsonObject record = jsonLines(QStringLiteral("bash_notify/records.jsonl")).value(0);
    record.insert(QStringLiteral("pid"), pid);
    record.insert(QStringLiteral("sessionId"), sessionId);
    // As Claude Code writes it for its own process; a dead id keeps the captured value.
    if (const std::optional<quint64> start = ProcessProbe::startTime(pid))
        record.insert(QStringLiteral("procStart"), QString::number(*start));
    // The changes go on last, so they can replace or remove even the pid, sessionId and procStart
    // set above.
    return withChanges(record, changes);
}

QJsonObject withChanges(QJsonObject record, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // Since null stands for removal, a key with a JSON null as its value has to be inserted by
        // other means.
        if (it.value().isNull())
            record.remove(it.key());
        else
            record.insert(it.key(), it.value());
    }
    return record;
}

qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    if (!process.waitForStarted())
        return -1;
    // The id is read before the wait, because processId() gives 0 once the process has ended.
    const qint64 pid = process.processId();
    // Waiting also reaps the child; as a zombie it would still answer a signal probe.
    process.waitForFinished();
    return pid;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // A failure here shows up as the open below failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace SessionTestData

namespace {

QString describe(const std::optional<QString> &text)
{
    // The quotes tell an empty text, printed as "", from a missing one.
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("none");
}

QString describe(const std::optional<QDateTime> &t)
{
    return t ? t->toString(Qt::ISODateWithMs) : QStringLiteral("none");
}

char *print(const QString &text)
{
    // QTest releases the text with delete[], which fits the new[] inside qstrdup().
    return qstrdup(text.toUtf8().constData());
}

} // namespace

char *toString(const HookEvent &event)
{
    return print(QStringLiteral("HookEvent(%1, %2, %3, %4, sticky %5)")
                     .arg(event.cliSessionId, SessionStates::toString(event.state),
                         describe(event.detail), event.at.toString(Qt::ISODateWithMs))
                     .arg(event.sticky));
}

char *toString(const std::optional<HookEvent> &event)
{
    return event ? toString(*event) : qstrdup("no event");
}

char *toString(const std::optional<QString> &text)
{
    return print(describe(text));
}

char *toString(const SessionInfo &row)
{
    // The first arg() call fills %1 to %9, the second the three markers left, %10 to %12.
    return print(
        QStringLiteral("SessionInfo(id %1, title %2, project %3, cwd %4, %5, detail %6, "
                       "model %7, %8, last %9, since %10, remote %11, account %12)")
            .arg(row.id, row.title, row.project, row.cwd, SessionStates::toString(row.state),
                describe(row.detail), describe(row.model), row.source,
                row.lastActivity.toString(Qt::ISODateWithMs))
            .arg(describe(row.stateSince), describe(row.remoteURL), row.account));
}

char *toString(const SessionScanner::Live &live)
{
    return print(QStringLiteral("Live(pid %1, %2, host %3, status %4 at %5, name %6, cwd %7, "
                                "entry %8, alive %9, started %10, procStart %11, account %12)")
                     .arg(QString::number(live.pid), live.cliId, describe(live.hostId), live.status,
                         live.statusAt.toString(Qt::ISODateWithMs), describe(live.name), live.cwd,
                         describe(live.entrypoint))
                     .arg(live.alive)
                     .arg(live.startedAt.toString(Qt::ISODateWithMs),
                         live.procStart ? QString::number(*live.procStart) : QStringLiteral("none"),
                         live.account));
}

char *toString(const SessionScanner::Resolution &resolution)
{
    return print(QStringLiteral("Resolution(%1, detail %2, since %3)")
                     .arg(SessionStates::toString(resolution.state), describe(resolution.detail),
                         describe(resolution.since)));
}

QByteArray SessionTestData::hookBody(
    const QString &session, const QString &event, const QJsonObject &more)
{
    QJsonObject body = more;
    // Set after copying `more`, so these two win over equal keys in it.
    body.insert(QStringLiteral("session_id"), session);
    body.insert(QStringLiteral("hook_event_name"), event);
    return compact(body);
}

bool SessionTestData::runHook(const QByteArray &body, const QString &command)
{
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), command.isEmpty() ? ClaudeCode::hookCommand() : command});
    sh.write(body);
    // Closing the channel gives the command its end of input; one that reads until then would
    // otherwise run into the timeout.
    sh.closeWriteChannel();
    // The exit code is looked at only once the shell has ended. After a timeout the QProcess
    // destructor kills it.
    return sh.waitForFinished(5000) && sh.exitCode() == 0;
}
