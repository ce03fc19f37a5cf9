/*
 * Turns tables of English source strings into one bundle of page texts for a chosen language,
 * ready to send as JSON. languageFor picks a tag from an Accept-Language field, catalogue looks up
 * the marked strings in the Qt translation files built into the program, and toJson writes the
 * result. Both of the first two steps rely on the list of catalogue files, which is read afresh on
 * each call, so no state is kept between calls except two compiled patterns. Texts with a count
 * take a detour through ICU, which supplies a sample number per plural category so that Qt hands
 * out the matching form.
 */
#include "server/pagetexts.h"

#include "platform/logcategories.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTranslator>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace {

// A Qt resource path: the catalogues are compiled into the program, not read from the disk.
const QString kCatalogueFolder = QStringLiteral(":/i18n");
// The language the strings in both tables are written in. It is the answer when no wish can be
// met, and the one language for which a plain text without a translation does not count as
// missing.
const QString kSourceLanguage = QStringLiteral("en");

// One row of the table below. Adding a text takes a row here with an id of its own, since the
// results are stored by id and a second row with the same id would replace the first.
struct PageText
{
    // The key the text gets in the JSON; it is also what is listed as missing.
    const char *id;
    // The translation context. Qt finds an entry by context and source text together, so both must
    // match the catalogue entry exactly or the lookup comes back empty.
    const char *context;
    // UTF-8, as the catalogue holds it.
    const char *source;
    // A text with a count ("%n"), one form per plural category.
    bool counted = false;
};

// Every text the page writes. The panel's own words where the page says the same thing, so that
// both read alike in every language; the page's own under "WebPage".
const PageText kTexts[] = {
    {"page.description", "WebPage",
        QT_TRANSLATE_NOOP("WebPage",
            "Your Claude Code sessions and usage, as Tolvane sees them on your computer.")},
    {"pair.heading", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Pair this browser")},
    // %1 the computer, %2 the panel's name for the code, %3 the headless command.
    {"pair.hint", "WebPage",
        QT_TRANSLATE_NOOP("WebPage",
            "Enter the six-digit pairing code that Tolvane shows on %1: in its panel, under "
            "“%2”, or in the output of %3.")},
    // The panel's name for the code, which also labels the page's field.
    {"pair.where", "MenuView", QT_TRANSLATE_NOOP("MenuView", "Pairing code")},
    {"pair.button", "ComputerDialogs", QT_TRANSLATE_NOOP("ComputerDialogs", "Pair")},
    {"pair.checking", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Checking…")},
    {"pair.refused", "ComputerFollower",
        QT_TRANSLATE_NOOP(
            "ComputerFollower", "Wrong code, or too many tries — wait a minute and try again.")},
    {"pair.notSix", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "The pairing code is six digits, like 482913.")},
    // %1 the sentence above.
    {"pair.badLink", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "The code in the link isn't six digits. %1")},
    {"pair.removed", "WebPage",
        QT_TRANSLATE_NOOP("WebPage",
            "This browser was removed from Tolvane's paired devices. Enter the pairing code to "
            "pair it again.")},
    {"pair.forget", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Forget this browser")},
    // How the page names the browser when it pairs: %1 the browser, %2 the system ("Chrome on
    // Android").
    {"device.name", "WebPage", QT_TRANSLATE_NOOP("WebPage", "%1 on %2")},
    // %1 the name this browser is paired under.
    {"device.pairedAs", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Paired as %1")},
    {"device.rename", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Rename")},
    {"device.nameLabel", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Name of this browser")},
    {"device.save", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Save")},
    {"device.cancel", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Cancel")},
    {"device.nameEmpty", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Enter a name for this browser.")},
    {"device.renameFailed", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "Couldn't rename this browser. Try again.")},
    {"connection.first", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "Can't reach Tolvane at %1 — trying again")},
    // %1 the computer, %2 the time of the last answer.
    {"connection.lost", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Can't reach %1 — last update %2")},
    {"connection.back", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Connected to %1 again.")},
    {"updated", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Updated %1")},
    {"usage.heading", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Usage")},
    {"usage.loading", "MenuView", QT_TRANSLATE_NOOP("MenuView", "Loading usage…")},
    // %1 "in 3 hours", "tomorrow"; %2 the weekday and time.
    {"usage.resets", "WindowBlock", QT_TRANSLATE_NOOP("WindowBlock", "Resets %1 · %2")},
    {"pace.on", "UsagePace", QT_TRANSLATE_NOOP("UsagePace", "On pace")},
    {"pace.ahead", "UsagePace", QT_TRANSLATE_NOOP("UsagePace", "%1 % ahead of pace")},
    {"pace.behind", "UsagePace", QT_TRANSLATE_NOOP("UsagePace", "%1 % behind pace")},
    {"pace.fullBy", "UsagePace", QT_TRANSLATE_NOOP("UsagePace", "At this pace: 100 % by %1")},
    {"pace.fullAfter", "UsagePace",
        QT_TRANSLATE_NOOP("UsagePace", "At this pace: 100 % after the reset")},
    {"signIn.stuck", "SignInWarning", QT_TRANSLATE_NOOP("SignInWarning", "Usage isn't updating")},
    {"signIn.renewing", "SignInWarning",
        QT_TRANSLATE_NOOP("SignInWarning", "%1 Tolvane keeps trying to renew it.")},
    {"signIn.ends", "SignInWarning", QT_TRANSLATE_NOOP("SignInWarning", "Claude sign-in ends %1")},
    {"signIn.howTo", "SignInWarning",
        QT_TRANSLATE_NOOP("SignInWarning",
            "Run claude in a terminal on this computer and use /login to stay signed in.")},
    {"sessions.heading", "MenuView", QT_TRANSLATE_NOOP("MenuView", "Sessions")},
    {"sessions.none", "MenuView", QT_TRANSLATE_NOOP("MenuView", "No recent sessions")},
    {"state.needsInput", "SessionRow", QT_TRANSLATE_NOOP("SessionRow", "Needs you")},
    {"state.running", "SessionRow", QT_TRANSLATE_NOOP("SessionRow", "Running")},
    {"state.complete", "SessionRow", QT_TRANSLATE_NOOP("SessionRow", "Complete")},
    {"since.now", "WebPage", QT_TRANSLATE_NOOP("WebPage", "just now")},
    {"since.minutes", "WebPage", QT_TRANSLATE_N_NOOP("WebPage", "for %n min"), true},
    {"since.hours", "WebPage", QT_TRANSLATE_N_NOOP("WebPage", "for %n hr"), true},
    {"since.days", "WebPage", QT_TRANSLATE_N_NOOP("WebPage", "for %n day(s)"), true},
    {"question.more", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Show all")},
    {"question.less", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Show less")},
    {"announce.needs", "WebPage", QT_TRANSLATE_NOOP("WebPage", "A session needs you: %1")},
    {"announce.complete", "WebPage", QT_TRANSLATE_NOOP("WebPage", "A session is complete: %1")},
    // %1 the other computer, %2 the session's title.
    {"announce.needsOn", "WebPage", QT_TRANSLATE_NOOP("WebPage", "A session needs you on %1: %2")},
    // Under a permission prompt Claude Code holds open for the user.
    {"prompt.allow", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Allow")},
    {"prompt.deny", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Deny")},
    {"prompt.allowed", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Allowed")},
    {"prompt.denied", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Denied")},
    {"prompt.already", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Already answered")},
    {"prompt.failed", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "Couldn't send the answer. Try again.")},
    {"prompt.off", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "Answering from this device is off in Tolvane's panel.")},
    // With several Claude accounts, what a row's label says to a screen reader; %1 the account's
    // label ("work", an e-mail address).
    {"account.named", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Account: %1")},
    {"hooks.on", "MenuView", QT_TRANSLATE_NOOP("MenuView", "Status hooks installed")},
    {"hooks.off", "MenuView", QT_TRANSLATE_NOOP("MenuView", "Status hooks not installed")},
    {"computer.connecting", "ComputerSection", QT_TRANSLATE_NOOP("ComputerSection", "Connecting…")},
    // %1 a time today, else a day and a time.
    {"computer.lastSeen", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Last seen %1")},
    {"computer.unreachable", "WebPage", QT_TRANSLATE_NOOP("WebPage", "Can't reach %1")},
    {"computer.needsPairing", "WebPage",
        QT_TRANSLATE_NOOP("WebPage", "Needs pairing again on this computer's panel")},
};

// The English texts Tolvane writes into a snapshot (it is data, read by the tablet), where the
// writers mark them; the panel translates them from the same entries when it shows them.
const std::pair<const char *, const char *> kServed[] = {
    {"UsageReply", QT_TRANSLATE_NOOP("UsageReply", "Current session")},
    {"UsageReply", QT_TRANSLATE_NOOP("UsageReply", "Weekly · all models")},
    {"UsageReply", QT_TRANSLATE_NOOP("UsageReply", "Weekly · Opus")},
    {"UsageReply", QT_TRANSLATE_NOOP("UsageReply", "Weekly · Sonnet")},
    {"UsageReply", QT_TRANSLATE_NOOP("UsageReply", "Weekly · %1")},
    {"FetchError", QT_TRANSLATE_NOOP("FetchError", "Usage request failed (HTTP %1).")},
    {"FetchError",
        QT_TRANSLATE_NOOP(
            "FetchError", "No Claude Code sign-in found in ~/.claude/.credentials.json.")},
    {"FetchError", QT_TRANSLATE_NOOP("FetchError", "Claude sign-in expired on this computer.")},
    {"FetchError", QT_TRANSLATE_NOOP("FetchError", "Unexpected usage response.")},
    {"SignInKeeper",
        QT_TRANSLATE_NOOP(
            "SignInKeeper", "Claude Code isn't installed where Tolvane can find it.")},
    {"SignInKeeper",
        QT_TRANSLATE_NOOP("SignInKeeper",
            "Claude Code couldn't renew its sign-in. Run `claude` in a terminal and sign in "
            "again.")},
    {"Sessions", QT_TRANSLATE_NOOP("Sessions", "Claude has a question for you")},
    {"Sessions", QT_TRANSLATE_NOOP("Sessions", "Working…")},
    {"Sessions", QT_TRANSLATE_NOOP("Sessions", "Using %1")},
    {"Sessions", QT_TRANSLATE_NOOP("Sessions", "Waiting for you")},
    {"Sessions", QT_TRANSLATE_NOOP("Sessions", "Scratch")},
    {"Sessions", QT_TRANSLATE_NOOP("Sessions", "Session")},
};

// The built-in catalogue files by language ("de" → ":/i18n/tolvane_de.qm"); a catalogue for a
// region ("tolvane_pt_BR") speaks for its language when there is no plain one.
QHash<QString, QString> catalogueFiles()
{
    // Holds one file per language, keyed by the bare lower-case language code.
    QHash<QString, QString> files;
    // Sorted by name, so that among several regional files of one language the same one wins each
    // time.
    const QStringList names
        = QDir(kCatalogueFolder)
              .entryList({QStringLiteral("tolvane_*.qm")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        // Cuts the 8 characters of "tolvane_" and the 3 of ".qm": "tolvane_pt_BR.qm" gives
        // "pt_BR", and the next line takes "pt" from it.
        const QString locale = name.mid(8).chopped(3);
        const QString language = locale.section(QLatin1Char('_'), 0, 0).toLower();
        // The first file of a language gets the place, and only the plain one may take it over.
        // With pt_BR and pt_PT alone, pt_BR stays; a plain "pt" wins wherever it comes in the
        // order.
        if (!files.contains(language) || locale == language)
            files.insert(language, kCatalogueFolder + QLatin1Char('/') + name);
    }
    return files;
}

// "de-at-1996" → "de-AT": the language, and the script and region where the tag has them, which
// is all a browser's date formats need; nothing else of what the browser sent goes back to it.
QString canonicalTag(const QString &tag)
{
    // Splitting yields at least one part, so first() is valid even for an empty tag.
    const QStringList parts = tag.split(QLatin1Char('-'));
    QString result = parts.first().toLower();
    // Index of the part to look at next; it moves on only when a script was taken, so the region
    // is found with or without one.
    qsizetype next = 1;
    const auto letters = [](const QString &part) {
        return std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isLetter(); });
    };
    // Four letters right after the language are a script, written with one capital: "zh-hant-tw"
    // gives "zh-Hant" here and "zh-Hant-TW" at the end.
    if (next < parts.size() && parts[next].size() == 4 && letters(parts[next])) {
        result += QLatin1Char('-') + parts[next].left(1).toUpper() + parts[next].mid(1).toLower();
        ++next;
    }
    // Only the part directly after the language or script can be the region: two letters ("at") or
    // three digits ("419"). Anything else is dropped along with all that follows it, so "de-1996"
    // becomes "de".
    if (next < parts.size()) {
        const QString &region = parts[next];
        const bool digits
            = std::all_of(region.cbegin(), region.cend(), [](QChar c) { return c.isDigit(); });
        if ((region.size() == 2 && letters(region)) || (region.size() == 3 && digits))
            result += QLatin1Char('-') + region.toUpper();
    }
    return result;
}

// Copies ICU's UTF-16 text into a QString. The length is passed along because ICU's buffer need
// not end in a null character.
QString fromIcu(const icu::UnicodeString &text)
{
    return QString::fromUtf16(text.getBuffer(), text.length());
}

// One whole number of each plural category of `language` ("one" → 1, "other" → 0), which
// picks that category's form out of a catalogue. A category of fractions only never applies to
// a count and is left out.
QList<std::pair<QString, int>> pluralSamples(const QString &language)
{
    // Used whenever ICU gives no answer, so that a caller has at least a singular and a general
    // form to ask for.
    const QList<std::pair<QString, int>> fallback {
        {QStringLiteral("one"), 1}, {QStringLiteral("other"), 0}};
    // ICU reports errors through this variable and expects it to hold success on entry, so it is
    // checked after each step before the result is used.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(language.toStdString(), status);
    if (U_FAILURE(status))
        return fallback;
    // The caller owns what forLocale and getKeywords return, hence the unique pointers.
    const std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status) || !rules)
        return fallback;
    const std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
    if (U_FAILURE(status) || !keywords)
        return fallback;
    QList<std::pair<QString, int>> samples;
    // The keyword string belongs to the enumeration and is good only until the next call, which is
    // why its text is copied into the list.
    while (const icu::UnicodeString *keyword = keywords->snext(status)) {
        if (U_FAILURE(status))
            break;
        // Room for 64 sample numbers per category; ICU fills in at most that many and returns how
        // many it wrote.
        std::array<double, 64> values {};
        const int32_t count
            = rules->getSamples(*keyword, values.data(), int32_t(values.size()), status);
        for (int32_t i = 0; i < count && U_SUCCESS(status); ++i) {
            const double value = values[size_t(i)];
            // Takes the first sample that is a whole number and fits an int: 1.5 is passed over,
            // and the range is tested before the conversion because casting a double too large for
            // int is undefined.
            if (value >= 0 && value <= std::numeric_limits<int>::max()
                && std::floor(value) == value) {
                samples.append({fromIcu(*keyword), int(value)});
                break;
            }
        }
    }
    // The list is never empty, so a text with a count gets at least one form.
    return samples.isEmpty() ? fallback : samples;
}

} // namespace

namespace PageTexts {

QStringList catalogueLanguages()
{
    QStringList languages = catalogueFiles().keys();
    // The keys of a hash come in no fixed order.
    languages.sort();
    return languages;
}

QString languageFor(const QString &acceptLanguage, const QStringList &available)
{
    // Accepts "*" or a language of 1 to 8 letters with subtags of 1 to 8 letters or digits. An
    // empty field yields one empty item, which fails here, so no wish is left and English is the
    // answer.
    static const QRegularExpression tagPattern(
        QStringLiteral("^(?:\\*|[A-Za-z]{1,8}(?:-[A-Za-z0-9]{1,8})*)$"));
    // A weight from 0 to 1 with at most three decimals: "q=0.8" passes, "q=1.5" does not. The
    // capture holds the number alone.
    static const QRegularExpression weightPattern(
        QStringLiteral("^[qQ]\\s*=\\s*(0(?:\\.[0-9]{0,3})?|1(?:\\.0{0,3})?)$"));

    struct Wish
    {
        QString tag;
        // What a tag without a weight counts as.
        double weight = 1;
    };
    QList<Wish> wishes;
    for (const QStringView item : QStringView(acceptLanguage).split(u',')) {
        const QList<QStringView> fields = item.split(u';');
        Wish wish {fields.first().trimmed().toString()};
        if (!tagPattern.match(wish.tag).hasMatch())
            continue;
        bool readable = true;
        // Each field after the tag must be a weight; one that is not makes the whole item
        // unreadable, and it is dropped. A weight of 0 drops the item as well.
        for (qsizetype i = 1; i < fields.size(); ++i) {
            const QRegularExpressionMatch weight
                = weightPattern.match(fields[i].trimmed().toString());
            readable = readable && weight.hasMatch();
            if (weight.hasMatch())
                wish.weight = weight.captured(1).toDouble();
        }
        // A weight that cannot be read says nothing about how much the language is wanted.
        if (readable && wish.weight > 0)
            wishes.append(wish);
    }
    // Stable, so that tags of equal weight keep the browser's order: "fr;q=0.5, de, en" is tried
    // as de, en, fr.
    std::stable_sort(wishes.begin(), wishes.end(),
        [](const Wish &a, const Wish &b) { return a.weight > b.weight; });

    for (const Wish &wish : std::as_const(wishes)) {
        // Reached only when no tag ahead of it in the order had a catalogue; wishes behind it are
        // not looked at.
        if (wish.tag == QLatin1String("*"))
            return kSourceLanguage;
        const QString tag = canonicalTag(wish.tag);
        // Only the language part is compared, but the whole tag is returned: "de-at" with "de"
        // available gives "de-AT", so dates can follow the region while the words come from the
        // "de" catalogue.
        if (available.contains(tag.section(QLatin1Char('-'), 0, 0)))
            return tag;
    }
    return kSourceLanguage;
}

QString languageFor(const QString &acceptLanguage)
{
    return languageFor(acceptLanguage, catalogueLanguages());
}

Catalogue catalogue(const QString &language)
{
    Catalogue result;
    result.language = language;
    // Catalogues are found by language alone, so "de-AT" looks up "de".
    const QString base = language.section(QLatin1Char('-'), 0, 0);
    const bool english = base == kSourceLanguage;
    const QHash<QString, QString> files = catalogueFiles();
    // English holds only the forms of the texts with a count, and stands in for what a
    // catalogue lacks.
    QTranslator own;
    QTranslator fallback;
    // With no file for the language, the translator stays empty and its lookups return empty
    // strings, which lead to the English texts below.
    if (files.contains(base) && !own.load(files.value(base)))
        qCWarning(lcServer) << "the built-in catalogue for" << base << "cannot be read";
    if (!fallback.load(files.value(kSourceLanguage)))
        qCWarning(lcServer) << "the built-in English catalogue is missing";
    // The whole tag goes in, not just the language, because a region can have plural rules of its
    // own, as pt-PT does beside pt. The categories have to be those the page's Intl.PluralRules
    // will name for the same tag.
    const QList<std::pair<QString, int>> categories = pluralSamples(language);

    for (const PageText &text : kTexts) {
        const QString id = QString::fromLatin1(text.id);
        const QString source = QString::fromUtf8(text.source);
        if (!text.counted) {
            const QString translated = own.translate(text.context, text.source);
            // In English the source is itself the right text, so an empty lookup there is no gap.
            if (translated.isEmpty() && !english)
                result.missing.append(id);
            result.texts.insert(id, translated.isEmpty() ? source : translated);
            continue;
        }
        QHash<QString, QString> forms;
        for (const auto &[category, sample] : categories) {
            // The sample only selects the form; QTranslator leaves "%n" in the text for the page
            // to fill in.
            QString form = own.translate(text.context, text.source, nullptr, sample);
            if (form.isEmpty()) {
                // Counts for English too, since a source such as "for %n day(s)" is not a finished
                // form. Several categories can fail for one text, but its id is listed once.
                if (!result.missing.contains(id))
                    result.missing.append(id);
                // The same sample picks the English form: a category whose sample is 2 gets the
                // English plural. If that is lacking too, the raw source is used.
                form = fallback.translate(text.context, text.source, nullptr, sample);
            }
            forms.insert(category, form.isEmpty() ? source : form);
        }
        result.plurals.insert(id, forms);
    }

    // These texts have no id, so the English text is the key in the result and the entry in the
    // missing list. The context is not part of the key, so two rows with the same text would share
    // one translation.
    for (const auto &[context, text] : kServed) {
        const QString source = QString::fromUtf8(text);
        const QString translated = own.translate(context, text);
        if (translated.isEmpty() && !english)
            result.missing.append(source);
        // A text absent from the map is to be shown as it arrived, so translations equal to the
        // English are left out.
        if (!translated.isEmpty() && translated != source)
            result.served.insert(source, translated);
    }
    return result;
}

QByteArray toJson(const Catalogue &catalogue)
{
    // Turns a flat map of strings into a JSON object; it serves the texts, the served texts and
    // the inner maps of the plurals.
    const auto object = [](const QHash<QString, QString> &map) {
        QJsonObject result;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            result.insert(it.key(), it.value());
        return result;
    };
    // One level deeper than the others: id, then category, then form.
    QJsonObject plurals;
    for (auto it = catalogue.plurals.cbegin(); it != catalogue.plurals.cend(); ++it)
        plurals.insert(it.key(), object(it.value()));
    // The missing list is not sent. QJsonObject orders its keys, so equal catalogues give equal
    // bytes whatever the order of the hashes.
    const QJsonObject document {
        {QStringLiteral("lang"), catalogue.language},
        {QStringLiteral("texts"), object(catalogue.texts)},
        {QStringLiteral("plurals"), plurals},
        {QStringLiteral("served"), object(catalogue.served)},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

} // namespace PageTexts
