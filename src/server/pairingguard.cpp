/*
 * Draws six-digit pairing codes and judges offered ones against a rolling list of recent refusals.
 */
#include "server/pairingguard.h"

#include <QRandomGenerator>

PairingGuard::PairingGuard(SteadyClock clock)
    : m_clock(std::move(clock))
{
}

QString PairingGuard::makeCode()
{
    const quint32 value = QRandomGenerator::system()->bounded(1000000u);
    return QString::asprintf("%06u", value);
}

bool PairingGuard::admit(const std::optional<QString> &offered)
{
    const qint64 now = m_clock();
    // One exactly a window old still counts.
    m_refusals.removeIf(
        [&](qint64 refused) { return now - refused > qint64(lockOutWindow * 1000.0); });
    // Returning before the append keeps attempts made during a lock-out from prolonging it: it
    // ends once the oldest refusal expires.
    if (m_refusals.size() >= lockOutThreshold)
        return false;
    if (offered && *offered == m_code)
        return true;
    m_refusals.append(now);
    return false;
}
