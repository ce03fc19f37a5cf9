#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the routes hand out and take in, from whoever holds the state (the store).
class ServedState
{
public:
    // The snapshot as served; none when it cannot be encoded.
    virtual std::optional<QByteArray> snapshotJson() = 0;
    // The samples of the current usage windows, with their pace; none when they cannot be
    // encoded.
    virtual std::optional<QByteArray> usageHistoryJson() = 0;
    // The other computers this one follows, with their last snapshots; none when they cannot
    // be encoded.
    virtual std::optional<QByteArray> computersJson() = 0;
    // Takes one hook payload from this computer's user.
    virtual void acceptHookEvent(const QByteArray &body) = 0;
    // The computer's name, as GET /ping tells it.
    virtual QString hostName() const = 0;

protected:
    ~ServedState() = default;
};
