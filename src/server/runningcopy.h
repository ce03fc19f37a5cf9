#pragma once

#include "net/httpclient.h"

#include <QtGlobal>

#include <optional>

// Finds this user's Tolvane already serving on this computer, whatever the session bus says:
// a listener of this user's on the given port or on the ports a Tolvane falls back to, that
// answers GET /ping as Tolvane does.
namespace RunningCopy {

// The port of this user's running Tolvane, trying `port` first; none when none runs.
std::optional<quint16> find(quint16 port);

// Whether the program listening on `port` of this computer answers GET /ping as Tolvane does.
bool answersAsTolvane(quint16 port);

// One request to this computer's `port`, waited for: for the command line, before or instead of
// anything else running. A POST when `body` is given.
HttpReply ask(
    quint16 port, const QByteArray &target, const QByteArray &body = {}, int timeoutMs = 2000);

} // namespace RunningCopy
