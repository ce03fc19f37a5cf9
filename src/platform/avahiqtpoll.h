#pragma once

#include <avahi-common/watch.h>

#include <QObject>

// Avahi's event-loop interface served by the Qt event loop of the thread that owns this object:
// descriptor watches on QSocketNotifier, timeouts on QTimer. Must outlive every Avahi object
// created with api().
class AvahiQtPoll : public QObject
{
    Q_OBJECT
public:
    explicit AvahiQtPoll(QObject *parent = nullptr);
    ~AvahiQtPoll() override;

    const ::AvahiPoll *api() const { return &m_api; }

private:
    ::AvahiPoll m_api {};
};
