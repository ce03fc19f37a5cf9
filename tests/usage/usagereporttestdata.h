/*
 * Builds UsageReport and UsageWindow values for tests and turns a report into text, so that a
 * failed QCOMPARE prints both sides readably. The builders fill in only what they are given and
 * leave other fields at their defaults.
 */
#pragma once

#include "model/usagereport.h"
#include "usage/fetcherror.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTest>

#include <optional>

// Usage reports as the usage tests expect them, and how QtTest prints one.

Q_DECLARE_METATYPE(UsageReport)

inline QString describe(const UsageReport &report)
{
    QString text = QStringLiteral("windows:");
    for (const UsageWindow &w : report.windows) {
        // Seventeen significant digits tell any two different doubles apart, so percentages that
        // compare unequal also print differently. Passing all strings to one arg() call keeps a
        // percent sign inside a label from being taken for a placeholder.
        text += QStringLiteral(" [%1 \"%2\" %3 %4]")
                    .arg(w.id, w.label, QString::number(w.percent, 'g', 17),
                        w.resetsAt ? w.resetsAt->toString(Qt::ISODateWithMs)
                                   : QStringLiteral("no reset"));
    }
    text += QStringLiteral(" plan: %1 fetchedAt: %2 error: %3 signInProblem: %4")
                .arg(report.plan.value_or(QStringLiteral("-")),
                    report.fetchedAt.toString(Qt::ISODateWithMs),
                    report.error.value_or(QStringLiteral("-")),
                    report.signInProblem.value_or(QStringLiteral("-")));
    return text;
}

// QtTest finds this overload through the argument's type and frees the result with delete[], hence
// a qstrdup() copy rather than a pointer into the temporary byte array.
inline char *toString(const UsageReport &report)
{
    return qstrdup(describe(report).toUtf8().constData());
}

namespace UsageReportTestData {

inline QDateTime utc(int year, int month, int day, int h, int m, int s)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s), Qt::UTC);
}

// The text is always the error; it becomes the sign-in problem too only when flagged.
inline UsageReport failure(const QString &text, bool signInProblem, const QDateTime &at)
{
    UsageReport report;
    report.fetchedAt = at;
    report.error = text;
    if (signInProblem)
        report.signInProblem = text;
    return report;
}

inline UsageReport failure(const FetchError &error, const QDateTime &at)
{
    return failure(error.errorDescription(), error.isSignInProblem(), at);
}

inline UsageReport success(const QList<UsageWindow> &windows, const QDateTime &at,
    std::optional<QString> plan = std::nullopt)
{
    UsageReport report;
    report.windows = windows;
    report.plan = std::move(plan);
    report.fetchedAt = at;
    return report;
}

inline UsageWindow window(const char *id, double percent, std::optional<QDateTime> resetsAt = {})
{
    // An id outside this table gets an empty label. The bytes \xc2\xb7 are one middle dot in
    // UTF-8, so these labels need fromUtf8().
    static const QHash<QString, QString> labels {
        {QStringLiteral("five_hour"), QStringLiteral("Current session")},
        {QStringLiteral("seven_day"), QString::fromUtf8("Weekly \xc2\xb7 all models")},
        {QStringLiteral("seven_day_opus"), QString::fromUtf8("Weekly \xc2\xb7 Opus")},
        {QStringLiteral("seven_day_sonnet"), QString::fromUtf8("Weekly \xc2\xb7 Sonnet")},
    };
    const QString name = QString::fromLatin1(id);
    return {name, labels.value(name), percent, resetsAt};
}

// The weekly window of one model, as the service's list of limits names it.
inline UsageWindow scopedWindow(
    const QString &id, const QString &model, double percent, std::optional<QDateTime> resetsAt = {})
{
    // The label is built from the model's name, so any id works here without an entry in the table
    // above.
    return {id, QString::fromUtf8("Weekly \xc2\xb7 ") + model, percent, resetsAt};
}

} // namespace UsageReportTestData
