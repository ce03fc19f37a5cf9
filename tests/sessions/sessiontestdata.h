#pragma once

#include "model/sessioninfo.h"
#include "sessions/hookevent.h"
#include "sessions/sessionscanner.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Helpers shared by the session tests: real captured shapes, processes that exist or not.
namespace SessionTestData {

// The path of a file under tests/sessions/data.
QString dataPath(const QString &relative);

// The lines of a JSON-lines file under tests/sessions/data, each parsed as an object.
QList<QJsonObject> jsonLines(const QString &relative);

// A live CLI record of the captured shape (the first record of the bash_notify run) with its
// pid and session id replaced and `changes` applied on top; a null value in `changes` removes
// that key.
QJsonObject liveRecord(qint64 pid, const QString &sessionId, const QJsonObject &changes = {});

// `record` with `changes` applied on top; a null value in `changes` removes that key.
QJsonObject withChanges(QJsonObject record, const QJsonObject &changes);

// The id of a process that existed and has been reaped, so nothing runs under it now.
qint64 deadPid();

// Writes `bytes` to `path`, creating its folders.
bool writeFile(const QString &path, const QByteArray &bytes);

// The compact JSON form of `object`.
QByteArray compact(const QJsonObject &object);

// A hook payload as Claude Code posts it: `event` of `session`, with `more` members on top.
QByteArray hookBody(const QString &session, const QString &event, const QJsonObject &more = {});
// Runs `command` (Claude Code's hook command as Tolvane installs it, unless given) with `body`
// on its standard input, as Claude Code runs a hook; whether it ended well within 5 seconds.
bool runHook(const QByteArray &body, const QString &command = {});

} // namespace SessionTestData

// Readable failure messages for QCOMPARE, found by argument-dependent lookup.
char *toString(const HookEvent &event);
char *toString(const std::optional<HookEvent> &event);
char *toString(const std::optional<QString> &text);
char *toString(const SessionInfo &row);
char *toString(const SessionScanner::Live &live);
char *toString(const SessionScanner::Resolution &resolution);
