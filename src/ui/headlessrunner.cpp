#include "ui/headlessrunner.h"

#include "store/store.h"

HeadlessRunner::HeadlessRunner(Store *store, std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_out(out)
{
    print(QStringLiteral("Tolvane %1 running without a desktop on %2.")
              .arg(QStringLiteral(TOLVANE_VERSION), store->hostName()));
    print(QStringLiteral("Pairing code: %1").arg(store->pairCode()));
    printStatus(store->serverStatus());
    connect(store, &Store::serverStatusChanged, this, &HeadlessRunner::printStatus);
}

void HeadlessRunner::printStatus(const QString &status)
{
    // The store republishes on every assignment; a reader only wants real changes.
    if (status == m_lastStatus)
        return;
    m_lastStatus = status;
    print(QStringLiteral("Server: %1").arg(status));
}

void HeadlessRunner::print(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}
