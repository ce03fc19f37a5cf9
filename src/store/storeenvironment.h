#pragma once

#include "claude/claudecode.h"
#include "model/clock.h"
#include "platform/xdgdirs.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccountServices;
class ClaudePaths;

// What the store takes from the machine. The defaults are the real ones; tests replace the
// folders, the clock and the port.
struct StoreEnvironment
{
    XdgDirs dirs = XdgDirs::fromEnvironment();
    Clock clock = Time::systemClock();
    SteadyClock steadyClock = Time::steadyClock();
    // The listening port (--port); none means the "port" preference, else 47823. 0 picks a
    // free one (tests).
    std::optional<quint16> port;
    // The executable the autostart entry runs; empty means this process's own.
    QString executablePath;
    // The PATH that tells whether that executable is the installed `tolvane`; unset means the
    // process's own.
    std::optional<QString> searchPath;
    // The advertised computer name; empty means the platform's.
    QString hostName;
    // Where the processes of the machine are read, for the accounts their CLAUDE_CONFIG_DIR
    // names: /proc but in tests.
    QString procRoot = QStringLiteral("/proc");
    // The name of the preferences file an earlier release used ($XDG_CONFIG_HOME/NAME/NAME.conf),
    // whose values a first start copies.
    QString legacyPreferences = QStringLiteral("sablewick");
    // How many desktop records the first reading of a long history takes per turn of the event
    // loop, and how long a request for the snapshot waits for that reading at most (tests make
    // the reading take many turns, or a request give up on it soon).
    qint64 firstScanSlice = 128;
    int snapshotWaitMs = 1500;
    // Builds the account services from the paths, the "usageOrigin" preference and the clock;
    // empty means the real ones (tests put fakes here).
    std::function<std::unique_ptr<AccountServices>(
        const ClaudePaths &paths, const QString &usageOrigin, const Clock &clock)>
        makeAccount;
};
