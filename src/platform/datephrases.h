#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Dates as a person reads them, in their language and time zone ("in 2 days", "Tue 2:05 PM").
// The formatters behind these are cached per locale and zone and are not guarded by a lock:
// call only from the main thread.
namespace DatePhrases {

// Where a date is read: an ICU locale name ("de_DE") and a time zone ID ("Europe/Berlin").
// Empty means the user's: the locale from the environment, the zone from TZ or the system.
struct Locale
{
    QByteArray icuLocale;
    QByteArray timeZone;
};

// `date` as seen from `now` in words: the largest calendar unit that separates them, with a
// named form where the language has one ("tomorrow", "next week", "3 hours ago", "now").
QString relative(const QDateTime &date, const QDateTime &now, const Locale &where = {});

// The abbreviated weekday and the time of day in the locale's own form ("Tue 2:05 PM").
QString absoluteTime(const QDateTime &date, const Locale &where = {});

// The time of day alone, in the locale's own form ("2:05 PM", "14:05").
QString clockTime(const QDateTime &date, const Locale &where = {});

// The ICU name of a POSIX locale setting: "de_DE.UTF-8@euro" gives "de_DE"; "C", "POSIX" and
// an empty setting give "en_US_POSIX".
QByteArray icuLocaleName(const QByteArray &posixName);

// The locale the environment asks dates to be written in: LC_ALL, then LC_TIME, then LANG.
QByteArray environmentLocale();

} // namespace DatePhrases
