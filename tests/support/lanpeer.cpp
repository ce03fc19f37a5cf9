/*
 * Builds the peer by running the ip tool step by step and speaks from it through bash inside the
 * namespace. The constructor derives names and addresses from the PID, then chains the commands so
 * that the first failure ends the set-up and leaves isValid() false. The destructor takes down
 * whatever part was made. send() runs the event loop while it waits; the other commands block
 * without it.
 */
#include "lanpeer.h"

#include <QProcess>
#include <QSignalSpy>

#include <unistd.h>

LanPeer::LanPeer()
    : m_tag(QString::number(::getpid() % 100000))
    , m_namespace(QStringLiteral("tolvane-t") + m_tag)
    , m_hostLink(QStringLiteral("tvh") + m_tag)
    , m_peerLink(QStringLiteral("tvp") + m_tag)
{
    const QString net = QStringLiteral("10.231.%1.").arg(::getpid() % 250);
    hostAddress = net + QLatin1Char('1');
    peerAddress = net + QLatin1Char('2');
    // The order matters: inPeer() can name the peer end only once it is in the namespace, and
    // moving a link there drops its addresses and takes it down, so it is set up after the move.
    m_ok = ip({QStringLiteral("netns"), QStringLiteral("add"), m_namespace})
        && ip({QStringLiteral("link"), QStringLiteral("add"), m_hostLink, QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_peerLink})
        && ip({QStringLiteral("link"), QStringLiteral("set"), m_peerLink, QStringLiteral("netns"),
            m_namespace})
        && ip({QStringLiteral("addr"), QStringLiteral("add"), hostAddress + QStringLiteral("/24"),
            QStringLiteral("dev"), m_hostLink})
        && ip({QStringLiteral("link"), QStringLiteral("set"), m_hostLink, QStringLiteral("up")})
        && inPeer({QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
            peerAddress + QStringLiteral("/24"), QStringLiteral("dev"), m_peerLink})
        && inPeer({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), m_peerLink,
            QStringLiteral("up")})
        && inPeer({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
            QStringLiteral("lo"), QStringLiteral("up")});
}

LanPeer::~LanPeer()
{
    // Deleting the namespace removes the peer end and with it the pair; the second call only
    // matters when the peer end never got there.
    ip({QStringLiteral("netns"), QStringLiteral("delete"), m_namespace});
    ip({QStringLiteral("link"), QStringLiteral("delete"), m_hostLink}, true);
}

int LanPeer::send(quint16 port, const QByteArray &rawRequest, QByteArray *body) const
{
    QProcess client;
    client.setProgram(QStringLiteral("ip"));
    // bash's /dev/tcp writes exactly the bytes given, trailing spaces and all.
    client.setArguments({QStringLiteral("netns"), QStringLiteral("exec"), m_namespace,
        QStringLiteral("bash"), QStringLiteral("-c"),
        QStringLiteral("exec 3<>/dev/tcp/%1/%2 && cat >&3 && cat <&3").arg(hostAddress).arg(port)});
    // The spy's wait runs the event loop, where waitForFinished() would block a server living in
    // this thread. It is made before the start so that the signal can't be missed.
    QSignalSpy done(&client, &QProcess::finished);
    client.start();
    client.write(rawRequest);
    // The end of input ends the first cat; only then does the second read the answer, and it reads
    // until the server closes. A connection kept open therefore runs into the timeout and gives 0.
    client.closeWriteChannel();
    if (!done.wait(10000)) {
        client.kill();
        client.waitForFinished();
        return 0;
    }
    const QByteArray answer = client.readAllStandardOutput();
    if (body)
        *body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    // "HTTP/1.1 401 Unauthorized" splits into three parts and gives 401; an empty answer splits
    // into one and gives 0.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
}

bool LanPeer::run(const QString &program, const QStringList &args, bool quiet)
{
    QProcess p;
    // Unless quiet, the program's errors go to the test's own error output, so a failed step shows
    // its reason there.
    if (quiet)
        p.setStandardErrorFile(QProcess::nullDevice());
    else
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
bool LanPeer::ip(const QStringList &args, bool quiet)
{
    return run(QStringLiteral("ip"), args, quiet);
}
bool LanPeer::inPeer(const QStringList &command) const
{
    return ip(QStringList {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace} + command);
}
