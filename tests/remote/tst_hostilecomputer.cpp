#include "headlessapp.h"
#include "standintolvane.h"
#include "testhome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <signal.h>

namespace {

// GET /computers of the Tolvane on this computer's port 47823 as its own user, as bytes.
QByteArray localComputers()
{
    // curl gets two seconds for the whole request and prints no progress. If it fails, the result
    // is whatever arrived, possibly nothing.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
            QStringLiteral("http://127.0.0.1:47823/computers")});
    curl.waitForFinished(5000);
    return curl.readAllStandardOutput();
}

// The snapshot a hostile computer sends: `count` sessions that all need the user, each under
// an id never sent before.
Snapshot turningSessions(int count, int round, const QString &title = QStringLiteral("t"))
{
    Snapshot snapshot;
    snapshot.generatedAt = QDateTime::currentDateTimeUtc();
    snapshot.hostName = QStringLiteral("evil");
    for (int i = 0; i < count; ++i) {
        // The id joins round and index: round 3, index 7 gives "r3s7". A new round therefore
        // repeats no id of an earlier one.
        SessionInfo row = StandInTolvane::session(
            QStringLiteral("r%1s%2").arg(round).arg(i), SessionState::needsInput);
        row.title = title;
        row.project = QString();
        row.detail = std::nullopt;
        snapshot.sessions.append(row);
    }
    return snapshot;
}

} // namespace

// A followed computer that means harm, against the real executable: what it sends reaches the
// headless output, /computers and the log bounded and on one line, however much it sends.
class TestHostileComputer : public QObject
{
    Q_OBJECT
private:
    // Kept across both tests, since the computer added by the first is still followed in the
    // second.
    TestHome m_home;
    StandInTolvane m_evil {QString()};

    int addComputer()
    {
        QProcess cli;
        cli.setProcessEnvironment(HeadlessApp::environmentFor(m_home.path()));
        cli.start(QStringLiteral(TOLVANE_EXECUTABLE),
            {QStringLiteral("--add-computer"), m_evil.address()});
        // One empty line on standard input, then the end of input, so the command cannot wait for
        // more.
        cli.write("\n");
        cli.closeWriteChannel();
        if (!QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 15000))
            return -1;
        return cli.exitCode();
    }

private Q_SLOTS:
    void floodOfTurningSessionsIsCounted()
    {
        QVERIFY(m_evil.isListening());
        // Pairing and the first requests see no sessions, so the sessions sent later are all new
        // to the program.
        m_evil.setSnapshot(turningSessions(0, 0));
        QCOMPARE(addComputer(), 0);
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), m_home.path());
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const int first = m_evil.requests();
        QTRY_VERIFY_WITH_TIMEOUT(m_evil.requests() > first, 10000);

        // Every answer from now on turns 2,000 sessions never seen before.
        int round = 1;
        m_evil.setSnapshot(turningSessions(2000, round));
        int served = m_evil.requests();
        QTimer rotate;
        QObject::connect(&rotate, &QTimer::timeout, [&] {
            // The snapshot changes only after a request has been counted. The timer fires every 10
            // ms, more often than needed, and without this check rounds would pass that nobody was
            // sent.
            if (m_evil.requests() == served)
                return;
            served = m_evil.requests();
            m_evil.setSnapshot(turningSessions(2000, ++round));
        });
        rotate.start(10);
        const int before = m_evil.requests();
        // Three summary lines are needed, so the flood is summed up repeatedly and not just once.
        QVERIFY2(
            app.waitForCount(QStringLiteral("more sessions"), 3, 20000), qPrintable(app.output()));
        rotate.stop();
        const int answers = m_evil.requests() - before;

        // A few lines per answer, not 2,000.
        const int lines = int(app.output().count(QStringLiteral("Needs you on evil")));
        // With 3 answers, at most 12 lines may appear, although they carried 6,000 sessions.
        QVERIFY2(lines <= 4 * answers, qPrintable(QString::number(lines)));
        QCOMPARE(app.stop(SIGTERM), 0);
    }

    void hugeAndHostileTextsStayBounded()
    {
        // A title of 900,000 characters, a name that reverses and breaks lines.
        Snapshot snapshot = turningSessions(0, 0);
        // Holds a right-to-left override, a line break, and an escape sequence that asks a
        // terminal to set the clipboard, ended by a bell character.
        snapshot.hostName = QStringLiteral("invoice\u202egpj.exe\nsecond line\x1b]52;c;eA==\x07");
        m_evil.setSnapshot(snapshot);
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), m_home.path());
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        const int first = m_evil.requests();
        QTRY_VERIFY_WITH_TIMEOUT(m_evil.requests() > first, 10000);

        // Only the sessions are taken over, so the hostile host name set above stays in the
        // snapshot.
        snapshot.sessions = turningSessions(1, 99, QString(900000, QLatin1Char('W'))).sessions;
        snapshot.sessions[0].detail = QStringLiteral("Allow \u202erm -rf /\u202c?\nreally");
        m_evil.setSnapshot(snapshot);
        QVERIFY2(
            app.waitForCount(QStringLiteral("Needs you on"), 1, 15000), qPrintable(app.output()));
        const QString said = app.output();
        // The limit of 3,000 leaves room for the other words on a line but is far below the
        // 900,000 characters of the title.
        for (const QString &line : said.split(QLatin1Char('\n')))
            QVERIFY2(line.size() < 3000, qPrintable(line.left(200)));
        for (const char16_t c : {u'\u202e', u'\x1b', u'\x07'})
            QVERIFY(!said.contains(QChar(c)));
        // The override, escape and bell characters vanish, and the line break becomes a space. The
        // printable rest of the escape sequence stays, as it does nothing without its first
        // character.
        QVERIFY2(
            said.contains(QStringLiteral("Needs you on invoicegpj.exe second line ]52;c;eA==: WWW")),
            qPrintable(said.right(500)));

        // /computers: the same cleaning, the title cut to a row's length.
        const QByteArray computers = localComputers();
        const QJsonObject computer = QJsonDocument::fromJson(computers)
                                         .object()
                                         .value(QLatin1String("computers"))
                                         .toArray()
                                         .first()
                                         .toObject();
        QCOMPARE(computer.value(QLatin1String("name")).toString(),
            QStringLiteral("invoicegpj.exe second line ]52;c;eA=="));
        const QJsonObject row = computer.value(QLatin1String("snapshot"))
                                    .toObject()
                                    .value(QLatin1String("sessions"))
                                    .toArray()
                                    .first()
                                    .toObject();
        // Cut from 900,000 characters to 300.
        QCOMPARE(row.value(QLatin1String("title")).toString().size(), 300);
        // Both direction marks are gone and the line break is a space, so the command reads in its
        // true order on one line.
        QCOMPARE(row.value(QLatin1String("detail")).toString(),
            QStringLiteral("Allow rm -rf /? really"));
        QVERIFY(!QString::fromUtf8(computers).contains(QChar(u'\u202e')));
        QCOMPARE(app.stop(SIGTERM), 0);
    }
};

QTEST_GUILESS_MAIN(TestHostileComputer)
#include "tst_hostilecomputer.moc"
