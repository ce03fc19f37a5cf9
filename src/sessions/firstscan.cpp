#include "sessions/firstscan.h"

#include "platform/logcategories.h"
#include "sessions/sessionscanner.h"

FirstScan::FirstScan(SessionScanner &scanner, QObject *parent)
    : QObject(parent)
    , m_scanner(scanner)
{
    // A timer of no interval fires once per turn of the event loop, after what is pending: a
    // request waits for one slice at most.
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &FirstScan::readSlice);
}

void FirstScan::start()
{
    if (!m_scanner.isComplete() && !m_slices.isActive()) {
        qCDebug(lcSessions) << "reading the rest of the desktop records in slices";
        m_slices.start();
    }
}

void FirstScan::readSlice()
{
    // A session refresh in between may have read the last of them.
    m_scanner.readMore();
    if (!m_scanner.isComplete())
        return;
    m_slices.stop();
    qCDebug(lcSessions) << "every desktop record has been read," << m_scanner.filesRead()
                        << "files in all";
    Q_EMIT done();
}
