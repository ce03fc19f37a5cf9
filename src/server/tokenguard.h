#pragma once

#include "model/clock.h"

#include <QHash>
#include <QList>
#include <QString>

// Slows the guessing of device tokens: an address that sent many unknown tokens in the last
// minute is refused at once for the rest of it. Per address and bounded, so a guesser slows only
// itself, and never the pairing code or a known token (those are checked first).
class TokenGuard
{
public:
    static constexpr qsizetype refusalsPerWindow = 20;
    static constexpr qint64 windowMs = 60000;
    // Addresses remembered at most; past it the quietest is forgotten.
    static constexpr qsizetype maxAddresses = 1024;

    explicit TokenGuard(SteadyClock clock);

    // Whether `address` may have one more unknown token looked at.
    bool mayTry(const QString &address);
    // An unknown token came from `address`.
    void refused(const QString &address);

    qsizetype addressesKept() const { return m_refusals.size(); }

private:
    void prune(QList<qint64> &times, qint64 now) const;

    SteadyClock m_clock;
    QHash<QString, QList<qint64>> m_refusals;
};
