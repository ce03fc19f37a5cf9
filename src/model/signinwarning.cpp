#include "model/signinwarning.h"

namespace {

// Three days leave time to run claude and sign in again before usage stops updating.
constexpr qint64 kAnnounceEndWithinMs = 259200 * qint64(1000);

} // namespace

std::optional<SignInWarning> signInWarning(
    const UsageReport &report, const QDateTime &now, const DatePhrases::Locale &where)
{
    if (report.signInProblem) {
        return SignInWarning {QStringLiteral("Usage isn't updating"),
            *report.signInProblem + QStringLiteral(" Tolvane keeps trying to renew it."), true};
    }
    if (report.loginExpiresAt && report.loginExpiresAt->isValid()
        && now.msecsTo(*report.loginExpiresAt) < kAnnounceEndWithinMs) {
        return SignInWarning {QStringLiteral("Claude sign-in ends ")
                + DatePhrases::relative(*report.loginExpiresAt, now, where),
            QStringLiteral(
                "Run claude in a terminal on this computer and use /login to stay signed in."),
            false};
    }
    return std::nullopt;
}
