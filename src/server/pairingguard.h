#pragma once

#include "model/clock.h"

#include <QList>
#include <QString>

#include <optional>

// The pairing code and the lock-out against guessing it: at most ten refusals per rolling
// minute, from all remote callers together. Loopback callers never come here. The minute is
// measured on the steady clock: a wall clock set back ten minutes must not stretch a lock-out
// by ten minutes.
class PairingGuard
{
public:
    // Refusals allowed per window before every attempt is refused.
    static constexpr qsizetype lockOutThreshold = 10;
    static constexpr double lockOutWindow = 60.0;

    explicit PairingGuard(SteadyClock clock);

    const QString &code() const { return m_code; }
    // Takes `code` as the one in force from the next attempt on; refusals are kept.
    void setCode(const QString &code) { m_code = code; }
    // A new six-digit code from the system's secure random source, leading zeros kept.
    static QString makeCode();

    // Whether a remote caller offering `offered` may in. While locked out even the right code
    // is refused and nothing is recorded; a wrong or missing code is recorded.
    bool admit(const std::optional<QString> &offered);

    // The times of the refusals still counted, on the steady clock in milliseconds, oldest first.
    const QList<qint64> &refusals() const { return m_refusals; }

private:
    SteadyClock m_clock;
    QString m_code;
    QList<qint64> m_refusals;
};
