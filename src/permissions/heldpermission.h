#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// A permission prompt of Claude Code's, held open while the user decides where they are: the
// request its PermissionRequest hook posted, not answered yet.
struct HeldPermission
{
    // Ours, 16 hexadecimal digits: how an answer names it (never Claude Code's ids).
    QString id;
    // The server connection the request waits on.
    quint64 connection = 0;
    // Claude Code's session id.
    QString sessionId;
    QString toolName;
    QJsonObject toolInput;
    // What the tool would do, as the user reads it: "Bash: npm test -- checkout". At most
    // maxDetail characters; shown as text.
    QString detail;
    // The session's working folder, as Claude Code sent it.
    QString cwd;
    QDateTime receivedAt;

    static constexpr qsizetype maxDetail = 2000;

    bool operator==(const HeldPermission &) const = default;
};
