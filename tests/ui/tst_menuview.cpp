/*
 * Drives the MenuView panel with sample states and checks what its widgets show, ask for and
 * measure. The usual path is a PanelState from PanelSamples, given to render(), then read back
 * from named child widgets. look() condenses a panel into a Seen, which the table tests compare
 * with a copy of typicalSeen() changed in a few fields; other tests click or type and read signal
 * spies, or compare sizes. Style and palette are set once for the whole run, since colours are
 * told apart by comparing them with StateColors for the panel's palette. The German test also
 * switches the application's translation and must switch it back before its first comparison of
 * texts.
 */
#include "panelsamples.h"
#include "platform/translations.h"
#include "ui/devicesection.h"
#include "ui/elidedlabel.h"
#include "ui/menuview.h"
#include "ui/noticebox.h"
#include "ui/sessionrow.h"
#include "ui/statecolors.h"
#include "ui/windowblock.h"
#include "ui/wraplabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

using namespace PanelSamples;

namespace {

// What a user sees on the panel, read back from its widgets.
struct Seen
{
    // The defaults describe a quiet panel: flags false, strings null, lists empty. An expected
    // value therefore names just what should be visible, and anything extra on the panel shows up
    // as a difference from a default.
    bool loading = false;
    // "red" or "orange" with the title and message, empty without a warning box.
    QString warning;
    // Kept apart from the warning because the box comes both ways: the red one has the button, the
    // orange one for a sign-in that ends soon does not.
    bool renew = false;
    // The error line with its colour, null while it is hidden.
    QString error;
    // Per window: label, percent text, bar value and tint, and the reset line if any.
    QStringList windows;
    // Per row: title, detail or "-", state label and its colour.
    QStringList rows;
    // Tells that the label is visible, not which text it holds. The same label also says that the
    // sessions are still being read, which fixedTexts() checks.
    bool noSessions = false;
    // Status text, its colour and the button.
    QString hooks;
    // The error line below the explanation with its colour, null while it is hidden.
    QString hookError;
    // The notice that the preferences cannot be saved, with its colour; null while hidden.
    QString preferencesError;
};

// Turns a colour into a word by exact comparison with what StateColors gives for the same palette.
// The palette passed in must be the one the widget was coloured for, or a correct colour comes
// back as "other".
QString toneName(const QColor &color, const QPalette &palette)
{
    using StateColors::Tone;
    // The four tones are tried before accent and secondary, so a palette whose accent equalled one
    // of them would be reported under the tone's name.
    const std::pair<Tone, const char *> tones[] = {
        {Tone::red, "red"}, {Tone::orange, "orange"}, {Tone::green, "green"}, {Tone::blue, "blue"}};
    for (const auto &[tone, name] : tones) {
        if (color == StateColors::color(tone, palette))
            return QLatin1String(name);
    }
    if (color == StateColors::accent(palette))
        return QStringLiteral("accent");
    if (color == StateColors::secondary(palette))
        return QStringLiteral("secondary");
    // An unknown colour is returned with its hex name instead of failing here, so the comparison
    // in the calling test prints the colour that was really used.
    return QStringLiteral("other ") + color.name();
}

// Searches the whole tree below the view and returns the first match, or null if there is none;
// callers use the result unchecked. T may be a base class, so "pairCode" is found both as QLabel
// and as ElidedLabel. Names that occur once per row or block, such as "sessionTitle", have to be
// looked up from that row or block instead.
template <typename T> T *named(const QWidget &view, const char *name)
{
    return view.findChild<T *>(QLatin1String(name));
}

// For an ElidedLabel text() may be the cut version ending in an ellipsis, so the whole text is
// taken from fullText(). Without this a 10000-character title could not be found again in
// hostileText().
QString textOf(const QLabel *label)
{
    if (const auto *elided = qobject_cast<const ElidedLabel *>(label))
        return elided->fullText();
    return label->text();
}

// Reads the colour from the widget's palette, so it sees colours set through the WindowText role.
// Code that coloured a label in another way, by a style sheet for example, would not be noticed
// here.
QColor textColor(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

// Visibility is asked with isVisibleTo(&view), which says whether a widget would show if the view
// did. That makes look() work on a panel that was rendered but not put on the screen, as in
// panel(), where isVisible() would be false throughout.
Seen look(const MenuView &view)
{
    const QPalette &palette = view.palette();
    Seen seen;
    seen.loading = named<QLabel>(view, "loadingUsage")->isVisibleTo(&view);

    // The box supplies the tint and two labels supply the words. All three go into one string, so
    // a right message in a wrong colour still differs from the expected value.
    const auto *box = named<NoticeBox>(view, "warningBox");
    if (box->isVisibleTo(&view)) {
        seen.warning = toneName(box->tint(), palette) + QStringLiteral(": ")
            + named<QLabel>(view, "warningTitle")->text() + QStringLiteral(" / ")
            + named<QLabel>(view, "warningMessage")->text();
    }
    seen.renew = named<QPushButton>(view, "renewButton")->isVisibleTo(&view);
    // The container decides whether the error counts as shown, while text and colour come from the
    // label inside it. The string stays null when the container is hidden, even if the label still
    // holds an old message.
    if (named<QWidget>(view, "usageError")->isVisibleTo(&view)) {
        const auto *error = named<QLabel>(view, "usageErrorText");
        seen.error = error->text() + QLatin1Char(' ') + toneName(textColor(error), palette);
    }

    // Blocks hidden from an earlier, longer report remain children of the view, as
    // rerenderReusesWidgets() shows, so they are skipped. The order is that of findChildren(), and
    // the expected lists depend on it.
    for (const WindowBlock *block : view.findChildren<WindowBlock *>()) {
        if (!block->isVisibleTo(&view))
            continue;
        const auto *bar = block->findChild<QProgressBar *>(QStringLiteral("windowBar"));
        const auto *reset = block->findChild<ElidedLabel *>(QStringLiteral("windowReset"));
        // Text and bar are read separately because they can differ: 135.2 percent reads "135%"
        // over a bar of 100. The values go into one arg() call, which fills the places in a single
        // pass, so a percent sign in a label is not taken for another place.
        seen.windows.append(
            QStringLiteral("%1 %2 bar=%3 %4 reset=%5")
                .arg(block->findChild<ElidedLabel *>(QStringLiteral("windowLabel"))->fullText(),
                    block->findChild<QLabel *>(QStringLiteral("windowPercent"))->text(),
                    QString::number(bar->value()),
                    toneName(bar->palette().color(QPalette::Highlight), palette),
                    reset->isVisibleTo(&view) ? reset->fullText() : QStringLiteral("none")));
    }

    for (const SessionRow *row : view.findChildren<SessionRow *>()) {
        if (!row->isVisibleTo(&view))
            continue;
        // The widgets of a row are looked up from the row itself, as the same object names occur
        // in each SessionRow.
        const auto *detail = row->findChild<ElidedLabel *>(QStringLiteral("sessionDetail"));
        const auto *state = row->findChild<QLabel *>(QStringLiteral("sessionState"));
        const auto *icon = row->findChild<QLabel *>(QStringLiteral("sessionIcon"));
        // A row whose icon has no pixmap gets " no icon" at its end. No expected string contains
        // those words, so a missing icon fails the comparison without needing a field of its own.
        seen.rows.append(
            QStringLiteral("%1|%2|%3 %4%5")
                .arg(row->findChild<ElidedLabel *>(QStringLiteral("sessionTitle"))->fullText(),
                    detail->isVisibleTo(&view) ? detail->fullText() : QStringLiteral("-"),
                    state->text(), toneName(textColor(state), palette),
                    icon->pixmap().isNull() ? QStringLiteral(" no icon") : QString()));
    }
    seen.noSessions = named<QLabel>(view, "noSessions")->isVisibleTo(&view);

    const auto *status = named<QLabel>(view, "hooksStatus");
    // Status, colour and button text belong together: "installed" in green goes with [Remove],
    // "not installed" in orange with [Install]. One string catches a mix of the two.
    seen.hooks = QStringLiteral("%1 %2 [%3]")
                     .arg(status->text(), toneName(textColor(status), palette),
                         named<QPushButton>(view, "hooksButton")->text());
    const auto *hookError = named<QLabel>(view, "hookError");
    if (hookError->isVisibleTo(&view))
        seen.hookError
            = hookError->text() + QLatin1Char(' ') + toneName(textColor(hookError), palette);
    const auto *preferences = named<QLabel>(view, "preferencesError");
    if (preferences->isVisibleTo(&view))
        seen.preferencesError
            = preferences->text() + QLatin1Char(' ') + toneName(textColor(preferences), palette);
    return seen;
}

// Builds the expected line with the same DatePhrases functions, the sample clock now() and the
// sample place where(). The tests that use it thus check that the right moment is shown in the
// right block; they do not pin the wording of the dates themselves.
QString resetLine(const QDateTime &at)
{
    return QStringLiteral("Resets ") + DatePhrases::relative(at, now(), where())
        + QStringLiteral(" \u00B7 ") + DatePhrases::absoluteTime(at, where());
}

// What the typical state shows; each row of the table changes only what it is about.
Seen typicalSeen()
{
    Seen seen;
    // The offsets repeat those of the sample state: 2 hours 40 minutes for the session and 4 days
    // 1 hour for the week. If the samples change, these have to change with them.
    seen.windows = {
        QStringLiteral("Current session 42% bar=42 accent reset=")
            + resetLine(now().addSecs(2 * 3600 + 40 * 60)),
        QStringLiteral("Weekly \u00B7 all models 13% bar=13 accent reset=")
            + resetLine(now().addSecs(4 * 86400 + 3600)),
    };
    // One row for each of the three session states, with its colour. The second has no detail,
    // which look() writes as "-".
    seen.rows = {
        QStringLiteral(
            "Refactor the HTTP parser|Allow edits to src/server/httpmessage.cpp?|Needs you orange"),
        QStringLiteral("Write the release notes|-|Running blue"),
        QStringLiteral("Fix the flaky scanner test|All 42 tests pass.|Complete green"),
    };
    seen.hooks = QStringLiteral("Status hooks installed green [Remove]");
    return seen;
}

// Works on its own copy of typical(), whose usage must be present because it is dereferenced. Only
// the list of windows is replaced; the rest of the report stays.
PanelState withWindows(const QList<UsageWindow> &windows)
{
    PanelState state = typical();
    state.usage->windows = windows;
    return state;
}

// Fits windows that are labelled "Current session" and carry no reset time, since both are fixed
// in the text. windowLine("70%", 70, "orange") gives "Current session 70% bar=70 orange
// reset=none".
QString windowLine(const QString &percentText, int bar, const char *tone)
{
    return QStringLiteral("Current session %1 bar=%2 %3 reset=none")
        .arg(percentText, QString::number(bar), QLatin1String(tone));
}

// Needed before sizes are read, keys are sent or focus is moved. The extra processEvents() lets
// layout requests that are still queued take effect. A failing QVERIFY in here marks the test as
// failed but returns only from this helper, so the caller goes on.
void showAndSettle(MenuView &view)
{
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
}

// Gives the visible rows in the order of the panel's children, so an index into the result counts
// what a user would count. clickRemove() and the device tests rely on that.
QList<QWidget *> shownDeviceRows(const MenuView &view)
{
    QList<QWidget *> rows;
    for (QWidget *row : view.findChildren<QWidget *>(QStringLiteral("pairedDevice"))) {
        if (row->isVisibleTo(&view))
            rows.append(row);
    }
    return rows;
}

// The paired devices as listed: "name | when and where" for each row shown.
QStringList deviceRows(const MenuView &view)
{
    QStringList seen;
    for (const QWidget *row : shownDeviceRows(view)) {
        // A row that lost its Remove button gets " (no Remove)" added. The expected lists leave
        // those words out, so each comparison of rows also proves that the button is there.
        const auto *remove = row->findChild<QPushButton *>(QStringLiteral("deviceRemove"));
        seen.append(row->findChild<ElidedLabel *>(QStringLiteral("deviceName"))->fullText()
            + QStringLiteral(" | ")
            + row->findChild<ElidedLabel *>(QStringLiteral("deviceSeen"))->fullText()
            + (remove->isVisibleTo(&view) ? QString() : QStringLiteral(" (no Remove)")));
    }
    return seen;
}

// A wrapped line of the devices block with its colour, null while it is hidden.
QString deviceLine(const MenuView &view, const char *name)
{
    // Text and colour name are joined by a space, for example "No phones… secondary". Because
    // hidden gives a null string, one comparison covers whether the line shows, what it says and
    // how it is coloured.
    const auto *label = named<QLabel>(view, name);
    if (!label->isVisibleTo(&view))
        return {};
    return label->text() + QLatin1Char(' ') + toneName(textColor(label), view.palette());
}

// The row number counts visible rows from zero and must exist, as at() does not accept one past
// the end. The button is found from its row, so the click goes to the device listed at that place
// at this moment.
void clickRemove(const MenuView &view, int row)
{
    QTest::mouseClick(
        shownDeviceRows(view).at(row)->findChild<QPushButton *>(QStringLiteral("deviceRemove")),
        Qt::LeftButton);
}

// Used as the input for signInProblem. kUrgentWarning holds the same sentence followed by the one
// the panel adds, so the two texts have to be changed together.
const QString kSignInExpired = QStringLiteral("Claude sign-in expired on this computer.");
const QString kUrgentWarning
    = QStringLiteral("red: Usage isn't updating / Claude sign-in expired "
                     "on this computer. Tolvane keeps trying to renew it.");
const QString kRunClaude
    = QStringLiteral("Run claude in a terminal on this computer and use /login to stay signed in.");

} // namespace

// Test data columns keep their values as meta types, and these structs are used with addColumn()
// and QFETCH. The macro has to stand outside any namespace, which is why it follows the unnamed
// one.
Q_DECLARE_METATYPE(PanelState)
Q_DECLARE_METATYPE(Seen)
Q_DECLARE_METATYPE(PanelDevice)

class TestMenuView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests. A fixed style and palette keep sizes and colours
    // independent of the desktop the test runs on; views built later take them over from the
    // application.
    void initTestCase()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(lightPalette());
    }

    // Each block copies typical() and typicalSeen() and changes both sides by the same fact. The
    // fields left alone are still compared, so a row also proves that its change has no effect
    // elsewhere on the panel.
    void panel_data()
    {
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<Seen>("expected");

        QTest::newRow("typical") << typical() << typicalSeen();

        {
            // No report at all is the case that shows the loading line. The next row has a report
            // with an empty list of windows and must not show it, so the panel has to tell an
            // absent report from an empty one.
            PanelState state = typical();
            state.usage.reset();
            Seen seen = typicalSeen();
            seen.loading = true;
            seen.windows.clear();
            QTest::newRow("no report: only Loading usage") << state << seen;
        }
        {
            PanelState state = typical();
            state.usage->windows.clear();
            Seen seen = typicalSeen();
            seen.windows.clear();
            QTest::newRow("report without windows or trouble: nothing") << state << seen;
        }
        {
            // Both troubles are set, yet the expected error stays null: the box takes the place of
            // the error line.
            PanelState state = typical();
            state.usage->signInProblem = kSignInExpired;
            state.usage->error = QStringLiteral("Usage request failed (HTTP 401).");
            Seen seen = typicalSeen();
            seen.warning = kUrgentWarning;
            seen.renew = true;
            QTest::newRow("warning and error: only the box") << state << seen;
        }
        {
            // The login also ends within a day, which alone would give the orange warning. A
            // sign-in problem takes precedence, so the box is red and offers the button.
            PanelState state = typical();
            state.usage->signInProblem = kSignInExpired;
            state.usage->loginExpiresAt = now().addDays(1);
            Seen seen = typicalSeen();
            seen.warning = kUrgentWarning;
            seen.renew = true;
            QTest::newRow("urgent: red with Renew Now") << state << seen;
        }
        {
            PanelState state = typical();
            state.usage->loginExpiresAt = now().addDays(2);
            Seen seen = typicalSeen();
            seen.warning = QStringLiteral("orange: Claude sign-in ends in 2 days / ") + kRunClaude;
            QTest::newRow("ending soon: orange without button") << state << seen;
        }
        {
            // A time already past still counts as ending soon, and the heading is put together
            // from the relative phrase, hence "ends 1 hour ago". There is no button, since no
            // sign-in problem was reported.
            PanelState state = typical();
            state.usage->loginExpiresAt = now().addSecs(-3600);
            Seen seen = typicalSeen();
            seen.warning = QStringLiteral("orange: Claude sign-in ends 1 hour ago / ") + kRunClaude;
            QTest::newRow("ended an hour ago: still orange") << state << seen;
        }
        {
            // Together with the two-day row this brackets the limit: two days ahead warns, four
            // days ahead does not. The exact day of the change is not tested here.
            PanelState state = typical();
            state.usage->loginExpiresAt = now().addDays(4);
            QTest::newRow("ending in 4 days: no warning") << state << typicalSeen();
        }
        {
            // The windows stay expected as in typicalSeen(): an error by itself adds a line and
            // does not take away the figures already there.
            PanelState state = typical();
            state.usage->error = QStringLiteral("Usage request failed (HTTP 500).");
            Seen seen = typicalSeen();
            seen.error = QStringLiteral("Usage request failed (HTTP 500). orange");
            QTest::newRow("error alone: orange line") << state << seen;
        }
        {
            // The report is replaced by a fresh one without windows, so nothing of the typical
            // report can hide behind the error. The loading line must stay away here too, as a
            // report exists.
            PanelState state = typical();
            state.usage = std::nullopt;
            state.usage = report({});
            state.usage->error = QStringLiteral("Unexpected usage response.");
            Seen seen = typicalSeen();
            seen.windows.clear();
            seen.error = QStringLiteral("Unexpected usage response. orange");
            QTest::newRow("error without windows") << state << seen;
        }

        // Each entry holds the row name, the percentage, the text, the bar value and the tint.
        // Text and bar are rounded, but the tint follows the exact number: 69.5 reads "70%" and
        // fills 70, yet keeps the accent colour because it is below 70. The bar is held within 0
        // to 100 while the text is not, so 135.2 gives "135%" with 100 and -3 gives "-3%" with 0.
        const std::tuple<const char *, double, const char *, int, const char *> percents[] = {
            {"42 percent: accent", 42, "42%", 42, "accent"},
            {"69.5 percent: reads 70%, still accent", 69.5, "70%", 70, "accent"},
            {"70 percent: orange", 70, "70%", 70, "orange"},
            {"89.9 percent: orange", 89.9, "90%", 90, "orange"},
            {"90 percent: red", 90, "90%", 90, "red"},
            {"135.2 percent: 135%, full red bar", 135.2, "135%", 100, "red"},
            {"negative percent: empty bar", -3, "-3%", 0, "accent"},
        };
        for (const auto &[name, percent, text, bar, tone] : percents) {
            Seen seen = typicalSeen();
            seen.windows = {windowLine(QLatin1String(text), bar, tone)};
            QTest::newRow(name) << withWindows({window(QStringLiteral("Current session"), percent)})
                                << seen;
        }
        {
            // The first window has no reset time and the second has one 26 hours ahead, so one
            // state covers both forms of a block. The expected line uses the window's own
            // resetsAt, not a second calculation.
            const UsageWindow resets = window(QStringLiteral("Weekly"), 13, 26 * 3600);
            Seen seen = typicalSeen();
            seen.windows = {windowLine(QStringLiteral("42%"), 42, "accent"),
                QStringLiteral("Weekly 13% bar=13 accent reset=") + resetLine(*resets.resetsAt)};
            QTest::newRow("reset line only with a reset time")
                << withWindows({window(QStringLiteral("Current session"), 42), resets}) << seen;
        }
        {
            // Twelve sessions go in and the expected rows are built from sessions(8). This works
            // as long as the samples for a smaller count are the beginning of those for a larger
            // one.
            PanelState state = typical();
            state.sessions = sessions(12);
            Seen seen = typicalSeen();
            seen.rows.clear();
            for (const SessionInfo &s : sessions(8)) {
                // The label is taken from SessionRow, but the colour is spelled out below, so a
                // tone assigned to the wrong state is still caught. The detail is dereferenced, so
                // these samples must all have one.
                const SessionRow::Look look = SessionRow::lookOf(s.state);
                seen.rows.append(
                    QStringLiteral("%1|%2|%3 %4")
                        .arg(s.title, *s.detail, QLatin1String(look.label),
                            s.state == SessionState::needsInput    ? QStringLiteral("orange")
                                : s.state == SessionState::running ? QStringLiteral("blue")
                                                                   : QStringLiteral("green")));
            }
            QTest::newRow("twelve sessions: the first eight") << state << seen;
        }
        {
            PanelState state = typical();
            state.sessions.clear();
            Seen seen = typicalSeen();
            seen.rows.clear();
            seen.noSessions = true;
            QTest::newRow("no sessions: No recent sessions") << state << seen;
        }
        {
            // A session without a detail must hide the second line, which look() writes as "-",
            // and not leave an empty one.
            PanelState state = typical();
            state.sessions = {session(7, SessionState::needsInput, QStringLiteral("Waiting"))};
            Seen seen = typicalSeen();
            seen.rows = {QStringLiteral("Waiting|-|Needs you orange")};
            QTest::newRow("no detail: one line") << state << seen;
        }
        {
            // The error is about the hooks and does not depend on their status: both lines appear,
            // the status in orange and the error in red.
            PanelState state = typical();
            state.hooksInstalled = false;
            state.hookError = QStringLiteral("Could not write /home/me/.claude/settings.json: "
                                             "Permission denied.");
            Seen seen = typicalSeen();
            seen.hooks = QStringLiteral("Status hooks not installed orange [Install]");
            seen.hookError
                = QStringLiteral("Could not write /home/me/.claude/settings.json: Permission "
                                 "denied. red");
            QTest::newRow("hooks missing with an error") << state << seen;
        }
        {
            // The message is expected word for word with its colour added, so the panel may not
            // shorten or rephrase what the state brings.
            PanelState state = typical();
            state.preferencesError = QStringLiteral(
                "Preferences can't be saved (/home/me/.config/tolvane/tolvane.conf: read-only "
                "file system); the pairing code will change at the next start.");
            Seen seen = typicalSeen();
            seen.preferencesError = *state.preferencesError + QStringLiteral(" orange");
            QTest::newRow("preferences that cannot be saved") << state << seen;
        }
    }

    // The view is rendered but not shown, so visibility has to be settled by render() alone. The
    // fields are compared one at a time, which makes a failure name the part of the panel that
    // differs.
    void panel()
    {
        QFETCH(PanelState, state);
        QFETCH(Seen, expected);

        MenuView view(where());
        view.render(state);
        const Seen seen = look(view);
        QCOMPARE(seen.loading, expected.loading);
        QCOMPARE(seen.warning, expected.warning);
        QCOMPARE(seen.renew, expected.renew);
        QCOMPARE(seen.error, expected.error);
        QCOMPARE(seen.windows, expected.windows);
        QCOMPARE(seen.rows, expected.rows);
        QCOMPARE(seen.noSessions, expected.noSessions);
        QCOMPARE(seen.hooks, expected.hooks);
        QCOMPARE(seen.hookError, expected.hookError);
        QCOMPARE(seen.preferencesError, expected.preferencesError);
        // Checked for each row of the table: no state, however long its texts, may change the
        // width of the panel.
        QCOMPARE(view.width(), MenuView::kWidth);
    }

    // Renders one view several times with a state that changes step by step, so later checks also
    // prove that earlier content was taken back. The order of the steps matters: the sessions are
    // cleared only after the texts of the full panel were read.
    void fixedTexts()
    {
        MenuView view(where());
        PanelState state = typical();
        state.serverStatus = QStringLiteral("Server failed: port 47823 is already in use");
        view.render(state);
        QCOMPARE(named<QLabel>(view, "serverStatus")->text(), state.serverStatus);
        QCOMPARE(
            named<QLabel>(view, "loadingUsage")->text(), QStringLiteral("Loading usage\u2026"));
        // The pairing code is read through fullText(), since the label can cut what it shows. It
        // must also be selectable with the mouse, so that it can be copied.
        QCOMPARE(named<ElidedLabel>(view, "pairCode")->fullText(), QStringLiteral("482913"));
        QVERIFY(
            named<QLabel>(view, "pairCode")->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *newCode = named<QToolButton>(view, "newCodeButton");
        QCOMPARE(newCode->toolTip(),
            QStringLiteral("New pairing code (the iPad pairs again; paired devices stay)"));
        QVERIFY(!newCode->icon().isNull());
        QCOMPARE(named<QLabel>(view, "hooksExplanation")->text(),
            QStringLiteral("Hooks in ~/.claude/settings.json tell Tolvane when a session is "
                           "waiting on you. A backup is saved first."));
        QCOMPARE(named<QCheckBox>(view, "launchAtLogin")->text(), QStringLiteral("Open at login"));
        QCOMPARE(named<QCheckBox>(view, "notify")->text(),
            QStringLiteral("Notify when a session needs me"));
        QCOMPARE(named<QPushButton>(view, "quitButton")->text(), QStringLiteral("Quit"));

        // Some labels are looked for by their words and not by an object name. Visible texts are
        // collected first, then each expected one must equal an entry of the list; part of a
        // longer text would not count.
        QStringList shown;
        for (const QLabel *label : view.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&view) && !label->text().isEmpty())
                shown.append(label->text());
        }
        for (const char *text :
            {"Tolvane", "Sessions", "Pairing code", "Enter this in Tolvane on your iPad."})
            QVERIFY2(shown.contains(QLatin1String(text)), text);

        // Serving as it should: the header says nothing.
        state.serverStatus.clear();
        view.render(state);
        QVERIFY(!named<QLabel>(view, "serverStatus")->isVisibleTo(&view));

        // A long history still being read is not "no sessions".
        state.sessions.clear();
        // An empty list has two meanings, told apart by sessionsKnown. While it is false the label
        // says that sessions are being read, and after it turns true the same label says there are
        // none.
        state.sessionsKnown = false;
        view.render(state);
        auto *noSessions = named<QLabel>(view, "noSessions");
        QVERIFY(noSessions->isVisibleTo(&view));
        QCOMPARE(noSessions->text(), QStringLiteral("Reading the sessions\u2026"));
        state.sessionsKnown = true;
        view.render(state);
        QCOMPARE(noSessions->text(), QStringLiteral("No recent sessions"));
    }

    // The panel keeps the widgets of a larger state hidden for later use. The test goes from three
    // windows and twelve sessions down to the typical two and three, then compares the lists of
    // pointers, hidden widgets included, to prove that none was made or deleted.
    void rerenderReusesWidgets()
    {
        PanelState busy = withWindows({window(QStringLiteral("A"), 10, 60),
            window(QStringLiteral("B"), 75), window(QStringLiteral("C"), 95, 7200)});
        busy.sessions = sessions(12);
        busy.usage->signInProblem = kSignInExpired;
        busy.hookError = QStringLiteral("Could not remove the autostart entry.");

        MenuView view(where());
        showAndSettle(view);
        view.render(busy);
        const QList<WindowBlock *> blocks = view.findChildren<WindowBlock *>();
        const QList<SessionRow *> rows = view.findChildren<SessionRow *>();
        QCOMPARE(blocks.size(), 3);
        // Twelve sessions create no more than kMaxSessionRows rows, so the number of widgets kept
        // is bounded as well.
        QCOMPARE(rows.size(), MenuView::kMaxSessionRows);

        view.render(typical());
        QApplication::processEvents();
        QCOMPARE(view.findChildren<WindowBlock *>(), blocks);
        QCOMPARE(view.findChildren<SessionRow *>(), rows);

        // A panel that has seen just the typical state serves as the reference. This one is
        // rendered before it is shown and the other was shown first, so the result must not depend
        // on that order either.
        MenuView fresh(where());
        fresh.render(typical());
        showAndSettle(fresh);
        const Seen again = look(view);
        const Seen first = look(fresh);
        // These are the parts the busy state had filled differently. Anything left over from it,
        // such as the warning or the hook error, would make the reused panel differ from the fresh
        // one.
        QCOMPARE(again.windows, first.windows);
        QCOMPARE(again.rows, first.rows);
        QCOMPARE(again.warning, first.warning);
        QCOMPARE(again.hookError, first.hookError);
        // Hidden parts give their room back.
        QCOMPARE(view.height(), fresh.height());
    }

    // Each row puts one difficult text or number into one place of an otherwise typical panel. The
    // rows with mayScroll set are those whose 10000 characters are wrapped over many lines; the
    // same text in a title, label or code is cut to one line and must not make the panel scroll.
    void hostileText_data()
    {
        QTest::addColumn<PanelState>("state");
        // Text that must be shown literally somewhere (line breaks become spaces in one-line
        // texts).
        QTest::addColumn<QString>("literal");
        // Whether the text is long enough that the panel may have to scroll.
        QTest::addColumn<bool>("mayScroll");

        // Ten thousand letters without a space give a wrapping label no word boundary to break at,
        // which is the hardest case for keeping the width.
        const QString huge = QString(10000, QLatin1Char('W'));
        const QString rtl = QStringLiteral(
            "\u0645\u0631\u0627\u062C\u0639\u0629 \u0627\u0644\u0643\u0648\u062F abc");
        const QString html = QStringLiteral("<b>x</b> <img src=\"x.png\"> &amp;");
        const QString emoji
            = QStringLiteral("\U0001F680 done \U0001F468\u200D\U0001F469\u200D\U0001F467");

        // Builds a panel with a single waiting session. The detail defaults to nullopt, meaning no
        // detail; passing QString() instead gives a detail that is present but empty, which is a
        // different case.
        auto withTitle = [](const QString &title, std::optional<QString> detail = std::nullopt) {
            PanelState state = typical();
            state.sessions = {session(1, SessionState::needsInput, title, detail)};
            return state;
        };
        QTest::newRow("10000-character title") << withTitle(huge) << huge << false;
        QTest::newRow("10000-character detail")
            << withTitle(QStringLiteral("t"), huge) << huge << false;
        QTest::newRow("right-to-left title") << withTitle(rtl) << rtl << false;
        // Carriage return and line feed each become one space. The single "\n" therefore gives one
        // space and the "\r\n" gives two, as in "one two  three".
        QTest::newRow("title with newlines") << withTitle(QStringLiteral("one\ntwo\r\nthree"))
                                             << QStringLiteral("one two  three") << false;
        QTest::newRow("html title") << withTitle(html) << html << false;
        QTest::newRow("html detail") << withTitle(QStringLiteral("t"), html) << html << false;
        QTest::newRow("emoji title") << withTitle(emoji) << emoji << false;
        // With nothing to search for in the title or detail, the state label is used instead:
        // finding "Needs you" proves that the row is still drawn.
        QTest::newRow("empty title and detail")
            << withTitle(QString(), QString()) << QStringLiteral("Needs you") << false;

        {
            PanelState state = typical();
            state.usage->windows = {window(huge, 50, 3600)};
            QTest::newRow("10000-character window label") << state << huge << false;
        }
        {
            PanelState state = typical();
            state.usage->windows = {window(html, 50)};
            QTest::newRow("html window label") << state << html << false;
        }
        // NaN, both infinities and a finite number far beyond any percentage must all read as a
        // dash with a percent sign. The reset time five days in the past is one more odd value in
        // the same block.
        const std::pair<const char *, double> odd[] = {
            {"NaN percent", std::nan("")},
            {"1e308 percent", 1e308},
            {"infinite percent", std::numeric_limits<double>::infinity()},
            {"minus infinite percent", -std::numeric_limits<double>::infinity()},
        };
        for (const auto &[name, percent] : odd) {
            PanelState state = typical();
            state.usage->windows = {window(QStringLiteral("Odd"), percent, -5 * 86400)};
            QTest::newRow(name) << state << QStringLiteral("\u2013%") << false;
        }
        {
            PanelState state = typical();
            // A reset time that has passed is still told, as a phrase about the past, and the
            // block keeps its line.
            state.usage->windows = {window(QStringLiteral("Past"), 20, -3 * 3600)};
            QTest::newRow("reset in the past")
                << state << QStringLiteral("Resets 3 hours ago") << false;
        }
        {
            PanelState state = typical();
            state.pairCode = huge;
            QTest::newRow("10000-character pairing code") << state << huge << false;
        }
        {
            PanelState state = typical();
            // The literal keeps its line break, unlike that of a title: the server status may run
            // over several lines, and neither the break nor the tags may be changed.
            state.serverStatus = html + QStringLiteral("\nsecond line");
            QTest::newRow("html server status") << state << state.serverStatus << false;
        }
        {
            PanelState state = typical();
            state.usage->error = huge;
            QTest::newRow("10000-character error") << state << huge << true;
        }
        {
            PanelState state = typical();
            // The literal is the given problem followed by the sentence the panel adds. Mixing
            // markup, a line break and right-to-left words checks that they come through in the
            // given order.
            state.usage->signInProblem = html + QLatin1Char('\n') + rtl;
            QTest::newRow("html and rtl sign-in problem") << state
                                                          << html + QLatin1Char('\n') + rtl
                    + QStringLiteral(" Tolvane keeps trying to renew it.")
                                                          << false;
        }
        {
            PanelState state = typical();
            state.usage->signInProblem = huge;
            QTest::newRow("10000-character sign-in problem")
                << state << huge + QStringLiteral(" Tolvane keeps trying to renew it.") << true;
        }
        {
            PanelState state = typical();
            state.hookError = html;
            QTest::newRow("html hook error") << state << html << false;
        }
        {
            PanelState state = typical();
            state.hookError = huge;
            QTest::newRow("10000-character hook error") << state << huge << true;
        }
    }

    // The view is really shown here, because heights, the scroll bar and cut texts mean something
    // only after layout. The checks go from the whole panel to its labels and then to the geometry
    // of each visible widget.
    void hostileText()
    {
        QFETCH(PanelState, state);
        QFETCH(QString, literal);
        QFETCH(bool, mayScroll);

        MenuView view(where());
        view.render(state);
        showAndSettle(view);

        QCOMPARE(view.width(), MenuView::kWidth);
        // However much text comes in, the panel must fit the free area of its screen. The rest is
        // left to the scroll area inside it.
        QVERIFY(view.height() <= view.screen()->availableGeometry().height());
        const auto *content = named<QWidget>(view, "panelContent");
        if (!mayScroll) {
            // 1200 pixels is a generous bound on the content, not its expected height. A one-line
            // text that wrapped by mistake would go far beyond it with 10000 characters. The
            // scroll bar is asked with isVisible(), which works because the view is on the screen.
            QVERIFY2(content->height() < 1200, qPrintable(QString::number(content->height())));
            QVERIFY(!named<QScrollArea>(view, "panelScroll")->verticalScrollBar()->isVisible());
        }

        bool found = false;
        for (const QLabel *label : view.findChildren<QLabel *>()) {
            if (!label->isVisibleTo(&view))
                continue;
            // Plain text must be set explicitly, since a QLabel by default guesses from the
            // content whether it is rich text. Labels without text, such as those holding a
            // picture, are left out.
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
            // Compares with the whole text of cut labels, so a long title counts as found although
            // the screen shows only its beginning. One label that contains the literal is enough.
            found = found || textOf(label).contains(literal);
        }
        QVERIFY2(found, "the text is not shown as given");

        // Nothing reaches past the panel's edges, so nothing pushed the layout wider.
        for (const QWidget *widget : content->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(&view))
                continue;
            // The rectangle is moved into the coordinates of the content before it is compared.
            // right() of a QRect is left plus width minus one, so the last allowed value is one
            // less than the content's width.
            const QRect box(widget->mapTo(content, QPoint(0, 0)), widget->size());
            QVERIFY2(box.left() >= 0 && box.right() < content->width(),
                qPrintable(widget->objectName() + QLatin1Char(' ') + QString::number(box.left())
                    + QLatin1Char('-') + QString::number(box.right())));
        }
        // A wrapped text is given the lines it needs: at least its width over the label's.
        for (const WrapLabel *label : content->findChildren<WrapLabel *>()) {
            if (!label->isVisibleTo(&view) || label->text().isEmpty())
                continue;
            const QFontMetrics metrics = label->fontMetrics();
            // Integer division rounds down, so this is a lower bound on the lines: a text 10000
            // pixels wide in a label of 300 needs at least 33. Breaks at words can only add more,
            // hence the check for at least this height.
            const int lines = metrics.horizontalAdvance(label->text()) / label->width();
            QVERIFY2(label->height() >= lines * metrics.lineSpacing(),
                qPrintable(label->objectName()
                    + QStringLiteral(": %1 lines in %2 px").arg(lines).arg(label->height())));
        }
        // A cut text says so with an ellipsis.
        for (const ElidedLabel *label : content->findChildren<ElidedLabel *>()) {
            if (label->isVisibleTo(&view) && label->isElided())
                QVERIFY(label->text().endsWith(QChar(0x2026)));
        }
    }

    // Phones and laptops: the QR code with the pairing code, the addresses, and a button that
    // opens the page here; nothing of it while the server does not listen.
    void pointsPhonesAndLaptopsAtThePage()
    {
        // The typical state has its page address, its pairing address and its local name set; they
        // are dereferenced below, so the sample must keep them.
        PanelState state = typical();
        MenuView view(where());
        QSignalSpy open(&view, &MenuView::openPageRequested);
        view.render(state);
        showAndSettle(view);
        QVERIFY(named<QWidget>(view, "page")->isVisibleTo(&view));
        QCOMPARE(named<ElidedLabel>(view, "pageUrl")->fullText(), *state.pageUrl);
        QCOMPARE(named<ElidedLabel>(view, "localNameUrl")->fullText(), *state.localNameUrl);
        // The picture is kept as an image to be compared later by its content. Decoding the QR
        // code is not part of this test.
        const QImage first = named<QLabel>(view, "pageQr")->pixmap().toImage();
        QVERIFY(!first.isNull());
        QTest::mouseClick(named<QPushButton>(view, "openPageButton"), Qt::LeftButton);
        QCOMPARE(open.count(), 1);

        // A new pairing code is a new QR code.
        state.pairCode = QStringLiteral("111111");
        // Code and pairing address are changed together, as the address carries the code after
        // "#code=". If render() kept the old picture, the comparison below would find the two
        // images equal.
        state.pairingUrl = *state.pageUrl + QStringLiteral("#code=111111");
        view.render(state);
        QVERIFY(named<QLabel>(view, "pageQr")->pixmap().toImage() != first);

        // Without the three addresses the whole block must vanish, QR code included, and the panel
        // keeps its width.
        state.pageUrl.reset();
        state.pairingUrl.reset();
        state.localNameUrl.reset();
        view.render(state);
        QVERIFY(!named<QWidget>(view, "page")->isVisibleTo(&view));
        QCOMPARE(view.width(), MenuView::kWidth);
    }

    // The view does not change anything by itself: a user's action goes out as a signal, while
    // drawing a new state must stay silent. Both directions are checked, first by rendering
    // changed values and then by using each control.
    void controlsAskThroughSignals()
    {
        PanelState state = typical();
        // Set so that the Renew button is visible and can be clicked further down.
        state.usage->signInProblem = kSignInExpired;
        state.launchAtLogin = false;
        state.notify = true;

        MenuView view(where());
        QSignalSpy renew(&view, &MenuView::renewRequested);
        QSignalSpy newCode(&view, &MenuView::newCodeRequested);
        QSignalSpy hooks(&view, &MenuView::hooksToggleRequested);
        QSignalSpy launch(&view, &MenuView::launchAtLoginRequested);
        QSignalSpy notify(&view, &MenuView::notifyRequested);
        QSignalSpy notifyPace(&view, &MenuView::notifyPaceRequested);
        QSignalSpy quit(&view, &MenuView::quitRequested);
        state.notifyPace = true;
        view.render(state);
        showAndSettle(view);
        auto *paceBox = named<QCheckBox>(view, "notifyPace");
        QVERIFY(paceBox->isChecked());
        // Drawing the box unchecked must not send notifyPaceRequested. The click after it turns
        // the box on again, and the signal carries the new value, true.
        state.notifyPace = false;
        view.render(state);
        QVERIFY(!paceBox->isChecked());
        QCOMPARE(notifyPace.count(), 0);
        paceBox->click();
        QCOMPARE(notifyPace.count(), 1);
        QCOMPARE(notifyPace.first().first().toBool(), true);

        auto *launchBox = named<QCheckBox>(view, "launchAtLogin");
        auto *notifyBox = named<QCheckBox>(view, "notify");
        QVERIFY(!launchBox->isChecked());
        QVERIFY(notifyBox->isChecked());
        // Drawing a different state is not a request.
        state.launchAtLogin = true;
        state.notify = false;
        view.render(state);
        QVERIFY(launchBox->isChecked());
        QVERIFY(!notifyBox->isChecked());
        // notifyPace is missing from this list because its box was clicked above. The other six
        // spies must still be empty after two renders with different values.
        for (const QSignalSpy *spy : {&renew, &newCode, &hooks, &launch, &notify, &quit})
            QCOMPARE(spy->count(), 0);

        QTest::mouseClick(named<QPushButton>(view, "renewButton"), Qt::LeftButton);
        QTest::mouseClick(named<QToolButton>(view, "newCodeButton"), Qt::LeftButton);
        QTest::mouseClick(named<QPushButton>(view, "hooksButton"), Qt::LeftButton);
        QTest::mouseClick(named<QPushButton>(view, "quitButton"), Qt::LeftButton);
        // The boxes were drawn as on and off, so one click each asks for the opposite: false for
        // opening at login and true for notifying.
        launchBox->click();
        notifyBox->click();

        QCOMPARE(renew.count(), 1);
        QCOMPARE(newCode.count(), 1);
        QCOMPARE(hooks.count(), 1);
        QCOMPARE(quit.count(), 1);
        QCOMPARE(launch.count(), 1);
        QCOMPARE(launch.first().first().toBool(), false);
        QCOMPARE(notify.count(), 1);
        QCOMPARE(notify.first().first().toBool(), true);
    }

    // Each window block tells its pace and projection under its reset line and charts its
    // samples, with a description for screen readers; no samples, no chart and no pace line.
    void paceAndChart()
    {
        // One view goes through three states, so the pace line has to change its text and colour
        // and finally vanish, all on widgets that already exist.
        MenuView view(where());
        view.render(weekAheadOfPace());
        showAndSettle(view);
        const QList<WindowBlock *> blocks = view.findChildren<WindowBlock *>();
        const auto paceOf = [](const WindowBlock *block) {
            return block->findChild<ElidedLabel *>(QStringLiteral("windowPace"));
        };
        const auto chartOf = [](const WindowBlock *block) {
            return block->findChild<QWidget *>(QStringLiteral("windowChart"));
        };
        // The session: flat for the last hour, so no projection.
        QCOMPARE(paceOf(blocks.at(0))->fullText(), QStringLiteral("On pace"));
        QCOMPARE(
            toneName(textColor(paceOf(blocks.at(0))), view.palette()), QStringLiteral("secondary"));
        QVERIFY(chartOf(blocks.at(0))->isVisibleTo(&view));
        // The description repeats label, percentage and pace in words, since a chart alone tells a
        // screen reader nothing. It has to agree with the visible pace line.
        QCOMPARE(chartOf(blocks.at(0))->accessibleDescription(),
            QStringLiteral("Current session: 42 %, On pace"));
        QVERIFY2(paceOf(blocks.at(1))->fullText().startsWith(QStringLiteral("6 % ahead of pace")),
            qPrintable(paceOf(blocks.at(1))->fullText()));
        QCOMPARE(chartOf(blocks.at(1))->accessibleDescription(),
            QStringLiteral("Weekly \u00B7 all models: 41 %, 6 % ahead of pace"));

        // Running out before the reset: the projection, in orange.
        view.render(sessionRunningOut());
        const auto *pace = view.findChildren<WindowBlock *>().first()->findChild<ElidedLabel *>(
            QStringLiteral("windowPace"));
        // The comparison stops at "Tue 2:", so the exact minute of the projection is left open
        // while the day and the hour are pinned.
        QVERIFY2(pace->fullText().startsWith(
                     QStringLiteral("11 % ahead of pace \u00B7 At this pace: 100 % by Tue 2:")),
            qPrintable(pace->fullText()));
        QCOMPARE(toneName(textColor(pace), view.palette()), QStringLiteral("orange"));

        // Without samples (a state that brings no outlook) there is nothing to chart.
        view.render(typical());
        // Both widgets exist in each block and are merely hidden, so findChild() still returns
        // them and the check can be made without a test for null.
        for (const WindowBlock *block : view.findChildren<WindowBlock *>()) {
            QVERIFY(
                !block->findChild<QWidget *>(QStringLiteral("windowChart"))->isVisibleTo(&view));
            QVERIFY(
                !block->findChild<ElidedLabel *>(QStringLiteral("windowPace"))->isVisibleTo(&view));
        }
    }

    // Each followed computer gets its own section after this one's sessions: its name, whether
    // it answers, its usage on one line and its rows; found ones are offered quietly.
    void otherComputers()
    {
        // Condenses each visible section into one string, "name | status | usage | rows", and
        // compares the list as a whole. Order, number and content of the sections are covered at
        // once.
        MenuView view(where());
        QSignalSpy pair(&view, &MenuView::pairRequested);
        QSignalSpy remove(&view, &MenuView::removeComputerRequested);
        view.render(withOtherComputers());
        showAndSettle(view);
        QStringList seen;
        for (const QWidget *section :
            view.findChildren<QWidget *>(QStringLiteral("otherComputer"))) {
            if (!section->isVisibleTo(&view))
                continue;
            // The lambda takes the section by value, as a pointer, because the loop variable
            // changes. Names such as "otherName" occur once in each section, so the search has to
            // start there.
            const auto text = [section](const char *name) {
                return section->findChild<ElidedLabel *>(QLatin1String(name))->fullText();
            };
            QStringList rows;
            for (const SessionRow *row : section->findChildren<SessionRow *>()) {
                if (row->isVisibleTo(&view))
                    rows.append(
                        row->findChild<ElidedLabel *>(QStringLiteral("sessionTitle"))->fullText());
            }
            seen.append(QStringLiteral("%1 | %2 | %3 | %4")
                            .arg(text("otherName"), text("otherStatus"), text("otherUsage"),
                                rows.join(QLatin1Char('/'))));
        }
        // The first computer answers and shows its address and usage. The second shows when it was
        // last seen, and its usage is empty, hence the two spaces between the bars, but its rows
        // are still listed.
        QCOMPARE(seen,
            QStringList({QStringLiteral("buildbox | 192.168.1.7:47823 | Current session 18% \u00B7 "
                                        "Weekly \u00B7 all models 41% | Refactor the build "
                                        "script/Bisect the flaky link step"),
                QStringLiteral(
                    "cloud-vm | Last seen 1:52\u202fPM |  | Rotate the TLS certificates")}));
        const auto *found = named<QWidget>(view, "foundComputers");
        QVERIFY(found->isVisibleTo(&view));
        // Asking to pair passes on the address with its port first and then the name, the two
        // things the receiver is given about a computer that is not followed yet.
        found->findChild<QPushButton *>(QStringLiteral("foundPair"))->click();
        QCOMPARE(pair.count(), 1);
        QCOMPARE(pair.first().at(0).toString(), QStringLiteral("192.168.1.9:47823"));
        QCOMPARE(pair.first().at(1).toString(), QStringLiteral("desk"));
        // Index 1 counts sections in the order of the children, hidden ones included; here both
        // are visible, so it is cloud-vm. Its address goes with the signal although the panel
        // shows "Last seen" in that place.
        view.findChildren<QWidget *>(QStringLiteral("otherComputer"))
            .at(1)
            ->findChild<QPushButton *>(QStringLiteral("otherRemove"))
            ->click();
        QCOMPARE(remove.count(), 1);
        QCOMPARE(remove.first().at(0).toString(), QStringLiteral("127.0.0.1:47900"));

        // Nothing followed, nothing found: no trace of the others but the way to add one.
        view.render(typical());
        // After going back to the typical state the sections may still exist but must be hidden.
        // The button for adding a computer stays, as otherwise there would be no way to start.
        QVERIFY(!named<QWidget>(view, "foundComputers")->isVisibleTo(&view));
        for (const QWidget *section : view.findChildren<QWidget *>(QStringLiteral("otherComputer")))
            QVERIFY(!section->isVisibleTo(&view));
        QVERIFY(named<QPushButton>(view, "addComputer")->isVisibleTo(&view));
    }

    // A row is one control: a click or Enter asks to go to its session, Tab reaches the rows in
    // their order, the folder stands under the title and the whole question on hover and
    // under "Show all"; where the session is stays under the row until another takes it.
    void rowsGoToTheirSession()
    {
        // Works through one rendered panel in order: folders, mouse, keyboard, expanding and the
        // line that says where a session is. The counts in goes add up over these steps, so a step
        // inserted between them changes the later numbers.
        MenuView view(where());
        QSignalSpy goes(&view, &MenuView::goRequested);
        PanelState state = withOtherComputers();
        const QString question = QStringLiteral("Which of the three migrations should run "
                                                "first, the one for the orders table, the one "
                                                "for the customers or the one for the invoices?");
        // The question is long enough to be cut in its row, which the expand button needs. The
        // third session gets a folder outside the home directory, so that its path has to be shown
        // in full.
        state.sessions[0].detail = question;
        state.sessions[2].cwd = QStringLiteral("/srv/builds/nightly");
        view.render(state);
        showAndSettle(view);
        QList<SessionRow *> rows;
        for (SessionRow *row : view.findChildren<SessionRow *>()) {
            if (row->isVisibleTo(&view))
                rows.append(row);
        }
        // This computer's three, then buildbox's two and cloud-vm's one.
        QCOMPARE(rows.size(), 6);
        const auto text = [](SessionRow *row, const char *name) {
            return row->findChild<ElidedLabel *>(QLatin1String(name))->fullText();
        };
        // The folder below the home directory is shortened with a tilde. This is done for this
        // computer's rows only; a row of another computer keeps the path as it came.
        QCOMPARE(text(rows[0], "sessionFolder"), QStringLiteral("~/project-1"));
        QCOMPARE(text(rows[2], "sessionFolder"), QStringLiteral("/srv/builds/nightly"));
        // Another computer's home is not ours: its folders stand as it gives them.
        QCOMPARE(text(rows[3], "sessionFolder"), state.others[0].sessions[0].cwd);

        QTest::mouseClick(rows[1], Qt::LeftButton);
        QCOMPARE(goes.size(), 1);
        // The signal carries the computer's address and the session's id. An empty address stands
        // for this computer, which is how the receiver tells its own sessions from others.
        QCOMPARE(goes.at(0), QVariantList({QString(), state.sessions[1].id}));
        // A press that leaves the row before it ends is no click.
        QTest::mousePress(rows[1], Qt::LeftButton);
        // The release lies outside the row, five pixels beyond its upper left corner, so the count
        // must stay at one.
        QTest::mouseRelease(rows[1], Qt::LeftButton, {}, QPoint(-5, -5));
        QCOMPARE(goes.size(), 1);

        rows[0]->setFocus();
        QVERIFY(rows[0]->hasFocus());
        QTest::keyClick(rows[0], Qt::Key_Return);
        QCOMPARE(goes.last(), QVariantList({QString(), state.sessions[0].id}));
        // Tab from one row reaches the next (past the buttons of a row or a section between).
        QWidget *reached = rows[0];
        // Follows the focus chain and passes over what is hidden, takes no focus or is not a
        // session row. The next hit must be the next row in drawing order. The chain is a ring, so
        // the inner loop ends as long as a visible row can take the focus.
        for (int i = 1; i < rows.size(); ++i) {
            do
                reached = reached->nextInFocusChain();
            while (!reached->isVisibleTo(&view) || reached->focusPolicy() == Qt::NoFocus
                || !qobject_cast<SessionRow *>(reached));
            QCOMPARE(reached, rows[i]);
        }
        // Row 3 is the first one of the first followed computer, so the signal has that computer's
        // address where the local rows had an empty string. Enter on the keypad must work like
        // Return.
        QTest::keyClick(rows[3], Qt::Key_Enter);
        QCOMPARE(
            goes.last(), QVariantList({state.others[0].address, state.others[0].sessions[0].id}));

        auto *expand = rows[0]->findChild<QPushButton *>(QStringLiteral("expandButton"));
        const auto *whole = rows[0]->findChild<QLabel *>(QStringLiteral("sessionWholeDetail"));
        QVERIFY(rows[0]->findChild<ElidedLabel *>(QStringLiteral("sessionDetail"))->isElided());
        QVERIFY(rows[0]->toolTip().contains(question));
        QVERIFY(expand->isVisibleTo(&view));
        QVERIFY(!whole->isVisibleTo(&view));
        // Kept to prove that the row grows. The new layout may take a few turns of the event loop,
        // so the later comparison is retried instead of made once.
        const int folded = rows[0]->height();
        expand->click();
        QApplication::processEvents();
        QVERIFY(whole->isVisibleTo(&view));
        QCOMPARE(whole->text(), question);
        QCOMPARE(expand->text(), QStringLiteral("Show less"));
        QTRY_VERIFY(rows[0]->height() > folded);
        // Expanding is no going there.
        QCOMPARE(goes.size(), 3);
        // A question that fits offers nothing to expand.
        QVERIFY(
            !rows[1]->findChild<QPushButton *>(QStringLiteral("expandButton"))->isVisibleTo(&view));

        // The place is set by address and session id, not by row number. It survives a render of
        // the same state, but after the swap row 1 shows another session, and the line must not
        // stay behind on the reused widget.
        const QString said = QStringLiteral("In tmux work:2 in GNOME Terminal — project-2");
        view.showWhere({}, state.sessions[1].id, said);
        const auto *line = rows[1]->findChild<QLabel *>(QStringLiteral("sessionWhere"));
        QVERIFY(line->isVisibleTo(&view));
        QCOMPARE(line->text(), said);
        QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
        view.render(state);
        QVERIFY(line->isVisibleTo(&view));
        std::swap(state.sessions[1], state.sessions[2]);
        view.render(state);
        QVERIFY(!line->isVisibleTo(&view));
    }

    // Two Claude accounts: each one's usage under its label, each row says its account, the
    // accounts are listed with their hooks and Remove (never for ~/.claude), and Add folder…;
    // with one account, only a quiet way to add another.
    void severalAccounts()
    {
        // Starts with two accounts and ends with one, so the second half also proves that labels,
        // usage and heading of the former state are hidden again.
        MenuView view(where());
        QSignalSpy adds(&view, &MenuView::addAccountRequested);
        QSignalSpy removes(&view, &MenuView::removeAccountRequested);
        const PanelState state = withTwoAccounts();
        view.render(state);
        showAndSettle(view);
        const auto shown
            = [&view](const char *name) { return named<QWidget>(view, name)->isVisibleTo(&view); };
        QVERIFY(shown("defaultAccountLabel"));
        QCOMPARE(named<ElidedLabel>(view, "defaultAccountLabel")->fullText(),
            QStringLiteral("me@example.org"));
        const auto *others = named<QWidget>(view, "otherAccountsUsage");
        QVERIFY(others->isVisibleTo(&view));
        QCOMPARE(others->findChild<ElidedLabel *>(QStringLiteral("accountLabel"))->fullText(),
            QStringLiteral("work"));
        // The blocks are counted below the container of the other accounts, so the two windows of
        // the default account do not enter into it.
        QList<WindowBlock *> workWindows;
        for (WindowBlock *block : others->findChildren<WindowBlock *>()) {
            if (block->isVisibleTo(&view))
                workWindows.append(block);
        }
        QCOMPARE(workWindows.size(), 2);

        // Each folder line ends with the account after a middle dot. The rows are searched below
        // "sessions", which keeps those of followed computers out.
        QStringList folders;
        for (const SessionRow *row :
            named<QWidget>(view, "sessions")->findChildren<SessionRow *>()) {
            if (row->isVisibleTo(&view))
                folders.append(
                    row->findChild<ElidedLabel *>(QStringLiteral("sessionFolder"))->fullText());
        }
        QCOMPARE(folders,
            QStringList({QStringLiteral("~/project-1 \u00B7 me@example.org"),
                QStringLiteral("~/project-2 \u00B7 work"),
                QStringLiteral("~/project-3 \u00B7 me@example.org")}));

        QVERIFY(shown("accountsHeading"));
        QList<QWidget *> rows;
        for (QWidget *row : view.findChildren<QWidget *>(QStringLiteral("accountRow"))) {
            if (row->isVisibleTo(&view))
                rows.append(row);
        }
        QCOMPARE(rows.size(), 2);
        const auto detail = [](QWidget *row) {
            return row->findChild<ElidedLabel *>(QStringLiteral("accountDetail"))->fullText();
        };
        QCOMPARE(detail(rows[0]), QStringLiteral("~/.claude \u00B7 status hooks installed"));
        QCOMPARE(
            detail(rows[1]), QStringLiteral("~/.claude-work \u00B7 status hooks not installed"));
        // The first row is ~/.claude itself and must not offer Remove. The button exists in the
        // row but is hidden, so the check is on its visibility.
        QVERIFY(!rows[0]
                     ->findChild<QPushButton *>(QStringLiteral("removeAccount"))
                     ->isVisibleTo(&view));
        rows[1]->findChild<QPushButton *>(QStringLiteral("removeAccount"))->click();
        QCOMPARE(removes.size(), 1);
        // The row shows the folder with a tilde, but the signal carries the full path, which can
        // be used without knowing the home directory.
        QCOMPARE(removes.at(0).at(0).toString(), QStringLiteral("/home/me/.claude-work"));
        auto *add = named<QPushButton>(view, "addAccount");
        QCOMPARE(add->text(), QStringLiteral("Add folder\u2026"));
        add->click();
        QCOMPARE(adds.size(), 1);
        // The message is set directly on the view and not through a PanelState, so it has to
        // appear without another render().
        view.setAccountsError(QStringLiteral("/tmp/x is not a folder."));
        QVERIFY(shown("accountsError"));

        // One account: as it always was, and one quiet button.
        view.render(typical());
        // With one account these parts have nothing to tell apart. The button for adding stays,
        // but it changes its words and becomes flat.
        for (const char *name : {"defaultAccountLabel", "otherAccountsUsage", "accountsHeading"})
            QVERIFY2(!shown(name), name);
        QCOMPARE(add->text(), QStringLiteral("Add a Claude account\u2026"));
        QVERIFY(add->isFlat());
    }

    // A held permission prompt is answered from its session's row, here or on a followed
    // computer that lets us; the buttons wait for the prompt to go, or for why it did not.
    void promptsAreAnsweredFromTheirRows()
    {
        // Follows two prompts, one here and one on buildbox, through being offered, answered,
        // refused, gone and replaced. The rows found at the start are used to the end, so the test
        // also depends on render() keeping these widgets.
        MenuView view(where());
        QSignalSpy answers(&view, &MenuView::answerRequested);
        PanelState state = withPrompts();
        view.render(state);
        showAndSettle(view);

        const auto rowsOf = [&view](const QWidget *within) {
            QList<SessionRow *> rows;
            for (SessionRow *row : within->findChildren<SessionRow *>()) {
                if (row->isVisibleTo(&view))
                    rows.append(row);
            }
            return rows;
        };
        const QList<QWidget *> sections
            = view.findChildren<QWidget *>(QStringLiteral("otherComputer"));
        const QList<SessionRow *> here = rowsOf(named<QWidget>(view, "sessions"));
        const QList<SessionRow *> build = rowsOf(sections.at(0));
        const QList<SessionRow *> cloud = rowsOf(sections.at(1));
        const auto button = [](SessionRow *row, const char *name) {
            return row->findChild<QPushButton *>(QLatin1String(name));
        };
        // A row counts as offering an answer only with both buttons visible. Whether they are
        // enabled is checked separately, because after an answer they stay visible but wait.
        const auto offers = [&view, &button](SessionRow *row) {
            return button(row, "allowButton")->isVisibleTo(&view)
                && button(row, "denyButton")->isVisibleTo(&view);
        };
        const auto note = [&view](SessionRow *row) {
            const auto *label = row->findChild<ElidedLabel *>(QStringLiteral("answerNote"));
            return label->isVisibleTo(&view) ? label->fullText() : QString();
        };

        // Only rows with a prompt offer an answer, and only where it can be given.
        QVERIFY(offers(here[0]));
        QVERIFY(offers(build[0]));
        QVERIFY(!offers(cloud[0]));
        // The prompt on cloud-vm cannot be answered from here, and in place of the buttons the row
        // names the switch that would allow it.
        QVERIFY2(note(cloud[0]).contains(QStringLiteral("Let paired devices answer Claude Code")),
            qPrintable(note(cloud[0])));
        for (SessionRow *row : {here[1], here[2], build[1]})
            QVERIFY(
                !row->findChild<QWidget *>(QStringLiteral("sessionAnswers"))->isVisibleTo(&view));
        // What is allowed is what the row says, whole on hover and never read as markup.
        const auto *detail = here[0]->findChild<ElidedLabel *>(QStringLiteral("sessionDetail"));
        QCOMPARE(detail->fullText(), state.prompts[0].detail);
        // The tooltip may be read as rich text, so the detail has to appear there in escaped form.
        // A "<" in a command then stays a character and does not start a tag.
        QVERIFY(here[0]->toolTip().contains(state.prompts[0].detail.toHtmlEscaped()));

        // Allow is used on one computer and Deny on the other, so one run covers both values. Each
        // signal carries the address, empty for this computer, then the id of the prompt and the
        // answer.
        button(here[0], "allowButton")->click();
        button(build[0], "denyButton")->click();
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[0],
            QVariantList({QString(), QStringLiteral("0123456789abcdef"), QVariant(true)}));
        QCOMPARE(answers[1],
            QVariantList({QStringLiteral("192.168.1.7:47823"), QStringLiteral("fedcba9876543210"),
                QVariant(false)}));
        // Answered once: the buttons wait, through a redraw of the same prompt.
        view.render(state);
        QVERIFY(!button(here[0], "allowButton")->isEnabled());
        // A click on a disabled button does nothing, so the count stays at two. This keeps one
        // prompt from being answered twice, even after the same state was drawn again.
        button(here[0], "denyButton")->click();
        QCOMPARE(answers.size(), 2);

        // Not taken: said in the row, in orange, and the buttons come back.
        view.showAnswerProblem(
            {}, QStringLiteral("0123456789abcdef"), QStringLiteral("It was already answered."));
        // Address and id must both match. This call has the address of buildbox but the id of the
        // local prompt, so it must change neither row: the local note keeps its text, and buildbox
        // goes on waiting without a note.
        view.showAnswerProblem(QStringLiteral("192.168.1.7:47823"),
            QStringLiteral("0123456789abcdef"), QStringLiteral("not this one"));
        QCOMPARE(note(here[0]), QStringLiteral("It was already answered."));
        QCOMPARE(
            toneName(textColor(here[0]->findChild<ElidedLabel *>(QStringLiteral("answerNote"))),
                view.palette()),
            QStringLiteral("orange"));
        QVERIFY(button(here[0], "allowButton")->isEnabled());
        QVERIFY(note(build[0]).isEmpty());
        QVERIFY(!button(build[0], "allowButton")->isEnabled());

        // The prompt gone: no buttons. Another one for the same session starts afresh.
        PanelState gone = state;
        gone.prompts.clear();
        gone.others[0].prompts.clear();
        view.render(gone);
        QVERIFY(
            !here[0]->findChild<QWidget *>(QStringLiteral("sessionAnswers"))->isVisibleTo(&view));
        PanelState next = state;
        // Waiting belongs to the id of a prompt, not to the row or the session. The former answer
        // on buildbox was still open, yet the new id brings enabled buttons at once.
        next.others[0].prompts[0].id = QStringLiteral("1111111111111111");
        view.render(next);
        QVERIFY(offers(build[0]));
        QVERIFY(button(build[0], "allowButton")->isEnabled());
    }

    void pairedDevices_data()
    {
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<QStringList>("rows");
        // The line under the rows, null while hidden.
        QTest::addColumn<QString>("more");

        // The first row is the empty list, the second mixes devices that were seen with one that
        // was only paired, and the third goes over the limit of eight rows.
        QTest::newRow("none") << typical() << QStringList() << QString();
        QTest::newRow("three")
            << withDevices()
            << QStringList {QStringLiteral("Pixel 8 \u00B7 Firefox | Last seen 2:03\u202FPM from "
                                           "192.168.1.31"),
                   QStringLiteral("buildbox | Last seen Sun 9:40\u202FPM from 192.168.1.7"),
                   QStringLiteral("Work laptop \u00B7 Chrome | Paired Mon 9:30\u202FAM")}
            << QString();
        QStringList eight;
        const char *const minutes[]
            = {"1:56", "1:57", "1:58", "1:59", "2:00", "2:01", "2:02", "2:03"};
        for (int i = 0; i < 8; ++i)
            eight.append(QStringLiteral("Phone %1 | Last seen %2\u202FPM from 192.168.1.%3")
                             .arg(i + 1)
                             .arg(QLatin1String(minutes[i]))
                             .arg(100 + i));
        PanelState nine = typical();
        nine.devices = devices(9);
        QTest::newRow("nine: eight rows and one more")
            << nine << eight << QStringLiteral("and 1 more");
    }

    void pairedDevices()
    {
        QFETCH(PanelState, state);
        QFETCH(QStringList, rows);
        QFETCH(QString, more);

        MenuView view(where());
        view.render(state);
        showAndSettle(view);
        // Two groups of texts depend on this flag. With devices there are the note about a new
        // code and the button that removes them all; without devices there is the sentence that
        // none is paired. The two must not appear together.
        const bool any = !state.devices.isEmpty();
        QCOMPARE(deviceRows(view), rows);
        const auto *moreLine = named<QLabel>(view, "moreDevices");
        QCOMPARE(moreLine->isVisibleTo(&view) ? moreLine->text() : QString(), more);
        QCOMPARE(deviceLine(view, "noDevices"),
            any ? QString()
                : QStringLiteral(
                    "No phones, browsers or other computers are paired yet. secondary"));
        QCOMPARE(deviceLine(view, "devicesNewCodeNote"),
            any ? QStringLiteral(
                "A new pairing code keeps these devices paired; remove them here. secondary")
                : QString());
        QCOMPARE(named<QPushButton>(view, "forgetAllDevices")->isVisibleTo(&view), any);
        QCOMPARE(named<QPushButton>(view, "forgetAllDevices")->text(),
            QStringLiteral("Remove all devices"));
        // The arrow's tooltip still warns of the tablets, which pair with the code itself.
        QCOMPARE(named<QToolButton>(view, "newCodeButton")->toolTip(),
            QStringLiteral("New pairing code (the iPad pairs again; paired devices stay)"));
        // Goes over the visible rows only; with an empty list there is nothing to check and the
        // loop does not run.
        for (const QWidget *row : shownDeviceRows(view))
            QCOMPARE(
                toneName(textColor(row->findChild<ElidedLabel *>(QStringLiteral("deviceSeen"))),
                    view.palette()),
                QStringLiteral("secondary"));
        QVERIFY(!named<QLabel>(view, "devicesProblem")->isVisibleTo(&view));
        QVERIFY(!named<QLabel>(view, "devicesError")->isVisibleTo(&view));
        QCOMPARE(view.width(), MenuView::kWidth);
    }

    // Covers the forms of one line of text without building a panel. Expected times follow from
    // the sample clock, Tuesday 14:05 in UTC: two minutes earlier is 2:03 PM. The arguments of
    // device() after the name say how many seconds ago it was paired and then seen.
    void seenLine_data()
    {
        QTest::addColumn<PanelDevice>("device");
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("expected");

        const QString address = QStringLiteral("10.0.0.2");
        QTest::newRow("today: the time")
            << device(1, QStringLiteral("d"), 86400, 2 * 60, address) << now() << QByteArray("UTC")
            << QStringLiteral("Last seen 2:03\u202FPM from 10.0.0.2");
        // 23:50 is 20 minutes before 00:10, but yesterday.
        QTest::newRow("last night: its weekday")
            << device(1, QStringLiteral("d"), 86400, 14 * 3600 + 15 * 60, address)
            << now().addSecs(10 * 3600 + 5 * 60) << QByteArray("UTC")
            << QStringLiteral("Last seen Mon 11:50\u202FPM from 10.0.0.2");
        // Monday 23:50 in UTC is Tuesday 00:50 in Berlin.
        QTest::newRow("the day where it is read")
            << device(1, QStringLiteral("d"), 86400, 14 * 3600 + 15 * 60, address) << now()
            << QByteArray("Europe/Berlin")
            << QStringLiteral("Last seen 12:50\u202FAM from 10.0.0.2");
        // Six days before Tuesday is Wednesday, and a weekday is still clear at that distance.
        // With the row below, 21 days in words, it brackets the point where the line changes its
        // form.
        QTest::newRow("six days ago: its weekday")
            << device(1, QStringLiteral("d"), 30 * 86400, 6 * 86400, address) << now()
            << QByteArray("UTC") << QStringLiteral("Last seen Wed 2:05\u202FPM from 10.0.0.2");
        QTest::newRow("weeks ago: in words")
            << device(1, QStringLiteral("d"), 30 * 86400, 21 * 86400, address) << now()
            << QByteArray("UTC") << QStringLiteral("Last seen 3 weeks ago from 10.0.0.2");
        // Without an address the word "from" has to go as well, not just what follows it.
        QTest::newRow("no address")
            << device(1, QStringLiteral("d"), 86400, 2 * 60) << now() << QByteArray("UTC")
            << QStringLiteral("Last seen 2:03\u202FPM");
        // No time of being seen is given, so the pairing time is used: 4 hours 35 minutes before
        // 14:05 is 9:30 the same morning. The next row adds 24 hours and therefore needs the
        // weekday.
        QTest::newRow("never seen: paired this morning")
            << device(1, QStringLiteral("d"), 4 * 3600 + 35 * 60) << now() << QByteArray("UTC")
            << QStringLiteral("Paired 9:30\u202FAM");
        QTest::newRow("never seen: paired on Monday")
            << device(1, QStringLiteral("d"), 28 * 3600 + 35 * 60) << now() << QByteArray("UTC")
            << QStringLiteral("Paired Mon 9:30\u202FAM");
        QTest::newRow("never seen: paired long ago") << device(1, QStringLiteral("d"),
            70 * 86400) << now() << QByteArray("UTC") << QStringLiteral("Paired 2 months ago");
    }

    void seenLine()
    {
        QFETCH(PanelDevice, device);
        QFETCH(QDateTime, at);
        QFETCH(QByteArray, zone);
        QFETCH(QString, expected);
        // Calls the function directly with the clock and the place as arguments, so neither the
        // real time nor the computer's own time zone has any part in the result.
        QCOMPARE(DeviceSection::seenLine(device, at, {QByteArrayLiteral("en_US"), zone}), expected);
    }

    // Each Remove names its own device, also after the list changed under it; "Remove all
    // devices" asks nothing more.
    void removeAsksForTheRightDevice()
    {
        // Clicking Remove only asks; the list changes when a new state is drawn. That is why the
        // second click below can still use index 2.
        MenuView view(where());
        QSignalSpy forget(&view, &MenuView::forgetDeviceRequested);
        QSignalSpy forgetAll(&view, &MenuView::forgetAllDevicesRequested);
        PanelState state = withDevices();
        view.render(state);
        showAndSettle(view);
        clickRemove(view, 1);
        clickRemove(view, 2);
        QCOMPARE(forget.size(), 2);
        QCOMPARE(forget.at(0).at(0).toString(), QStringLiteral("0000000000000002"));
        QCOMPARE(forget.at(1).at(0).toString(), QStringLiteral("0000000000000003"));

        // Without its first device the list starts with the second one, so a click on row 0 must
        // now name the id ending in 2. A button that kept the id from when its row was first
        // filled would ask for the wrong device.
        state.devices.removeFirst();
        view.render(state);
        QCOMPARE(deviceRows(view).size(), 2);
        clickRemove(view, 0);
        QCOMPARE(forget.size(), 3);
        QCOMPARE(forget.at(2).at(0).toString(), QStringLiteral("0000000000000002"));

        QCOMPARE(forgetAll.size(), 0);
        // Removing all is a signal of its own. The count for single devices must stay at three, so
        // the panel may not send one request per device.
        QTest::mouseClick(named<QPushButton>(view, "forgetAllDevices"), Qt::LeftButton);
        QCOMPARE(forgetAll.size(), 1);
        QCOMPARE(forget.size(), 3);
    }

    void remoteAnswersSwitch()
    {
        // The box shows the stored value and asks for a change, but it does not decide. Rendering
        // sets the value without a signal, and a click sends the wish without making it last.
        MenuView view(where());
        QSignalSpy asked(&view, &MenuView::remoteAnswersRequested);
        PanelState state = withDevices();
        state.remoteAnswers = false;
        view.render(state);
        showAndSettle(view);
        auto *box = named<QCheckBox>(view, "remoteAnswers");
        QVERIFY(box->isVisibleTo(&view));
        QCOMPARE(box->text(), QStringLiteral("Let paired devices answer Claude Code"));
        QCOMPARE(deviceLine(view, "remoteAnswersNote"),
            QStringLiteral("Off: paired devices only see sessions. On: they can allow or deny "
                           "Claude Code's permission prompts. secondary"));
        QCOMPARE(box->accessibleDescription(),
            QStringLiteral("Off: paired devices only see sessions. On: they can allow or deny "
                           "Claude Code's permission prompts."));
        QVERIFY(!box->isChecked());
        // Drawing the store's value is not a request.
        state.remoteAnswers = true;
        view.render(state);
        QVERIFY(box->isChecked());
        QCOMPARE(asked.size(), 0);

        // The click is aimed at the middle of the box's own rectangle. As the box is checked, the
        // request is for false.
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toBool(), false);
        // The store has not answered yet: its value is drawn again, and a click asks again.
        view.render(state);
        // The state still says true, so the render put the check mark back after the click. The
        // space key must therefore ask for false again; a box that kept its own toggled value
        // would now ask for true.
        QVERIFY(box->isChecked());
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).at(0).toBool(), false);

        // With nothing paired there is nothing for it to allow.
        view.render(typical());
        QVERIFY(!box->isVisibleTo(&view));
        QCOMPARE(deviceLine(view, "remoteAnswersNote"), QString());
    }

    // The list that cannot be used is told in orange; a removal that failed in red, until the
    // next one succeeds or the panel closes.
    void devicesTrouble()
    {
        const QString problem = QStringLiteral(
            "The list of paired devices (/home/me/.local/state/tolvane/devices.json) is not "
            "JSON. It was moved aside to devices.json.corrupt-20260303T140500Z; the devices "
            "paired before must pair again.");
        const QString failed = QStringLiteral(
            "Could not write /home/me/.local/state/tolvane/devices.json: No space left on device");
        // Two messages with different lives are compared. devicesProblem is part of the state and
        // goes when a state comes without it; devicesError is set on the view, outlasts each
        // render() and ends with nullopt or when the panel is hidden.
        PanelState state = withDevices();
        state.devicesProblem = problem;
        MenuView view(where());
        view.render(state);
        showAndSettle(view);
        QCOMPARE(deviceLine(view, "devicesProblem"), problem + QStringLiteral(" orange"));
        QCOMPARE(deviceLine(view, "devicesError"), QString());
        // Wrapped, not cut.
        const auto *problemLine = named<WrapLabel>(view, "devicesProblem");
        // Two line heights are the least this long sentence needs in a panel of fixed width. A
        // label that cut it to one line would be lower.
        QVERIFY(problemLine->height() >= 2 * problemLine->fontMetrics().lineSpacing());

        view.setDevicesError(failed);
        QCOMPARE(deviceLine(view, "devicesError"), failed + QStringLiteral(" red"));
        // Kept while the store's changes are drawn.
        state.devicesProblem.reset();
        view.render(state);
        QCOMPARE(deviceLine(view, "devicesProblem"), QString());
        QCOMPARE(deviceLine(view, "devicesError"), failed + QStringLiteral(" red"));
        view.setDevicesError(std::nullopt);
        QCOMPARE(deviceLine(view, "devicesError"), QString());

        view.setDevicesError(failed);
        // Hiding must forget the error by itself. The render and show that follow bring no
        // nullopt, so a message kept across closing would appear again in the last check.
        view.hide();
        view.render(state);
        showAndSettle(view);
        QCOMPARE(deviceLine(view, "devicesError"), QString());
    }

    void hostileDeviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("elided");
        // The first two rows must be cut, once with Latin letters and once with Arabic ones, where
        // the cut has to work on right-to-left text. The remaining names are short, and their
        // difficulty lies in control characters, breaks and tags.
        QTest::newRow("10000 characters") << QString(10000, QLatin1Char('W')) << true;
        QTest::newRow("10000 characters without a break") << QString(10000, QChar(0x0645)) << true;
        // A right-to-left override would turn the line after it around, were it one line with
        // the rest.
        QTest::newRow("right-to-left override")
            << QStringLiteral("\u202Egnp.exe \u0645\u0631\u0627\u062C\u0639\u0629") << false;
        QTest::newRow("isolates left open")
            << QStringLiteral("\u2067\u2068abc \u05E9\u05DC\u05D5\u05DD") << false;
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree\u2029four") << false;
        QTest::newRow("markup") << QStringLiteral("<b>x</b> <img src=\"x.png\"> &amp;") << false;
    }

    // A name from outside stays on its one line, cut with an ellipsis where it is too long; its
    // row keeps its height and its Remove button, and the panel its width.
    void hostileDeviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, elided);
        PanelState state = withDevices();
        // The middle device gets the name, which leaves the rows above and below as they were. Row
        // 0 then serves as the measure for the right height.
        state.devices[1].name = name;
        MenuView view(where());
        view.render(state);
        showAndSettle(view);
        QCOMPARE(view.width(), MenuView::kWidth);
        const QList<QWidget *> rows = shownDeviceRows(view);
        QCOMPARE(rows.size(), 3);
        const auto *label = rows.at(1)->findChild<ElidedLabel *>(QStringLiteral("deviceName"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->height(),
            rows.at(0)->findChild<ElidedLabel *>(QStringLiteral("deviceName"))->height());
        // Equal heights prove that the name did not wrap and that a line break in it did not open
        // a second line.
        QCOMPARE(rows.at(1)->height(), rows.at(0)->height());
        QCOMPARE(label->isElided(), elided);
        if (elided)
            QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(!label->text().contains(QLatin1Char('\n')));
        // The line below it is its own: what the name holds does not reach it.
        QCOMPARE(rows.at(1)->findChild<ElidedLabel *>(QStringLiteral("deviceSeen"))->fullText(),
            QStringLiteral("Last seen Sun 9:40\u202FPM from 192.168.1.7"));
        const auto *content = named<QWidget>(view, "panelContent");
        for (const QWidget *widget : rows.at(1)->findChildren<QWidget *>()) {
            // The same edge check as in hostileText(), here for one row: the position is taken
            // relative to the panel's content, and right() must stay below its width.
            const QRect box(widget->mapTo(content, QPoint(0, 0)), widget->size());
            QVERIFY2(box.left() >= 0 && box.right() < content->width(),
                qPrintable(widget->objectName() + QLatin1Char(' ') + QString::number(box.right())));
        }
        const auto *remove = rows.at(1)->findChild<QPushButton *>(QStringLiteral("deviceRemove"));
        QVERIFY(remove->isVisibleTo(&view));
        // The button must get at least the width it asks for, so a long name is cut before it can
        // squeeze the button.
        QVERIFY(remove->width() >= remove->sizeHint().width());
        // The name for screen readers uses the whole text of the label, not the cut one, so two
        // long names with the same beginning can still be told apart.
        QCOMPARE(remove->accessibleName(), QStringLiteral("Remove ") + label->fullText());
    }

    // Tab goes from the page's button through the devices block in the order it is drawn.
    void keyboardReachesTheDevices()
    {
        MenuView view(where());
        // As an ordinary window the panel can become active and stays open when it loses the
        // focus; escapeAndFocusLossClose() shows both behaviours. The flags are set before
        // showing, since setWindowFlags() hides a widget.
        view.setWindowFlags(Qt::Window);
        view.render(withDevices());
        showAndSettle(view);
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        named<QPushButton>(view, "openPageButton")->setFocus();
        QStringList visited;
        // Each turn sends Tab to whatever has the focus and notes where it went, so the loop ends
        // after five stops. A control that wrongly took the focus in between would push the last
        // expected name out of the list.
        for (int i = 0; i < 8 && visited.size() < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->accessibleName());
        }
        QCOMPARE(visited,
            QStringList({QStringLiteral("Remove all devices"),
                QStringLiteral("Remove Pixel 8 \u00B7 Firefox"), QStringLiteral("Remove buildbox"),
                QStringLiteral("Remove Work laptop \u00B7 Chrome"),
                QStringLiteral("Let paired devices answer Claude Code")}));
        // Space on a focused Remove asks for its device.
        QSignalSpy forget(&view, &MenuView::forgetDeviceRequested);
        // Shift+Tab goes one step back from the checkbox to the last Remove button. Its device is
        // the third one, whose id the signal must carry.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(forget.size(), 1);
        QCOMPARE(forget.at(0).at(0).toString(), QStringLiteral("0000000000000003"));
    }

    // The block's own texts in German, through the catalogue the app loads, and none of them
    // wider than the panel.
    void devicesInGerman()
    {
        // The language has to be installed before the view is built, as widgets take their fixed
        // texts when they are made. The returned name proves that the German catalogue was found.
        QCOMPARE(Translations::install(QLocale(QLocale::German)), QStringLiteral("de"));
        PanelState state = withDevices();
        // Three devices and seven more make ten. Eight are shown, so the line below must speak of
        // two others, which also tests the German plural.
        state.devices += devices(7);
        MenuView view({QByteArrayLiteral("de_DE"), QByteArrayLiteral("UTC")});
        view.render(state);
        showAndSettle(view);
        // All texts are collected into variables first and compared only after English is back. A
        // failing QCOMPARE leaves the test at once, and with the comparisons in between the later
        // tests would run in German.
        const QStringList rows = deviceRows(view);
        const QString moreText = named<QLabel>(view, "moreDevices")->text();
        const QString box = named<QCheckBox>(view, "remoteAnswers")->text();
        const QString forgetAll = named<QPushButton>(view, "forgetAllDevices")->text();
        bool fits = true;
        for (const QWidget *widget :
            named<QWidget>(view, "pairedDevices")->findChildren<QWidget *>()) {
            // Two ways of not fitting: the right edge lies beyond the panel, or a button is
            // narrower than its size hint and would cut its caption. One such widget is enough to
            // fail.
            if (widget->isVisibleTo(&view)
                && (widget->mapTo(&view, QPoint(widget->width(), 0)).x() > view.width()
                    || (qobject_cast<const QAbstractButton *>(widget)
                        && widget->sizeHint().width() > widget->width())))
                fits = false;
        }
        // The address is the end of the line: a German line must leave room for it.
        QStringList cut;
        for (const ElidedLabel *seen :
            view.findChildren<ElidedLabel *>(QStringLiteral("deviceSeen"))) {
            if (seen->isVisibleTo(&view) && seen->isElided())
                cut.append(seen->fullText());
        }
        // The sentence for an empty list appears only without devices, so a second state is drawn
        // while German is still installed.
        view.render(typical());
        const QString none = named<QLabel>(view, "noDevices")->text();
        Translations::install(QLocale(QLocale::English));

        QCOMPARE(rows.at(0),
            QStringLiteral("Pixel 8 \u00B7 Firefox | Zuletzt aktiv um 14:03 \u00B7 192.168.1.31"));
        QCOMPARE(rows.at(1),
            QStringLiteral("buildbox | Zuletzt aktiv am So., 21:40 \u00B7 192.168.1.7"));
        QCOMPARE(rows.at(2), QStringLiteral("Work laptop \u00B7 Chrome | Gekoppelt am Mo., 09:30"));
        QCOMPARE(moreText, QStringLiteral("und 2 weitere Ger\u00E4te"));
        QCOMPARE(box, QStringLiteral("Gekoppelte Ger\u00E4te d\u00FCrfen Claude Code antworten"));
        QCOMPARE(forgetAll, QStringLiteral("Alle Ger\u00E4te entfernen"));
        QCOMPARE(none,
            QStringLiteral("Noch sind keine Telefone, Browser oder anderen Rechner gekoppelt."));
        QVERIFY(fits);
        QCOMPARE(cut, QStringList());
    }

    // Buttons are checked whether they are visible or not, since a hidden one can appear with
    // another state. For progress bars a hidden one may lack a name, as it gets its label when a
    // window is drawn.
    void everyControlHasAnAccessibleName()
    {
        PanelState state = typical();
        state.usage->signInProblem = kSignInExpired;
        MenuView view(where());
        view.render(state);
        QStringList names;
        for (const QAbstractButton *button : view.findChildren<QAbstractButton *>()) {
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
            names.append(button->accessibleName());
        }
        QVERIFY(names.contains(QStringLiteral("New pairing code")));
        QVERIFY(names.contains(QStringLiteral("Remove status hooks")));
        for (const QProgressBar *bar : view.findChildren<QProgressBar *>())
            QVERIFY(!bar->accessibleName().isEmpty() || !bar->isVisibleTo(&view));
        QCOMPARE(named<QLabel>(view, "pairCode")->accessibleName(), QStringLiteral("482913"));
    }

    // Uses one view throughout, opened again after each way of closing it. The order counts: the
    // panel is turned into an ordinary window last, because from then on it must stay open.
    void escapeAndFocusLossClose()
    {
        MenuView view(where());
        view.render(typical());
        showAndSettle(view);
        // Escape reaches the panel from whichever control has the focus.
        QTest::keyClick(named<QPushButton>(view, "quitButton"), Qt::Key_Escape);
        QVERIFY(!view.isVisible());

        showAndSettle(view);
        // The event is sent by hand and does not depend on a window manager taking the focus away.
        // The same event is used again below, where it must have no effect.
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&view, &deactivate);
        QVERIFY(!view.isVisible());

        // Where there is no tray the panel is a window of its own and stays.
        view.setWindowFlags(Qt::Window);
        showAndSettle(view);
        QApplication::sendEvent(&view, &deactivate);
        QVERIFY(view.isVisible());
        view.hide();
    }

    void followsThePalette()
    {
        MenuView view(where());
        view.render(typical());
        // The first state label belongs to the waiting session, the first row of the typical
        // state, so orange is the colour to expect.
        const auto *state = view.findChild<QLabel *>(QStringLiteral("sessionState"));
        QCOMPARE(textColor(state), StateColors::color(StateColors::Tone::orange, lightPalette()));
        view.setPalette(darkPalette());
        QCOMPARE(textColor(state), StateColors::color(StateColors::Tone::orange, darkPalette()));
        // Makes the check before it meaningful: if both palettes gave the same orange, a label
        // that ignored the change would pass as well. No render() comes in between, so the label
        // has to follow the palette on its own.
        QVERIFY(textColor(state) != StateColors::color(StateColors::Tone::orange, lightPalette()));
    }

    void contrast_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("Fusion light") << lightPalette();
        QTest::newRow("dark") << darkPalette();
        // Builds a palette from two colours. The placeholder is the text colour with an alpha of
        // 90 out of 255, about 35 percent, which used unchanged would be much fainter than the
        // text.
        auto plain = [](const QColor &window, const QColor &text) {
            QPalette p(text, window);
            p.setColor(QPalette::Window, window);
            p.setColor(QPalette::WindowText, text);
            QColor placeholder = text;
            placeholder.setAlpha(90);
            p.setColor(QPalette::PlaceholderText, placeholder);
            return p;
        };
        QTest::newRow("white") << plain(Qt::white, Qt::black);
        QTest::newRow("black") << plain(Qt::black, Qt::white);
        // The grey rows leave little room for dimming: black on #808080 has a ratio of about 5.3
        // and white on #707070 about 5.0, while secondary text must still reach 4.5.
        QTest::newRow("mid grey, dark text") << plain(QColor(0x80, 0x80, 0x80), Qt::black);
        QTest::newRow("mid grey, light text") << plain(QColor(0x70, 0x70, 0x70), Qt::white);
        // The window's own text has a ratio of only about 4.1 here. Secondary text must reach 4.5
        // all the same, so it cannot simply be the text colour made paler.
        QTest::newRow("solarized light")
            << plain(QColor(0xfd, 0xf6, 0xe3), QColor(0x65, 0x7b, 0x83));
    }

    void contrast()
    {
        QFETCH(QPalette, palette);
        using StateColors::Tone;
        const QColor window = palette.color(QPalette::Window);
        for (Tone tone : {Tone::red, Tone::orange, Tone::green, Tone::blue}) {
            const double ratio
                = StateColors::contrastRatio(StateColors::color(tone, palette), window);
            // The coloured words and marks need a ratio of 3, the dimmed secondary text a ratio of
            // 4.5. A failure prints the ratio that was reached.
            QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio)));
        }
        QVERIFY(StateColors::contrastRatio(StateColors::secondary(palette), window) >= 4.5);
        // The dimmed message inside the warning box stays readable on the box's tint.
        for (Tone tone : {Tone::red, Tone::orange}) {
            // Rebuilds the ground of the warning box: the tone at the opacity the box uses, laid
            // over the window colour. The secondary colour is then asked for against this ground,
            // as one chosen for the plain window might be too weak on the tint.
            QColor veil = StateColors::color(tone, palette);
            veil.setAlphaF(float(NoticeBox::kFillOpacity));
            const QColor fill = StateColors::over(veil, window);
            QVERIFY(StateColors::contrastRatio(StateColors::secondary(palette, fill), fill) >= 4.5);
        }
    }

    void contrastRatio()
    {
        // Black and white give (1 + 0.05) / (0 + 0.05) = 21, the highest ratio there is. The order
        // of the arguments must not matter, and two equal colours give 1, the lowest.
        QCOMPARE(StateColors::contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(StateColors::contrastRatio(Qt::white, Qt::black), 21.0);
        QCOMPARE(
            StateColors::contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0);
        // #777 on white is the usual example of just missing 4.5.
        QCOMPARE(
            qRound(StateColors::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) * 100), 448);
    }
};

// Widgets need a QApplication, which this macro creates, unlike the guiless one used where there
// is no panel. The moc file is included below because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestMenuView)
#include "tst_menuview.moc"
