/*
 * Keeps the times of recent refusals per address: mayTry() judges by them and refused() adds one,
 * each pruning that address's expired times first.
 */
#include "server/tokenguard.h"

#include <limits>

TokenGuard::TokenGuard(SteadyClock clock)
    : m_clock(std::move(clock))
{
}

void TokenGuard::prune(QList<qint64> &times, qint64 now) const
{
    times.removeIf([&](qint64 at) { return now - at > windowMs; });
}

bool TokenGuard::mayTry(const QString &address)
{
    const auto found = m_refusals.find(address);
    if (found == m_refusals.end())
        return true;
    prune(*found, m_clock());
    if (found->isEmpty()) {
        // Dropping the emptied entry frees a place under maxAddresses.
        m_refusals.erase(found);
        return true;
    }
    return found->size() < refusalsPerWindow;
}

void TokenGuard::refused(const QString &address)
{
    const qint64 now = m_clock();
    if (!m_refusals.contains(address) && m_refusals.size() >= maxAddresses) {
        // The address whose last refusal is oldest has guessed the least of late.
        const auto lastOf = [](const QList<qint64> &times) {
            // An empty list ranks as oldest, so it is evicted first.
            return times.isEmpty() ? std::numeric_limits<qint64>::min() : times.last();
        };
        auto quietest = m_refusals.begin();
        for (auto it = m_refusals.begin(); it != m_refusals.end(); ++it) {
            if (lastOf(*it) < lastOf(*quietest))
                quietest = it;
        }
        m_refusals.erase(quietest);
    }
    QList<qint64> &times = m_refusals[address];
    prune(times, now);
    // The list stops at 20 times: a further refusal moves only the newest, so the older 19 still
    // expire on schedule and the address may try again.
    if (times.size() < refusalsPerWindow)
        times.append(now);
    else
        times.last() = now;
}
