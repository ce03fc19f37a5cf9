/*
 * Carries one refresh through asynchronous steps on AccountServices: the sign-in is checked, a due
 * fetch is started, and the report that comes back is merged with the one on show. The steps share
 * the two gates, the failure count and the shown report, so each callback goes by their state at
 * the time it runs. Signals go out when the shown report changes and when a fetch succeeds.
 */
#include "usage/usageschedule.h"

#include "platform/logcategories.h"
#include "usage/accountservices.h"

#include <algorithm>
#include <cmath>

UsageSchedule::UsageSchedule(
    AccountServices *services, Clock clock, SteadyClock steady, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_clock(std::move(clock))
    , m_steady(std::move(steady))
{
}

void UsageSchedule::restored(const std::optional<UsageReport> &report)
{
    if (!report)
        return;
    m_shown = report;
    // A report dated ahead of the clock (stored by a copy whose clock ran ahead) is as good as
    // new, and no older.
    const double age = std::max(0.0, Time::secondsBetween(report->fetchedAt, now()));
    if (age < fetchPause) {
        // A report 50 s old closes the gate for 120 - 50 = 70 s; one of 120 s or more leaves it
        // open.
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
    // The two gates are separate: while the sign-in check rests, a fetch that is due still goes
    // out.
    if (!isOpen(m_nextSignInCheck)) {
        fetchIfDue();
        return;
    }
    m_nextSignInCheck = after(signInCheckPause);
    // Noted before the wait, since the report on show can change until the answer comes.
    const bool hadProblem = m_shown && m_shown->signInProblem;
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
            if (problem && m_shown) {
                UsageReport marked = *m_shown;
                marked.signInProblem = problem;
                show(marked);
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
    // The refresh waits for the callback, so its check starts after the keeper has been told that
    // it may prompt.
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
        show(report);
        Q_EMIT fetched(report);
        return;
    }
    ++m_failures;
    // Failures 1, 2 and 3 give 300, 600 and 1200 s; the fourth would double to 2400 and takes the
    // cap of 1800. Testing the count first also keeps the shift small however long the failures
    // last.
    const double backOff
        = m_failures >= 4 ? backOffCap : firstBackOff * double(qint64(1) << (m_failures - 1));
    // Replaces the 120 s gate that fetchIfDue() set when it started.
    m_nextUsageFetch = after(backOff);
    qCDebug(lcUsage) << "usage fetch failed" << m_failures << "time(s) in a row:" << *report.error
                     << "- next attempt in" << backOff << "s";

    if (m_shown && !m_shown->windows.isEmpty()) {
        // The last good windows stay on show, with the new error beside them.
        UsageReport kept = *m_shown;
        kept.error = report.error;
        kept.signInProblem = report.signInProblem;
        if (report.loginExpiresAt)
            kept.loginExpiresAt = report.loginExpiresAt;
        show(kept);
        return;
    }
    show(report);
}

void UsageSchedule::show(const UsageReport &report)
{
    // With nothing on show yet the comparison is false, so a first report is signalled.
    if (m_shown == report)
        return;
    m_shown = report;
    Q_EMIT shownChanged(report);
}
