#include "cannedserver.h"
#include "headlessapp.h"
#include "panelsamples.h"
#include "testhome.h"

#include "model/servedtext.h"
#include "model/signinwarning.h"
#include "platform/preferences.h"
#include "platform/translations.h"
#include "ui/elidedlabel.h"
#include "ui/menuview.h"
#include "ui/traylabel.h"
#include "ui/wraplabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QTest>

#include <signal.h>

using namespace PanelSamples;

namespace {

// The language this test's process was started in, as a user's session would set it.
const char kUserLanguage[] = "de_DE.UTF-8";

// Every text the panel shows: labels whole (before any eliding) and the buttons' texts.
QStringList shownTexts(const MenuView &view)
{
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&view))
            continue;
        const auto *elided = qobject_cast<const ElidedLabel *>(label);
        texts.append(elided ? elided->fullText() : label->text());
    }
    for (const QAbstractButton *button : view.findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(&view) && !button->text().isEmpty())
            texts.append(button->text());
    }
    return texts;
}

// The widgets whose text does not fit: cut without an ellipsis, or reaching past the panel's
// right edge. Elided and wrapped labels fit by construction unless they stick out.
QStringList overflowing(const MenuView &view)
{
    QStringList found;
    for (const QWidget *widget : view.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&view) || widget->objectName() == QLatin1String("panelScroll"))
            continue;
        const int right = widget->mapTo(&view, QPoint(widget->width(), 0)).x();
        const bool sticksOut = right > view.width();
        const bool cut = (qobject_cast<const QAbstractButton *>(widget)
                             || (qobject_cast<const QLabel *>(widget)
                                 && !qobject_cast<const ElidedLabel *>(widget)
                                 && !qobject_cast<const WrapLabel *>(widget)))
            && widget->sizeHint().width() > widget->width();
        if (sticksOut || cut) {
            const auto *label = qobject_cast<const QLabel *>(widget);
            const auto *button = qobject_cast<const QAbstractButton *>(widget);
            found.append(QStringLiteral("%1 \"%2\" (%3 px wide, needs %4, right edge %5)")
                             .arg(QLatin1String(widget->metaObject()->className()),
                                 label        ? label->text()
                                     : button ? button->text()
                                              : QString())
                             .arg(widget->width())
                             .arg(widget->sizeHint().width())
                             .arg(right));
        }
    }
    return found;
}

// The usual panel with windows that reset tomorrow and in three days.
PanelState sampleState()
{
    PanelState state = typical();
    state.usage = report({window(QStringLiteral("Current session"), 42, 86400),
        window(QStringLiteral("Weekly \u00B7 all models"), 13, 3 * 86400)});
    return state;
}

QByteArray credentials(double tokenLife)
{
    const qint64 expires = QDateTime::currentMSecsSinceEpoch() + qint64(tokenLife * 1000);
    const QJsonObject oauth {{QStringLiteral("accessToken"), QStringLiteral("sk-ant-oat01-test")},
        {QStringLiteral("expiresAt"), double(expires)},
        {QStringLiteral("subscriptionType"), QStringLiteral("max")}};
    return QJsonDocument(QJsonObject {{QStringLiteral("claudeAiOauth"), oauth}}).toJson();
}

} // namespace

Q_DECLARE_METATYPE(PanelState)

// The catalogues the app loads at start: the panel, the tray and the headless output speak the
// user's language, while what the tablet reads stays English.
class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(lightPalette());
        // The user's catalogue, as at the app's start, also for the samples the tables build.
        Translations::install();
    }

    void cleanup() { Translations::install(); }

    void languageComesFromTheEnvironment()
    {
        QCOMPARE(qgetenv("LANG"), QByteArray(kUserLanguage));
        QCOMPARE(Translations::install(), QStringLiteral("de"));
        QCOMPARE(Translations::install(QLocale(QStringLiteral("en_GB"))), QStringLiteral("en"));
        // No catalogue of its own: English, with the English plural forms.
        QCOMPARE(Translations::install(QLocale(QStringLiteral("fr_FR"))), QStringLiteral("en"));
        QCOMPARE(Translations::install(QLocale::c()), QStringLiteral("en"));
    }

    void panelSpeaksTheLanguage_data()
    {
        QTest::addColumn<QString>("language"); // empty: the user's, from the environment
        QTest::addColumn<QByteArray>("dates"); // empty: the user's, from the environment
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<QStringList>("expected");

        PanelState soon = sampleState();
        soon.usage->loginExpiresAt = now().addDays(1);
        PanelState failed = sampleState();
        failed.usage->error = QStringLiteral("Usage request failed (HTTP 503).");
        failed.hooksInstalled = false;
        failed.sessions.clear();
        PanelState urgent = sampleState();
        urgent.usage->signInProblem = QStringLiteral("Claude sign-in expired on this computer.");

        QTest::newRow("German from LANG")
            << QString() << QByteArray() << sampleState()
            << QStringList {QStringLiteral("Sitzungen"), QStringLiteral("Wartet auf Sie"),
                   QStringLiteral("L\u00E4uft"), QStringLiteral("Fertig"),
                   QStringLiteral("Aktuelle Sitzung"),
                   QStringLiteral("W\u00F6chentlich \u00B7 alle Modelle"),
                   QStringLiteral("Wird morgen zur\u00FCckgesetzt \u00B7 Mi., 14:05"),
                   QStringLiteral("Wird in 3 Tagen zur\u00FCckgesetzt \u00B7 Fr., 14:05"),
                   QStringLiteral("Kopplungscode"), QStringLiteral("Status-Hooks installiert"),
                   QStringLiteral("Entfernen"), QStringLiteral("Bei der Anmeldung \u00F6ffnen"),
                   QStringLiteral("Bei R\u00FCckfragen benachrichtigen"),
                   QStringLiteral("Beenden")};
        QTest::newRow("German sign-in ending")
            << QString() << QByteArray() << soon
            << QStringList {QStringLiteral("Claude-Anmeldung endet morgen"),
                   QStringLiteral("F\u00FChren Sie claude in einem Terminal auf diesem Rechner "
                                  "aus und verwenden Sie /login, um angemeldet zu bleiben.")};
        QTest::newRow("German sign-in problem")
            << QString() << QByteArray() << urgent
            << QStringList {QStringLiteral("Nutzung wird nicht aktualisiert"),
                   QStringLiteral("Die Claude-Anmeldung auf diesem Rechner ist abgelaufen. "
                                  "Tolvane versucht weiterhin, die Anmeldung zu erneuern."),
                   QStringLiteral("Jetzt erneuern")};
        QTest::newRow("German usage error")
            << QString() << QByteArray() << failed
            << QStringList {QStringLiteral("Die Nutzungsabfrage ist fehlgeschlagen (HTTP 503)."),
                   QStringLiteral("Keine aktuellen Sitzungen"),
                   QStringLiteral("Status-Hooks nicht installiert"),
                   QStringLiteral("Installieren")};
        QTest::newRow("English") << QStringLiteral("en_US") << QByteArray("en_US") << sampleState()
                                 << QStringList {QStringLiteral("Sessions"),
                                        QStringLiteral("Needs you"), QStringLiteral("Running"),
                                        QStringLiteral("Complete"),
                                        QStringLiteral("Current session"),
                                        QStringLiteral("Resets tomorrow \u00B7 Wed 2:05\u202FPM"),
                                        QStringLiteral("Resets in 3 days \u00B7 Fri 2:05\u202FPM"),
                                        QStringLiteral("Pairing code"),
                                        QStringLiteral("Status hooks installed"),
                                        QStringLiteral("Remove"), QStringLiteral("Open at login"),
                                        QStringLiteral("Notify when a session needs me"),
                                        QStringLiteral("Quit")};
        QTest::newRow("English usage error")
            << QStringLiteral("C") << QByteArray("en_US") << failed
            << QStringList {QStringLiteral("Usage request failed (HTTP 503)."),
                   QStringLiteral("No recent sessions"),
                   QStringLiteral("Status hooks not installed"), QStringLiteral("Install")};
    }

    void panelSpeaksTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, dates);
        QFETCH(PanelState, state);
        QFETCH(QStringList, expected);

        if (language.isEmpty())
            Translations::install();
        else
            Translations::install(QLocale(language));
        MenuView view(DatePhrases::Locale {dates, QByteArrayLiteral("UTC")});
        view.render(state);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();

        const QStringList shown = shownTexts(view);
        for (const QString &text : expected)
            QVERIFY2(shown.contains(text),
                qPrintable(text + QStringLiteral(" not in: ") + shown.join(QStringLiteral(" | "))));
        const QStringList cut = overflowing(view);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    void trayCountsInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("de one waiting") << QStringLiteral("de_DE") << 1 << 0
                                        << QStringLiteral("Tolvane: 1 Sitzung wartet auf Sie");
        QTest::newRow("de two waiting") << QStringLiteral("de_DE") << 2 << 1
                                        << QStringLiteral("Tolvane: 2 Sitzungen warten auf Sie");
        QTest::newRow("de one running")
            << QStringLiteral("de_DE") << 0 << 1 << QStringLiteral("Tolvane: 1 Sitzung l\u00E4uft");
        QTest::newRow("de three running")
            << QStringLiteral("de_DE") << 0 << 3 << QStringLiteral("Tolvane: 3 Sitzungen laufen");
        QTest::newRow("en one waiting")
            << QStringLiteral("en_US") << 1 << 0 << QStringLiteral("Tolvane: 1 session needs you");
        QTest::newRow("C two running")
            << QStringLiteral("C") << 0 << 2 << QStringLiteral("Tolvane: 2 sessions running");
    }

    void trayCountsInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(int, waiting);
        QFETCH(int, running);
        QFETCH(QString, toolTip);

        Translations::install(QLocale(language));
        Snapshot snapshot;
        for (int i = 0; i < waiting + running; ++i)
            snapshot.sessions.append(
                session(i, i < waiting ? SessionState::needsInput : SessionState::running,
                    QStringLiteral("s")));
        QCOMPARE(TrayLabel::of(snapshot).toolTip, toolTip);
    }

    void reportTextsAreShownTranslated_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("HTTP status")
            << QStringLiteral("Usage request failed (HTTP 503).")
            << QStringLiteral("Die Nutzungsabfrage ist fehlgeschlagen (HTTP 503).");
        QTest::newRow("no sign-in")
            << QStringLiteral("No Claude Code sign-in found in ~/.claude/.credentials.json.")
            << QStringLiteral(
                   "Keine Claude-Code-Anmeldung in ~/.claude/.credentials.json gefunden.");
        QTest::newRow("expired") << QStringLiteral("Claude sign-in expired on this computer.")
                                 << QStringLiteral(
                                        "Die Claude-Anmeldung auf diesem Rechner ist abgelaufen.");
        QTest::newRow("bad response")
            << QStringLiteral("Unexpected usage response.")
            << QStringLiteral("Unerwartete Antwort auf die Nutzungsabfrage.");
        QTest::newRow("claude missing")
            << QStringLiteral("Claude Code isn't installed where Tolvane can find it.")
            << QStringLiteral("Claude Code ist nicht dort installiert, wo Tolvane es finden kann.");
        QTest::newRow("renewal failed")
            << QStringLiteral("Claude Code couldn't renew its sign-in. Run `claude` in a terminal "
                              "and sign in again.")
            << QStringLiteral("Claude Code konnte seine Anmeldung nicht erneuern. F\u00FChren Sie "
                              "`claude` in einem Terminal aus und melden Sie sich erneut an.");
        QTest::newRow("window label")
            << QStringLiteral("Current session") << QStringLiteral("Aktuelle Sitzung");
        // A model's weekly window: the model's name is the service's and stays as it came.
        QTest::newRow("weekly window of a model") << QStringLiteral(
            "Weekly \u00B7 Fable 5") << QStringLiteral("W\u00F6chentlich \u00B7 Fable 5");
        QTest::newRow("weekly window of a known model") << QStringLiteral(
            "Weekly \u00B7 Opus") << QStringLiteral("W\u00F6chentlich \u00B7 Opus");
        QTest::newRow("weekly window without a model")
            << QStringLiteral("Weekly \u00B7 ") << QStringLiteral("Weekly \u00B7 ");
        // Texts from elsewhere (Qt, the service) are shown as they came.
        QTest::newRow("Qt's text")
            << QStringLiteral("Connection refused") << QStringLiteral("Connection refused");
        QTest::newRow("not a status") << QStringLiteral("Usage request failed (HTTP abc).")
                                      << QStringLiteral("Usage request failed (HTTP abc).");
        QTest::newRow("text around it") << QStringLiteral("x Usage request failed (HTTP 503).")
                                        << QStringLiteral("x Usage request failed (HTTP 503).");
        QTest::newRow("empty") << QString() << QString();
    }

    void reportTextsAreShownTranslated()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(translatedServedText(stored), shown);
        Translations::install(QLocale(QLocale::English));
        QCOMPARE(translatedServedText(stored), stored);
    }

    void qtTranslatesOnlyItsWidgets()
    {
        const QString qtCatalogue
            = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
        if (!QFile::exists(qtCatalogue))
            QSKIP("Qt's German catalogue is not installed (qt6-translations-l10n)");
        Translations::install();
        // The context menu of the selectable pairing code.
        QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "&Copy"),
            QStringLiteral("&Kopieren"));
        // Qt's error texts end up in the usage report the tablet reads, so they stay English.
        QJsonParseError error;
        QJsonDocument::fromJson("{", &error);
        QCOMPARE(error.errorString(), QStringLiteral("unterminated object"));
        QCOMPARE(QCoreApplication::translate("QNetworkReply", "Connection refused"),
            QStringLiteral("Connection refused"));
    }

    void commandLineAnswersInTheLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("help") << QString::fromLatin1(kUserLanguage)
                              << QStringList {QStringLiteral("--help")} << 0
                              << QStringLiteral("Aufruf: tolvane [--headless] [--port N]\n");
        QTest::newRow("unknown option")
            << QString::fromLatin1(kUserLanguage) << QStringList {QStringLiteral("--frobnicate")}
            << 2 << QStringLiteral("tolvane: Unbekannte Option --frobnicate\n\nAufruf: tolvane");
        QTest::newRow("bad port")
            << QString::fromLatin1(kUserLanguage)
            << QStringList {QStringLiteral("--headless"), QStringLiteral("--port"),
                   QStringLiteral("0")}
            << 2 << QStringLiteral("tolvane: --port erwartet eine Portnummer von 1 bis 65535\n");
        QTest::newRow("English help")
            << QStringLiteral("en_US.UTF-8") << QStringList {QStringLiteral("--help")} << 0
            << QStringLiteral("Usage: tolvane [--headless] [--port N]\n");
    }

    void commandLineAnswersInTheLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        TestHome home;
        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        env.remove(QStringLiteral("LC_ALL"));
        env.insert(QStringLiteral("LANG"), lang);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TOLVANE_EXECUTABLE), args);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), exitCode);
        const QString all
            = QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError());
        QVERIFY2(all.startsWith(output), qPrintable(all));
    }

    // The real executable started in German: its lines are German, the snapshot the tablet
    // reads keeps the English texts.
    void headlessSpeaksTheLanguageWhileTheSnapshotStaysEnglish()
    {
        TestHome home;
        CannedServer endpoint(CannedServer::httpReply(503, "{}"));
        QVERIFY(endpoint.isListening());
        Preferences(home.path() + QStringLiteral("/.config/tolvane/tolvane.conf"))
            .set(QStringLiteral("usageOrigin"), endpoint.origin());
        QVERIFY(home.write(QStringLiteral(".claude/.credentials.json"), credentials(86400)));

        QProcessEnvironment env = HeadlessApp::environmentFor(home.path());
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), QLatin1String(kUserLanguage));
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), env, {QStringLiteral("--headless")});
        QVERIFY(app.waitForOutput(QStringLiteral("Server: ")));
        QVERIFY2(app.output().contains(QLatin1String("Kopplungscode: ")), qPrintable(app.output()));
        if (!app.output().contains(QLatin1String("Server: Lauscht auf Port 47823")))
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        // The fake endpoint answers from this process's event loop, which this wait turns.
        QVERIFY2(
            app.waitForCount(
                QStringLiteral("Nutzung: Die Nutzungsabfrage ist fehlgeschlagen (HTTP 503)."), 1),
            qPrintable(app.output()));

        const std::optional<Snapshot> snapshot = HeadlessApp::fetchSnapshot();
        QVERIFY(snapshot && snapshot->usage);
        QCOMPARE(snapshot->usage->error,
            std::optional(QStringLiteral("Usage request failed (HTTP 503).")));
        QCOMPARE(app.stop(SIGTERM), 0);
    }
};

int main(int argc, char **argv)
{
    // As a user's session starts the app: the language is in the environment before the
    // application object exists, and the app reads it from there.
    qputenv("LANG", kUserLanguage);
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME"})
        qunsetenv(name);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTranslations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translations.moc"
