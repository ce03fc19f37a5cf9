#pragma once

#include "model/clock.h"
#include "model/usagereport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// What the Claude service's usage endpoint answered, read as a usage report: the windows in the
// order they are shown (from the reply's flat members such as "five_hour", and where those are
// empty from its list of limits, which also names the weekly limits of single models), their
// percent and reset, the plan's name; every failure a report that carries its text.
namespace UsageReply {

// What came back from one request, before it is read as a report.
struct Received
{
    // The HTTP status; 0 when no HTTP reply arrived.
    int status = 0;
    // The transport's own text when the transfer failed.
    std::optional<QString> transportError;
    QByteArray body;
    // More arrived than the fetcher takes; `body` holds only a part.
    bool bodyTooLarge = false;
};

// The report for what the endpoint returned; `plan` is the sign-in's raw plan name.
UsageReport report(const Received &reply, const std::optional<QString> &plan, const Clock &clock);
// The report of a fetch that failed with `description`.
UsageReport failureReport(const QString &description, bool signInProblem, const QDateTime &now);
// An internet date-time, fractions of a second dropped.
std::optional<QDateTime> parseDate(const QString &text);
// The first letter of every word upper-case and the others lower-case; words are separated by
// spaces, tabs and line breaks.
QString capitalizedPlan(const QString &plan);

} // namespace UsageReply
