/*
 * Wraps one non-blocking inotify instance. add() hands out a watch number for an open folder, and
 * drain() later empties the kernel's queue and reports each change under that number. If the
 * instance could not be made, add() returns -1 and the other calls do nothing.
 */
#include "platform/directorywatch.h"

#include "platform/folder.h"
#include "platform/logcategories.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kListing = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kContent = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// IN_IGNORED and IN_UNMOUNT arrive without being asked for; they are listed here for reading the
// events back.
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

} // namespace

DirectoryWatch::DirectoryWatch()
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        qCDebug(lcPlatform) << "no inotify instance:" << std::strerror(errno);
}

DirectoryWatch::~DirectoryWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int DirectoryWatch::add(const Folder &folder)
{
    if (m_fd < 0 || !folder.isOpen())
        return -1;
    // Through the open descriptor, so the watch is on the very folder that was opened and
    // listed, whatever its path names by now.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", folder.descriptor());
    // IN_EXCL_UNLINK drops events for entries that were unlinked but are still held open.
    const int watch = ::inotify_add_watch(
        m_fd, path, kListing | kContent | kGone | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (watch < 0)
        qCDebug(lcPlatform) << "cannot watch a folder:" << std::strerror(errno);
    return watch;
}

void DirectoryWatch::remove(int watch)
{
    // The kernel answers a removal with IN_IGNORED, so a later drain() still reports folderGone
    // for this watch.
    if (m_fd >= 0 && watch >= 0)
        ::inotify_rm_watch(m_fd, watch);
}

std::vector<DirectoryWatch::Event> DirectoryWatch::drain(bool &overflowed)
{
    std::vector<Event> events;
    overflowed = false;
    if (m_fd < 0)
        return events;
    // Aligned because the bytes are read in place as inotify_event structs.
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // An empty queue ends the loop here, with EAGAIN.
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // `len` includes the zero padding after the name, so a 16-byte header with a `len` of
            // 16 moves on by 32. The step comes before the overflow check, whose `continue` would
            // otherwise loop forever.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            Event e;
            e.watch = event->wd;
            if (event->len > 0)
                e.name = QByteArray(event->name);
            e.listingChanged = event->mask & kListing;
            e.entryChanged = event->mask & kContent;
            e.folderGone = event->mask & kGone;
            events.push_back(std::move(e));
        }
    }
    return events;
}
