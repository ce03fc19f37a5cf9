#pragma once

#include "model/sessioninfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// The one line of JSON a status bar's custom module reads (waybar's "return-type": "json",
// i3blocks' "format=json"): how many sessions need the user, a tooltip that names them, and a
// class for the bar's style sheet ("needs-you", "running", "idle", and "off" where Tolvane does
// not run).
namespace StatusLine {

// Sessions of another computer, under its shown name.
using Elsewhere = QList<std::pair<QString, QList<SessionInfo>>>;

// The line for this computer's sessions and the other computers', without a line break.
QByteArray json(const QList<SessionInfo> &here, const Elsewhere &elsewhere = {});
// The line where no Tolvane answers.
QByteArray off();

} // namespace StatusLine
