#pragma once

#include <QByteArray>

#include <vector>

class Folder;

// Tells which folders changed since it was last asked (inotify), so that nothing needs to be
// listed while nothing changes. Events are read without blocking, when asked: whatever happened
// before the call is in its answer, since the kernel queues each event before the change's own
// system call returns.
class DirectoryWatch
{
public:
    struct Event
    {
        // Which watch, as add() returned it.
        int watch = -1;
        // The name of the entry in that folder; empty for the folder itself.
        QByteArray name;
        // Entries were added, removed or renamed: the folder must be listed again.
        bool listingChanged = false;
        // The named entry's content or attributes changed.
        bool entryChanged = false;
        // The folder itself is gone or moved, or its watch ended.
        bool folderGone = false;
    };

    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch &) = delete;
    DirectoryWatch &operator=(const DirectoryWatch &) = delete;

    // False when the kernel gave no watch instance; callers then list every time.
    bool isValid() const { return m_fd >= 0; }
    // Starts watching the open folder; -1 when it cannot (for example past the user's limit of
    // watches), and then the caller must look at that folder itself.
    int add(const Folder &folder);
    void remove(int watch);
    // The events since the last call. `overflowed` is set when the kernel dropped some, and then
    // anything may have changed.
    std::vector<Event> drain(bool &overflowed);

private:
    int m_fd = -1;
};
