#pragma once

#include <QObject>
#include <QTimer>

class SessionScanner;

// Reads the desktop records a scanner has not read yet, one slice per turn of the event loop,
// so that a year's history is read while the server already answers and the tray already
// shows; tells once everything has been read.
class FirstScan : public QObject
{
    Q_OBJECT
public:
    // `scanner` must outlive it.
    explicit FirstScan(SessionScanner &scanner, QObject *parent = nullptr);

    // Goes on reading from the next turn of the event loop, unless all has been read.
    void start();
    bool isRunning() const { return m_slices.isActive(); }

Q_SIGNALS:
    // Every record has been read once.
    void done();

private:
    void readSlice();

    SessionScanner &m_scanner;
    QTimer m_slices;
};
