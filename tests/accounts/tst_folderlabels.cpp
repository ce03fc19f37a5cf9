/*
 * Table-driven checks of three functions that turn folder paths into short labels: one takes a
 * label from the path, one takes the parent folder's name, and one makes a list of labels
 * distinct. Qt Test runs each slot once per row of the table filled by the slot of the same name
 * ending in _data. The functions get plain text and the tests create no folders. The second member
 * of a Wanted is the qualifier that unique may put in brackets, such as the parent's name.
 */
#include "accounts/folderlabels.h"

#include <QTest>

using Wanted = FolderLabels::Wanted;

class TestFolderLabels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::newRow("hidden, dash")
            << QStringLiteral("/home/u/.claude-work") << QStringLiteral("work");
        QTest::newRow("hidden, underscore")
            << QStringLiteral("/home/u/.claude_personal") << QStringLiteral("personal");
        QTest::newRow("plain, dash") << QStringLiteral("/srv/claude-x") << QStringLiteral("x");
        // The claude prefix is matched whatever its case, but the rest keeps its own: "Work", not
        // "work".
        QTest::newRow("capitals") << QStringLiteral("/home/u/.Claude-Work")
                                  << QStringLiteral("Work");
        QTest::newRow("another name")
            << QStringLiteral("/home/u/accounts/acme") << QStringLiteral("acme");
        // Cutting the prefix here would leave an empty label, so the whole folder name stays.
        QTest::newRow("nothing after the dash")
            << QStringLiteral("/home/u/.claude-") << QStringLiteral(".claude-");
        QTest::newRow("claude alone")
            << QStringLiteral("/srv/x/.claude") << QStringLiteral(".claude");
        // The prefix counts only with a dash or underscore behind it, so "work" is not cut out
        // here.
        QTest::newRow("no separator")
            << QStringLiteral("/home/u/.claudework") << QStringLiteral(".claudework");
        QTest::newRow("trailing slash")
            << QStringLiteral("/home/u/.claude-work/") << QStringLiteral("work");
        // A name is outside text: it reads as one plain line, whatever it holds.
        QTest::newRow("control characters")
            << QStringLiteral("/home/u/.claude-a\nb\u202Ec") << QStringLiteral("a bc");
        // 500 characters are cut to exactly maxChars, with no ellipsis added. The row needs
        // maxChars to be at most 500.
        QTest::newRow("long") << QStringLiteral("/home/u/") + QString(500, QLatin1Char('n'))
                              << QString(FolderLabels::maxChars, QLatin1Char('n'));
        QTest::newRow("the root") << QStringLiteral("/") << QStringLiteral("/");
    }

    void fromName()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        QCOMPARE(FolderLabels::fromName(path), label);
    }

    void parentName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("in a home")
            << QStringLiteral("/home/ann/.claude-work") << QStringLiteral("ann");
        QTest::newRow("trailing slash")
            << QStringLiteral("/srv/old/.claude-work/") << QStringLiteral("old");
        // The root has no name of its own, so its path stands in for an empty parent.
        QTest::newRow("under the root") << QStringLiteral("/.claude-work") << QStringLiteral("/");
    }

    void parentName()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(FolderLabels::parentName(path), parent);
    }

    void unique_data()
    {
        QTest::addColumn<QList<Wanted>>("wanted");
        QTest::addColumn<QStringList>("labels");
        const QString work = QStringLiteral("work");
        QTest::newRow("all different")
            << QList<Wanted> {{QStringLiteral("default"), {}}, {work, QStringLiteral("ann")}}
            << QStringList {QStringLiteral("default"), work};
        // The first keeps its label, so a folder seen later never renames one seen before.
        QTest::newRow("same name, other parents") << QList<Wanted> {{work, QStringLiteral("ann")},
            {work, QStringLiteral("old")}} << QStringList {work, QStringLiteral("work (old)")};
        // Labels clash even when only their case differs, yet the second keeps its own spelling in
        // the result.
        QTest::newRow("case ignored") << QList<Wanted> {{work, QStringLiteral("ann")},
            {QStringLiteral("Work"), QStringLiteral("old")}}
                                      << QStringList {work, QStringLiteral("Work (old)")};
        QTest::newRow("one account in two folders")
            << QList<Wanted> {{QStringLiteral("a@x.org"), QStringLiteral("default")},
                   {QStringLiteral("a@x.org"), work}}
            << QStringList {QStringLiteral("a@x.org"), QStringLiteral("a@x.org (work)")};
        // For the third entry both "work" and "work (old)" are taken, so a number follows the
        // plain label. Counting starts at 2, the first holder being the unnumbered one.
        QTest::newRow("the qualifier is taken too")
            << QList<Wanted> {{work, QStringLiteral("ann")}, {work, QStringLiteral("old")},
                   {work, QStringLiteral("old")}}
            << QStringList {work, QStringLiteral("work (old)"), QStringLiteral("work 2")};
        // An empty qualifier goes straight to the number and never gives "work ()".
        QTest::newRow("no qualifier") << QList<Wanted> {{work, {}}, {work, {}}}
                                      << QStringList {work, QStringLiteral("work 2")};
        // A label must differ from those already given out, not just from those asked for: "work
        // (old)" was made for the second entry, so the third gets its own qualifier on top.
        QTest::newRow("a label like a qualified one")
            << QList<Wanted> {{work, QStringLiteral("a")}, {work, QStringLiteral("old")},
                   {QStringLiteral("work (old)"), QStringLiteral("b")}}
            << QStringList {work, QStringLiteral("work (old)"), QStringLiteral("work (old) (b)")};
    }

    void unique()
    {
        QFETCH(QList<Wanted>, wanted);
        QFETCH(QStringList, labels);
        QCOMPARE(FolderLabels::unique(wanted), labels);
    }
};

QTEST_GUILESS_MAIN(TestFolderLabels)
#include "tst_folderlabels.moc"
