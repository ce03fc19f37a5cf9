#include "fuzztargets.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Every file of every target's corpus through the target's entry point, so that an input a fuzz
// run once found keeps passing. An entry point stops the test (qFatal) when an invariant breaks.
class TestFuzzCorpus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replay_data();
    void replay();
    void everyFolderIsATarget();
};

namespace {

const QString kCorpus = QStringLiteral(FUZZ_CORPUS_DIR);

// The file being replayed, named when a fatal message stops the test.
QString current;
QtMessageHandler previousHandler = nullptr;

void nameTheInput(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg)
        fprintf(stderr, "While replaying %s:\n", qPrintable(current));
    previousHandler(type, context, message);
}

} // namespace

void TestFuzzCorpus::replay_data()
{
    QTest::addColumn<QString>("target");
    for (const Fuzz::Target &target : Fuzz::targets())
        QTest::newRow(target.name) << QString::fromLatin1(target.name);
}

void TestFuzzCorpus::replay()
{
    QFETCH(QString, target);
    const Fuzz::Entry entry = Fuzz::find(target);
    QVERIFY(entry);
    const QFileInfoList files
        = QDir(kCorpus + u'/' + target).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    QVERIFY2(!files.isEmpty(), qPrintable(QStringLiteral("no corpus for %1").arg(target)));

    previousHandler = qInstallMessageHandler(nameTheInput);
    for (const QFileInfo &file : files) {
        QFile input(file.filePath());
        QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(file.filePath()));
        const QByteArray bytes = input.readAll();
        current = file.filePath();
        entry(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }
    qInstallMessageHandler(previousHandler);
}

void TestFuzzCorpus::everyFolderIsATarget()
{
    // A folder under another name would never be replayed.
    const QStringList folders = QDir(kCorpus).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), qsizetype(Fuzz::targets().size()));
    for (const QString &folder : folders)
        QVERIFY2(Fuzz::find(folder), qPrintable(folder));
}

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
