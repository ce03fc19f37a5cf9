#pragma once

#include "model/clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The pairing code and the lock-out against guessing it: at most ten refusals per rolling
// minute, from all remote callers together. Loopback callers never come here.
class PairingGuard
{
public:
    // Refusals allowed per window before every attempt is refused.
    static constexpr qsizetype lockOutThreshold = 10;
    static constexpr double lockOutWindow = 60.0;

    explicit PairingGuard(Clock clock);

    const QString &code() const { return m_code; }
    // Takes `code` as the one in force from the next attempt on; refusals are kept.
    void setCode(const QString &code) { m_code = code; }
    // A new six-digit code from the system's secure random source, leading zeros kept.
    static QString makeCode();

    // Whether a remote caller offering `offered` may in. While locked out even the right code
    // is refused and nothing is recorded; a wrong or missing code is recorded.
    bool admit(const std::optional<QString> &offered);

    // The times of the refusals still counted, oldest first.
    const QList<QDateTime> &refusals() const { return m_refusals; }

private:
    Clock m_clock;
    QString m_code;
    QList<QDateTime> m_refusals;
};
