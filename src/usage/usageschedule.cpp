#include "usage/usageschedule.h"

#include "account/accountservices.h"
#include "platform/logcategories.h"

#include <algorithm>
#include <cmath>

UsageSchedule::UsageSchedule(
    AccountServices *services, Target target, Clock clock, SteadyClock steady, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_target(std::move(target))
    , m_clock(std::move(clock))
    , m_steady(std::move(steady))
{
}

void UsageSchedule::restored(const std::optional<UsageReport> &report)
{
    if (!report)
        return;
    // A report dated ahead of the clock (stored by a copy whose clock ran ahead) is as good as
    // new, and no older.
    const double age = std::max(0.0, Time::secondsBetween(report->fetchedAt, now()));
    if (age < fetchPause) {
        m_nextUsageFetch = after(fetchPause - age);
        qCDebug(lcUsage) << "stored usage report is recent; first fetch in" << fetchPause - age
                         << "s";
    }
}

UsageSchedule::Gate UsageSchedule::after(double seconds) const
{
    return m_steady() + qint64(std::llround(seconds * 1000.0));
}

QDateTime UsageSchedule::wallTime(const Gate &gate) const
{
    if (!gate)
        return Time::distantPast();
    return now().addMSecs(*gate - m_steady());
}

void UsageSchedule::refresh()
{
    if (!m_services)
        return;
    if (!isOpen(m_nextSignInCheck)) {
        fetchIfDue();
        return;
    }
    m_nextSignInCheck = after(signInCheckPause);
    const std::optional<UsageReport> shown = m_target.shown();
    const bool hadProblem = shown && shown->signInProblem;
    qCDebug(lcUsage) << "checking the sign-in";
    m_services->ensureFresh(this, [this, hadProblem](bool fresh) {
        qCDebug(lcUsage) << "sign-in fresh:" << fresh;
        if (fresh) {
            // The problem on show is cured: fetch now, without waiting out a back-off.
            if (hadProblem) {
                m_nextUsageFetch.reset();
                m_failures = 0;
            }
            fetchIfDue();
            return;
        }
        m_services->lastProblem(this, [this](const std::optional<QString> &problem) {
            std::optional<UsageReport> shown = m_target.shown();
            if (problem && shown) {
                shown->signInProblem = problem;
                m_target.show(*shown);
            }
            fetchIfDue();
        });
    });
}

void UsageSchedule::renewNow()
{
    m_nextSignInCheck.reset();
    m_nextUsageFetch.reset();
    if (!m_services)
        return;
    m_services->allowPromptNow(this, [this] { refresh(); });
}

void UsageSchedule::fetchIfDue()
{
    if (!isOpen(m_nextUsageFetch))
        return;
    m_nextUsageFetch = after(fetchPause);
    qCDebug(lcUsage) << "fetching usage";
    m_services->fetchUsage(this, [this](UsageReport report) { received(std::move(report)); });
}

void UsageSchedule::received(UsageReport report)
{
    const std::optional<SignInStatus> status = m_services->readStatus();
    report.loginExpiresAt = status ? status->loginExpiresAt : std::nullopt;
    if (!report.signInProblem) {
        apply(report);
        return;
    }
    // The next refresh checks the sign-in, and the keeper's more specific text wins.
    m_nextSignInCheck.reset();
    m_services->lastProblem(this, [this, report](const std::optional<QString> &problem) mutable {
        if (problem)
            report.signInProblem = problem;
        apply(report);
    });
}

void UsageSchedule::apply(const UsageReport &report)
{
    if (!report.error) {
        m_failures = 0;
        qCDebug(lcUsage) << "usage fetched:" << report.windows.size() << "windows";
        m_target.show(report);
        m_target.remember(report);
        return;
    }
    ++m_failures;
    const double backOff
        = m_failures >= 4 ? backOffCap : firstBackOff * double(qint64(1) << (m_failures - 1));
    m_nextUsageFetch = after(backOff);
    qCDebug(lcUsage) << "usage fetch failed" << m_failures << "time(s) in a row:" << *report.error
                     << "- next attempt in" << backOff << "s";

    std::optional<UsageReport> shown = m_target.shown();
    if (shown && !shown->windows.isEmpty()) {
        // The last good windows stay on show, with the new error beside them.
        shown->error = report.error;
        shown->signInProblem = report.signInProblem;
        if (report.loginExpiresAt)
            shown->loginExpiresAt = report.loginExpiresAt;
        m_target.show(*shown);
        return;
    }
    m_target.show(report);
}
