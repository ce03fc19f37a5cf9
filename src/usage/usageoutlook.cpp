/*
 * Joins each window of a report with its samples and with the start, pace and projection worked
 * out for it, then turns the result into JSON or into warnings. usageOutlook builds the list that
 * both encodeUsageHistory and PaceWatcher take. Encoding is all or nothing: one date or sample
 * that can't be written leaves no answer at all. Only the watcher keeps state between calls.
 */
#include "usage/usageoutlook.h"

#include "model/clock.h"
#include "model/usagepace.h"
#include "model/wireformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

std::optional<QJsonValue> date(const QDateTime &t)
{
    if (!Time::isRepresentable(t))
        return std::nullopt;
    return QJsonValue(WireFormat::formatDate(t));
}

} // namespace

bool WindowOutlook::fillsBeforeReset() const
{
    // Without a projection the answer is false, and the projection is not dereferenced.
    return projectedFull && UsagePace::fillsBeforeReset(window, *projectedFull);
}

QList<WindowOutlook> usageOutlook(
    const UsageReport &report, const SamplesOf &samplesOf, const QDateTime &now)
{
    QList<WindowOutlook> outlook;
    outlook.reserve(report.windows.size());
    for (const UsageWindow &window : report.windows) {
        WindowOutlook o;
        o.window = window;
        // Calling an empty std::function would throw, so a missing source counts as no samples.
        o.samples = samplesOf ? samplesOf(window) : QList<UsageSample>();
        o.startsAt = UsagePace::windowStart(window);
        o.pace = UsagePace::pace(window, now);
        // Reads o.samples, so it must come after they are filled in.
        o.projectedFull = UsagePace::projectedFull(window, o.samples, now);
        outlook.append(std::move(o));
    }
    return outlook;
}

namespace {

// The windows of one account's report with their samples; none when a number or a date cannot
// be written.
std::optional<QJsonArray> windowsJson(const QList<WindowOutlook> &outlook)
{
    QJsonArray windows;
    for (const WindowOutlook &o : outlook) {
        QJsonObject w {{QStringLiteral("id"), o.window.id},
            {QStringLiteral("label"), o.window.label},
            // A percent that is not a number is told as null, as it is not known.
            {QStringLiteral("percent"),
                std::isfinite(o.window.percent) ? QJsonValue(o.window.percent) : QJsonValue()}};
        // A date that is absent just leaves its member out, while one that is present but can't be
        // written fails the whole encoding.
        const std::pair<const char *, std::optional<QDateTime>> dates[] = {
            {"resetsAt", o.window.resetsAt},
            {"startsAt", o.startsAt},
            {"projectedFullAt", o.projectedFull},
        };
        for (const auto &[name, value] : dates) {
            if (!value)
                continue;
            const std::optional<QJsonValue> text = date(*value);
            if (!text)
                return std::nullopt;
            w.insert(QLatin1String(name), *text);
        }
        if (o.pace)
            w.insert(QStringLiteral("pace"), *o.pace);
        // Left out without a projection, so that a reader can tell "not known" from a plain false.
        if (o.projectedFull)
            w.insert(QStringLiteral("fillsBeforeReset"), o.fillsBeforeReset());
        QJsonArray samples;
        for (const UsageSample &s : o.samples) {
            const std::optional<QJsonValue> at = date(s.at);
            // Stricter than the window's own percent: a sample that is not a finite number is not
            // told as null but fails the encoding.
            if (!at || !std::isfinite(s.percent))
                return std::nullopt;
            samples.append(
                QJsonObject {{QStringLiteral("at"), *at}, {QStringLiteral("percent"), s.percent}});
        }
        w.insert(QStringLiteral("samples"), samples);
        windows.append(w);
    }
    return windows;
}

} // namespace

std::optional<QByteArray> encodeUsageHistory(const QList<WindowOutlook> &outlook,
    const QDateTime &generatedAt, const QList<AccountOutlook> &others)
{
    const std::optional<QJsonArray> windows = windowsJson(outlook);
    const std::optional<QJsonValue> generated = date(generatedAt);
    if (!windows || !generated)
        return std::nullopt;
    QJsonObject answer {
        {QStringLiteral("generatedAt"), *generated}, {QStringLiteral("windows"), *windows}};
    // Only where there are other accounts: a one-account answer stays as it always was.
    if (!others.isEmpty()) {
        QJsonArray accounts;
        for (const AccountOutlook &account : others) {
            // One account that can't be written takes the whole answer with it, the default
            // account's windows included.
            const std::optional<QJsonArray> its = windowsJson(account.outlook);
            if (!its)
                return std::nullopt;
            accounts.append(QJsonObject {
                {QStringLiteral("label"), account.label}, {QStringLiteral("windows"), *its}});
        }
        answer.insert(QStringLiteral("accounts"), accounts);
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QList<WindowOutlook> PaceWatcher::update(const QList<WindowOutlook> &outlook)
{
    QList<WindowOutlook> warn;
    for (const WindowOutlook &o : outlook) {
        // Written as a negated "greater than" so that a NaN percent is skipped too; exactly 50 is
        // not enough. The check of resetsAt also guards the dereference below.
        if (!o.fillsBeforeReset() || !(o.window.percent > kWarnAbove) || !o.window.resetsAt)
            continue;
        // A window at 60 percent that resets at 15:00 and fills before then is returned once. The
        // next update finds 15:00 remembered and skips it, until a reset moment of another
        // instance, such as 20:00, comes in.
        const auto seen = m_announced.constFind(o.window.id);
        if (seen != m_announced.cend() && sameWindowInstance(*seen, o.window.resetsAt))
            continue;
        // Replaces the entry of the window's earlier instance, so the hash holds one moment per
        // id.
        m_announced.insert(o.window.id, *o.window.resetsAt);
        warn.append(o);
    }
    return warn;
}
