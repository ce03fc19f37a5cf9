#pragma once

#include "model/clock.h"
#include "model/usagereport.h"

#include <QDateTime>
#include <QObject>

#include <optional>

class AccountServices;

// When to check the sign-in and when to fetch usage, and how a new report joins the one on
// show. Two gates that only move forward (a sign-in check every 300 s, a fetch every 120 s, a
// back-off of 300, 600, 1200 and then 1800 s after consecutive failures); each gate is moved
// before the wait begins, so a refresh that starts while another waits skips the work already
// under way. A failed fetch never wipes the windows on show. The gates run on the steady clock:
// a wall clock set back a day must not stop the fetches for a day.
class UsageSchedule : public QObject
{
    Q_OBJECT
public:
    static constexpr double signInCheckPause = 300.0;
    static constexpr double fetchPause = 120.0;
    static constexpr double firstBackOff = 300.0;
    static constexpr double backOffCap = 1800.0;

    // `clock` dates what is shown; `steady` times the gates.
    UsageSchedule(
        AccountServices *services, Clock clock, SteadyClock steady, QObject *parent = nullptr);

    // The report on show: the one restored at start, then what the fetches and checks made of
    // it; none before either.
    const std::optional<UsageReport> &shown() const { return m_shown; }

    // A report restored at start goes on show (without a signal: nothing changed for anyone).
    // One fetched less than fetchPause ago defers the first fetch until it is that old; one
    // dated ahead of the clock counts as fetched now.
    void restored(const std::optional<UsageReport> &report);
    // Checks the sign-in and fetches when their gates are open.
    void refresh();
    // "Renew Now": opens both gates, lets the keeper prompt at once, then refreshes. The
    // failure count stays, so the back-off continues where it was.
    void renewNow();

    // When the gates open, on the wall clock as it reads now; the distant past when open.
    QDateTime nextSignInCheck() const { return wallTime(m_nextSignInCheck); }
    QDateTime nextUsageFetch() const { return wallTime(m_nextUsageFetch); }
    qint64 failures() const { return m_failures; }

Q_SIGNALS:
    // Another report is on show: a new one, or the one on show with a new error or sign-in text.
    void shownChanged(const UsageReport &report);
    // A fetch succeeded: the report worth keeping.
    void fetched(const UsageReport &report);

private:
    // A gate: the steady-clock moment it opens; none when it is open.
    using Gate = std::optional<qint64>;

    void fetchIfDue();
    void received(UsageReport report);
    void apply(const UsageReport &report);
    void show(const UsageReport &report);
    QDateTime now() const { return m_clock(); }
    bool isOpen(const Gate &gate) const { return !gate || m_steady() >= *gate; }
    Gate after(double seconds) const;
    QDateTime wallTime(const Gate &gate) const;

    AccountServices *m_services;
    std::optional<UsageReport> m_shown;
    Clock m_clock;
    SteadyClock m_steady;
    Gate m_nextSignInCheck;
    Gate m_nextUsageFetch;
    qint64 m_failures = 0;
};
