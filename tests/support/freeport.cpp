/*
 * Binds to port 0 so the kernel picks a port, released on return.
 */
#include "freeport.h"

#include <QHostAddress>
#include <QTcpServer>

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}
