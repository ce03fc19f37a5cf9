/*
 * Maps session states to their text names and back; fromString compares against toString, so both
 * directions share one spelling.
 */
#include "model/sessionstate.h"

namespace SessionStates {

QString toString(SessionState state)
{
    switch (state) {
    case SessionState::needsInput:
        return QStringLiteral("needsInput");
    case SessionState::running:
        return QStringLiteral("running");
    case SessionState::complete:
        return QStringLiteral("complete");
    }
    return {};
}

std::optional<SessionState> fromString(const QString &text)
{
    // A new state must be listed here too, or its name won't parse.
    for (SessionState s :
        {SessionState::needsInput, SessionState::running, SessionState::complete}) {
        if (text == toString(s))
            return s;
    }
    return std::nullopt;
}

} // namespace SessionStates
