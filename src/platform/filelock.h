#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// A lock that processes changing the same file take around their read-change-write, so that
// none writes over a change another made in between: an flock on a lock file beside that file,
// held from construction to destruction. The kernel lets go when the holder ends in any way,
// kill -9 included, so no lock outlives its process. Readers need none: every write is a
// rename, which shows them the old file or the new one, whole.
class FileLock
{
public:
    // Long enough for any read-change-write (milliseconds, an fsync on a slow disk); short enough
    // that a stuck holder costs a command a few seconds, not its whole run.
    static constexpr std::chrono::milliseconds defaultWait {5000};

    // The lock file that guards `file`: ".NAME.lock" beside it.
    static QString pathFor(const QString &file);

    // Runs `work` (a read-change-write of `file`) holding `file`'s lock, its folder made private
    // first; none when it ran, else why it could not (for the user, after a colon).
    static std::optional<QString> run(const QString &file, const std::function<void()> &work);

    // Takes the lock on `lockFile` (created 0600 when missing), waiting up to `wait` for another
    // holder to let go.
    explicit FileLock(const QString &lockFile, std::chrono::milliseconds wait = defaultWait);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    // Why it is not held, for the user, to follow a colon; empty while it is.
    const QString &failure() const { return m_failure; }

private:
    int m_fd = -1;
    QString m_failure;
};
