/*
 * Starts the built executable as a child process on a virtual X server and judges it from outside.
 * Window places come from xwininfo and xdotool, clicks and keys go in through xdotool, and the
 * app's own output tells how the panel was shown. Windows appear and vanish some time after the
 * action that causes it, so nearly every check goes through pollFor. Both tests make their own
 * display, home and app, but they need port 47823 free, which initTestCase checks first.
 */
#include "headlessapp.h"
#include "privatebus.h"
#include "testhome.h"
#include "xvfbdisplay.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <optional>

namespace {

// Searched for and counted in the app's output, so the wording must match the app's messages
// exactly.
const QString kShownBeside = QStringLiteral("panel shown beside the tray icon");
const QString kShownAsWindow = QStringLiteral("panel shown as a window");

// Polls `probe` until it gives a value or `timeoutMs` passes.
template <typename T>
std::optional<T> pollFor(const std::function<std::optional<T>()> &probe, int timeoutMs = 10000)
{
    // The deadline is read only between probes, so a slow probe can overrun it.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Having a value ends the wait, even if that value is false. A probe that wants another
        // round must return an empty optional.
        if (std::optional<T> value = probe())
            return value;
        // Waits with the event loop running, so events in this process are still handled between
        // probes.
        QTest::qWait(100);
    }
    // One last try catches a change that came during the final 100 ms wait.
    return probe();
}

// The absolute place of the first window in `tree` (`xwininfo -root -tree`) that `head` (its
// id, name and class) matches.
std::optional<QRect> windowPlace(const QString &tree, const QString &head)
{
    // e.g.  0x400006 "tolvane": ("tolvane" "tolvane")  22x22+0+0  +1257+1
    const QRegularExpression line(
        QStringLiteral(R"re(^\s*0x[0-9a-f]+ %1\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))re")
            .arg(head),
        QRegularExpression::MultilineOption);
    // `head` is spliced into the pattern as a regular expression, so its brackets must be escaped.
    // The multiline option lets ^ match at each line of the listing, and the first hit wins.
    const QRegularExpressionMatch match = line.match(tree);
    if (!match.hasMatch())
        return std::nullopt;
    // The size comes from the first group of numbers and the place from the last pair: the example
    // line gives x 1257, y 1, 22 by 22.
    return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
        match.captured(2).toInt());
}

// Every window on the display with its place, as `xwininfo -root -tree` lists them.
std::optional<QString> windowTree(const XvfbDisplay &x)
{
    return x.run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
}

// Where the tray host embedded our icon. Qt maps the icon at the root's corner before the host
// takes it in, so only a place inside the host's panel counts.
std::optional<QRect> trayIconPlace(const XvfbDisplay &x)
{
    const std::optional<QString> tree = windowTree(x);
    if (!tree)
        return std::nullopt;
    const std::optional<QRect> icon
        = windowPlace(*tree, QStringLiteral(R"re("tolvane": \("tolvane" "tolvane"\))re"));
    const std::optional<QRect> tray
        = windowPlace(*tree, QStringLiteral(R"re("panel": \("panel" "trayer"\))re"));
    // The host's panel must hold the whole icon. With a host spanning x 1080 to 1279 and 24 high,
    // an icon of 22 by 22 at 1257,1 fits, while one still at 0,0 is turned down and polled for
    // again.
    if (!icon || !tray || icon->width() <= 1 || icon->height() <= 1 || !tray->contains(*icon))
        return std::nullopt;
    return icon;
}

// The on-screen rectangle of the mapped window titled "Tolvane", if there is one.
std::optional<QRect> panelOnScreen(const XvfbDisplay &x)
{
    // The name is a pattern too, anchored at both ends so that a longer title containing the word
    // does not match.
    const std::optional<QString> ids = x.run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Tolvane$")});
    if (!ids || ids->trimmed().isEmpty())
        return std::nullopt;
    // xdotool prints one id a line; with several matches only the first is looked at.
    const QString id = ids->trimmed().split(QLatin1Char('\n')).first();
    const std::optional<QString> info
        = x.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (!info)
        return std::nullopt;
    // Reads the number after a label in the xwininfo text. A label that is not found gives 0, not
    // a failure.
    const auto number = [&](const char *label) {
        const QRegularExpression line(
            QString::fromLatin1(label) + QStringLiteral(R"(:\s+(-?\d+))"));
        return line.match(*info).captured(1).toInt();
    };
    // The window may have been hidden between the search and this call, so its state is checked
    // again.
    if (!info->contains(QLatin1String("IsViewable")))
        return std::nullopt;
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
        number("Height"));
}

// True means only that xdotool ran. What the app makes of the click has to be polled for.
bool click(const XvfbDisplay &x, const QPoint &at)
{
    return x
        .run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

} // namespace

// The real executable on a real X server: with a real tray host, and with none.
class TestTrayDesktop : public QObject
{
    Q_OBJECT
private:
    QProcessEnvironment appEnvironment(
        const TestHome &home, const XvfbDisplay &x, const QString &busAddress = {})
    {
        QProcessEnvironment env = busAddress.isEmpty()
            ? HeadlessApp::environmentFor(home.path())
            : HeadlessApp::environmentFor(home.path(), busAddress);
        // These come after environmentFor because insert replaces a value already set. The xcb
        // platform is what makes the app open real X windows that the tools can find.
        env.insert(QStringLiteral("DISPLAY"), x.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvane.ui.info=true"));
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips both tests, so only the tools that both need are listed.
        for (const char *tool : {"Xvfb", "xdotool", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        if (HeadlessApp::fetchSnapshot())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
    }

    void clickOnTheTrayIconOpensThePanel()
    {
        // Only this test needs trayer, so the other one still runs without it.
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            QSKIP("trayer is not installed");
        // Locals are destroyed in reverse order, so the app goes before its home and its display.
        XvfbDisplay x;
        QVERIFY2(x.isValid(), qPrintable(x.error()));
        // A bar 200 wide and 24 high at the top right. The place checks below use the same
        // numbers.
        QVERIFY(x.startClient(QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--height"),
                QStringLiteral("24")}));
        // The host must own the tray selection before the app looks for it.
        QVERIFY(pollFor<QString>([&] {
            return x.run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--class"), QStringLiteral("trayer")});
        }));

        TestHome home;
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), appEnvironment(home, x), {});
        const std::optional<QRect> icon = pollFor<QRect>([&] { return trayIconPlace(x); });
        QVERIFY2(icon, qPrintable(app.output()));
        // QRect::right() is the last column inside: 1257 + 22 - 1 = 1278.
        QVERIFY2(icon->top() < 24 && icon->right() < 1280, qPrintable(app.output()));
        // With a tray the panel waits for a click.
        QVERIFY(!panelOnScreen(x));
        // Also rules out a window that was shown and hidden again before the look above.
        QVERIFY(!app.output().contains(kShownAsWindow));

        QVERIFY(click(x, icon->center()));
        const std::optional<QRect> panel = pollFor<QRect>([&] { return panelOnScreen(x); });
        QVERIFY2(panel,
            qPrintable(QStringLiteral("icon at %1,%2\n%3\n%4")
                           .arg(icon->x())
                           .arg(icon->y())
                           .arg(app.output(), windowTree(x).value_or(QString()))));
        QVERIFY(app.waitForCount(kShownBeside, 1));
        // Below the tray, on the screen, at its right end.
        QVERIFY2(panel->top() >= icon->bottom() && panel->bottom() < 800 && panel->right() < 1280
                && panel->right() >= 1280 - 200,
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(panel->x())
                           .arg(panel->y())
                           .arg(panel->width())
                           .arg(panel->height())));

        // Gives no value while the panel is up, which keeps pollFor going.
        const auto closed = [&]() -> std::optional<bool> {
            return panelOnScreen(x) ? std::nullopt : std::optional(true);
        };
        // A click elsewhere takes the focus away and closes it; the icon opens it again, and
        // Escape closes it.
        QVERIFY(click(x, QPoint(200, 500)));
        QVERIFY(pollFor<bool>(closed));
        QVERIFY(click(x, icon->center()));
        QVERIFY(pollFor<QRect>([&] { return panelOnScreen(x); }));
        // The count covers the whole output, so the second opening makes two.
        QVERIFY(app.waitForCount(kShownBeside, 2));
        // The key goes to whatever has the focus, so the panel must be open again first.
        QVERIFY(
            x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
        QVERIFY(pollFor<bool>(closed));
    }

    void withoutATrayThePanelIsAWindowAndASecondStartShowsIt()
    {
        PrivateBus bus;
        if (!bus.isValid())
            QSKIP(qPrintable(bus.error()));
        XvfbDisplay x;
        QVERIFY2(x.isValid(), qPrintable(x.error()));
        TestHome home;
        // Both starts share this environment, and so the same home, display and bus.
        const QProcessEnvironment env = appEnvironment(home, x, bus.address());
        HeadlessApp first(QStringLiteral(TOLVANE_EXECUTABLE), env, {});
        // The first app must be up before the second starts, or there is nothing for it to find
        // running.
        QVERIFY2(pollFor<QRect>([&] { return panelOnScreen(x); }), qPrintable(first.output()));
        QVERIFY(first.waitForCount(kShownAsWindow, 1));
        QVERIFY(first.output().contains(QLatin1String("no tray host")));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(TOLVANE_EXECUTABLE), QStringList());
        QVERIFY(second.waitForFinished(10000));
        // An exit code means something only after a normal exit, so the status comes first.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QString::fromUtf8(second.readAllStandardOutput())
                    .contains(QLatin1String("Tolvane is already running; showing its panel.")));
        // The window was open already, so being visible would prove nothing. A second message in
        // the first app's output shows that the request reached it.
        QVERIFY2(first.waitForCount(kShownAsWindow, 2), qPrintable(first.output()));
        QVERIFY(panelOnScreen(x));
    }
};

// This process opens no window itself, so a core application is enough.
QTEST_GUILESS_MAIN(TestTrayDesktop)
#include "tst_traydesktop.moc"
