/*
 * Finds out whether a display server answers by connecting to its Unix socket and closing the
 * connection at once. Wayland is tried first, then X11, each located from environment variables.
 */
#include "platform/displayprobe.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace DisplayProbe {

namespace {

bool connectable(const QByteArray &socketPath, bool abstract)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    // The abstract form spends one byte on its leading zero, which the zeroed address already
    // holds. With Linux's 108-byte sun_path, a plain path may have 107 bytes and an abstract name
    // 106.
    if (socketPath.isEmpty() || socketPath.size() + offset >= qsizetype(sizeof(addr.sun_path)))
        return false;
    std::memcpy(addr.sun_path + offset, socketPath.constData(), size_t(socketPath.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The exact length matters for abstract names, where trailing zeros would count as part of the
    // name.
    const socklen_t length
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + socketPath.size());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), length) == 0;
    ::close(fd);
    return ok;
}

bool waylandReachable()
{
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return false;
    if (display.startsWith('/'))
        return connectable(display, false);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A relative name such as "wayland-0" is looked up in the runtime folder.
    return !runtime.isEmpty() && connectable(runtime + '/' + display, false);
}

bool x11Reachable()
{
    const QByteArray display = qgetenv("DISPLAY");
    // Only local displays (":N" or "unix:N"); a remote X server is trusted to be there.
    qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    const QByteArray host = display.left(colon);
    if (!host.isEmpty() && host != "unix")
        return true;
    // ":1.0" leaves "1.0", then "1" once the screen is cut off, and so the socket "X1".
    QByteArray number = display.mid(colon + 1);
    const qsizetype dot = number.indexOf('.');
    if (dot >= 0)
        number.truncate(dot);
    bool ok = false;
    // Only the check is used; an empty or non-numeric display fails it.
    number.toInt(&ok);
    if (!ok)
        return false;
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    return connectable(path, false) || connectable(path, true);
}

} // namespace

bool hasDisplay()
{
    // A platform plugin chosen explicitly counts as a display without any probing, since it may
    // need no server.
    if (!qgetenv("QT_QPA_PLATFORM").isEmpty())
        return true;
    return waylandReachable() || x11Reachable();
}

} // namespace DisplayProbe
