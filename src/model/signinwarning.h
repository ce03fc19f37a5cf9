#pragma once

#include "model/usagereport.h"
#include "platform/datephrases.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the panel tells the user about the Claude Code sign-in, red when urgent.
struct SignInWarning
{
    QString title;
    QString message;
    // Usage is already affected, not merely about to be.
    bool urgent = false;

    bool operator==(const SignInWarning &) const = default;
};

// The one warning a report gives at `now`, if any: a problem keeping the sign-in fresh first,
// else a sign-in that ends within three days (or has ended), phrased in `where`'s language.
std::optional<SignInWarning> signInWarning(
    const UsageReport &report, const QDateTime &now, const DatePhrases::Locale &where = {});
