/*
 * Builds fixed panel states, sessions, usage windows, devices and palettes as sample data.
 * typical() is the base: the other state builders start from it, withPrompts() by way of
 * withOtherComputers(), and replace or add fields. Times are offsets from now(), so they do not
 * depend on the real clock. Two of the builders also make usage histories with climb() and pass
 * them to withOutlook(), which needs state.usage to be set first.
 */
#include "panelsamples.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <functional>
#include <memory>

namespace PanelSamples {

QDateTime now()
{
    // A Tuesday. Offsets elsewhere are chosen against this moment, so moving it shifts weekdays
    // and clock times such as those noted in withDevices().
    return QDateTime(QDate(2026, 3, 3), QTime(14, 5), Qt::UTC);
}

DatePhrases::Locale where()
{
    return {QByteArrayLiteral("en_US"), QByteArrayLiteral("UTC")};
}

UsageWindow window(const QString &label, double percent, std::optional<qint64> resetsIn)
{
    UsageWindow w;
    // "Current session" becomes "current_session". Only spaces are replaced, so other signs in a
    // label stay in the id.
    w.id = label.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
    w.label = label;
    w.percent = percent;
    if (resetsIn)
        w.resetsAt = now().addSecs(*resetsIn);
    return w;
}

SessionInfo session(
    int index, SessionState state, const QString &title, std::optional<QString> detail)
{
    SessionInfo s;
    s.id = QStringLiteral("session-%1").arg(index);
    s.title = title;
    s.project = QStringLiteral("project-%1").arg(index);
    s.cwd = QStringLiteral("/home/me/project-%1").arg(index);
    s.state = state;
    s.detail = detail;
    s.source = QStringLiteral("terminal");
    // A higher index is an older session: index 3 was last active at 14:02.
    s.lastActivity = now().addSecs(-60 * index);
    return s;
}

QList<SessionInfo> sessions(int count)
{
    static const SessionState states[]
        = {SessionState::needsInput, SessionState::running, SessionState::complete};
    static const char *const details[]
        = {"Allow edits to src/parser.cpp?", "Running the test suite", "Done: 4 files changed"};
    QList<SessionInfo> list;
    for (int i = 0; i < count; ++i) {
        // States and details are read with the same i % 3, so each detail fits its state; the
        // fourth row starts over with needsInput. The indexes passed on start at 1, which puts the
        // first row one minute before now().
        list.append(
            session(i + 1, states[i % 3], QStringLiteral("Session %1 · tidy the parser").arg(i + 1),
                QString::fromLatin1(details[i % 3])));
    }
    return list;
}

UsageReport report(const QList<UsageWindow> &windows)
{
    UsageReport r;
    r.windows = windows;
    r.plan = QStringLiteral("max");
    r.fetchedAt = now().addSecs(-60);
    return r;
}

PanelState withOutlook(PanelState state, const QHash<QString, QList<UsageSample>> &samples)
{
    if (state.usage) {
        // Samples are looked up by window id, and an id without an entry yields an empty list. A
        // state without usage is returned unchanged.
        state.outlook = usageOutlook(
            *state.usage, [&](const UsageWindow &w) { return samples.value(w.id); }, now());
    }
    return state;
}

namespace {

// A sample every `stepSecs` from `fromSecsAgo` until now, rising along `curve` (0 to 1 over
// that time, non-decreasing) to `percent` now.
QList<UsageSample> climb(const UsageWindow &w, qint64 fromSecsAgo, qint64 stepSecs,
    const std::function<double(double)> &curve)
{
    QList<UsageSample> list;
    // Both arguments must be above zero: a zero step would never end, and a zero span would divide
    // by zero. The last sample falls on now() only when the step divides the span: 8400 s in steps
    // of 300 s gives 29 samples, while 211680 s in steps of 1800 s ends 1080 s before now().
    for (qint64 ago = fromSecsAgo; ago >= 0; ago -= stepSecs) {
        const double share = 1 - double(ago) / double(fromSecsAgo);
        // Rounding gives whole percentages, so a slow climb repeats the same value over several
        // samples.
        list.append({now().addSecs(-ago), std::round(w.percent * curve(share)), w.resetsAt});
    }
    return list;
}

UsageWindow known(const char *id, const QString &label, double percent, qint64 resetsIn)
{
    // The id is given outright, since window() would derive another one from the label. The
    // histories passed to withOutlook() are keyed by this id.
    return UsageWindow {QString::fromLatin1(id), label, percent, now().addSecs(resetsIn)};
}

} // namespace

PanelState weekAheadOfPace()
{
    PanelState state = typical();
    // The reset is 2 h 40 min ahead and the history below reaches 2 h 20 min back, which makes
    // five hours together. Change one and the other has to follow.
    const UsageWindow session
        = known("five_hour", QStringLiteral("Current session"), 42, 2 * 3600 + 40 * 60);
    // 35 % of the week gone.
    const qint64 week = 7 * 86400;
    // 41 % is used with 35 % of the time gone, which puts the week ahead of an even pace.
    const UsageWindow weekly
        = known("seven_day", QStringLiteral("Weekly \u00B7 all models"), 41, week * 65 / 100);
    state.usage = report({session, weekly});
    // Work by day, quiet by night: the week climbs in steps.
    const auto days = [](double share) {
        // 35 % of seven days is 2.45 days, so t runs through one full turn per day. The slope of t
        // - cos(t) is 1 + sin(t), which is never negative: the curve flattens once a day but does
        // not fall, as climb() requires. Adding 1 makes it start at 0.
        const double t = share * 2.45 * 2 * M_PI;
        return (t - std::cos(t) + 1) / (2.45 * 2 * M_PI);
    };
    // The session's curve reaches its full value halfway and then stays flat: 35 minutes in, a
    // quarter of the span, it stands at 21, and from 70 minutes on at 42.
    return withOutlook(state,
        {{session.id,
             climb(session, 2 * 3600 + 20 * 60, 300,
                 [](double s) { return std::min(1.0, s / 0.5); })},
            {weekly.id, climb(weekly, week * 35 / 100, 1800, days)}});
}

PanelState sessionRunningOut()
{
    PanelState state = typical();
    // With 1 h 10 min left and a history of 3 h 50 min, this window also spans five hours.
    const UsageWindow session
        = known("five_hour", QStringLiteral("Current session"), 88, 3600 + 10 * 60);
    // 40 % of the week is left. The straight history below covers the 60 % gone, against 64 %
    // used, so the week is only slightly ahead of an even pace.
    const UsageWindow weekly
        = known("seven_day", QStringLiteral("Weekly \u00B7 all models"), 64, 7 * 86400 * 40 / 100);
    state.usage = report({session, weekly});
    // Slow for two hours, then half a point a minute.
    const auto burst = [](double share) {
        // The two pieces meet at 0.4 and end at 1, so the climb has no jump. Of 230 minutes, the
        // first 170 or so bring about 35 of the 88 points, and the last hour brings the other 53.
        return share < 0.74 ? share * 0.4 / 0.74 : 0.4 + (share - 0.74) * 0.6 / 0.26;
    };
    return withOutlook(state,
        {{session.id, climb(session, 3 * 3600 + 50 * 60, 300, burst)},
            {weekly.id, climb(weekly, 7 * 86400 * 60 / 100, 3600, [](double s) { return s; })}});
}

PanelState withOtherComputers()
{
    PanelState state = typical();
    OtherComputer build;
    build.address = QStringLiteral("192.168.1.7:47823");
    build.name = QStringLiteral("buildbox");
    build.reach = OtherComputer::Reach::reachable;
    build.lastSeen = now();
    // The indexes 11 to 13 used for other computers keep their session ids apart from session-1 to
    // session-3 of typical().
    build.sessions
        = {session(11, SessionState::needsInput, QStringLiteral("Refactor the build script"),
               QStringLiteral("Allow edits to scripts/build.sh?")),
            session(12, SessionState::running, QStringLiteral("Bisect the flaky link step"),
                QStringLiteral("Running ninja"))};
    build.usage = report({window(QStringLiteral("Current session"), 18, 3 * 3600),
        window(QStringLiteral("Weekly \u00B7 all models"), 41, 4 * 86400)});
    OtherComputer cloud;
    cloud.address = QStringLiteral("127.0.0.1:47900");
    cloud.name = QStringLiteral("cloud-vm");
    cloud.reach = OtherComputer::Reach::unreachable;
    cloud.lastSeen = now().addSecs(-13 * 60);
    cloud.sessions = {session(13, SessionState::complete,
        QStringLiteral("Rotate the TLS certificates"), QStringLiteral("Done: 3 files changed"))};
    // withPrompts() picks these by position, build as 0 and cloud as 1, so the order matters.
    state.others = {build, cloud};
    state.found = {{QStringLiteral("desk"), QStringLiteral("192.168.1.9:47823")}};
    return state;
}

PanelState withTwoAccounts()
{
    PanelState state = typical();
    const QString personal = QStringLiteral("/home/me/.claude");
    const QString work = QStringLiteral("/home/me/.claude-work");
    state.accounts
        = {{personal, QStringLiteral("~/.claude"), QStringLiteral("me@example.org"), true, true},
            {work, QStringLiteral("~/.claude-work"), QStringLiteral("work"), false, false}};
    for (SessionInfo &session : state.sessions)
        session.account = personal;
    // This has to follow the loop, which would otherwise set the second session back to the
    // personal account.
    state.sessions[1].account = work;
    state.otherUsage = {{QStringLiteral("work"),
        report({window(QStringLiteral("Current session"), 77, 3600 + 20 * 60),
            window(QStringLiteral("Weekly \u00B7 all models"), 35, 2 * 86400)}),
        {}}};
    state.hooksInstalled = false;
    return state;
}

PanelState withPrompts()
{
    PanelState state = withOtherComputers();
    // Takes the session by reference: it writes the detail into the row in the state and returns a
    // prompt with the same text and that row's id, so the two cannot disagree.
    const auto held = [](SessionInfo &session, const QString &id, const QString &detail) {
        session.detail = detail;
        return PanelPrompt {id, session.id, detail};
    };
    state.prompts = {held(state.sessions[0], QStringLiteral("0123456789abcdef"),
        QStringLiteral("Bash: npm test -- --grep checkout && git push origin "
                       "release/2026-12 --force-with-lease"))};
    OtherComputer &build = state.others[0];
    build.prompts = {held(build.sessions[0], QStringLiteral("fedcba9876543210"),
        QStringLiteral("Edit: scripts/build.sh"))};
    // Set for build alone; cloud keeps the field's default, so the sample holds prompts from both
    // kinds of assignment.
    build.promptsAnswerable = true;
    OtherComputer &cloud = state.others[1];
    // withOtherComputers() leaves cloud unreachable with a finished session. Both are changed here
    // so that a waiting prompt fits the computer and its row.
    cloud.reach = OtherComputer::Reach::reachable;
    cloud.sessions[0].state = SessionState::needsInput;
    cloud.prompts = {held(cloud.sessions[0], QStringLiteral("00000000000000aa"),
        QStringLiteral("Fetch: https://acme.example/certs"))};
    return state;
}

PanelDevice device(int index, const QString &name, qint64 pairedSecsAgo,
    std::optional<qint64> seenSecsAgo, const QString &address)
{
    PanelDevice d;
    // The index in hexadecimal, padded with zeros to 16 digits: 100 gives an id ending in 64.
    d.id = QStringLiteral("%1").arg(index, 16, 16, QLatin1Char('0'));
    d.name = name;
    d.pairedAt = now().addSecs(-pairedSecsAgo);
    // Without a value lastSeen stays unset, which stands for a device not seen since pairing.
    if (seenSecsAgo)
        d.lastSeen = now().addSecs(-*seenSecsAgo);
    d.lastAddress = address;
    return d;
}

QList<PanelDevice> devices(int count)
{
    QList<PanelDevice> list;
    // Later phones were seen more recently: with a count of 3 they were seen 3, 2 and 1 minutes
    // ago. Indexes from 100 keep the ids apart from those in withDevices(). The last part of the
    // address also starts at 100, so a count above 156 would pass 255.
    for (int i = 0; i < count; ++i)
        list.append(device(100 + i, QStringLiteral("Phone %1").arg(i + 1), 7 * 86400,
            60 * (count - i), QStringLiteral("192.168.1.%1").arg(100 + i)));
    return list;
}

PanelState withDevices()
{
    PanelState state = typical();
    state.devices = {
        device(1, QStringLiteral("Pixel 8 \u00B7 Firefox"), 5 * 86400, 2 * 60,
            QStringLiteral("192.168.1.31")),
        // Sunday 21:40.
        device(2, QStringLiteral("buildbox"), 20 * 86400, 40 * 3600 + 25 * 60,
            QStringLiteral("192.168.1.7")),
        // Monday 9:30.
        device(3, QStringLiteral("Work laptop \u00B7 Chrome"), 28 * 3600 + 35 * 60),
    };
    state.remoteAnswers = true;
    return state;
}

PanelState typical()
{
    PanelState state;
    state.home = QStringLiteral("/home/me");
    state.usage = report({window(QStringLiteral("Current session"), 42, 2 * 3600 + 40 * 60),
        window(QStringLiteral("Weekly \u00B7 all models"), 13, 4 * 86400 + 3600)});
    // One row per state, the first of them waiting for input; withPrompts() relies on that
    // position. The running row is given no detail. withTwoAccounts() moves the second row to
    // another account, so at least two rows must remain.
    state.sessions = {
        session(1, SessionState::needsInput, QStringLiteral("Refactor the HTTP parser"),
            QStringLiteral("Allow edits to src/server/httpmessage.cpp?")),
        session(2, SessionState::running, QStringLiteral("Write the release notes")),
        session(3, SessionState::complete, QStringLiteral("Fix the flaky scanner test"),
            QStringLiteral("All 42 tests pass.")),
    };
    state.pairCode = QStringLiteral("482913");
    state.pageUrl = QStringLiteral("http://192.168.1.20:47823/");
    // Built from pageUrl and pairCode, so both must be set before this line. The link then carries
    // the same code as the state.
    state.pairingUrl = *state.pageUrl + QStringLiteral("#code=") + state.pairCode;
    state.localNameUrl = QStringLiteral("http://studio.local:47823/");
    state.hooksInstalled = true;
    state.launchAtLogin = true;
    state.notify = true;
    state.now = now();
    return state;
}

QPalette lightPalette()
{
    // The factory hands the style over to the caller, hence the unique_ptr. The palette is
    // returned by value and outlives the style.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor text(0xe8, 0xe8, 0xea);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    // Fusion outlines check boxes with a shade of the window, so on a dark window only a
    // base lighter than the window shows where the box is.
    p.setColor(QPalette::Base, QColor(0x45, 0x45, 0x4b));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x37));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4f));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x44));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    QColor placeholder = text;
    // Half of 255, so placeholders show as the text colour at about half strength.
    placeholder.setAlpha(128);
    p.setColor(QPalette::PlaceholderText, placeholder);
    const QColor disabled(0x80, 0x80, 0x84);
    // The calls above name no colour group and so set all of them, disabled included. This loop
    // has to come after them, or its greys would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

} // namespace PanelSamples
