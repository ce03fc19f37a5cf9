#pragma once

#include <QString>

#include <optional>

enum class SessionState { needsInput, running, complete };

namespace SessionStates {

// The wire form: exactly the case name.
QString toString(SessionState state);

// Only the three exact case names are states; anything else gives none.
std::optional<SessionState> fromString(const QString &text);

} // namespace SessionStates
