#include "logrecorder.h"
#include "mockclock.h"
#include "standintolvane.h"

#include "remote/computerfollower.h"
#include "remote/computerlist.h"
#include "remote/computerpairing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kCode = QStringLiteral("123456");

// Codes in memory, answered later as a keyring answers.
class FakeCodes : public CodeKeeper
{
public:
    // The lookup happens when the queued work runs, not when read() is called, so a write queued
    // earlier is already visible. An absent key gives nullopt, which is distinct from a code that
    // is an empty string.
    void read(const QString &key, QObject *context,
        std::function<void(std::optional<QString> code)> done) override
    {
        later(context, [this, key, done] {
            const auto found = codes.constFind(key);
            done(found == codes.cend() ? std::nullopt : std::optional<QString>(*found));
        });
    }
    // writeError is looked at when the work runs. If it is set, the codes stay as they were and
    // the same text goes to `done`; if not, `done` gets nullopt, which means success.
    void write(const QString &key, const QString &code, QObject *context, Done done) override
    {
        later(context, [this, key, code, done] {
            if (!writeError)
                codes.insert(key, code);
            done(writeError);
        });
    }
    // Removing a key that is not there also reports success, as nothing here can fail.
    void remove(const QString &key, QObject *context, Done done) override
    {
        later(context, [this, key, done] {
            codes.remove(key);
            done(std::nullopt);
        });
    }

    // Public so that tests can look at what was kept, or put a code in as another process would,
    // without going through the queue.
    QHash<QString, QString> codes;
    // Set this to make writes fail with that text; reads and removals go on as before.
    std::optional<QString> writeError;

private:
    // Queued even though caller and context share a thread, so `done` cannot run before the call
    // that asked has returned. A follower that relied on an immediate answer would fail here. Qt
    // drops the work if `context` is destroyed first, but the work holds a plain pointer to this
    // object, which therefore has to outlive the event loop's use of it.
    static void later(QObject *context, std::function<void()> work)
    {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }
};

// Short intervals, so that several polls fit into the few seconds a QTRY macro waits. listCheckMs
// is the time between two readings of the list: at 200 an edit on disk is noticed within a
// fraction of a second even without a watch.
ComputerFollower::Timing fastTiming()
{
    ComputerFollower::Timing timing;
    timing.poll = PollTiming {50, 50, 200, 1500};
    timing.listCheckMs = 200;
    return timing;
}

// A short name for the static function that makes a SessionInfo from an id and a state.
constexpr auto session = &StandInTolvane::session;

// Changes the sessions in a copy of the current snapshot and puts the whole back, so a host name
// set earlier survives. All the sessions change in one step, and a poll cannot see half of them.
void setSessions(StandInTolvane &server, const QList<SessionInfo> &sessions)
{
    Snapshot snapshot = server.snapshot();
    snapshot.sessions = sessions;
    server.setSnapshot(snapshot);
}

void setHostName(StandInTolvane &server, const QString &name)
{
    Snapshot snapshot = server.snapshot();
    snapshot.hostName = name;
    server.setSnapshot(snapshot);
}

// `error` is empty both after a success and when no answer came in time; `answered` tells the two
// apart.
struct Answer
{
    bool answered = false;
    std::optional<QString> error;
};

// Members are destroyed in reverse order, so the follower goes first, while the folder, codes and
// clock it was given still exist. Keep `follower` declared last.
struct Rig
{
    explicit Rig(ComputerFollower::Timing timing = fastTiming()) { start(timing); }

    // Called again, this acts as a restart: folder, codes and clock stay, and only the follower is
    // new. The old one is destroyed before the new one is built, since a plain assignment would
    // have both alive at once over the same list. Signal connections made to the old follower are
    // lost with it.
    void start(ComputerFollower::Timing timing = fastTiming())
    {
        follower.reset();
        follower = std::make_unique<ComputerFollower>(home.path(), &codes, clock.clock(), timing);
    }

    // With `name` left empty the follower has to pick one itself. The order of arguments differs
    // from ComputerFollower::add, which takes the name before the code.
    Answer add(const QString &address, const QString &code, const QString &name = {})
    {
        return answerOf([&](ComputerFollower::Done done) {
            follower->add(address, name, code, follower.get(), std::move(done));
        });
    }

    Answer repair(const QString &address, const QString &code)
    {
        return answerOf([&](ComputerFollower::Done done) {
            follower->repair(address, code, follower.get(), std::move(done));
        });
    }

    Answer remove(const QString &address)
    {
        return answerOf([&](ComputerFollower::Done done) {
            follower->remove(address, follower.get(), std::move(done));
        });
    }

    // What `call` hands its `done`, once it comes.
    template <typename Call> static Answer answerOf(Call call)
    {
        // Shared with the callback, because the wait below can give up while the call is still
        // under way. A late answer then writes into memory that is still alive rather than into a
        // stack frame that is gone.
        auto answer = std::make_shared<Answer>();
        call([answer](std::optional<QString> error) { *answer = {true, std::move(error)}; });
        // Runs the event loop until the answer comes, for at most ten seconds. On a timeout the
        // caller gets a default Answer, with `answered` false.
        if (!QTest::qWaitFor([&answer] { return answer->answered; }, 10'000))
            return {};
        return *answer;
    }

    // An address that is not followed gives nullopt, so comparing with a Reach fails the test
    // instead of reading through an empty optional.
    std::optional<Reach> reach(const QString &address) const
    {
        const std::optional<ComputerStatus> status = follower->computer(address);
        return status ? std::optional<Reach>(status->reach) : std::nullopt;
    }

    // Kept in the follower's order, so comparing with a QStringList checks the order as well as
    // the members.
    QStringList addresses() const
    {
        QStringList list;
        for (const ComputerStatus &status : follower->computers())
            list.append(status.computer.address);
        return list;
    }

    QTemporaryDir home;
    FakeCodes codes;
    MockClock clock;
    std::unique_ptr<ComputerFollower> follower;
};

// Requests to `server` have stopped: a witness asked on the same schedule, from the same event
// loop, is asked several times while `server` is not asked once.
bool staysQuiet(const StandInTolvane &server)
{
    // Has a server of its own, so its requests do not mix with the count of `server`. It measures
    // time in polls rather than in milliseconds: on a slow machine both slow down together.
    StandInTolvane witnessServer(kCode);
    RemoteComputer witness({witnessServer.address(), QStringLiteral("Witness")},
        Time::systemClock(), fastTiming().poll);
    // Started directly with the code, without a follower, a list or a keyring in between.
    witness.start(kCode);
    // A request to `server` already on its way lands before the witness's first answer.
    if (!QTest::qWaitFor([&] { return witnessServer.requests() >= 1; }, 5000))
        return false;
    // Read only now, after the witness has been asked once. For example, if `server` stood at 3
    // and a late request made it 4 in the meantime, 4 is what the count must still be at the end.
    const int before = server.requests();
    // From one request to six is five more polls of the witness. If they do not come within five
    // seconds the result is false, so a stalled event loop is not taken for silence.
    if (!QTest::qWaitFor([&] { return witnessServer.requests() >= 6; }, 5000))
        return false;
    return server.requests() == before;
}

} // namespace

// Each test builds its own Rig, so no list or code carries over from one to the next. Where a test
// has servers, they are declared before the Rig and so outlive the follower that asks them.
class TestComputerFollower : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addWithTheRightCodeFollows()
    {
        StandInTolvane server(kCode);
        setHostName(server, QStringLiteral("Desk"));
        Rig rig;
        // No name is given here, which is why the host name set above is expected as the name.
        const Answer answer = rig.add(server.address(), kCode);
        QVERIFY(answer.answered);
        QCOMPARE(answer.error, std::nullopt);

        // Shown at once from the check, named after what the computer calls itself.
        const FollowedComputer expected {server.address(), QStringLiteral("Desk")};
        // Compared without waiting: once `done` has run, the follower, the list on disk and the
        // codes must already agree.
        QCOMPARE(rig.follower->computers().size(), 1);
        QCOMPARE(rig.follower->computers().constFirst().computer, expected);
        QCOMPARE(rig.reach(server.address()), Reach::reachable);
        QCOMPARE(ComputerList::load(rig.home.path()), QList<FollowedComputer> {expected});
        // The token it gave for the code is what is kept, never the code.
        QCOMPARE(server.tokens().size(), 1);
        QCOMPARE(
            rig.codes.codes.value(CodeKeeper::keyOf(server.address())), server.tokens().first());
        // Followed from then on.
        const int asked = server.requests();
        // Three more requests than now, since a single one could be left over from the add itself.
        QTRY_VERIFY(server.requests() >= asked + 3);

        // And after a restart, with the token kept; the code never again.
        rig.start();
        // The address is there as soon as the follower is built, because it comes from the list on
        // disk. The token comes through a queued read and the reach needs an answer from the
        // server, so the next line has to wait.
        QCOMPARE(rig.addresses(), QStringList {server.address()});
        QTRY_COMPARE(rig.reach(server.address()), Reach::reachable);
        // The latest request is sure to come from the restarted follower, as it has just been
        // reached; the earliest ones belong to the add.
        const QByteArray last = server.heads().constLast();
        QCOMPARE(StandInTolvane::header(last, "Authorization"),
            "Bearer " + server.tokens().first().toLatin1());
        QCOMPARE(StandInTolvane::header(last, "X-Pair-Code"), std::nullopt);
    }

    // Each row is a host name and what must be left of it. In "line break" the newline and the tab
    // together become one space. In "direction override" the two invisible marks are dropped and
    // the letters keep their stored order, "ksed". In "very long" 1000 characters are cut to 255.
    void nameFromTheComputerIsCleaned_data()
    {
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("expected"); // empty: the address
        QTest::newRow("plain") << QStringLiteral("Desk") << QStringLiteral("Desk");
        QTest::newRow("line break") << QStringLiteral("Desk\n\tTwo") << QStringLiteral("Desk Two");
        QTest::newRow("direction override")
            << QStringLiteral("\u202eksed\u202c") << QStringLiteral("ksed");
        QTest::newRow("only spaces") << QStringLiteral(" \r\n ") << QString();
        QTest::newRow("very long")
            << QString(1000, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
    }

    void nameFromTheComputerIsCleaned()
    {
        QFETCH(QString, hostName);
        QFETCH(QString, expected);
        StandInTolvane server(kCode);
        setHostName(server, hostName);
        Rig rig;
        QCOMPARE(rig.add(server.address(), kCode).error, std::nullopt);
        const QString name = rig.follower->computers().constFirst().computer.name;
        // A host name that cleans to nothing, as " \r\n " does, leaves no usable name, so the
        // address takes its place.
        QCOMPARE(name, expected.isEmpty() ? server.address() : expected);
        QCOMPARE(ComputerList::load(rig.home.path())->constFirst().name, name);
        // The name it gives itself is shown cleaned the same way.
        QCOMPARE(rig.follower->computers().constFirst().hostName, expected);
        // hostName stays empty in the "only spaces" row while the name is the address, so this
        // also checks that shownName() does not come out blank.
        QCOMPARE(rig.follower->computers().constFirst().shownName(), name);
    }

    // `requests` is the total the server may see. A wrong or an empty code costs exactly one, the
    // check itself, so an empty code is still put to the computer and not refused beforehand. A
    // closed server sees none.
    void failedAddSavesNothing_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<bool>("wrongCodeText");
        QTest::addColumn<int>("requests");
        QTest::newRow("wrong code") << QStringLiteral("000000") << true << true << 1;
        QTest::newRow("no code") << QString() << true << true << 1;
        QTest::newRow("unreachable") << kCode << false << false << 0;
    }

    void failedAddSavesNothing()
    {
        QFETCH(QString, code);
        QFETCH(bool, serverUp);
        QFETCH(bool, wrongCodeText);
        QFETCH(int, requests);
        StandInTolvane server(kCode);
        // Closed only after it was given an address, so the address is well formed and the failure
        // comes from connecting, not from reading the address.
        if (!serverUp)
            server.close();
        Rig rig;
        const Answer answer = rig.add(server.address(), code);
        QVERIFY(answer.answered);
        QVERIFY(answer.error);
        if (wrongCodeText)
            QCOMPARE(*answer.error, ComputerPairing::wrongCodeText());
        else
            QVERIFY2(answer.error->contains(server.address()), qPrintable(*answer.error));

        // The list file must not exist at all; an empty list written by a failed add would also
        // count as something saved.
        QVERIFY(rig.follower->computers().isEmpty());
        QVERIFY(rig.codes.codes.isEmpty());
        QVERIFY(!QFileInfo::exists(ComputerList::path(rig.home.path())));
        // Silence first, then the total: together they show that the check was the last request
        // and that no polling began after the failure.
        QVERIFY(staysQuiet(server));
        QCOMPARE(server.requests(), requests);
    }

    // The text carries a user name and a path besides the host. No server is needed, as the
    // refusal depends on the address alone, yet it still has to arrive through `done` like any
    // other failure.
    void addressNotFollowable()
    {
        Rig rig;
        const Answer answer = rig.add(QStringLiteral("user@host/snapshot"), kCode);
        QVERIFY(answer.answered);
        QVERIFY(answer.error);
        QVERIFY(rig.follower->computers().isEmpty());
        QVERIFY(rig.codes.codes.isEmpty());
        QVERIFY(!QFileInfo::exists(ComputerList::path(rig.home.path())));
    }

    void failureToKeepTheCodeSavesNothing()
    {
        StandInTolvane server(kCode);
        Rig rig;
        // The server accepts the code, so the add gets past the check and fails where the result
        // is to be kept. The keyring's own words must reach the user, and the list must not name a
        // computer whose code was not kept.
        rig.codes.writeError = QStringLiteral("the keyring is locked");
        const Answer answer = rig.add(server.address(), kCode);
        QVERIFY(answer.answered);
        QVERIFY(answer.error);
        QVERIFY(answer.error->contains(QLatin1StringView("the keyring is locked")));
        QVERIFY(rig.follower->computers().isEmpty());
        QVERIFY(!QFileInfo::exists(ComputerList::path(rig.home.path())));
    }

    // Adding a computer means writing the list anew. Doing that over a list that cannot be read
    // would lose whatever computers it held, so the add has to fail and leave the bytes as they
    // are.
    void unreadableListIsLeftAlone()
    {
        StandInTolvane server(kCode);
        Rig rig;
        const QString path = ComputerList::path(rig.home.path());
        // The folder does not exist in a fresh home, and QFile does not create folders.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray garbage("{\"computers\": [ not json");
        {
            // The enclosing braces close the file, which writes out its buffer, before reload()
            // reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        rig.follower->reload();
        const Answer answer = rig.add(server.address(), kCode);
        QVERIFY(answer.answered);
        QVERIFY(answer.error);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
        // No request at all: the list is found unusable before the computer is asked, so no token
        // is issued that could not be kept.
        QCOMPARE(server.requests(), 0);
        QVERIFY(rig.follower->computers().isEmpty());
    }

    // A running Tolvane reads the list at every change in its folder: a list it cannot use
    // is said once for each cause, and the cause is there for whoever shows it.
    void unusableListIsSaidOncePerCause()
    {
        // Made before the Rig, so that warnings from the follower's construction would be counted
        // too.
        const LogRecorder log;
        Rig rig;
        const QString path = ComputerList::path(rig.home.path());
        const QString warned = QStringLiteral("tolvane.remote: The list of followed computers");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not json");
        }
        // Twice with the same content: the second reading finds the same cause and must add no
        // line, hence a count of 1.
        rig.follower->reload();
        rig.follower->reload();
        QCOMPARE(log.count(warned), 1);
        QVERIFY(rig.follower->listProblem());
        QVERIFY(rig.follower->listProblem()->contains(QStringLiteral("not a list of computers")));
        {
            QFile file(path);
            // Growing the file keeps "not json" at its start, so both causes now hold. The size
            // must be the one reported, which means it is judged before the content is parsed.
            QVERIFY(file.resize(52LL * 1024 * 1024));
        }
        rig.follower->reload();
        rig.follower->reload();
        QCOMPARE(log.count(warned), 2);
        QVERIFY(rig.follower->listProblem()->contains(QStringLiteral("larger than 1 MB")));

        // Mended: the problem goes, and comes back as news when it comes back.
        QVERIFY(ComputerList::save(rig.home.path(), {}) == std::nullopt);
        // An empty list is a valid one, so reading it clears the problem.
        rig.follower->reload();
        QCOMPARE(rig.follower->listProblem(), std::nullopt);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not json");
        }
        rig.follower->reload();
        // One warning for the text, one for the size and one for the text again. The third has the
        // same cause as the first, and is said because a good reading came in between.
        QCOMPARE(log.count(warned), 3);
    }

    // Each row leaves one way of noticing an edit. The first two differ in what can be watched at
    // the start: with "folder made later" the folder appears only when the list is saved. The last
    // row has no watch and depends on reading the list every 200 ms.
    void followsEditsByAnotherProcess_data()
    {
        QTest::addColumn<bool>("watch");
        QTest::addColumn<int>("listCheckMs");
        QTest::addColumn<bool>("folderFirst");
        // An hour between re-reads: only the watch can see the change in time.
        QTest::newRow("watched, folder there") << true << 3'600'000 << true;
        QTest::newRow("watched, folder made later") << true << 3'600'000 << false;
        QTest::newRow("read again, not watched") << false << 200 << true;
    }

    void followsEditsByAnotherProcess()
    {
        QFETCH(bool, watch);
        QFETCH(int, listCheckMs);
        QFETCH(bool, folderFirst);
        StandInTolvane first(kCode);
        // A code of its own, so that mixing up the two computers' codes would be refused.
        StandInTolvane second(QStringLiteral("654321"));
        ComputerFollower::Timing timing = fastTiming();
        timing.watchList = watch;
        timing.listCheckMs = listCheckMs;
        Rig rig(timing);
        // The follower already runs at this point and the folder is new to it, so it has to move
        // its watch there. Without waiting for that, the save below could come before the watch
        // and the row would test the same thing as "folder made later".
        if (folderFirst) {
            // The message about watching is at debug level, which this rule turns on for the
            // recorder.
            const LogRecorder log(QStringLiteral("tolvane.remote.debug=true"));
            const QString folder = QFileInfo(ComputerList::path(rig.home.path())).absolutePath();
            QVERIFY(QDir().mkpath(folder));
            // Only with a watch on the new folder is the file's arrival seen as it happens.
            if (watch)
                QVERIFY2(log.waitFor(QStringLiteral("watching ") + folder), qPrintable(log.text()));
        }

        // What another process adding two computers does: the codes first, then the list.
        rig.codes.codes.insert(CodeKeeper::keyOf(first.address()), kCode);
        rig.codes.codes.insert(CodeKeeper::keyOf(second.address()), QStringLiteral("654321"));
        QCOMPARE(ComputerList::save(rig.home.path(),
                     {{first.address(), QStringLiteral("One")},
                         {second.address(), QStringLiteral("Two")}}),
            std::nullopt);
        // Five seconds is far less than the hour between readings in the watched rows, so passing
        // here shows that the watch did the work.
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.addresses(), (QStringList {first.address(), second.address()}), 5000);
        QTRY_COMPARE(rig.reach(first.address()), Reach::reachable);
        QTRY_COMPARE(rig.reach(second.address()), Reach::reachable);

        // Then it takes the first off the list and renames the second.
        QCOMPARE(ComputerList::save(
                     rig.home.path(), {{second.address(), QStringLiteral("Two, renamed")}}),
            std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(rig.addresses(), QStringList {second.address()}, 5000);
        QTRY_COMPARE(
            rig.follower->computers().constFirst().computer.name, QStringLiteral("Two, renamed"));
        // Being gone from the list shown is not enough; the polling of the dropped computer has to
        // end as well.
        QVERIFY(staysQuiet(first));
        QCOMPARE(rig.reach(second.address()), Reach::reachable);
        // The other process forgets the code; here nothing is forgotten behind its back.
        QVERIFY(rig.codes.codes.contains(CodeKeeper::keyOf(first.address())));
    }

    void removeStopsAndForgets()
    {
        StandInTolvane kept(kCode);
        StandInTolvane removed(kCode);
        Rig rig;
        QCOMPARE(rig.add(kept.address(), kCode).error, std::nullopt);
        QCOMPARE(rig.add(removed.address(), kCode).error, std::nullopt);
        // Makes sure the computer is really being polled before it is removed, or the silence
        // checked later would prove nothing.
        QTRY_VERIFY(removed.requests() >= 3);

        const Answer answer = rig.remove(removed.address());
        QVERIFY(answer.answered);
        QCOMPARE(answer.error, std::nullopt);
        QCOMPARE(rig.addresses(), QStringList {kept.address()});
        QVERIFY(!rig.codes.codes.contains(CodeKeeper::keyOf(removed.address())));
        QVERIFY(rig.codes.codes.contains(CodeKeeper::keyOf(kept.address())));
        // Read from disk separately, as the follower's own view could be right while the file
        // still names the removed computer.
        const std::optional<QList<FollowedComputer>> listed = ComputerList::load(rig.home.path());
        QVERIFY(listed);
        QCOMPARE(listed->size(), 1);
        QCOMPARE(listed->constFirst().address, kept.address());
        QVERIFY(staysQuiet(removed));
        // The list being read again does not bring it back.
        rig.follower->reload();
        QCOMPARE(rig.addresses(), QStringList {kept.address()});
        // The removal must end one computer's polling and leave the other's running.
        const int asked = kept.requests();
        QTRY_VERIFY(kept.requests() > asked);
    }

    // The other computer removed us: one refusal, then nothing until the user pairs again.
    void repairAfterBeingRemoved()
    {
        StandInTolvane server(QStringLiteral("111111"));
        Rig rig;
        QCOMPARE(rig.add(server.address(), QStringLiteral("111111")).error, std::nullopt);
        // A copy, because the server's tokens are cleared further down and this one is compared
        // after that.
        const QString first = server.tokens().first();

        // A new code there keeps us paired.
        server.setCode(QStringLiteral("222222"));
        const int before = server.requests();
        // These polls come after the code has changed and are still accepted, since they carry the
        // token and not the code.
        QTRY_VERIFY(server.requests() >= before + 2);
        QCOMPARE(rig.reach(server.address()), Reach::reachable);

        server.tokens().clear();
        QTRY_COMPARE(rig.reach(server.address()), Reach::needsPairing);
        QVERIFY(staysQuiet(server));

        const Answer wrong = rig.repair(server.address(), QStringLiteral("999999"));
        QVERIFY(wrong.answered);
        QCOMPARE(wrong.error, ComputerPairing::wrongCodeText());
        QCOMPARE(rig.reach(server.address()), Reach::needsPairing);
        // A failed repair must leave the kept token alone and must not start the polling again.
        QCOMPARE(rig.codes.codes.value(server.address()), first);
        QVERIFY(staysQuiet(server));

        const Answer right = rig.repair(server.address(), QStringLiteral("222222"));
        QVERIFY(right.answered);
        QCOMPARE(right.error, std::nullopt);
        QCOMPARE(rig.reach(server.address()), Reach::reachable);
        // The last token is the one issued for this repair, and it replaces the refused one under
        // the same key.
        QCOMPARE(rig.codes.codes.value(server.address()), server.tokens().last());
        const int asked = server.requests();
        QTRY_VERIFY(server.requests() >= asked + 2);
        QCOMPARE(rig.reach(server.address()), Reach::reachable);
    }

    // A Tolvane from before tokens is followed with its code; a code kept by an earlier
    // release is exchanged for a token at the next start.
    void codesOfEarlierReleases()
    {
        StandInTolvane old(kCode);
        // With no token issued there is nothing to keep but the code itself, which is then what
        // the polls are made with.
        old.setIssuesTokens(false);
        StandInTolvane current(kCode);
        Rig rig;
        QCOMPARE(rig.add(old.address(), kCode).error, std::nullopt);
        QCOMPARE(rig.codes.codes.value(old.address()), kCode);
        QCOMPARE(rig.reach(old.address()), Reach::reachable);

        // The follower is stopped before the list and codes are edited, so that the new entry is
        // met at a start and not picked up by a running follower.
        rig.follower.reset();
        QCOMPARE(ComputerList::update(rig.home.path(),
                     [&](QList<FollowedComputer> &list) {
                         // Appended to what update() read, so the entry for `old` stays. The
                         // nullopt returned says that the change has no error to report.
                         list.append({current.address(), QStringLiteral("Current")});
                         return std::optional<QString>();
                     }),
            std::nullopt);
        rig.codes.codes.insert(current.address(), kCode);
        rig.start();
        QTRY_COMPARE(rig.reach(current.address()), Reach::reachable);
        QTRY_COMPARE(current.tokens().size(), 1);
        // Waits, because being reachable does not mean the exchange is finished: the token still
        // has to go through a queued write.
        QTRY_COMPARE(rig.codes.codes.value(current.address()), current.tokens().first());
        QCOMPARE(rig.codes.codes.value(old.address()), kCode);
        QTRY_COMPARE(rig.reach(old.address()), Reach::reachable);
    }

    // The two ways a first snapshot can arrive: from the check made by an add, or from the first
    // poll of a computer already on the list. Sessions waiting in it must stay unannounced in
    // both.
    void needsYouOncePerTurn_data()
    {
        QTest::addColumn<bool>("listedAtStart");
        QTest::newRow("added") << false;
        QTest::newRow("listed at start") << true;
    }

    void needsYouOncePerTurn()
    {
        QFETCH(bool, listedAtStart);
        StandInTolvane server(kCode);
        const SessionInfo waiting = session(QStringLiteral("waiting"), SessionState::needsInput);
        SessionInfo working = session(QStringLiteral("working"), SessionState::running);
        setSessions(server, {waiting, working});

        Rig rig;
        if (listedAtStart) {
            rig.codes.codes.insert(CodeKeeper::keyOf(server.address()), kCode);
            QCOMPARE(
                ComputerList::save(rig.home.path(), {{server.address(), QStringLiteral("Desk")}}),
                std::nullopt);
            // Started again so that the entry just saved is read at the start. The connection
            // below has to come after this, as it belongs to one follower object.
            rig.start();
        }
        QList<std::pair<FollowedComputer, SessionInfo>> announced;
        connect(rig.follower.get(), &ComputerFollower::sessionsNeedYou, this,
            [&announced](
                const ComputerStatus &computer, const QList<SessionInfo> &rows, qsizetype more) {
                QCOMPARE(more, 0);
                for (const SessionInfo &row : rows)
                    announced.append({computer.computer, row});
            });
        // Added only once the signal is connected, so an announcement made during the add would be
        // caught.
        if (!listedAtStart)
            QCOMPARE(rig.add(server.address(), kCode, QStringLiteral("Desk")).error, std::nullopt);
        QTRY_COMPARE(rig.reach(server.address()), Reach::reachable);
        // Waiting when first seen: not announced.
        int asked = server.requests();
        // Three more answers with the same waiting session in them give a wrong announcement time
        // to show.
        QTRY_VERIFY(server.requests() >= asked + 3);
        QVERIFY(announced.isEmpty());

        // Only this session turns; `waiting` is sent again unchanged and must not be announced
        // along with it.
        working.state = SessionState::needsInput;
        setSessions(server, {waiting, working});
        QTRY_COMPARE(announced.size(), 1);
        QCOMPARE(announced[0].first, (FollowedComputer {server.address(), QStringLiteral("Desk")}));
        QCOMPARE(announced[0].second.id, working.id);
        // Still waiting: not again.
        asked = server.requests();
        QTRY_VERIFY(server.requests() >= asked + 3);
        QCOMPARE(announced.size(), 1);

        // A new turn is announced again.
        working.state = SessionState::running;
        setSessions(server, {waiting, working});
        // Waits until the follower itself has seen the session running. If the state went back to
        // needsInput between two polls, the follower would see no change and there would be no
        // second turn to announce.
        QTRY_COMPARE(rig.follower->computer(server.address())->snapshot->sessions[1].state,
            SessionState::running);
        working.state = SessionState::needsInput;
        setSessions(server, {waiting, working});
        QTRY_COMPARE(announced.size(), 2);
        QCOMPARE(announced[1].second.id, working.id);
    }

    // A computer that turns many sessions at once is told of in a few lines and a count.
    void manyTurningAtOnceAreCounted()
    {
        StandInTolvane server(kCode);
        QList<SessionInfo> sessions;
        for (int i = 0; i < 50; ++i)
            sessions.append(session(QStringLiteral("s%1").arg(i), SessionState::running));
        // All are running at first, because sessions already waiting when first seen are not
        // announced.
        setSessions(server, sessions);
        Rig rig;
        QList<QList<SessionInfo>> told;
        QList<qsizetype> more;
        connect(rig.follower.get(), &ComputerFollower::sessionsNeedYou, this,
            [&](const ComputerStatus &, const QList<SessionInfo> &rows, qsizetype rest) {
                told.append(rows);
                more.append(rest);
            });
        QCOMPARE(rig.add(server.address(), kCode).error, std::nullopt);
        QTRY_COMPARE(rig.reach(server.address()), Reach::reachable);

        for (SessionInfo &row : sessions)
            row.state = SessionState::needsInput;
        // The fifty turns go into one snapshot and so reach the follower in one answer, which must
        // give one signal and not fifty.
        setSessions(server, sessions);
        QTRY_COMPARE(told.size(), 1);
        QCOMPARE(told[0].size(), ComputerFollower::announcedPerAnswer);
        // Rows and rest add up to 50, so no session is lost from the count: a limit of n gives n
        // rows and a rest of 50 - n.
        QCOMPARE(more[0], 50 - ComputerFollower::announcedPerAnswer);
    }

    void sameNameToldApartByAddress()
    {
        StandInTolvane one(kCode);
        StandInTolvane two(kCode);
        setHostName(one, QStringLiteral("Desk"));
        setHostName(two, QStringLiteral("Desk"));
        // Only the second computer has a session, which shows whether each snapshot ended up with
        // the right address although the names are equal.
        setSessions(two, {session(QStringLiteral("only on two"), SessionState::running)});
        Rig rig;
        QCOMPARE(rig.add(one.address(), kCode).error, std::nullopt);
        QCOMPARE(rig.add(two.address(), kCode).error, std::nullopt);

        const QList<ComputerStatus> computers = rig.follower->computers();
        QCOMPARE(computers.size(), 2);
        // The name stays "Desk" for both: a duplicate is neither refused nor altered, and the
        // order is that of the adds.
        QCOMPARE(computers[0].computer, (FollowedComputer {one.address(), QStringLiteral("Desk")}));
        QCOMPARE(computers[1].computer, (FollowedComputer {two.address(), QStringLiteral("Desk")}));
        QVERIFY(computers[0].snapshot->sessions.isEmpty());
        QCOMPARE(computers[1].snapshot->sessions.size(), 1);

        QCOMPARE(rig.remove(one.address()).error, std::nullopt);
        QCOMPARE(rig.addresses(), QStringList {two.address()});
        QVERIFY(staysQuiet(one));
    }

    void quietWhileNothingShownChanges()
    {
        StandInTolvane one(kCode);
        StandInTolvane two(kCode);
        Rig rig;
        QCOMPARE(rig.add(one.address(), kCode).error, std::nullopt);
        QCOMPARE(rig.add(two.address(), kCode).error, std::nullopt);
        int changes = 0;
        connect(rig.follower.get(), &ComputerFollower::changed, this, [&changes] { ++changes; });
        // What the adds changed is told by the time both have been asked again.
        const int addedOne = one.requests();
        const int addedTwo = two.requests();
        QTRY_VERIFY(one.requests() > addedOne && two.requests() > addedTwo);
        // Set back to zero so that only signals from here on count.
        changes = 0;

        // Every answer is made at a time of its own; nothing else differs.
        const int askedOne = one.requests();
        const int askedTwo = two.requests();
        // Four further requests to each computer bring several new answers, any of which would
        // raise the count if its time alone were taken for a change.
        QTRY_VERIFY(one.requests() >= askedOne + 4 && two.requests() >= askedTwo + 4);
        QCOMPARE(changes, 0);

        setSessions(two, {session(QStringLiteral("new"), SessionState::running)});
        // One changed snapshot must give one signal, although the other computer goes on answering
        // as before.
        QTRY_COMPARE(changes, 1);
        QCOMPARE(rig.follower->computer(two.address())->snapshot->sessions.size(), 1);
    }

    // Where a session of another computer runs, as it says, with the command that reaches its
    // tmux session there: the names in it can be copied into a shell as they are.
    void placeSaysHowToReachTheSession_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("said");
        // Builds the answer the other computer gives. Empty values are left out rather than sent
        // as empty strings, so the "nothing to say" row sends a tmux session and no text at all.
        const auto place = [](const QString &text, const QString &tmux = {}) {
            QJsonObject object;
            if (!text.isEmpty())
                object.insert(QStringLiteral("text"), text);
            if (!tmux.isEmpty())
                object.insert(QStringLiteral("tmuxSession"), tmux);
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        const QString there = QStringLiteral("In tmux work:2 in xterm \u2014 webshop");
        QTest::newRow("in tmux") << place(there, QStringLiteral("work"))
                                 << there
                + QStringLiteral(", on buildbox. To reach it: ssh buildbox -t tmux attach -t work");
        // The session name is put in single quotes, where a shell leaves $(x) alone. The quote
        // inside it's is written as '\'' : close, an escaped quote, open again. The text before
        // the command is prose and keeps its a;b unquoted.
        QTest::newRow("a name a shell would split")
            << place(QStringLiteral("In tmux a;b:0"), QStringLiteral("it's $(x)"))
            << QStringLiteral("In tmux a;b:0, on buildbox. To reach it: ssh buildbox -t tmux "
                              "attach -t 'it'\\''s $(x)'");
        // Without a tmux session there is nothing to attach to, so the sentence ends after the
        // host.
        QTest::newRow("not in tmux")
            << place(QStringLiteral("In GNOME Terminal \u2014 webshop"))
            << QStringLiteral("In GNOME Terminal \u2014 webshop, on buildbox");
        // The direction mark is dropped and the newline becomes a space, as with host names.
        QTest::newRow("outside text on one line") << place(QStringLiteral("In \u202Exterm\nnext"))
                                                  << QStringLiteral("In xterm next, on buildbox");
        // A tmux session alone is not enough: without text no command is offered, and the sentence
        // names the computer that did not say.
        QTest::newRow("nothing to say")
            << place({}, QStringLiteral("work"))
            << QStringLiteral("buildbox did not say where this session runs.");
    }

    void placeSaysHowToReachTheSession()
    {
        QFETCH(QByteArray, answer);
        StandInTolvane other(kCode);
        // Used twice in what is expected: after "on" in the sentence and as the host given to ssh.
        setHostName(other, QStringLiteral("buildbox"));
        other.setPlace(answer);
        Rig rig;
        QCOMPARE(rig.add(other.address(), kCode).error, std::nullopt);
        QTRY_COMPARE(rig.reach(other.address()), std::optional(Reach::reachable));
        std::optional<QString> said;
        // The text comes through the callback after a request to the other computer, so it is
        // collected in an optional and waited for.
        rig.follower->describePlace(other.address(), QStringLiteral("s-1"), this,
            [&said](const QString &text) { said = text; });
        QTRY_VERIFY(said.has_value());
        QTEST(*said, "said");
        // Asked once, with our token, among the polls that go on meanwhile.
        const QList<QByteArray> &heads = other.heads();
        // Searches all the requests, because the polls before and after this one make its position
        // unpredictable.
        const auto asked = std::find_if(heads.cbegin(), heads.cend(),
            [](const QByteArray &head) { return head.startsWith("POST /place "); });
        QVERIFY(asked != heads.cend());
        QVERIFY(StandInTolvane::header(*asked, "Authorization").has_value());
    }
};

// Runs the tests under a QCoreApplication, which gives them the event loop they depend on without
// needing a display.
QTEST_GUILESS_MAIN(TestComputerFollower)
#include "tst_computerfollower.moc"
