/*
 * Checks the sentence that SessionPlace::describe() makes of a place, and the target from
 * tmuxTarget(), against rows of filled-in places. The rows show which detail wins when several are
 * known: tmux comes first, joined by the terminal or the SSH client, then a terminal, then a bare
 * window, then an SSH login. Places are built in memory, so no tmux or terminal has to run.
 */
#include "places/sessionplace.h"

#include <QTest>

class TestSessionPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describe_data()
    {
        QTest::addColumn<SessionPlace>("place");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");

        // Shared by the tmux rows, which copy it and change their copy. Session "work" and window
        // 2 give the target "work:2"; the socket, pane and client do not show up in the text.
        const SessionPlace::Tmux work {QStringLiteral("/tmp/tmux-1000/default"),
            QStringLiteral("%3"), QStringLiteral("work"), 2, QStringLiteral("/dev/pts/4")};
        SessionPlace inTerminal;
        inTerminal.tmux = work;
        inTerminal.terminal = QStringLiteral("GNOME Terminal");
        QTest::newRow("tmux in a terminal")
            << inTerminal << QStringLiteral("webshop")
            << QStringLiteral("In tmux work:2 in GNOME Terminal — webshop")
            << QStringLiteral("work:2");
        SessionPlace overSsh;
        overSsh.tmux = work;
        overSsh.sshClient = QStringLiteral("192.168.1.5");
        QTest::newRow("tmux over SSH")
            << overSsh << QStringLiteral("webshop")
            << QStringLiteral("In tmux work:2 over SSH from 192.168.1.5 — webshop")
            << QStringLiteral("work:2");
        SessionPlace detached;
        detached.tmux = work;
        // Without a client nothing is said about where the session is seen. The empty project also
        // drops the dash, so the text ends at "work:2".
        detached.tmux->client.clear();
        QTest::newRow("tmux alone") << detached << QString() << QStringLiteral("In tmux work:2")
                                    << QStringLiteral("work:2");
        // A session's name is the user's: whatever it holds stays on one line.
        SessionPlace oddName;
        oddName.tmux = work;
        oddName.tmux->session = QStringLiteral("a\nb\u202Ec");
        QTest::newRow("an odd session name")
            << oddName << QString() << QStringLiteral("In tmux a bc:2") << QStringLiteral("a bc:2");
        SessionPlace terminal;
        terminal.terminal = QStringLiteral("GNOME Terminal");
        // With a terminal known and no tmux, the SSH client is left out of the text.
        terminal.sshClient = QStringLiteral("10.0.0.1");
        QTest::newRow("a terminal") << terminal << QStringLiteral("webshop")
                                    << QStringLiteral("In GNOME Terminal — webshop") << QString();
        SessionPlace window;
        // The window's number is not shown; it just tells that there is a window.
        window.x11Window = 4194318;
        QTest::newRow("a window of an unknown terminal")
            << window << QStringLiteral("webshop")
            << QStringLiteral("In a terminal window — webshop") << QString();
        SessionPlace login;
        login.sshClient = QStringLiteral("192.168.1.5");
        QTest::newRow("an SSH login")
            << login << QStringLiteral("webshop")
            << QStringLiteral("In an SSH login from 192.168.1.5 — webshop") << QString();
        QTest::newRow("nothing") << SessionPlace() << QStringLiteral("webshop")
                                 << QStringLiteral("Without a terminal — webshop") << QString();
        QTest::newRow("nothing, no project")
            << SessionPlace() << QString() << QStringLiteral("Without a terminal") << QString();
    }

    void describe()
    {
        QFETCH(SessionPlace, place);
        QFETCH(QString, project);
        QFETCH(QString, text);
        QFETCH(QString, target);
        QCOMPARE(place.describe(project), text);
        // The target is empty in the rows without tmux.
        QCOMPARE(place.tmuxTarget(), target);
    }
};

QTEST_GUILESS_MAIN(TestSessionPlace)
#include "tst_sessionplace.moc"
