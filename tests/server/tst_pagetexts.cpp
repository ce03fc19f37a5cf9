/*
 * Checks the chain that gives a browser its language and texts, from the Accept-Language field to
 * the JSON it receives. Table-driven slots first test the choice of language, then compare the
 * built-in catalogues with the English one, which serves as the reference for keys, placeholders
 * and plural forms. Another slot gathers English texts from the code that writes them and looks
 * each up in the German catalogue through the helpers at the top. The last slot calls the web
 * page's answer directly, without a router or a socket, and reads its headers and body. The slots
 * share no state, so they can run in any order.
 */
#include "account/signinkeeper.h"
#include "server/pagetexts.h"
#include "server/request.h"
#include "server/webpage.h"
#include "sessions/hookevent.h"
#include "sessions/sessionpaths.h"
#include "usage/fetcherror.h"
#include "usage/usagereply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace {

using Forms = QHash<QString, QString>;

// A fixed list keeps the header table below independent of the catalogues that are built in:
// French stays unavailable there even if a French catalogue is added.
const QStringList kAvailable {QStringLiteral("de"), QStringLiteral("en")};

// Whether the page finds `text` among a catalogue's served texts: as it is, or through a text
// with "%1" in it.
bool covers(const PageTexts::Catalogue &catalogue, const QString &text)
{
    if (catalogue.served.contains(text))
        return true;
    // Only the keys, the English texts, are compared; the translations play no part in the match.
    for (auto it = catalogue.served.cbegin(); it != catalogue.served.cend(); ++it) {
        // Exactly one "%1" gives two pieces: "Error %1" splits into "Error " and "", and the
        // pattern becomes ^Error .+$, which "Error 503" matches and "Error " does not. A text
        // without a placeholder gives one piece and one with two gives three, so both are passed
        // over here. Escaping keeps a full stop or bracket in the text from acting as pattern
        // syntax.
        const QStringList around = it.key().split(QStringLiteral("%1"));
        if (around.size() == 2
            && QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(around[0])
                + QStringLiteral(".+") + QRegularExpression::escape(around[1]) + QLatin1Char('$'))
                   .match(text)
                   .hasMatch()) {
            return true;
        }
    }
    return false;
}

// Gives nothing both when the payload yields no event and when the event has no detail, so a
// caller cannot tell the two apart.
std::optional<QString> hookDetail(const QByteArray &payload)
{
    const std::optional<HookEvent> event
        = HookEvent::fromPayload(payload, QDateTime::currentDateTimeUtc());
    return event ? event->detail : std::nullopt;
}

} // namespace

// The page's words: which language a browser gets, and that a catalogue holds every text.
class TestPageTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void languageFromAcceptLanguage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "de"
                                << "de";
        QTest::newRow("German, upper case") << "DE"
                                            << "de";
        QTest::newRow("a region kept for the dates") << "de-at"
                                                     << "de-AT";
        // The first tag has weight 1 but no catalogue, so the second wins at 0.5. Its spelling is
        // also put right: script with a capital, region in upper case.
        QTest::newRow("script and region") << "zh-Hant-TW, de-latn-ch;q=0.5"
                                           << "de-Latn-CH";
        QTest::newRow("the rest of a tag dropped") << "de-AT-1996-x-private"
                                                   << "de-AT";
        // After "x" the subtags are private, so the two letters "ab" must not be mistaken for a
        // region code and kept as "de-AB".
        QTest::newRow("a private subtag is not a region") << "de-x-ab"
                                                          << "de";
        QTest::newRow("Chromium's German") << "de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7"
                                           << "de-DE";
        QTest::newRow("British English") << "en-GB,en;q=0.9,de;q=0.8"
                                         << "en-GB";
        // Entries without a weight count as 1. Both French entries come first by weight but are
        // not in the list, so German at 0.8 is the best one left.
        QTest::newRow("first without a catalogue") << "fr-CH, fr;q=0.9, de;q=0.8, en;q=0.7"
                                                   << "de";
        QTest::newRow("by weight, not by order") << "en;q=0.5, de;q=0.9"
                                                 << "de";
        QTest::newRow("equal weights keep their order") << "de;q=0.5, en;q=0.5"
                                                        << "de";
        QTest::newRow("spaces around") << "  de-DE ; q=0.8 , en;q=0.7"
                                       << "de-DE";
        QTest::newRow("weight with three places") << "en;q=0.001, de;q=0.002"
                                                  << "de";
        QTest::newRow("French only") << "fr-FR, fr;q=0.9"
                                     << "en";
        // A weight of 0 means "not acceptable", so German is ruled out although it is the only
        // available language named, and the fallback is used.
        QTest::newRow("refused German") << "fr, de;q=0"
                                        << "en";
        QTest::newRow("anything") << "*"
                                  << "en";
        // The star has weight 1 and stands for the fallback, English, so it beats German at 0.5.
        // The next wildcard row turns the weights round and German wins.
        QTest::newRow("anything before German") << "*, de;q=0.5"
                                                << "en";
        QTest::newRow("German before anything") << "*;q=0.5, de;q=0.9"
                                                << "de";
        QTest::newRow("empty") << ""
                               << "en";
        QTest::newRow("garbage") << "garbage!!, ;;;, =, -de, de-, de--at"
                                 << "en";
        // An entry with a bad weight is dropped whole, not clamped: taken as 1, it would have
        // given "de".
        QTest::newRow("weight above one") << "de;q=2"
                                          << "en";
        // Reading only the leading "0.5" would let German win over 0.1. The malformed entry is
        // dropped and the weaker but valid one decides.
        QTest::newRow("weight not a number") << "de;q=0.5x, en-AU;q=0.1"
                                             << "en-AU";
        // HTTP allows at most three decimals in a weight, so this entry is dropped even though its
        // value would be a plain 0.5.
        QTest::newRow("weight with four places") << "de;q=0.5000"
                                                 << "en";
        // Subtags may have at most eight characters. An overlong one spoils the whole tag, which
        // is not cut back to "de".
        QTest::newRow("tag too long") << "deutschland-de, de-verylongsubtag"
                                      << "en";
        QTest::newRow("HTML in the field") << "<script>, de\"><b>"
                                           << "en";
    }

    void languageFromAcceptLanguage()
    {
        QFETCH(QString, field);
        QFETCH(QString, language);
        QCOMPARE(PageTexts::languageFor(field, kAvailable), language);
    }

    void builtInCatalogues()
    {
        // The page speaks every language the panel does, and English for the rest.
        QVERIFY(PageTexts::catalogueLanguages().contains(QStringLiteral("de")));
        QVERIFY(PageTexts::catalogueLanguages().contains(QStringLiteral("en")));
        // Called without a list, the function chooses among the built-in catalogues, unlike in the
        // table above.
        QCOMPARE(PageTexts::languageFor(QStringLiteral("de-CH")), QStringLiteral("de-CH"));
        QCOMPARE(PageTexts::languageFor(QStringLiteral("fr")), QStringLiteral("en"));
    }

    void everyTextInEveryCatalogue_data()
    {
        QTest::addColumn<QString>("language");
        // Rows come from the catalogues themselves, so a new language is tested without a change
        // here.
        for (const QString &language : PageTexts::catalogueLanguages())
            QTest::newRow(qPrintable(language)) << language;
    }

    void everyTextInEveryCatalogue()
    {
        QFETCH(QString, language);
        const PageTexts::Catalogue english = PageTexts::catalogue(QStringLiteral("en"));
        const PageTexts::Catalogue catalogue = PageTexts::catalogue(language);
        // Compared with an empty list, not just tested for emptiness, so that a failure shows the
        // entries.
        QCOMPARE(catalogue.missing, QStringList());
        // Equal counts, together with the loop below that finds every English key, prove that the
        // catalogue has no extra keys either.
        QCOMPARE(catalogue.texts.keys().size(), english.texts.keys().size());
        QCOMPARE(catalogue.plurals.keys().size(), english.plurals.keys().size());
        for (auto it = english.texts.cbegin(); it != english.texts.cend(); ++it) {
            // A key that is absent yields an empty string, so one check catches both a missing and
            // an empty translation.
            const QString text = catalogue.texts.value(it.key());
            QVERIFY2(!text.isEmpty(), qPrintable(it.key()));
            // What the page fills in is there in every language.
            for (const QString &part :
                {QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%3")}) {
                // The comparison works both ways: a translation may neither lose a placeholder nor
                // add one that English lacks.
                QVERIFY2(text.contains(part) == it.value().contains(part),
                    qPrintable(it.key() + QLatin1String(": ") + text));
            }
        }
        for (const QHash<QString, QString> &forms : catalogue.plurals) {
            for (const QString &form : forms) {
                // This holds for the singular too: a form such as "for a day", without the number,
                // fails.
                QVERIFY2(form.contains(QStringLiteral("%n")), qPrintable(form));
                QVERIFY2(!form.contains(QStringLiteral("(s)")), qPrintable(form));
            }
        }
    }

    void germanIsGerman()
    {
        const PageTexts::Catalogue english = PageTexts::catalogue(QStringLiteral("en"));
        const PageTexts::Catalogue german = PageTexts::catalogue(QStringLiteral("de-AT"));
        QCOMPARE(german.language, QStringLiteral("de-AT"));
        // A new text whose wording is the same in German and English fails here. A missing
        // translation would pass this loop, since an empty string differs too; the test of every
        // catalogue catches that.
        for (auto it = english.texts.cbegin(); it != english.texts.cend(); ++it)
            QVERIFY2(german.texts.value(it.key()) != it.value(), qPrintable(it.key()));
        // The panel's own words where the page says the same.
        QCOMPARE(german.texts.value(QStringLiteral("state.needsInput")),
            QStringLiteral("Wartet auf Sie"));
        QCOMPARE(german.texts.value(QStringLiteral("pair.where")), QStringLiteral("Kopplungscode"));
        // English speaks its source texts and translates nothing that arrives in a snapshot.
        QCOMPARE(
            english.texts.value(QStringLiteral("state.needsInput")), QStringLiteral("Needs you"));
        QVERIFY(english.served.isEmpty());
    }

    void pluralFormsPerCategory_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Forms>("days");
        // Builds the expected map from category and form. The forms are read as UTF-8, so they may
        // hold non-ASCII letters.
        const auto forms = [](std::initializer_list<std::pair<const char *, const char *>> list) {
            QHash<QString, QString> result;
            for (const auto &[category, form] : list)
                result.insert(QString::fromLatin1(category), QString::fromUtf8(form));
            return result;
        };
        QTest::newRow("de") << "de" << forms({{"one", "seit %n Tag"}, {"other", "seit %n Tagen"}});
        QTest::newRow("en") << "en" << forms({{"one", "for %n day"}, {"other", "for %n days"}});
        QTest::newRow("en-GB") << "en-GB"
                               << forms({{"one", "for %n day"}, {"other", "for %n days"}});
        // Without a catalogue English stands in, by the language's own categories; Polish has
        // "other" for fractions only, which a count never is.
        QTest::newRow("pl") << "pl"
                            << forms({{"one", "for %n day"}, {"few", "for %n days"},
                                   {"many", "for %n days"}});
        // Japanese has a single category, so even a count of 1 takes the "other" form.
        QTest::newRow("ja") << "ja" << forms({{"other", "for %n days"}});
    }

    void pluralFormsPerCategory()
    {
        QFETCH(QString, language);
        QFETCH(Forms, days);
        // Whole maps are compared, so a surplus category fails just as a missing one does.
        QCOMPARE(PageTexts::catalogue(language).plurals.value(QStringLiteral("since.days")), days);
    }

    // Tolvane's own texts that travel in a snapshot in English reach a German page translated:
    // each one its writers produce is among the served texts.
    void servedTextsTheWritersProduce()
    {
        const PageTexts::Catalogue german = PageTexts::catalogue(QStringLiteral("de"));
        // The texts are taken from their writers, not typed again here. If one of them changes its
        // English wording, this test fails until the German catalogue follows.
        QStringList produced {FetchError::http(503).errorDescription(),
            FetchError::noCredentials().errorDescription(),
            FetchError::expired().errorDescription(), FetchError::badResponse().errorDescription(),
            SignInKeeper::notInstalledMessage(), SignInKeeper::renewalFailedMessage(),
            SessionPaths::projectName(QString()),
            SessionPaths::projectName(QStringLiteral("/home/a/Claude/scratch-workspaces/ab12"))};

        UsageReply::Received reply;
        reply.status = 200;
        reply.body = R"({"five_hour": {"utilization": 1}, "seven_day": {"utilization": 2},
            "seven_day_opus": {"utilization": 3}, "seven_day_sonnet": {"utilization": 4}})";
        const UsageReport report = UsageReply::report(
            reply, std::nullopt, [] { return QDateTime::currentDateTimeUtc(); });
        // One window for each of the four keys in the body. Without this check a window that was
        // not read would simply be absent from the list, and its label would go untested.
        QCOMPARE(report.windows.size(), 4);
        for (const UsageWindow &window : report.windows)
            produced.append(window.label);
        // Only the body is replaced; the status of 200 set above still applies.
        reply.body = R"({"limits": [{"kind": "weekly_scoped", "percent": 5,
            "scope": {"model": {"display_name": "Fable"}}}]})";
        const UsageReport scoped = UsageReply::report(
            reply, std::nullopt, [] { return QDateTime::currentDateTimeUtc(); });
        // A failed comparison leaves the test function, which also guards the access to the first
        // window below.
        QCOMPARE(scoped.windows.size(), 1);
        produced.append(scoped.windows.at(0).label);

        for (const QByteArray &payload : {
                 QByteArray(R"({"session_id": "s", "hook_event_name": "UserPromptSubmit"})"),
                 QByteArray(R"({"session_id": "s", "hook_event_name": "PreToolUse",
                     "tool_name": "Bash"})"),
                 QByteArray(R"({"session_id": "s", "hook_event_name": "PreToolUse",
                     "tool_name": "AskUserQuestion"})"),
                 QByteArray(R"({"session_id": "s", "hook_event_name": "Notification"})"),
             }) {
            const std::optional<QString> detail = hookDetail(payload);
            // Must come before the dereference: on failure it returns from the test and prints the
            // payload that gave no detail.
            QVERIFY2(detail, payload.constData());
            produced.append(*detail);
        }

        for (const QString &text : std::as_const(produced))
            QVERIFY2(covers(german, text), qPrintable(text));
        // A user's own text is not among them.
        QVERIFY(!covers(german, QStringLiteral("Ship the release notes")));
    }

    void answerOverHttp_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("needsYou");
        QTest::newRow("Austrian") << "de-AT,de;q=0.9"
                                  << "de-AT"
                                  << "Wartet auf Sie";
        QTest::newRow("French") << "fr"
                                << "en"
                                << "Needs you";
        // The null string means that no header is sent at all. An empty literal would not be null
        // and would send an empty header instead.
        QTest::newRow("none") << QString() << "en"
                              << "Needs you";
    }

    void answerOverHttp()
    {
        QFETCH(QString, field);
        QFETCH(QString, language);
        QFETCH(QString, needsYou);
        Request request;
        request.method = QStringLiteral("GET");
        request.path = WebPage::textsPath();
        if (!field.isNull())
            request.headers.insert(QStringLiteral("accept-language"), field);
        const Response response = WebPage::texts(request);
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.contentType, QStringLiteral("application/json"));
        // Name and value must both match, since whole pairs are looked up.
        for (const auto &header : WebPage::securityHeaders())
            QVERIFY(response.headers.contains(header));
        // The same address gives different bodies by language; without this header a cache could
        // hand a German answer to an English reader.
        QVERIFY(response.headers.contains(
            std::pair<QByteArray, QByteArray>("Vary", "Accept-Language")));

        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(response.body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(json.value(QLatin1String("lang")).toString(), language);
        const QJsonObject texts = json.value(QLatin1String("texts")).toObject();
        QCOMPARE(texts.value(QLatin1String("state.needsInput")).toString(), needsYou);
        // The expected count comes from the catalogue of the answered language, so the answer must
        // carry its whole set of texts, not just the one checked above.
        QCOMPARE(texts.size(), PageTexts::catalogue(language).texts.size());
        const QJsonObject days = json.value(QLatin1String("plurals"))
                                     .toObject()
                                     .value(QLatin1String("since.days"))
                                     .toObject();
        // QJsonObject returns its keys sorted, so the order is fixed. Every row's language, German
        // or English, has just these two categories.
        QCOMPARE(days.keys(), QStringList({QStringLiteral("one"), QStringLiteral("other")}));
        // English has nothing to put here, yet the field must still be an object, not absent or
        // null.
        QVERIFY(json.value(QLatin1String("served")).isObject());
    }
};

// Runs with a QCoreApplication, so no display is needed. The include after it is required because
// a class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestPageTexts)
#include "tst_pagetexts.moc"
