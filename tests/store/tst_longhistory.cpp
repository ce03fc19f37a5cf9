#include "sessiontestdata.h"
#include "testhome.h"

#include "claude/claudepaths.h"
#include "store/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace SessionTestData;

namespace {

const QDateTime kNow = QDateTime::currentDateTimeUtc();

// Writes `count` desktop records in four folders: the first `recent` active in the last minutes
// and named recent-0, recent-1, …, the others a week old.
bool writeHistory(const ClaudePaths &paths, int count, int recent)
{
    for (int folder = 0; folder < 4; ++folder) {
        if (!QDir().mkpath(paths.desktopRecordsDir() + QStringLiteral("/%1").arg(folder)))
            return false;
    }
    for (int i = 0; i < count; ++i) {
        const bool isRecent = i < recent;
        const double at = double(kNow.toMSecsSinceEpoch()) - (isRecent ? 1e3 * i : 7 * 86400e3);
        const QString id
            = isRecent ? QStringLiteral("recent-%1").arg(i) : QStringLiteral("old-%1").arg(i);
        const QByteArray bytes = compact({{QStringLiteral("sessionId"), id},
            {QStringLiteral("cwd"), QStringLiteral("/home/alex/work/app")},
            {QStringLiteral("lastActivityAt"), at}});
        const QByteArray path = QFile::encodeName(
            paths.desktopRecordsDir() + QStringLiteral("/%1/local_%2.json").arg(i % 4).arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::close(fd);
        if (!written)
            return false;
    }
    return true;
}

// One GET on loopback as this computer's user, answered while the test's event loop runs.
class Get
{
public:
    Get(quint16 port, const QByteArray &path)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            m_received += m_socket.readAll();
            if (!m_answeredWhen && m_received.contains("\r\n\r\n"))
                m_answeredWhen = m_onAnswer ? m_onAnswer() : true;
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    // Called once when the answer's head arrives; what it says is kept.
    void onAnswer(std::function<bool()> note) { m_onAnswer = std::move(note); }
    // What onAnswer() said when the answer came.
    bool noted() const { return m_answeredWhen.value_or(false); }
    // The body once the server has closed the connection. Waited for in an event loop of its
    // own, which runs the reading's turns back to back as the app's does.
    std::optional<QByteArray> body()
    {
        if (m_socket.state() != QAbstractSocket::UnconnectedState) {
            QSignalSpy closed(&m_socket, &QTcpSocket::disconnected);
            if (!closed.wait(20000))
                return std::nullopt;
        }
        m_received += m_socket.readAll();
        if (!m_received.startsWith("HTTP/1.1 200"))
            return std::nullopt;
        return m_received.mid(m_received.indexOf("\r\n\r\n") + 4);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    std::function<bool()> m_onAnswer;
    std::optional<bool> m_answeredWhen;
};

QStringList sessionIds(const QByteArray &snapshot)
{
    QStringList ids;
    const QJsonArray sessions
        = QJsonDocument::fromJson(snapshot)[QLatin1String("sessions")].toArray();
    for (const QJsonValue &session : sessions)
        ids.append(session[QLatin1String("id")].toString());
    return ids;
}

} // namespace

// A long history of desktop-app records, read over the first turns of the event loop while the
// server already answers.
class TestLongHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // /ping is answered while the records are still being read; a snapshot asked meanwhile
    // waits for them and then lists every session, and the change is told once.
    void snapshotWaitsForTheFirstReading()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        QVERIFY(writeHistory(paths, 4000, 3));
        QVERIFY(home.write(QStringLiteral(".claude/sessions/1.json"),
            compact(liveRecord(QCoreApplication::applicationPid(), QStringLiteral("terminal-1"),
                {{QStringLiteral("status"), QStringLiteral("busy")}}))));
        StoreEnvironment env = home.environment();
        env.firstScanSlice = 16;
        Store store(env);
        QSignalSpy changed(&store, &Store::snapshotChanged);
        QVERIFY(!store.sessionsKnown());
        QVERIFY(store.snapshot().sessions.isEmpty());

        Get snapshot(store.serverPort(), "/snapshot");
        snapshot.onAnswer([&] { return store.sessionsKnown(); });
        Get ping(store.serverPort(), "/ping");
        ping.onAnswer([&] { return store.sessionsKnown(); });
        QVERIFY(ping.body());
        QVERIFY2(!ping.noted(), "the ping waited for the records");

        const std::optional<QByteArray> body = snapshot.body();
        QVERIFY(body);
        QVERIFY(snapshot.noted());
        QStringList ids = sessionIds(*body);
        ids.sort();
        QCOMPARE(ids,
            QStringList({QStringLiteral("recent-0"), QStringLiteral("recent-1"),
                QStringLiteral("recent-2"), QStringLiteral("terminal-1")}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store.snapshot().sessions.size(), 4);
        QCOMPARE(store.sessionsAtStart(), store.snapshot().sessions);
    }

    // A request that has waited as long as it may is answered with what has been read so far,
    // before the reading is done.
    void aSnapshotThatWaitsTooLongGetsWhatIsRead()
    {
        TestHome home;
        const ClaudePaths paths(home.dirs());
        QVERIFY(writeHistory(paths, 4000, 40));
        StoreEnvironment env = home.environment();
        env.firstScanSlice = 1;
        env.snapshotWaitMs = 20;
        Store store(env);
        QSignalSpy changed(&store, &Store::snapshotChanged);
        Get snapshot(store.serverPort(), "/snapshot");
        snapshot.onAnswer([&] { return store.sessionsKnown(); });
        const std::optional<QByteArray> early = snapshot.body();
        QVERIFY(early);
        QVERIFY2(!snapshot.noted(), "the snapshot waited for the whole reading");
        if (changed.isEmpty())
            QVERIFY(changed.wait(60000));
        QVERIFY(store.sessionsKnown());
        QStringList all;
        for (const SessionInfo &session : store.snapshot().sessions)
            all.append(session.id);
        QCOMPARE(all.size(), 40);
        for (const QString &id : sessionIds(*early))
            QVERIFY2(all.contains(id), qPrintable(id));
    }
};

QTEST_GUILESS_MAIN(TestLongHistory)
#include "tst_longhistory.moc"
