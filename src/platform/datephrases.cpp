/*
 * Turns dates into phrases through ICU and answers with the plain UTC date whenever ICU cannot
 * help. A phrase starts in formattersFor(), which resolves locale and zone, then finds the
 * matching set of ICU objects in a static cache or has build() make it. Weekday and clock times
 * share one path and differ only in which formatter they pick. The relative phrase instead moves
 * the cached calendar, so it changes shared state and must set the start time on each call.
 */
#include "platform/datephrases.h"

#include "platform/logcategories.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/utypes.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace DatePhrases {

namespace {

// What one locale and zone need; a piece ICU could not build stays empty and its callers fall
// back to the plain date.
struct Formatters
{
    // Used only to name the locale in log lines.
    QByteArray localeName;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relative;
    // Working state rather than a constant: relative() sets it to its `now` and fieldDifference()
    // then moves it.
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::SimpleDateFormat> absolute;
    std::unique_ptr<icu::SimpleDateFormat> clock;
};

QString fromIcu(const icu::UnicodeString &text)
{
    // The length is passed because ICU does not promise a terminating zero in this buffer.
    return QString::fromUtf16(text.getBuffer(), text.length());
}

// Logs and returns true only for real errors. ICU warnings, such as having fallen back to a parent
// locale's data, are not failures and let the result be used.
bool failed(UErrorCode status, const char *what, const QByteArray &locale)
{
    if (!U_FAILURE(status))
        return false;
    qCDebug(lcPlatform) << "dates:" << what << "failed for locale" << locale << ':'
                        << u_errorName(status);
    return true;
}

// Null when ICU has no pattern or cannot build the format; format() above that pointer then falls
// back to the plain date.
std::unique_ptr<icu::SimpleDateFormat> formatter(icu::DateTimePatternGenerator &generator,
    const char16_t *skeleton, const icu::Locale &locale, const icu::TimeZone &zone,
    const QByteArray &name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern = generator.getBestPattern(skeleton, status);
    if (failed(status, "time pattern", name))
        return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (failed(status, "time format", name))
        return nullptr;
    // setTimeZone() copies the zone, so the format may outlive the caller's object, as it does in
    // the cache.
    format->setTimeZone(zone);
    return format;
}

std::unique_ptr<Formatters> build(
    const icu::Locale &locale, const icu::TimeZone &zone, const QByteArray &name)
{
    auto f = std::make_unique<Formatters>();
    f->localeName = name;

    UErrorCode status = U_ZERO_ERROR;
    f->relative = std::make_unique<icu::RelativeDateTimeFormatter>(
        locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (failed(status, "relative formatter", name))
        f->relative.reset();

    // ICU calls do nothing when handed a status that already holds an error, so without this reset
    // a failed relative formatter would take the calendar down too.
    status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone it is given, hence the clone.
    f->calendar.reset(icu::Calendar::createInstance(zone.clone(), locale, status));
    if (failed(status, "calendar", name))
        f->calendar.reset();

    status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Both time formats need the generator, so they stay null here, while relative phrases can
    // still work.
    if (failed(status, "pattern generator", name))
        return f;
    // In a skeleton, "j" asks for the hour form the locale prefers, which is how one skeleton
    // yields both "2:05 PM" and "14:05".
    f->absolute = formatter(*generator, u"EEEjmm", locale, zone, name);
    f->clock = formatter(*generator, u"jmm", locale, zone, name);
    return f;
}

// Null for an ID that ICU does not know, so that a mistyped zone gives the plain date and not a
// time silently read as UTC.
std::unique_ptr<icu::TimeZone> zoneFor(const QByteArray &id)
{
    if (id.isEmpty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString())));
    // ICU answers an unknown ID with a zone named "Etc/Unknown" that behaves as UTC.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        qCDebug(lcPlatform) << "dates: unknown time zone" << id;
        return nullptr;
    }
    return zone;
}

// Building these costs far more than formatting with them, and the panel redraws often.
Formatters *formattersFor(const Locale &where)
{
    // Entries are never removed, so the raw pointers handed out stay valid while the map grows.
    static std::map<std::string, std::unique_ptr<Formatters>> cache;

    const QByteArray localeName = where.icuLocale.isEmpty() ? environmentLocale() : where.icuLocale;
    const icu::Locale locale(localeName.constData());
    if (locale.isBogus()) {
        qCDebug(lcPlatform) << "dates: unusable locale" << localeName;
        return nullptr;
    }
    // The default zone is looked up on every call so that the key follows it.
    const std::unique_ptr<icu::TimeZone> zone = zoneFor(where.timeZone);
    if (!zone)
        return nullptr;

    // For example "de_DE", a newline, "Europe/Berlin". The newline keeps the two parts apart, and
    // toUTF8String() appends to the key instead of replacing it.
    std::string key = localeName.toStdString();
    key += '\n';
    icu::UnicodeString zoneId;
    zone->getID(zoneId).toUTF8String(key);

    // build() returns a set even when pieces of it failed, so the failure is cached as well and is
    // not tried and logged again on the next redraw.
    std::unique_ptr<Formatters> &slot = cache[key];
    if (!slot)
        slot = build(locale, *zone, localeName);
    return slot.get();
}

// An invalid date comes out as an empty string.
QString plainDate(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODate);
}

} // namespace

QString relative(const QDateTime &date, const QDateTime &now, const Locale &where)
{
    if (!date.isValid() || !now.isValid())
        return plainDate(date);
    Formatters *f = formattersFor(where);
    if (!f || !f->relative || !f->calendar)
        return plainDate(date);

    // Each difference moves the calendar on by the whole units it counted, so the next, smaller
    // unit sees only the remainder; the first one that is not zero is the largest that fits.
    static constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> units[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
        {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    // From 1 March 10:00 to 3 March 13:00, years, months and weeks all count 0 and days count 2,
    // so the phrase is "in 2 days" and the remaining 3 hours are dropped. A date before `now`
    // gives a negative amount and so an "ago" form. When all units count 0, the amount stays 0
    // seconds, which reads as "now".
    UErrorCode status = U_ZERO_ERROR;
    f->calendar->setTime(UDate(now.toMSecsSinceEpoch()), status);
    const UDate target = UDate(date.toMSecsSinceEpoch());
    int32_t amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto &[field, relativeUnit] : units) {
        if (U_FAILURE(status))
            break;
        amount = f->calendar->fieldDifference(target, field, status);
        if (amount != 0) {
            unit = relativeUnit;
            break;
        }
    }
    if (failed(status, "calendar difference", f->localeName))
        return plainDate(date);

    icu::UnicodeString text;
    f->relative->format(double(amount), unit, text, status);
    if (failed(status, "relative phrase", f->localeName))
        return plainDate(date);
    return fromIcu(text);
}

namespace {

// `which` points to the Formatters member to use, so both callers share the validity check and the
// fallbacks.
QString format(const QDateTime &date, const Locale &where,
    std::unique_ptr<icu::SimpleDateFormat> Formatters::*which)
{
    if (!date.isValid())
        return plainDate(date);
    Formatters *f = formattersFor(where);
    if (!f || !(f->*which))
        return plainDate(date);
    icu::UnicodeString text;
    (f->*which)->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

} // namespace

QString absoluteTime(const QDateTime &date, const Locale &where)
{
    return format(date, where, &Formatters::absolute);
}

QString clockTime(const QDateTime &date, const Locale &where)
{
    return format(date, where, &Formatters::clock);
}

QByteArray icuLocaleName(const QByteArray &posixName)
{
    // language[_territory][.codeset][@modifier]: ICU wants the first two.
    QByteArray name = posixName;
    if (const qsizetype at = name.indexOf('@'); at >= 0)
        name.truncate(at);
    if (const qsizetype dot = name.indexOf('.'); dot >= 0)
        name.truncate(dot);
    // Tested after the cuts, so that "C.UTF-8" is recognised as "C" too.
    if (name.isEmpty() || name == "C" || name == "POSIX")
        return QByteArrayLiteral("en_US_POSIX");
    return name;
}

QByteArray environmentLocale()
{
    // A variable set to an empty string counts as unset: an empty LC_ALL with LANG=de_DE.UTF-8
    // gives "de_DE".
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            return icuLocaleName(value);
    }
    return icuLocaleName({});
}

} // namespace DatePhrases
