#include "model/signinwarning.h"

#include "model/servedtext.h"

#include <QCoreApplication>

namespace {

// Three days leave time to run claude and sign in again before usage stops updating.
constexpr qint64 kAnnounceEndWithinMs = 259200 * qint64(1000);

} // namespace

std::optional<SignInWarning> signInWarning(
    const UsageReport &report, const QDateTime &now, const DatePhrases::Locale &where)
{
    if (report.signInProblem) {
        return SignInWarning {QCoreApplication::translate("SignInWarning", "Usage isn't updating"),
            //: %1 is the problem, a sentence that says what went wrong with the sign-in.
            QCoreApplication::translate("SignInWarning", "%1 Tolvane keeps trying to renew it.")
                .arg(translatedServedText(*report.signInProblem)),
            true};
    }
    if (report.loginExpiresAt && report.loginExpiresAt->isValid()
        && now.msecsTo(*report.loginExpiresAt) < kAnnounceEndWithinMs) {
        //: %1 says when in words: "tomorrow", "in 2 days", "3 hours ago".
        return SignInWarning {QCoreApplication::translate("SignInWarning", "Claude sign-in ends %1")
                                  .arg(DatePhrases::relative(*report.loginExpiresAt, now, where)),
            QCoreApplication::translate("SignInWarning",
                "Run claude in a terminal on this computer and use /login to stay signed in."),
            false};
    }
    return std::nullopt;
}
