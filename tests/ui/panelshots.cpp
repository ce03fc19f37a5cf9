// Renders the panel in each state that matters, in a light and a dark palette, to
// <folder>/<state>-<light|dark>.png, for a person to look at. With a language ("de") it draws
// the states whose fixed texts matter most in that language, through the catalogue the app
// loads, to <folder>/<state>-<language>-<light|dark>.png. scripts/screenshots.sh runs it.

#include "panelsamples.h"
#include "platform/translations.h"
#include "ui/menuview.h"
#include "ui/sessionrow.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QStyleFactory>
#include <QTextStream>

#include <cmath>
#include <limits>

namespace {

using namespace PanelSamples;

struct Shot
{
    QString name;
    PanelState state;
    // A removal of paired devices that failed, as the panel is told of it.
    std::optional<QString> devicesError = std::nullopt;
    // Rows shown whole (their index among this computer's), and what a row says of where its
    // session is (index and text).
    QList<int> expanded = {};
    std::optional<std::pair<int, QString>> where = std::nullopt;
};

QList<Shot> shots()
{
    QList<Shot> list;

    list.append({QStringLiteral("typical"), typical()});

    PanelState loading = typical();
    loading.usage.reset();
    list.append({QStringLiteral("loading"), loading});

    PanelState urgent = typical();
    urgent.usage->signInProblem = QStringLiteral("Claude sign-in expired on this computer.");
    urgent.usage->error = QStringLiteral("Usage request failed (HTTP 401).");
    list.append({QStringLiteral("warning-urgent"), urgent});

    PanelState soon = typical();
    soon.usage->loginExpiresAt = now().addDays(2);
    list.append({QStringLiteral("warning-soon"), soon});

    PanelState error = typical();
    error.usage->error = QStringLiteral("Usage request failed (HTTP 500).");
    list.append({QStringLiteral("usage-error"), error});

    PanelState windows = typical();
    windows.usage = report({window(QStringLiteral("Current session"), 42, 2 * 3600 + 40 * 60),
        window(QStringLiteral("Weekly \u00B7 all models"), 69.5, 3 * 86400),
        window(QStringLiteral("Weekly \u00B7 Opus"), 70, 5 * 86400 + 7200),
        window(QStringLiteral("Weekly \u00B7 Sonnet"), 90, 26 * 3600),
        window(QStringLiteral("Extra usage"), 135.2)});
    list.append({QStringLiteral("windows"), windows});

    list.append({QStringLiteral("pace-week"), weekAheadOfPace()});
    list.append({QStringLiteral("pace-session"), sessionRunningOut()});
    list.append({QStringLiteral("other-computers"), withOtherComputers()});
    list.append({QStringLiteral("prompts"), withPrompts()});
    list.append({QStringLiteral("devices"), withDevices()});
    list.append({QStringLiteral("accounts"), withTwoAccounts()});

    // A long question read whole, and a session whose terminal could not be raised.
    PanelState rows = typical();
    rows.sessions[0].detail = QStringLiteral(
        "Which of the three migrations should run first: the one for the orders table, the "
        "one for the customers, or the one that splits the invoices by year?");
    rows.sessions[1].cwd = QStringLiteral("/home/me/work/release-notes");
    list.append({QStringLiteral("rows"), rows, std::nullopt, {0},
        std::pair {1,
            QStringLiteral("In tmux work:2 in GNOME Terminal \u2014 project-2. GNOME on "
                           "Wayland lets no program raise another's window.")}});

    // More than the panel lists, names from outside, a list moved aside and a failed removal.
    PanelState devicesTrouble = withDevices();
    devicesTrouble.devices += devices(6);
    devicesTrouble.devices[1].name = QString(300, QLatin1Char('W'));
    devicesTrouble.devices[2].name
        = QStringLiteral("\u202Egnp.exe \u0645\u0631\u0627\u062C\u0639\u0629 <b>x</b>");
    devicesTrouble.devicesProblem
        = QStringLiteral("The list of paired devices is not JSON. It was moved aside to "
                         "devices.json.corrupt-20260303T140500Z; the devices paired before must "
                         "pair again.");
    list.append({QStringLiteral("devices-trouble"), devicesTrouble,
        QStringLiteral("Could not write devices.json: No space left on device")});

    PanelState twelve = typical();
    twelve.sessions = sessions(12);
    list.append({QStringLiteral("sessions-twelve"), twelve});

    PanelState hooks = typical();
    hooks.sessions.clear();
    hooks.hooksInstalled = false;
    hooks.launchAtLogin = false;
    // As the installer words it, in the language of the catalogue installed, if any.
    hooks.hookError
        = QCoreApplication::translate("HookInstaller", "%1: %2. %3")
              .arg(QCoreApplication::translate("HookInstaller", "Couldn't install the hooks"),
                  QStringLiteral("permission denied"),
                  QCoreApplication::translate("HookInstaller", "%1 was left unchanged.")
                      .arg(QStringLiteral("settings.json")));
    list.append({QStringLiteral("hooks-error"), hooks});

    PanelState hostile = typical();
    hostile.serverStatus = QStringLiteral("Could not listen on port 47823: The bound address is "
                                          "already in use, so no iPad can reach this computer");
    hostile.usage = report({window(QString(300, QLatin1Char('W')), std::nan("")),
        window(QStringLiteral("<b>bold</b> \U0001F680"), 1e308, -3 * 3600),
        window(QStringLiteral("\u05E9\u05D1\u05D5\u05E2\u05D9 \u00B7 \u05DB\u05DC "
                              "\u05D4\u05DE\u05D5\u05D3\u05DC\u05D9\u05DD"),
            -std::numeric_limits<double>::infinity())});
    hostile.usage->signInProblem = QString(400, QLatin1Char('x')) + QStringLiteral(" <img src=x>");
    hostile.sessions = {
        session(1, SessionState::needsInput, QString(300, QLatin1Char('T')),
            QStringLiteral("line one\nline two\nline three")),
        session(2, SessionState::running,
            QStringLiteral("\u0645\u0631\u0627\u062C\u0639\u0629 \u0627\u0644\u0643\u0648\u062F "
                           "\u0642\u0628\u0644 \u0627\u0644\u062F\u0645\u062C")),
        session(3, SessionState::complete, QStringLiteral("<b>x</b> <img src=\"a.png\"> & more"),
            QStringLiteral("\U0001F389\U0001F468\u200D\U0001F469\u200D\U0001F467 emoji done")),
        session(4, SessionState::complete, QString()),
    };
    hostile.pairCode = QString(40, QLatin1Char('9'));
    hostile.hooksInstalled = false;
    hostile.hookError = QString(500, QLatin1Char('e'));
    list.append({QStringLiteral("hostile-text"), hostile});

    return list;
}

// The states whose fixed texts are longest in another language: the usual panel, both sign-in
// warnings, the hooks' error, the paired devices and the prompts with their buttons.
bool showsInEveryLanguage(const QString &name)
{
    for (const char *shown : {"typical", "warning-soon", "warning-urgent", "hooks-error", "devices",
             "prompts", "rows", "accounts"}) {
        if (name == QLatin1String(shown))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The same font on every machine, so that the pictures only change when the panel does.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QLocale locale
        = language.isEmpty() ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(language);
    if (Translations::install(locale) != locale.name().section(QLatin1Char('_'), 0, 0)) {
        QTextStream(stderr) << "No catalogue for " << locale.name() << '\n';
        return 1;
    }
    DatePhrases::Locale dates = where();
    QString suffix;
    if (!language.isEmpty()) {
        dates.icuLocale = locale.name().toUtf8();
        suffix = QLatin1Char('-') + language;
    }

    QTextStream out(stdout);
    const std::pair<const char *, QPalette> palettes[]
        = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const auto &[paletteName, palette] : palettes) {
        QApplication::setPalette(palette);
        for (const Shot &shot : shots()) {
            if (!language.isEmpty() && !showsInEveryLanguage(shot.name))
                continue;
            MenuView view(dates);
            view.render(shot.state);
            view.setDevicesError(shot.devicesError);
            view.show();
            QApplication::processEvents();
            const QList<SessionRow *> rows = view.findChildren<SessionRow *>();
            for (const int index : shot.expanded)
                rows.at(index)->setExpanded(true);
            if (shot.where)
                view.showWhere(
                    {}, shot.state.sessions.at(shot.where->first).id, shot.where->second);
            if (!shot.expanded.isEmpty() || shot.where) {
                view.render(shot.state);
                QApplication::processEvents();
            }
            const QString path = folder.filePath(
                QStringLiteral("%1%2-%3.png").arg(shot.name, suffix, QLatin1String(paletteName)));
            if (!view.grab().save(path)) {
                QTextStream(stderr) << "Cannot write " << path << '\n';
                return 1;
            }
            out << path << '\n';
            view.hide();
        }
    }
    return 0;
}
