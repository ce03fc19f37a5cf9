/*
 * Turns asynchronous steps into blocking calls for tests: both functions run the event loop
 * through QTest::qWaitFor until a condition holds or time runs out. goThere() collects a
 * callback's result, and startWindowManager() polls a property of the X root window.
 */
#include "placetesting.h"

#include "xvfbdisplay.h"

#include <QTest>

namespace PlaceTesting {

SessionGoer::Outcome goThere(const SessionPlace &place, const QProcessEnvironment &env)
{
    SessionGoer goer(env);
    QObject context;
    std::optional<SessionGoer::Outcome> outcome;
    goer.go(place, QStringLiteral("webshop"), &context,
        [&outcome](SessionGoer::Outcome o) { outcome = o; });
    // An answer given already inside go() is seen at once, as the condition is tested before any
    // waiting.
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
        return {false, QStringLiteral("no answer")};
    return *outcome;
}

bool startWindowManager(XvfbDisplay &display)
{
    if (!display.startClient(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}))
        return false;
    // Openbox has taken the display once it names itself on the root window.
    return QTest::qWaitFor(
        [&] {
            // A failed xprop counts as empty output, so the polling goes on.
            return display
                .run(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .value_or(QString())
                .contains(QLatin1String("window id"));
        },
        10000);
}

} // namespace PlaceTesting
