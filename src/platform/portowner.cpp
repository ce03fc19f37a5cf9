#include "platform/portowner.h"

#include <QFile>

#include <unistd.h>

namespace {

// TCP_LISTEN in the kernel's numbering of TCP states, as /proc/net/tcp prints it.
const QByteArray kListen = QByteArrayLiteral("0A");

void collect(const QString &table, QList<PortOwner::Listener> &out)
{
    // The kernel's own table: read as a stream, since it hands out a page at a time.
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The first line names the columns: sl local_address rem_address st ... uid ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8 || fields.at(3) != kListen)
            continue;
        const QByteArray &local = fields.at(1);
        const qsizetype colon = local.lastIndexOf(':');
        bool portOk = false;
        bool uidOk = false;
        const uint port = local.mid(colon + 1).toUInt(&portOk, 16);
        const uint uid = fields.at(7).toUInt(&uidOk);
        if (colon > 0 && portOk && uidOk && port <= 0xFFFF)
            out.append({quint16(port), quint32(uid)});
    }
}

} // namespace

namespace PortOwner {

QList<Listener> listeners()
{
    QList<Listener> found;
    // /proc/net follows the reader's network namespace, as the ports it can bind do.
    collect(QStringLiteral("/proc/net/tcp"), found);
    collect(QStringLiteral("/proc/net/tcp6"), found);
    return found;
}

std::optional<quint32> ofPort(quint16 port)
{
    for (const Listener &listener : listeners()) {
        if (listener.port == port)
            return listener.uid;
    }
    return std::nullopt;
}

quint32 thisUser()
{
    return quint32(::geteuid());
}

} // namespace PortOwner
