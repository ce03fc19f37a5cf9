/*
 * Checks the one line of JSON a status bar polls: idle, running or waiting for the user, with the
 * sessions behind it named in the tooltip. A data table feeds StatusLine::json with sessions of
 * this computer and of others and compares the parsed objects. Separate tests cover long or
 * multi-line titles and the line shown while the program is not running. The expected texts are
 * English, so the translations are installed before the first test.
 */
#include "model/statusline.h"
#include "platform/translations.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Without a detail the field stays nullopt, and the tooltip entry then ends after the title, as in
// "Running: Bisect".
SessionInfo session(const QString &id, SessionState state, const QString &title,
    std::optional<QString> detail = std::nullopt)
{
    SessionInfo row;
    row.id = id;
    row.title = title;
    row.state = state;
    row.detail = std::move(detail);
    return row;
}

} // namespace

// The status bar's line: exactly what waybar's and i3blocks' custom modules read.
class TestStatusLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once, first, and skips the tests if it fails. Fixing the locale keeps the
    // expected texts independent of the machine's language.
    void initTestCase() { QCOMPARE(Translations::install(QLocale(QLocale::English)), u"en"); }

    void lineForTheSessions_data()
    {
        QTest::addColumn<QList<SessionInfo>>("here");
        QTest::addColumn<StatusLine::Elsewhere>("elsewhere");
        QTest::addColumn<QByteArray>("line");
        const SessionInfo ask = session(QStringLiteral("a"), SessionState::needsInput,
            QStringLiteral("Fix the parser"), QStringLiteral("Allow edits to parser.cpp?"));
        const SessionInfo run
            = session(QStringLiteral("b"), SessionState::running, QStringLiteral("Bisect"));
        const SessionInfo done
            = session(QStringLiteral("c"), SessionState::complete, QStringLiteral("Done"));

        // alt and class hold a fixed state name to style by. The wording is given twice, as waybar
        // reads text while i3bar's protocol has full_text.
        QTest::newRow("nothing")
            << QList<SessionInfo> {} << StatusLine::Elsewhere {}
            << QByteArray(R"({"alt":"idle","class":"idle","full_text":"Idle","text":"Idle",)"
                          R"("tooltip":"No session is running or waiting for you"})");
        // A complete session is neither running nor waiting, so the line equals that of an empty
        // list.
        QTest::newRow("complete only")
            << QList<SessionInfo> {done} << StatusLine::Elsewhere {}
            << QByteArray(R"({"alt":"idle","class":"idle","full_text":"Idle","text":"Idle",)"
                          R"("tooltip":"No session is running or waiting for you"})");
        // Two sessions but a count of 1: the complete one is left out of both the number and the
        // tooltip.
        QTest::newRow("one running")
            << QList<SessionInfo> {run, done} << StatusLine::Elsewhere {}
            << QByteArray(R"({"alt":"running","class":"running","full_text":"1 running",)"
                          R"("text":"1 running","tooltip":"Running: Bisect"})");
        // Waiting outranks running, here or on another computer; each is named once.
        QTest::newRow("one waiting here, one running")
            << QList<SessionInfo> {run, ask} << StatusLine::Elsewhere {}
            << QByteArray(R"({"alt":"needs-you","class":"needs-you","full_text":"1 needs you",)"
                          R"("text":"1 needs you","tooltip":"Needs you: Fix the parser \u2014 )"
                          R"(Allow edits to parser.cpp?\nRunning: Bisect"})");
        // Both lists are added up, 1 here + 1 there = 2, and the verb turns plural. The remote
        // entry ends with its computer's name.
        QTest::newRow("waiting elsewhere too")
            << QList<SessionInfo> {ask}
            << StatusLine::Elsewhere {{QStringLiteral("buildbox"),
                   {session(
                       QStringLiteral("x"), SessionState::needsInput, QStringLiteral("Deploy"))}}}
            << QByteArray(R"({"alt":"needs-you","class":"needs-you","full_text":"2 need you",)"
                          R"("text":"2 need you","tooltip":"Needs you: Fix the parser \u2014 )"
                          R"(Allow edits to parser.cpp?\nNeeds you: Deploy \u2014 on buildbox"})");
    }

    void lineForTheSessions()
    {
        QFETCH(QList<SessionInfo>, here);
        QFETCH(StatusLine::Elsewhere, elsewhere);
        QFETCH(QByteArray, line);
        // Compared as JSON: the bytes of the expected line use \u escapes for readability.
        QCOMPARE(QJsonDocument::fromJson(StatusLine::json(here, elsewhere)).object(),
            QJsonDocument::fromJson(line).object());
        // A raw newline would end the line early. Those inside the tooltip are escaped as a
        // backslash and an n, so they do not count here.
        QVERIFY(!StatusLine::json(here, elsewhere).contains('\n'));
    }

    // What a session says is outside text: one line each, bounded, never a second JSON line,
    // and a long list says how many more.
    void outsideTextStaysOnItsLine()
    {
        QList<SessionInfo> many;
        for (int i = 0; i < 12; ++i)
            many.append(session(QString::number(i), SessionState::needsInput,
                QStringLiteral("T\n\u202Eitle ") + QString(500, QLatin1Char('x')),
                QStringLiteral("line one\nline two")));
        const QByteArray bytes = StatusLine::json(many);
        QVERIFY(!bytes.contains('\n'));
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        // The count covers all twelve sessions, not just those the tooltip names.
        QCOMPARE(object.value(QLatin1String("text")).toString(), QStringLiteral("12 need you"));
        const QStringList lines
            = object.value(QLatin1String("tooltip")).toString().split(QLatin1Char('\n'));
        // Eight named sessions and one closing line make 9; 12 - 8 = 4 are left for "and 4 more".
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.last(), QStringLiteral("and 4 more"));
        for (const QString &shown : lines.mid(0, 8)) {
            QVERIFY(!shown.contains(QChar(0x202E)));
            QVERIFY2(shown.startsWith(QLatin1String("Needs you: T itle xxx")), qPrintable(shown));
            QVERIFY(shown.size() < 300);
            // The detail is still whole at the end, so the 500 x's are cut within the title, not
            // by trimming the finished line.
            QVERIFY(shown.endsWith(QStringLiteral(" \u2014 line one line two")));
        }
    }

    void offWhenNothingRuns()
    {
        // Off has an alt and class of its own, apart from idle, which tells of a program with no
        // session to report.
        QCOMPARE(QJsonDocument::fromJson(StatusLine::off()).object(),
            QJsonDocument::fromJson(R"({"alt":"off","class":"off","full_text":"","text":"",)"
                                    R"("tooltip":"Tolvane is not running"})")
                .object());
    }
};

// Makes the type known to Qt's meta-type system, through which addColumn and QFETCH store and
// check the table's values.
Q_DECLARE_METATYPE(StatusLine::Elsewhere)

QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_statusline.moc"
