#include "headlessapp.h"
#include "standintolvane.h"
#include "testhome.h"

#include "platform/secretstore.h"
#include "remote/computerlist.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// One run of the real executable with its words and exit code.
struct Run
{
    int exitCode = -1;
    QString said;
};

// Another computer for the commands to pair with: a stand-in with a code and a name of its own.
struct Other
{
    explicit Other(int number)
        : code(QString::number(100000 + number * 7919))
        , server(code)
        , name(QStringLiteral("box-%1").arg(number))
    {
        Snapshot snapshot = server.snapshot();
        snapshot.hostName = name;
        server.setSnapshot(snapshot);
    }

    QString code;
    StandInTolvane server;
    QString name;
};

} // namespace

// Several `tolvane --add-computer` and `--remove-computer` at once on one home: each command
// that says it is done has its change in computers.json and its code in the secrets file, and
// no command's change costs another its own. No keyring answers, so the codes go to the file.
class TestParallelCommands : public QObject
{
    Q_OBJECT
private:
    // Starts every command in `commands` (arguments, and the text on standard input) at once and
    // waits for them all, the event loop turning so that the stand-ins answer.
    static QList<Run> runTogether(
        const TestHome &home, const QList<std::pair<QStringList, QByteArray>> &commands)
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const auto &[args, input] : commands) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(HeadlessApp::environmentFor(home.path()));
            process->start(QStringLiteral(TOLVANE_EXECUTABLE), args);
            process->write(input);
            process->closeWriteChannel();
            processes.push_back(std::move(process));
        }
        QList<Run> runs;
        for (const auto &process : processes) {
            // Generous: five sanitized processes start at once on a busy machine.
            const bool ended = QTest::qWaitFor(
                [&process] { return process->state() == QProcess::NotRunning; }, 60000);
            Run run;
            if (ended && process->exitStatus() == QProcess::NormalExit)
                run.exitCode = process->exitCode();
            run.said = QString::fromUtf8(
                process->readAllStandardOutput() + process->readAllStandardError());
            runs.append(run);
        }
        return runs;
    }

    static QList<std::pair<QStringList, QByteArray>> adds(const QList<Other *> &others)
    {
        QList<std::pair<QStringList, QByteArray>> commands;
        for (const Other *other : others)
            commands.append({{QStringLiteral("--add-computer"), other->server.address()},
                other->code.toUtf8() + '\n'});
        return commands;
    }

    static QList<std::pair<QStringList, QByteArray>> removes(const QList<Other *> &others)
    {
        QList<std::pair<QStringList, QByteArray>> commands;
        for (const Other *other : others)
            commands.append({{QStringLiteral("--remove-computer"), other->name}, {}});
        return commands;
    }

    // What computers.json holds: address to name.
    static QHash<QString, QString> listed(const TestHome &home)
    {
        QHash<QString, QString> names;
        const auto list = ComputerList::load(home.dirs().configHome);
        for (const FollowedComputer &computer : list.value_or(QList<FollowedComputer> {}))
            names.insert(computer.address, computer.name);
        return names;
    }

    // What the secrets file holds: address to code.
    static QHash<QString, QString> kept(const TestHome &home)
    {
        QFile file(SecretStore::fallbackPath(home.dirs().configHome));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QHash<QString, QString> codes;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            codes.insert(it.key(), it.value().toString());
        return codes;
    }

    // What both files should hold when exactly `others` are followed.
    static QHash<QString, QString> namesOf(const QList<Other *> &others)
    {
        QHash<QString, QString> names;
        for (const Other *other : others)
            names.insert(other->server.address(), other->name);
        return names;
    }

    // What each of `others` gave in exchange for its code: the secret to keep, never the code.
    static QHash<QString, QString> codesOf(const QList<Other *> &others)
    {
        QHash<QString, QString> tokens;
        for (Other *other : others) {
            const QStringList &given = other->server.tokens();
            tokens.insert(other->server.address(), given.isEmpty() ? QString() : given.last());
        }
        return tokens;
    }

private Q_SLOTS:
    void parallelAddsKeepEveryComputer_data()
    {
        QTest::addColumn<int>("round");
        for (int round = 1; round <= 4; ++round)
            QTest::addRow("round %d", round) << round;
    }

    void parallelAddsKeepEveryComputer()
    {
        QFETCH(int, round);
        TestHome home;
        std::vector<std::unique_ptr<Other>> others;
        QList<Other *> all;
        for (int i = 0; i < 5; ++i) {
            others.push_back(std::make_unique<Other>(round * 10 + i));
            QVERIFY(others.back()->server.isListening());
            all.append(others.back().get());
        }

        const QList<Run> runs = runTogether(home, adds(all));
        for (qsizetype i = 0; i < runs.size(); ++i) {
            QVERIFY2(runs[i].exitCode == 0, qPrintable(runs[i].said));
            QVERIFY2(runs[i].said.startsWith(QStringLiteral("Following ") + all[i]->name
                         + QStringLiteral(" at ") + all[i]->server.address()),
                qPrintable(runs[i].said));
        }
        QCOMPARE(listed(home), namesOf(all));
        QCOMPARE(kept(home), codesOf(all));
    }

    void parallelRemovesAndAMix()
    {
        TestHome home;
        std::vector<std::unique_ptr<Other>> others;
        QList<Other *> all;
        for (int i = 0; i < 8; ++i) {
            others.push_back(std::make_unique<Other>(90 + i));
            QVERIFY(others.back()->server.isListening());
            all.append(others.back().get());
        }
        const QList<Other *> first = all.mid(0, 5);
        for (const Run &run : runTogether(home, adds(first)))
            QVERIFY2(run.exitCode == 0, qPrintable(run.said));
        QCOMPARE(listed(home), namesOf(first));
        QCOMPARE(kept(home), codesOf(first));

        // Two go while three others come.
        QList<std::pair<QStringList, QByteArray>> mix = removes(all.mid(0, 2));
        mix.append(adds(all.mid(5, 3)));
        const QList<Run> mixed = runTogether(home, mix);
        for (qsizetype i = 0; i < mixed.size(); ++i) {
            QVERIFY2(mixed[i].exitCode == 0, qPrintable(mixed[i].said));
            const QString expected
                = i < 2 ? QStringLiteral("No longer following ") : QStringLiteral("Following ");
            QVERIFY2(mixed[i].said.startsWith(expected), qPrintable(mixed[i].said));
        }
        const QList<Other *> left = all.mid(2);
        QCOMPARE(listed(home), namesOf(left));
        QCOMPARE(kept(home), codesOf(left));

        // Every one of them at once: nothing is left, not even the secrets file.
        const QList<Run> gone = runTogether(home, removes(left));
        for (const Run &run : gone) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.said));
            QVERIFY2(
                run.said.startsWith(QStringLiteral("No longer following ")), qPrintable(run.said));
        }
        QVERIFY(listed(home).isEmpty());
        QVERIFY(kept(home).isEmpty());
        QVERIFY(!QFile::exists(SecretStore::fallbackPath(home.dirs().configHome)));
    }
};

QTEST_GUILESS_MAIN(TestParallelCommands)
#include "tst_parallelcommands.moc"
