/*
 * Backs Avahi's table of event-loop functions with Qt objects. A watch becomes a heap record with
 * a read and a write notifier, a timeout a record with a timer. Avahi holds the records as opaque
 * pointers and passes them back to update or free them; a notifier or timer that fires calls
 * Avahi's callback. The Qt objects are children of the AvahiQtPoll passed as userdata, while a
 * record lives until Avahi calls its free function.
 */
#include "platform/avahiqtpoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <limits>

namespace {

// Avahi only ever sees pointers to these, cast to its opaque AvahiWatch / AvahiTimeout.
struct Watch
{
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    // What fired last, not what Avahi asked to watch for; watchGetEvents() returns it.
    AvahiWatchEvent lastEvents = AvahiWatchEvent(0);
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

struct Timeout
{
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    QTimer *timer = nullptr;
};

QObject *owner(const ::AvahiPoll *api)
{
    return static_cast<QObject *>(api->userdata);
}

Watch *fromAvahi(AvahiWatch *watch)
{
    return reinterpret_cast<Watch *>(watch);
}

Timeout *fromAvahi(AvahiTimeout *timeout)
{
    return reinterpret_cast<Timeout *>(timeout);
}

// Objects are released later because Avahi may free a watch or timeout from inside its own
// callback, while the notifier or timer is still emitting.
void release(QObject *object)
{
    // The connected lambda holds a raw pointer to a record that the caller deletes at once, so the
    // connection must end before the deferred deletion.
    object->disconnect();
    object->deleteLater();
}

void fire(Watch *watch, AvahiWatchEvent event)
{
    // Stored before the call, so that a callback asking watchGetEvents() sees the current event.
    watch->lastEvents = event;
    // The callback may free the watch; nothing touches it afterwards.
    watch->callback(reinterpret_cast<AvahiWatch *>(watch), watch->fd, event, watch->userdata);
}

void watchUpdate(AvahiWatch *avahiWatch, AvahiWatchEvent events)
{
    Watch *watch = fromAvahi(avahiWatch);
    // Qt reports hang-up and error conditions on the read notifier; the reader then sees them.
    watch->read->setEnabled(events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
    // Off unless asked for: a socket is writable nearly all the time and would keep waking the
    // loop.
    watch->write->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch *watchNew(const ::AvahiPoll *api, int fd, AvahiWatchEvent events,
    AvahiWatchCallback callback, void *userdata)
{
    auto *watch = new Watch {fd, callback, userdata, AvahiWatchEvent(0), nullptr, nullptr};
    watch->read = new QSocketNotifier(fd, QSocketNotifier::Read, owner(api));
    watch->write = new QSocketNotifier(fd, QSocketNotifier::Write, owner(api));
    QObject::connect(watch->read, &QSocketNotifier::activated, watch->read,
        [watch] { fire(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->write, &QSocketNotifier::activated, watch->write,
        [watch] { fire(watch, AVAHI_WATCH_OUT); });
    auto *avahiWatch = reinterpret_cast<AvahiWatch *>(watch);
    // New notifiers start enabled; this narrows them to the requested events before the event loop
    // runs again.
    watchUpdate(avahiWatch, events);
    return avahiWatch;
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return fromAvahi(watch)->lastEvents;
}

void watchFree(AvahiWatch *avahiWatch)
{
    Watch *watch = fromAvahi(avahiWatch);
    // The notifiers outlive this call, and the descriptor may be closed or reused by then, so they
    // stop watching now.
    watch->read->setEnabled(false);
    watch->write->setEnabled(false);
    release(watch->read);
    release(watch->write);
    delete watch;
}

// Avahi gives an absolute gettimeofday() time; QTimer wants an interval from now.
int millisecondsUntil(const struct timeval *when)
{
    timeval now {};
    ::gettimeofday(&now, nullptr);
    // The microsecond part may be negative: from 9.9 s to 10.2 s is 1000000 - 700000 = 300000, so
    // 300 ms.
    const qint64 micros
        = (qint64(when->tv_sec) - now.tv_sec) * 1000000 + (qint64(when->tv_usec) - now.tv_usec);
    if (micros <= 0)
        return 0;
    // Rounded up so the timer does not aim before the deadline: 1500 microseconds become 2 ms, not
    // 1.
    const qint64 millis = (micros + 999) / 1000;
    return int(qMin<qint64>(millis, std::numeric_limits<int>::max()));
}

void timeoutUpdate(AvahiTimeout *avahiTimeout, const struct timeval *when)
{
    // A null time disarms the timeout but keeps it, so a later update can start it again.
    Timeout *timeout = fromAvahi(avahiTimeout);
    if (when)
        timeout->timer->start(millisecondsUntil(when));
    else
        timeout->timer->stop();
}

AvahiTimeout *timeoutNew(const ::AvahiPoll *api, const struct timeval *when,
    AvahiTimeoutCallback callback, void *userdata)
{
    auto *timeout = new Timeout {callback, userdata, new QTimer(owner(api))};
    timeout->timer->setSingleShot(true);
    // The callback may free the timeout or arm it again, so nothing follows the call.
    QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer, [timeout] {
        timeout->callback(reinterpret_cast<AvahiTimeout *>(timeout), timeout->userdata);
    });
    auto *avahiTimeout = reinterpret_cast<AvahiTimeout *>(timeout);
    timeoutUpdate(avahiTimeout, when);
    return avahiTimeout;
}

void timeoutFree(AvahiTimeout *avahiTimeout)
{
    Timeout *timeout = fromAvahi(avahiTimeout);
    timeout->timer->stop();
    release(timeout->timer);
    delete timeout;
}

} // namespace

AvahiQtPoll::AvahiQtPoll(QObject *parent)
    : QObject(parent)
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}

// Remaining notifiers and timers go as children, but their records do not; freeing a watch
// afterwards would use deleted notifiers.
AvahiQtPoll::~AvahiQtPoll() = default;
