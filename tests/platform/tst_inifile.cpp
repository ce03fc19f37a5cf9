#include "platform/inifile.h"
#include "platform/preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every path is used once: QSettings keeps what it read of a file for the whole process.
QString freshPath(const QTemporaryDir &dir)
{
    static int next = 0;
    return dir.filePath(QStringLiteral("prefs-%1.conf").arg(++next));
}

QVariant readWithQSettings(const QString &path, const QString &key)
{
    const QSettings settings(path, QSettings::IniFormat);
    return settings.value(key);
}

} // namespace

// Our INI reader and writer against QSettings' own: a file either one writes reads the same
// through both, so preferences written by an earlier release, or by hand, keep their values.
class TestIniFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameAsQSettings_data()
    {
        QTest::addColumn<QVariant>("value");
        QByteArray everyByte;
        for (int b = 0; b < 256; ++b)
            everyByte += char(b);
        QTest::newRow("code") << QVariant(QStringLiteral("004242"));
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("accents, CJK, right-to-left")
            << QVariant(QStringLiteral("caf\u00e9 \u6f22\u5b57 \u05e9\u05dc\u05d5\u05dd"));
        QTest::newRow("emoji") << QVariant(QStringLiteral("\U0001F600 ok"));
        QTest::newRow("controls and a hex digit after one")
            << QVariant(QStringLiteral("a\x01"
                                       "b\tc\nd\re\x7f"
                                       "f"));
        QTest::newRow("quotes and backslashes")
            << QVariant(QStringLiteral("say \"hi\" \\ there\\"));
        QTest::newRow("separators") << QVariant(QStringLiteral("a,b;c=d # e"));
        QTest::newRow("spaces at the ends") << QVariant(QStringLiteral("  padded  "));
        QTest::newRow("starts with @") << QVariant(QStringLiteral("@ByteArray(not bytes)"));
        QTest::newRow("holds a NUL")
            << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("1"));
        QTest::newRow("origin") << QVariant(QStringLiteral("http://127.0.0.1:8080"));
        QTest::newRow("every byte") << QVariant(everyByte);
        QTest::newRow("report bytes") << QVariant(
            QByteArray(R"({"windows":[{"id":"five_hour","label":"Current session","percent":42}],)"
                       R"("fetchedAt":"2026-03-01T09:30:00Z","plan":"Max"})"));
        QTest::newRow("empty bytes") << QVariant(QByteArray());
        QTest::newRow("bool") << QVariant(false);
        QTest::newRow("number") << QVariant(47823);
        QTest::newRow("list") << QVariant(
            QStringList {QStringLiteral("a"), QStringLiteral("b, c")});
        QTest::newRow("a date, as a variant")
            << QVariant(QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
    }

    void sameAsQSettings()
    {
        QFETCH(QVariant, value);
        QTemporaryDir dir;
        const QString key = QStringLiteral("some key/with a section");
        const QVariantMap values {{key, value}, {QStringLiteral("pairCode"), QStringLiteral("1")}};

        // Written by QSettings: we read what QSettings reads.
        const QString byQt = freshPath(dir);
        {
            QSettings settings(byQt, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        const QVariant qtReadsQt = readWithQSettings(byQt, key);
        const std::optional<QVariantMap> weRead = IniFile::read(byQt);
        QVERIFY(weRead);
        QCOMPARE(weRead->value(key), qtReadsQt);
        QCOMPARE(weRead->value(QStringLiteral("pairCode")), QVariant(QStringLiteral("1")));

        // Written by us: QSettings reads what it reads from its own file, and so do we.
        const QString byUs = freshPath(dir);
        QFile file(byUs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(IniFile::encode(values));
        file.close();
        QCOMPARE(readWithQSettings(byUs, key), qtReadsQt);
        QCOMPARE(IniFile::read(byUs)->value(key), qtReadsQt);
    }

    void missingAndUnreadableFiles()
    {
        QTemporaryDir dir;
        QCOMPARE(IniFile::read(dir.filePath(QStringLiteral("none.conf"))), QVariantMap());
        QVERIFY(!IniFile::read(dir.path()));
    }

    void preferencesKeepOtherWritersKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tolvane/tolvane.conf"));
        Preferences app(path);
        QVERIFY(!app.set(QStringLiteral("pairCode"), QStringLiteral("123456")));
        // Another program (a command-line run) writes a key meanwhile.
        QVERIFY(!Preferences(path).set(QStringLiteral("port"), 47900));
        QVERIFY(!app.set(QStringLiteral("notify"), false));
        const Preferences reread(path);
        QCOMPARE(
            reread.string(QStringLiteral("pairCode")), std::optional(QStringLiteral("123456")));
        QCOMPARE(reread.object(QStringLiteral("port")),
            std::optional(QVariant(QStringLiteral("47900"))));
        QVERIFY(reread.object(QStringLiteral("notify")));
    }

    // A folder that cannot be written (here a file stands where the folder should be, which
    // stops root too): every value holds for the run, and once the folder can be written,
    // everything that could not be saved is saved with the next change.
    void unsavedValuesHoldAndAreSavedLater()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("tolvane"));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Preferences prefs(folder + QStringLiteral("/tolvane.conf"));
        const std::optional<QString> notAFolder = QStringLiteral("not a directory");
        QCOMPARE(prefs.set(QStringLiteral("pairCode"), QStringLiteral("654321")), notAFolder);
        QCOMPARE(prefs.set(QStringLiteral("notify"), true), notAFolder);
        QCOMPARE(prefs.string(QStringLiteral("pairCode")), std::optional(QStringLiteral("654321")));
        QVERIFY(!prefs.isStored(QStringLiteral("pairCode"), QStringLiteral("654321")));

        QVERIFY(QFile::remove(folder));
        QVERIFY(!prefs.set(QStringLiteral("lastUsage"), QByteArray("{}")));
        QVERIFY(prefs.isStored(QStringLiteral("pairCode"), QStringLiteral("654321")));
        QCOMPARE(Preferences(prefs.path()).object(QStringLiteral("notify")),
            std::optional(QVariant(QStringLiteral("true"))));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
