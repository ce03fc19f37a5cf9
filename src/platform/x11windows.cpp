/*
 * Speaks to an X server over raw XCB to match processes with managed windows, request activation
 * and read the active window. The three public functions share one pattern: build a local
 * Connection, give up if it is not valid, then read properties through its helpers, so that every
 * early return also closes the connection. Nothing is cached between calls, so a window id
 * returned by one may have vanished by the next.
 */
#include "platform/x11windows.h"

#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// XCB allocates replies and errors with malloc and leaves them to the caller, so they need free
// rather than delete. A unique_ptr skips the deleter for null, which is what a failed request
// yields.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Windows nest in a frame or two under the window manager; a window id from an environment may
// name an inner one. Past this many levels it is not a terminal's.
constexpr int kMaxParentLevels = 16;
// _NET_CLIENT_LIST is read up to this many windows.
constexpr uint32_t kMaxClients = 4096;
// EWMH's source indication for a pager, which window managers obey without focus-stealing
// prevention (2 = pager, 1 = application).
constexpr uint32_t kSourcePager = 2;

QString notReachable(const QString &display)
{
    return QCoreApplication::translate("X11Windows", "The X display %1 cannot be reached.")
        .arg(display);
}

QString noWindowManager()
{
    return QCoreApplication::translate(
        "X11Windows", "The window manager does not let other programs activate windows.");
}

// Owns one connection together with the root window of the screen that the display name selects.
// Construction never throws; a failure shows only in isValid(), which must be checked before the
// other methods are used.
class Connection
{
public:
    explicit Connection(const QString &display)
    {
        // XCB would replace an empty name with this process's own DISPLAY, and would cut a name at
        // an embedded NUL; either could reach a display the caller did not mean.
        const QByteArray name = display.toLocal8Bit();
        if (name.isEmpty() || name.contains('\0'))
            return;
        int screenNumber = 0;
        m_connection = xcb_connect(name.constData(), &screenNumber);
        // xcb_connect returns an object even on failure, so the pointer is kept for the destructor
        // to release, and the unset root marks the connection as invalid.
        if (xcb_connection_has_error(m_connection))
            return;
        // The screen number comes from the display name: ":0.1" gives 1, so the iterator advances
        // once. A number past the last screen runs the iterator out and leaves the root unset.
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; screens.rem > 0 && i < screenNumber; ++i)
            xcb_screen_next(&screens);
        if (screens.rem > 0)
            m_root = screens.data->root;
    }
    ~Connection()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isValid() const { return m_connection && m_root != XCB_WINDOW_NONE; }
    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name) const
    {
        // The 0 is only_if_exists: the server creates an unknown atom, so XCB_ATOM_NONE here means
        // that the request itself failed.
        const xcb_intern_atom_cookie_t cookie
            = xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name);
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The CARDINAL or WINDOW values of `property` on `window`, at most `max` of them.
    QList<uint32_t> values(
        xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t max) const
    {
        QList<uint32_t> values;
        if (property == XCB_ATOM_NONE)
            return values;
        const xcb_get_property_cookie_t cookie
            = xcb_get_property(m_connection, 0, window, property, type, 0, max);
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr));
        // A missing property comes back as a reply with type none, not as an error. Format 32 must
        // hold before the bytes are read as uint32_t.
        if (!reply || reply->type != type || reply->format != 32)
            return values;
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes: three windows give 12, hence 3 values.
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            values.append(data[i]);
        return values;
    }

    std::optional<xcb_window_t> parent(xcb_window_t window) const
    {
        // An id that no longer exists yields no reply and so nullopt; the root yields
        // XCB_WINDOW_NONE, as it has no parent.
        Reply<xcb_query_tree_reply_t> reply(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!reply)
            return std::nullopt;
        return reply->parent;
    }

    QList<uint32_t> clients() const
    {
        return values(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, kMaxClients);
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

} // namespace

namespace X11Windows {

std::variant<quint32, QString> findByPid(const QString &display, const QList<qint32> &pids)
{
    const Connection connection(display);
    if (!connection.isValid())
        return notReachable(display);
    const xcb_atom_t pidAtom = connection.atom("_NET_WM_PID");
    const QList<uint32_t> clients = connection.clients();
    if (clients.isEmpty())
        return noWindowManager();
    // One request per client, all sent before the first answer is awaited.
    QList<xcb_get_property_cookie_t> cookies;
    for (const uint32_t client : clients)
        cookies.append(
            xcb_get_property(connection.get(), 0, client, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    QList<qint32> owners;
    for (const xcb_get_property_cookie_t &cookie : std::as_const(cookies)) {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection.get(), cookie, nullptr));
        // Zero stands in for a client without a usable pid, keeping owners index for index with
        // clients.
        qint32 owner = 0;
        if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32
            && xcb_get_property_value_length(reply.get()) == 4)
            owner = qint32(*static_cast<const uint32_t *>(xcb_get_property_value(reply.get())));
        owners.append(owner);
    }
    for (const qint32 pid : pids) {
        // With pids {300, 200} and owners {200, 0, 300}, 300 is tried first and picks the client
        // at index 2. Pids of zero or below are skipped, as 0 would match the placeholder.
        const qsizetype at = pid > 0 ? owners.indexOf(pid) : -1;
        if (at >= 0)
            return quint32(clients.at(at));
    }
    return QCoreApplication::translate(
        "X11Windows", "No window on the X display belongs to the terminal.");
}

std::optional<QString> activate(const QString &display, quint32 window)
{
    const Connection connection(display);
    if (!connection.isValid())
        return notReachable(display);
    const xcb_atom_t active = connection.atom("_NET_ACTIVE_WINDOW");
    const QList<uint32_t> supported = connection.values(
        connection.root(), connection.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    if (active == XCB_ATOM_NONE || !supported.contains(active))
        return noWindowManager();
    const QList<uint32_t> clients = connection.clients();
    xcb_window_t target = window;
    // Climbs from the given window until it meets a managed one, moving up at most 16 times.
    // Reaching the root, or a window that has gone, ends in refusal.
    for (int level = 0; !clients.contains(target); ++level) {
        const std::optional<xcb_window_t> parent = connection.parent(target);
        if (level >= kMaxParentLevels || !parent || *parent == XCB_WINDOW_NONE
            || *parent == connection.root())
            return QCoreApplication::translate(
                "X11Windows", "The terminal's window is not on the X display any more.");
        target = *parent;
    }
    const QList<uint32_t> current
        = connection.values(connection.root(), active, XCB_ATOM_WINDOW, 1);

    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = active;
    event.data.data32[0] = kSourcePager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = current.isEmpty() ? uint32_t(XCB_WINDOW_NONE) : current.first();
    // The event goes to the root with the substructure masks because that is where a window
    // manager listens. The checked form lets xcb_request_check flush the request and wait for the
    // server before the connection closes; it does not tell whether the window manager complied.
    const xcb_void_cookie_t cookie = xcb_send_event_checked(connection.get(), 0, connection.root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(connection.get(), cookie));
    if (error)
        return notReachable(display);
    return std::nullopt;
}

std::optional<quint32> activeWindow(const QString &display)
{
    const Connection connection(display);
    if (!connection.isValid())
        return std::nullopt;
    const QList<uint32_t> current = connection.values(
        connection.root(), connection.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    // A missing property and an explicit zero window both count as no active window.
    if (current.isEmpty() || current.first() == XCB_WINDOW_NONE)
        return std::nullopt;
    return quint32(current.first());
}

} // namespace X11Windows
