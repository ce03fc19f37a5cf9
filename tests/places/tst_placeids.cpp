/*
 * Runs the PlaceIds checks over tables of strings and compares each answer with the one written in
 * the row. Each check is a pair of slots: the _data slot fills the table, and Qt Test then calls
 * the slot of the same name once per row. The first pair puts one string to four yes-or-no checks.
 * The other two pairs cover parsers that hand back a value, or an empty optional when the text is
 * refused.
 */
#include "places/placeids.h"

#include <QTest>

// What may become an argument of tmux, kitty or WezTerm, and what never does.
class TestPlaceIds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row states the answer of all four checks, so a string meant for one check is also shown
    // to be refused by the other three.
    void ids_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pane");
        QTest::addColumn<bool>("number");
        QTest::addColumn<bool>("path");
        QTest::addColumn<bool>("kitty");

        QTest::newRow("pane") << QStringLiteral("%12") << true << false << false << false;
        QTest::newRow("pane and a command")
            << QStringLiteral("%1;kill-server") << false << false << false << false;
        QTest::newRow("bare percent") << QStringLiteral("%") << false << false << false << false;
        QTest::newRow("number") << QStringLiteral("42") << false << true << false << false;
        QTest::newRow("negative") << QStringLiteral("-1") << false << false << false << false;
        QTest::newRow("an option") << QStringLiteral("--all") << false << false << false << false;
        // Being all digits is not enough: 12345678901 is above 4294967295, the largest unsigned
        // 32-bit value. The row does not pin down the exact limit.
        QTest::newRow("huge") << QStringLiteral("12345678901") << false << false << false << false;
        QTest::newRow("path") << QStringLiteral("/tmp/tmux-0/default") << false << false << true
                              << false;
        QTest::newRow("relative") << QStringLiteral("tmp/sock") << false << false << false << false;
        // The leading slash alone would make this an absolute path; the line break inside is what
        // rules it out.
        QTest::newRow("path with a line break")
            << QStringLiteral("/tmp/a\nb") << false << false << false << false;
        QTest::newRow("kitty socket")
            << QStringLiteral("unix:/run/user/1000/kitty") << false << false << false << true;
        // A leading @ names a socket in Linux's abstract namespace, which has no file, so no slash
        // is required after it.
        QTest::newRow("kitty abstract")
            << QStringLiteral("unix:@kitty-77") << false << false << false << true;
        QTest::newRow("kitty relative")
            << QStringLiteral("unix:kitty") << false << false << false << false;
        QTest::newRow("kitty loopback")
            << QStringLiteral("tcp:127.0.0.1:8765") << false << false << false << true;
        QTest::newRow("kitty loopback v6")
            << QStringLiteral("tcp:[::1]:8765") << false << false << false << true;
        // Same form and port as the loopback row, so the host alone decides.
        QTest::newRow("kitty elsewhere")
            << QStringLiteral("tcp:192.168.1.9:8765") << false << false << false << false;
        QTest::newRow("kitty descriptor")
            << QStringLiteral("fd:3") << false << false << false << false;
    }

    void ids()
    {
        QFETCH(QString, text);
        QFETCH(bool, pane);
        QFETCH(bool, number);
        QFETCH(bool, path);
        QFETCH(bool, kitty);
        QCOMPARE(PlaceIds::isTmuxPane(text), pane);
        QCOMPARE(PlaceIds::isNumber(text), number);
        QCOMPARE(PlaceIds::isAbsolutePath(text), path);
        QCOMPARE(PlaceIds::isKittyAddress(text), kitty);
    }

    void tmuxSocket_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<std::optional<QString>>("socket");
        QTest::newRow("usual") << QStringLiteral("/tmp/tmux-1000/default,4242,0")
                               << std::optional<QString>(QStringLiteral("/tmp/tmux-1000/default"));
        // The last two fields have to be cut from the right: dropping ",2" and then ",1" leaves
        // "/tmp/a,b/sock", while cutting at the first comma would leave "/tmp/a".
        QTest::newRow("commas in the path") << QStringLiteral(
            "/tmp/a,b/sock,1,2") << std::optional<QString>(QStringLiteral("/tmp/a,b/sock"));
        QTest::newRow("relative") << QStringLiteral("sock,1,2") << std::optional<QString>();
        // An absolute path, but without the two trailing fields it is not a value that tmux sets.
        QTest::newRow("no fields") << QStringLiteral("/tmp/sock") << std::optional<QString>();
        QTest::newRow("empty") << QString() << std::optional<QString>();
    }

    void tmuxSocket()
    {
        QFETCH(QString, variable);
        QFETCH(std::optional<QString>, socket);
        QCOMPARE(PlaceIds::tmuxSocket(variable), socket);
    }

    void x11Window_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<quint32>>("window");
        QTest::newRow("decimal") << QStringLiteral("4194318") << std::optional<quint32>(4194318);
        QTest::newRow("hex") << QStringLiteral("0x400006") << std::optional<quint32>();
        // In X11 the id 0 means "no window", so it is refused although it is a number.
        QTest::newRow("zero") << QStringLiteral("0") << std::optional<quint32>();
        // 4294967296 is 2^32, one more than a quint32 holds; cut down to 32 bits it would turn
        // into 0.
        QTest::newRow("past 32 bits") << QStringLiteral("4294967296") << std::optional<quint32>();
        QTest::newRow("signed") << QStringLiteral("+5") << std::optional<quint32>();
    }

    void x11Window()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<quint32>, window);
        QCOMPARE(PlaceIds::x11Window(text), window);
    }
};

QTEST_GUILESS_MAIN(TestPlaceIds)
#include "tst_placeids.moc"
