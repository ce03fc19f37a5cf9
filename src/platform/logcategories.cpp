#include "platform/logcategories.h"

// Warning is the threshold: real faults show by default, the routine only when asked.
Q_LOGGING_CATEGORY(lcServer, "tolvane.server", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "tolvane.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUsage, "tolvane.usage", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRemote, "tolvane.remote", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDevices, "tolvane.devices", QtWarningMsg)
// Who answered which prompt is the audit trail of acting for the user: shown unless turned off.
Q_LOGGING_CATEGORY(lcPermissions, "tolvane.permissions", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSessions, "tolvane.sessions", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHooks, "tolvane.hooks", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAccount, "tolvane.account", QtWarningMsg)
// The list of Claude Code accounts (config folders), not the sign-in of one.
Q_LOGGING_CATEGORY(lcAccounts, "tolvane.accounts", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlatform, "tolvane.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "tolvane.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlaces, "tolvane.places", QtWarningMsg)
