#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The words of the page for phones and laptops, from the same catalogues as the panel's: every
// text the page writes has a short id here, and the page asks for them (GET /texts.json) in the
// language its browser prefers before it draws anything.
namespace PageTexts {

// The page's texts in one language.
struct Catalogue
{
    // The language the page speaks, a BCP 47 tag ("de", "de-AT", "en"): its <html lang> and the
    // language of every date and number it writes.
    QString language;
    // Text by id; "%1", "%2" stand for what the page fills in.
    QHash<QString, QString> texts;
    // The texts with a count, by id: the form for each CLDR plural category of the language
    // ("one", "other", ...), "%n" standing for the count. The page picks with
    // Intl.PluralRules(language).
    QHash<QString, QHash<QString, QString>> plurals;
    // Tolvane's own English texts that arrive inside a snapshot (a window's label, a usage error,
    // a session's fallback detail), by the English text: the translation where it differs.
    // "%1" in a key matches any text, which fills the translation's "%1".
    QHash<QString, QString> served;
    // The ids, and the served texts, that the language's catalogue holds no translation for;
    // English stands in.
    QStringList missing;
};

// The languages Tolvane has a catalogue for ("de", "en"), from the catalogues built in.
QStringList catalogueLanguages();

// The language to speak to a browser that sent `acceptLanguage` (an Accept-Language field):
// the first tag by weight whose language is in `available`, with its script and region
// ("de-AT"); English when none is, for "*", and for a field that cannot be read.
QString languageFor(const QString &acceptLanguage, const QStringList &available);
QString languageFor(const QString &acceptLanguage);

// The page's texts in `language` (a tag languageFor returned).
Catalogue catalogue(const QString &language);

// The catalogue as the page reads it: {"lang", "texts", "plurals", "served"}.
QByteArray toJson(const Catalogue &catalogue);

} // namespace PageTexts
