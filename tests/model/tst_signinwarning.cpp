/*
 * Checks when signInWarning produces a warning, and that warning's exact title, message and
 * urgency. The cases build a report through reportWith, with its times placed relative to the
 * fixed kNow, and pass in a clock based on kNow too, along with a locale and UTC, so the machine's
 * own clock and time zone play no part. A problem in the report wins over the expiry; without one,
 * the time left decides. For the relative wording, icuPhrase gives a second expectation beside the
 * literal text in the rows.
 */
#include "model/signinwarning.h"

#include <QTest>

#include <unicode/reldatefmt.h>

namespace {

const QDateTime kNow(QDate(2025, 3, 4), QTime(14, 5), Qt::UTC);

const QString kRunClaude
    = QStringLiteral("Run claude in a terminal on this computer and use /login to stay signed in.");

// What ICU itself says for this offset in this unit, named forms included.
QString icuPhrase(const QByteArray &locale, double offset, int unit)
{
    UErrorCode status = U_ZERO_ERROR;
    // The null number format makes ICU use the locale's default one.
    icu::RelativeDateTimeFormatter formatter(icu::Locale(locale.constData()), nullptr,
        UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    formatter.format(offset, URelativeDateTimeUnit(unit), text, status);
    // The error name is returned as the phrase, so an ICU failure shows up by name in the
    // comparison with the row's text.
    if (U_FAILURE(status))
        return QStringLiteral("ICU failed: ") + QString::fromLatin1(u_errorName(status));
    // The buffer need not end in a null character, so the length has to go along.
    return QString::fromUtf16(text.getBuffer(), text.length());
}

UsageReport reportWith(std::optional<QString> problem, std::optional<qint64> expiresInSeconds)
{
    UsageReport report;
    report.fetchedAt = kNow.addSecs(-60);
    report.signInProblem = std::move(problem);
    // This tests presence, not value: 0 is a real expiry, exactly at kNow.
    if (expiresInSeconds)
        report.loginExpiresAt = kNow.addSecs(*expiresInSeconds);
    return report;
}

} // namespace

class TestSignInWarning : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void problemComesFirst_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<std::optional<qint64>>("expiresIn");
        const QString expired = QStringLiteral("Claude sign-in expired on this computer.");
        QTest::newRow("no expiry") << expired << std::optional<qint64>();
        QTest::newRow("expiry long past") << expired << std::optional<qint64>(-86400 * 30);
        QTest::newRow("expiry tomorrow") << expired << std::optional<qint64>(86400);
        QTest::newRow("expiry far ahead") << expired << std::optional<qint64>(86400 * 90);
        // reportWith takes an optional, so even a null QString arrives as a problem that is
        // present. The warning must still appear, its message then being the fixed sentence alone
        // with its leading space.
        QTest::newRow("empty problem text") << QString() << std::optional<qint64>(86400);
    }

    // No expectation here depends on expiresIn: the wording and urgency stay the same for every
    // expiry in the rows, or for none.
    void problemComesFirst()
    {
        QFETCH(QString, problem);
        QFETCH(std::optional<qint64>, expiresIn);
        const auto warning = signInWarning(reportWith(problem, expiresIn), kNow, {"en_US", "UTC"});
        QVERIFY(warning);
        QCOMPARE(warning->title, QStringLiteral("Usage isn't updating"));
        QCOMPARE(warning->message, problem + QStringLiteral(" Tolvane keeps trying to renew it."));
        QVERIFY(warning->urgent);
    }

    void endingSignIn_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("warns");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("reads");

        const qint64 hour = 3600, day = 86400;
        for (const QByteArray &locale : {QByteArray("en_US"), QByteArray("de_DE")}) {
            const bool en = locale == "en_US";
            // The locale goes into the row name because each row is added once per language.
            auto row = [&](const char *name, qint64 seconds, bool warns, double offset,
                           URelativeDateTimeUnit unit, const char *english, const char *german) {
                QTest::addRow("%s %s", locale.constData(), name)
                    << locale << seconds << warns << offset << int(unit)
                    << QString::fromUtf8(en ? english : german);
            };
            row("tomorrow", day, true, 1, UDAT_REL_UNIT_DAY, "tomorrow", "morgen");
            row("two days", 2 * day, true, 2, UDAT_REL_UNIT_DAY, "in 2 days", "übermorgen");
            // 259199 seconds are a second short of three days and count as 2: whole days are cut
            // down, not rounded.
            row("a second inside", 3 * day - 1, true, 2, UDAT_REL_UNIT_DAY, "in 2 days",
                "übermorgen");
            // The three-day limit itself is outside. The last columns only fill the row, since
            // endingSignIn returns before it uses them.
            row("exactly three days", 3 * day, false, 0, UDAT_REL_UNIT_DAY, "", "");
            row("four days", 4 * day, false, 0, UDAT_REL_UNIT_DAY, "", "");
            // A sign-in that has already ended still warns, and under a day the phrase counts in
            // hours.
            row("an hour ago", -hour, true, -1, UDAT_REL_UNIT_HOUR, "1 hour ago", "vor 1 Stunde");
            row("now", 0, true, 0, UDAT_REL_UNIT_SECOND, "now", "jetzt");
        }
    }

    void endingSignIn()
    {
        QFETCH(QByteArray, locale);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, warns);
        QFETCH(double, offset);
        QFETCH(int, unit);
        QFETCH(QString, reads);
        const auto warning
            = signInWarning(reportWith(std::nullopt, expiresIn), kNow, {locale, "UTC"});
        if (!warns) {
            QVERIFY(!warning);
            return;
        }
        QVERIFY(warning);
        const QString phrase = icuPhrase(locale, offset, unit);
        // Holding ICU's phrase against the literal first separates a change in ICU's wording from
        // a mistake in the title.
        QCOMPARE(phrase, reads);
        QCOMPARE(warning->title, QStringLiteral("Claude sign-in ends ") + phrase);
        QCOMPARE(warning->message, kRunClaude);
        QVERIFY(!warning->urgent);
    }

    void reportWithNeitherGivesNothing()
    {
        QVERIFY(!signInWarning(reportWith(std::nullopt, std::nullopt), kNow, {"en_US", "UTC"}));
    }

    // The same report is silent with four days left and warns once the clock passed in has moved
    // on by two, so the remaining time follows the argument and not fetchedAt.
    void endIsMeasuredFromTheGivenNow()
    {
        const UsageReport report = reportWith(std::nullopt, 4 * 86400);
        QVERIFY(!signInWarning(report, kNow, {"en_US", "UTC"}));
        const auto later = signInWarning(report, kNow.addDays(2), {"en_US", "UTC"});
        QVERIFY(later);
        QCOMPARE(later->title, QStringLiteral("Claude sign-in ends in 2 days"));
    }
};

// This main runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSignInWarning)
#include "tst_signinwarning.moc"
