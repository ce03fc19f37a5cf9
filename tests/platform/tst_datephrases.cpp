/*
 * Checks the phrases that DatePhrases builds for relative and absolute dates, its translation of
 * POSIX locale names and its choice among the locale variables. Relative phrases are compared
 * twice: with what ICU says for the expected offset and unit, which tests the choice of unit, and
 * with a literal text, which pins the wording. Locale variables and ICU's default time zone belong
 * to the whole process, so initTestCase() saves them and cleanup() puts them back after each row.
 * The instants are fixed, so the system clock plays no part.
 */
#include "platform/datephrases.h"

#include <QTest>

#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace {

QDateTime utc(int year, int month, int day, int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), Qt::UTC);
}

// Tuesday, 4 March 2025, 14:05 UTC.
const QDateTime kNow = utc(2025, 3, 4, 14, 5);

// What ICU itself says for this offset in this unit, named forms included.
QString icuPhrase(const char *locale, double offset, int unit)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(
        icu::Locale(locale), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // format() picks a named form such as tomorrow where ICU has one, unlike formatNumeric(),
    // which would give in 1 day. ICU calls do nothing once status holds an error, so the single
    // test below covers the constructor as well.
    formatter.format(offset, URelativeDateTimeUnit(unit), text, status);
    if (U_FAILURE(status))
        return QStringLiteral("ICU failed: ") + QString::fromLatin1(u_errorName(status));
    return QString::fromUtf16(text.getBuffer(), text.length());
}

// The order matters twice: m_savedEnvironment and the values in setLocaleVariables() are matched
// to it by index.
const QByteArray kLocaleVariables[] = {"LC_ALL", "LC_TIME", "LANG"};

} // namespace

class TestDatePhrases : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        for (const QByteArray &name : kLocaleVariables)
            m_savedEnvironment.append(qgetenv(name.constData()));
        icu::UnicodeString id;
        std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault())->getID(id);
        m_savedZone = id;
    }

    void cleanup()
    {
        for (qsizetype i = 0; i < m_savedEnvironment.size(); ++i) {
            const char *name = kLocaleVariables[i].constData();
            // qgetenv() gives a null array for an unset variable and an empty, non-null one for a
            // variable set to nothing, so both states come back as they were.
            if (m_savedEnvironment[i].isNull())
                qunsetenv(name);
            else
                qputenv(name, m_savedEnvironment[i]);
        }
        // ICU takes ownership of the new zone, so it must not be deleted here.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(m_savedZone));
    }

    void relative_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("reads");

        const QByteArray en = "en_US";
        const QByteArray de = "de_DE";
        const QByteArray z = "UTC";
        auto row = [&](const char *name, const QByteArray &locale, qint64 seconds, double offset,
                       URelativeDateTimeUnit unit, const QString &reads) {
            QTest::newRow(name) << locale << z << kNow << kNow.addSecs(seconds) << offset
                                << int(unit) << reads;
        };
        const qint64 minute = 60, hour = 3600, day = 86400;
        row("same instant", en, 0, 0, UDAT_REL_UNIT_SECOND, QStringLiteral("now"));
        // 500 ms is less than one whole second and counts as 0, hence now and not in 1 second.
        QTest::newRow("half a second ahead") << en << z << kNow << kNow.addMSecs(500) << 0.0
                                             << int(UDAT_REL_UNIT_SECOND) << QStringLiteral("now");
        row("seconds ahead", en, 30, 30, UDAT_REL_UNIT_SECOND, QStringLiteral("in 30 seconds"));
        row("a second ago", en, -1, -1, UDAT_REL_UNIT_SECOND, QStringLiteral("1 second ago"));
        // 330 seconds are five and a half minutes; the rest is dropped, not rounded. The hours row
        // likewise turns 5:59 into 5.
        row("minutes", en, 5 * minute + 30, 5, UDAT_REL_UNIT_MINUTE,
            QStringLiteral("in 5 minutes"));
        row("hours", en, 5 * hour + 59 * minute, 5, UDAT_REL_UNIT_HOUR,
            QStringLiteral("in 5 hours"));
        row("hours ago", en, -3 * hour, -3, UDAT_REL_UNIT_HOUR, QStringLiteral("3 hours ago"));
        row("one day and some", en, day + 3 * hour, 1, UDAT_REL_UNIT_DAY,
            QStringLiteral("tomorrow"));
        row("one day ago", en, -day, -1, UDAT_REL_UNIT_DAY, QStringLiteral("yesterday"));
        row("two days", en, 2 * day, 2, UDAT_REL_UNIT_DAY, QStringLiteral("in 2 days"));
        // One second short of seven days stays at 6 whole days, while the eight days of the next
        // row hold 1 whole week.
        row("almost a week", en, 7 * day - 1, 6, UDAT_REL_UNIT_DAY, QStringLiteral("in 6 days"));
        row("eight days", en, 8 * day, 1, UDAT_REL_UNIT_WEEK, QStringLiteral("next week"));
        row("three weeks ago", en, -21 * day, -3, UDAT_REL_UNIT_WEEK,
            QStringLiteral("3 weeks ago"));
        // Months follow the calendar: 31 days after 4 March is 4 April, exactly one month. 70 days
        // lead to 13 May, two months and nine days, and 364 days to 3 March 2026, one day short of
        // twelve months.
        row("a month", en, 31 * day, 1, UDAT_REL_UNIT_MONTH, QStringLiteral("next month"));
        row("months", en, 70 * day, 2, UDAT_REL_UNIT_MONTH, QStringLiteral("in 2 months"));
        row("just under a year", en, 364 * day, 11, UDAT_REL_UNIT_MONTH,
            QStringLiteral("in 11 months"));
        row("a year", en, 400 * day, 1, UDAT_REL_UNIT_YEAR, QStringLiteral("next year"));
        QTest::newRow("years ago") << en << z << kNow << utc(2020, 1, 1, 0, 0) << -5.0
                                   << int(UDAT_REL_UNIT_YEAR) << QStringLiteral("5 years ago");

        row("German tomorrow", de, day, 1, UDAT_REL_UNIT_DAY, QStringLiteral("morgen"));
        // German has a named form for two days where English counts, so the wording has to come
        // from the locale's data; three days are counted again.
        row("German two days", de, 2 * day, 2, UDAT_REL_UNIT_DAY,
            QStringLiteral("\u00fcbermorgen"));
        row("German three days", de, 3 * day, 3, UDAT_REL_UNIT_DAY, QStringLiteral("in 3 Tagen"));
        row("German an hour ago", de, -hour, -1, UDAT_REL_UNIT_HOUR,
            QStringLiteral("vor 1 Stunde"));
        row("German next week", de, 8 * day, 1, UDAT_REL_UNIT_WEEK,
            QStringLiteral("n\u00e4chste Woche"));
        row("German now", de, 0, 0, UDAT_REL_UNIT_SECOND, QStringLiteral("jetzt"));

        // 23 hours that span the spring change of clocks in New York: a whole day there.
        const QDateTime springNow = utc(2025, 3, 8, 17, 0);
        // 17:00 UTC on the 8th is noon in New York at UTC-5, and 16:00 UTC on the 9th is noon
        // again at UTC-4, so the calendar there has moved by one day.
        const QDateTime springDate = utc(2025, 3, 9, 16, 0);
        QTest::newRow("clock change, New York")
            << en << QByteArray("America/New_York") << springNow << springDate << 1.0
            << int(UDAT_REL_UNIT_DAY) << QStringLiteral("tomorrow");
        QTest::newRow("clock change, UTC")
            << en << z << springNow << springDate << 23.0 << int(UDAT_REL_UNIT_HOUR)
            << QStringLiteral("in 23 hours");
        // 31 March to 30 April is a month in UTC; in New York both fall an evening earlier,
        // 30 March 22:00 to 29 April 23:00, which is a day short of a month.
        const QDateTime monthNow = utc(2025, 3, 31, 2, 0);
        const QDateTime monthDate = utc(2025, 4, 30, 3, 0);
        // A month after 31 March is pinned to 30 April, the last day there is, at 02:00; the date
        // lies an hour later, so the month is complete.
        QTest::newRow("month end, UTC") << en << z << monthNow << monthDate << 1.0
                                        << int(UDAT_REL_UNIT_MONTH) << QStringLiteral("next month");
        // Here a month would end on 30 April at 22:00 local time, but the date is 29 April 23:00.
        // That leaves 30 whole days, which hold 4 weeks.
        QTest::newRow("month end, New York")
            << en << QByteArray("America/New_York") << monthNow << monthDate << 4.0
            << int(UDAT_REL_UNIT_WEEK) << QStringLiteral("in 4 weeks");
    }

    void relative()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, date);
        QFETCH(double, offset);
        QFETCH(int, unit);
        QFETCH(QString, reads);
        const QString phrase = DatePhrases::relative(date, now, {locale, zone});
        QCOMPARE(phrase, icuPhrase(locale.constData(), offset, unit));
        QCOMPARE(phrase, reads);
    }

    void absoluteTime_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("reads");
        QTest::addColumn<QString>("clock");
        // The space before PM is U+202F, a narrow no-break space; it looks like a plain one in a
        // failure message but does not compare equal.
        QTest::newRow("en_US") << QByteArray("en_US") << QByteArray("UTC")
                               << QStringLiteral("Tue 2:05\u202fPM")
                               << QStringLiteral("2:05\u202fPM");
        QTest::newRow("en_US in New York")
            << QByteArray("en_US") << QByteArray("America/New_York")
            << QStringLiteral("Tue 9:05\u202fAM") << QStringLiteral("9:05\u202fAM");
        // In early March Berlin is at UTC+1 and New York at UTC-5, which makes 14:05 UTC 15:05 and
        // 09:05.
        QTest::newRow("de_DE in Berlin") << QByteArray("de_DE") << QByteArray("Europe/Berlin")
                                         << QStringLiteral("Di., 15:05") << QStringLiteral("15:05");
        QTest::newRow("en_GB") << QByteArray("en_GB") << QByteArray("UTC")
                               << QStringLiteral("Tue 14:05") << QStringLiteral("14:05");
        // The date line lies between them: already Wednesday in Auckland.
        QTest::newRow("en_US in Auckland")
            << QByteArray("en_US") << QByteArray("Pacific/Auckland")
            << QStringLiteral("Wed 3:05\u202fAM") << QStringLiteral("3:05\u202fAM");
    }

    void absoluteTime()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QString, reads);
        QFETCH(QString, clock);
        // The 42 added seconds must vanish: 14:05:42 still reads 14:05, neither shown nor rounded
        // up.
        QCOMPARE(DatePhrases::absoluteTime(kNow.addSecs(42), {locale, zone}), reads);
        QCOMPARE(DatePhrases::clockTime(kNow.addSecs(42), {locale, zone}), clock);
    }

    void unknownZoneGivesThePlainDate()
    {
        // The zone does not exist, so both functions are expected to give the ISO date in UTC
        // rather than a phrase in some guessed zone.
        const DatePhrases::Locale nowhere {"en_US", "Nowhere/Atlantis"};
        QCOMPARE(DatePhrases::relative(kNow.addDays(2), kNow, nowhere),
            QStringLiteral("2025-03-06T14:05:00Z"));
        QCOMPARE(DatePhrases::absoluteTime(kNow, nowhere), QStringLiteral("2025-03-04T14:05:00Z"));
    }

    void icuLocaleName_data()
    {
        QTest::addColumn<QByteArray>("posix");
        QTest::addColumn<QByteArray>("icu");
        QTest::newRow("plain") << QByteArray("en_GB") << QByteArray("en_GB");
        QTest::newRow("language only") << QByteArray("fr") << QByteArray("fr");
        QTest::newRow("codeset") << QByteArray("de_DE.UTF-8") << QByteArray("de_DE");
        // Codeset and modifier both go, and the modifier goes even where it names a script, as in
        // sr_RS@latin.
        QTest::newRow("codeset and modifier")
            << QByteArray("de_DE.UTF-8@euro") << QByteArray("de_DE");
        QTest::newRow("modifier") << QByteArray("sr_RS@latin") << QByteArray("sr_RS");
        QTest::newRow("C") << QByteArray("C") << QByteArray("en_US_POSIX");
        QTest::newRow("C with codeset") << QByteArray("C.UTF-8") << QByteArray("en_US_POSIX");
        QTest::newRow("POSIX") << QByteArray("POSIX") << QByteArray("en_US_POSIX");
        // No name at all counts as the C locale.
        QTest::newRow("empty") << QByteArray() << QByteArray("en_US_POSIX");
    }

    void icuLocaleName()
    {
        QFETCH(QByteArray, posix);
        QFETCH(QByteArray, icu);
        QCOMPARE(DatePhrases::icuLocaleName(posix), icu);
    }

    void environmentLocale_data()
    {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcTime");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("icu");
        QTest::newRow("LC_ALL first") << QByteArray("fr_FR.UTF-8") << QByteArray("de_DE.UTF-8")
                                      << QByteArray("en_GB.UTF-8") << QByteArray("fr_FR");
        QTest::newRow("then LC_TIME") << QByteArray() << QByteArray("de_DE.UTF-8")
                                      << QByteArray("en_GB.UTF-8") << QByteArray("de_DE");
        QTest::newRow("then LANG")
            << QByteArray() << QByteArray() << QByteArray("en_GB.UTF-8") << QByteArray("en_GB");
        // C is a value like the others, so it ends the search instead of letting LC_TIME decide.
        QTest::newRow("LC_ALL=C wins") << QByteArray("C") << QByteArray("de_DE.UTF-8")
                                       << QByteArray("en_GB.UTF-8") << QByteArray("en_US_POSIX");
        QTest::newRow("nothing set")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("en_US_POSIX");
    }

    void environmentLocale()
    {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcTime);
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, icu);
        // An empty column means the variable is unset for this row; cleanup() restores it.
        setLocaleVariables(lcAll, lcTime, lang);
        QCOMPARE(DatePhrases::environmentLocale(), icu);
    }

    void defaultsFollowTheUser()
    {
        const QDateTime springNow = utc(2025, 3, 8, 17, 0);
        const QDateTime springDate = utc(2025, 3, 9, 16, 0);

        setLocaleVariables({}, "de_DE.UTF-8", "en_US.UTF-8");
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
        // The two instants of the clock change rows: one day in New York, 23 hours in UTC. With
        // LC_TIME set over LANG, the result proves that the zone and the language both come from
        // the process's settings.
        QCOMPARE(DatePhrases::relative(springDate, springNow), QStringLiteral("morgen"));
        QCOMPARE(DatePhrases::absoluteTime(kNow), QStringLiteral("Di., 09:05"));

        // A later change of either is seen; nothing stays cached under "the user's".
        setLocaleVariables({}, {}, "en_US.UTF-8");
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        QCOMPARE(DatePhrases::relative(springDate, springNow), QStringLiteral("in 23 hours"));
        QCOMPARE(DatePhrases::absoluteTime(kNow), QStringLiteral("Tue 2:05\u202fPM"));
    }

private:
    static void setLocaleVariables(
        const QByteArray &lcAll, const QByteArray &lcTime, const QByteArray &lang)
    {
        const QByteArray values[] = {lcAll, lcTime, lang};
        for (int i = 0; i < 3; ++i) {
            // qputenv() with an empty value would leave the variable set, so empty is turned into
            // unset.
            if (values[i].isEmpty())
                qunsetenv(kLocaleVariables[i].constData());
            else
                qputenv(kLocaleVariables[i].constData(), values[i]);
        }
    }

    QList<QByteArray> m_savedEnvironment;
    icu::UnicodeString m_savedZone;
};

QTEST_GUILESS_MAIN(TestDatePhrases)
#include "tst_datephrases.moc"
