#pragma once

#include "model/sessioninfo.h"
#include "model/usagereport.h"
#include "platform/datephrases.h"
#include "ui/panelstate.h"

#include <QHash>

#include <QPalette>

#include <optional>

// Panel states and looks shared by the panel's tests and its screenshots.
namespace PanelSamples {

// Every sample is seen from Tuesday 3 March 2026, 14:05 UTC, in US English.
QDateTime now();
DatePhrases::Locale where();

// A usage window; `resetsIn` seconds from now() when given.
UsageWindow window(
    const QString &label, double percent, std::optional<qint64> resetsIn = std::nullopt);

// A session row; `index` makes its id, title and times distinct.
SessionInfo session(int index, SessionState state, const QString &title,
    std::optional<QString> detail = std::nullopt);

// `count` sessions cycling through the three states, all with a detail.
QList<SessionInfo> sessions(int count);

// A report fetched a minute ago with `windows` and nothing wrong.
UsageReport report(const QList<UsageWindow> &windows);

// An ordinary day: listening, a code, hooks installed, two windows, three sessions.
PanelState typical();

// `state` with its windows' outlook worked out at now() from `samples` (by window id).
PanelState withOutlook(PanelState state, const QHash<QString, QList<UsageSample>> &samples);

// The typical day with charts: the week at 41 % when 35 % of it has passed (6 points ahead),
// the session quietly on pace.
PanelState weekAheadOfPace();
// The session at 88 % with an hour and ten minutes left, climbing half a point a minute: it
// fills before its reset.
PanelState sessionRunningOut();
// Two other computers followed (the build server answering, with a session that needs you; the
// cloud VM silent since 13:52) and one found on the network.
PanelState withOtherComputers();
// typical() with a second Claude account ("work", ~/.claude-work) beside ~/.claude: a session
// of each, the work account's usage windows, and the hooks in only one of the two.
PanelState withTwoAccounts();
// withOtherComputers() with Claude Code's permission prompts held: one on this computer, one on
// buildbox (which lets us answer) and one on cloud-vm (which does not).
PanelState withPrompts();

// A device paired `pairedSecsAgo` before now() and, when `seenSecsAgo` is given, last seen then
// from `address`; `index` makes its id.
PanelDevice device(int index, const QString &name, qint64 pairedSecsAgo,
    std::optional<qint64> seenSecsAgo = std::nullopt, const QString &address = {});
// `count` devices, each seen a minute before the one after it, from its own address; their ids
// are not those of withDevices().
QList<PanelDevice> devices(int count);
// The typical day with three paired devices that may answer Claude Code: a phone seen at 14:03,
// the build server seen on Sunday evening, a laptop paired on Monday morning and not seen since.
PanelState withDevices();

// Fusion's own light palette, and a dark one like the dark themes of the desktops.
QPalette lightPalette();
QPalette darkPalette();

} // namespace PanelSamples
