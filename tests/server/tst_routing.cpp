#include "mockclock.h"

#include "devices/devicetoken.h"

#include "server/request.h"
#include "server/response.h"
#include "server/router.h"
#include "server/servedstate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace {

const QString kCode = QStringLiteral("482913");
const QString kWrongCode = QStringLiteral("000000");
const std::pair<QByteArray, QByteArray> kNoStore {"Cache-Control", "no-store"};

// The state behind the routes, reduced to what it was asked for and handed: each paired route
// serves the bytes set for its path (none stands for bytes that cannot be encoded).
class RecordingState final : public ServedState
{
public:
    std::optional<QByteArray> snapshotJson() override { return serve(QStringLiteral("/snapshot")); }
    bool holdSnapshot(quint64 connection) override
    {
        if (!holdingSnapshots)
            return false;
        heldSnapshots.append(connection);
        return true;
    }
    std::optional<QByteArray> usageHistoryJson() override
    {
        return serve(QStringLiteral("/usage-history"));
    }
    std::optional<QByteArray> computersJson() override
    {
        return serve(QStringLiteral("/computers"));
    }
    std::optional<QByteArray> accountsJson() override { return serve(QStringLiteral("/accounts")); }
    void acceptHookEvent(const QByteArray &body) override { hooks.append(body); }
    QString hostName() const override { return name; }

    std::variant<NewDevice, QString> pairDevice(
        const QString &deviceName, PairedDevice::Kind kind, const QString &address) override
    {
        PairedDevice device;
        device.id = DeviceToken::makeId();
        device.name = deviceName.isEmpty() ? QStringLiteral("A browser") : deviceName;
        device.kind = kind;
        device.pairedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
        device.lastAddress = address;
        const QString token = DeviceToken::make();
        devices.insert(token, device);
        return NewDevice {device, token};
    }
    std::optional<PairedDevice> deviceFor(
        const QString &token, const QString &address, bool &removed) override
    {
        removed = forgotten.contains(token);
        const auto found = devices.find(token);
        if (found == devices.end())
            return std::nullopt;
        found->lastAddress = address;
        return *found;
    }
    std::optional<QString> renameDevice(const QString &id, const QString &newName) override
    {
        for (PairedDevice &device : devices) {
            if (device.id == id) {
                device.name = newName;
                return std::nullopt;
            }
        }
        return QStringLiteral("gone");
    }
    std::optional<QString> forgetDevice(const QString &id) override
    {
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if (it->id == id) {
                forgotten.insert(it.key());
                devices.erase(it);
                return std::nullopt;
            }
        }
        return QStringLiteral("gone");
    }
    bool remoteAnswersAllowed() const override { return answersAllowed; }

    bool holdPermission(const QByteArray &body, quint64 connection) override
    {
        held.append({connection, body});
        return body.contains("PermissionRequest");
    }
    std::optional<QByteArray> permissionsJson() override
    {
        return serve(QStringLiteral("/permissions"));
    }
    Answered answerPermission(const QString &id, Answer answer, const QString &device) override
    {
        given.append({id, answer, device});
        return open.remove(id) ? Answered::answered : Answered::alreadyAnswered;
    }

    QByteArray statusJson() override { return status; }
    std::optional<QByteArray> followStatus(const QByteArray &seen, quint64 connection) override
    {
        followed.append({connection, seen});
        return seen == status ? std::nullopt : std::optional<QByteArray>(status);
    }
    void goToSession(const QString &sessionId, quint64 connection) override
    {
        goes.append({connection, sessionId});
    }
    QByteArray placeJson(const QString &sessionId) override
    {
        asked.append(QStringLiteral("/place ") + sessionId);
        return R"({"text":"In tmux work:2"})";
    }

    QByteArray status = R"({"class":"idle"})";
    // Status bars that follow (connection, line seen) and requests to go (connection, session).
    QList<std::pair<quint64, QByteArray>> followed;
    QList<std::pair<quint64, QString>> goes;

    // Permission requests handed over (connection, body); answers given (id, answer, device);
    // the ids still open.
    QList<std::pair<quint64, QByteArray>> held;
    struct Given
    {
        QString id;
        Answer answer;
        QString device;
    };
    QList<Given> given;
    QSet<QString> open {QStringLiteral("p1")};

    // Paired devices by token; tokens of removed ones.
    QHash<QString, PairedDevice> devices;
    QSet<QString> forgotten;
    bool answersAllowed = false;

    QHash<QString, std::optional<QByteArray>> answers {
        {QStringLiteral("/snapshot"), QByteArray(R"({"hostName":"Test Host","sessions":[]})")},
        {QStringLiteral("/usage-history"), QByteArray(R"({"windows":[]})")},
        {QStringLiteral("/computers"), QByteArray(R"({"computers":[]})")},
        {QStringLiteral("/accounts"), QByteArray(R"({"accounts":[]})")},
        {QStringLiteral("/permissions"), QByteArray(R"({"permissions":[]})")},
    };
    QString name = QStringLiteral("Test Host");
    // The paths whose data was asked for, in order.
    QStringList asked;
    // Every hook body handed over, in order.
    QList<QByteArray> hooks;
    // Whether the snapshot is still being made, and the connections held for it meanwhile.
    bool holdingSnapshots = false;
    QList<quint64> heldSnapshots;

private:
    std::optional<QByteArray> serve(const QString &path)
    {
        asked.append(path);
        return answers.value(path);
    }
};

// A router over the recording state, its code in force, its lock-out on a clock the test moves.
struct Rig
{
    Rig() { router.pairing().setCode(kCode); }

    Response handle(const Request &request) { return router.handle(request); }
    qsizetype refusals() const { return router.pairing().refusals().size(); }

    MockClock clock;
    RecordingState state;
    Router router {state, clock.steady()};
};

Request request(const QString &method, const QString &path, bool loopback,
    const std::optional<QString> &code = std::nullopt, const QByteArray &body = {})
{
    Request r;
    r.method = method;
    r.path = path;
    r.isLoopback = loopback;
    r.peerAddress = loopback ? QStringLiteral("127.0.0.1") : QStringLiteral("192.168.1.7");
    // A loopback caller here is this computer's own user, as curl in a hook is.
    r.fromOwner = loopback;
    r.body = body;
    if (code)
        r.headers.insert(QStringLiteral("x-pair-code"), *code);
    return r;
}

Request get(const QString &path, bool loopback, const std::optional<QString> &code = std::nullopt)
{
    return request(QStringLiteral("GET"), path, loopback, code);
}

Request snapshotFromLan(const std::optional<QString> &code)
{
    return get(QStringLiteral("/snapshot"), false, code);
}

// `request` from the network with `token` as its bearer, from `address`.
Request withToken(
    Request request, const QString &token, const QString &address = QStringLiteral("192.168.1.7"))
{
    request.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + token);
    request.peerAddress = address;
    return request;
}

QJsonObject bodyOf(const Response &response)
{
    return QJsonDocument::fromJson(response.body).object();
}

} // namespace

// The routes and who may use them: a router over a stand-in for the state it serves.
class TestRouting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pairedRoutes_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path : {"/snapshot", "/usage-history", "/computers", "/accounts"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }

    // What tells of the user's sessions, usage or other computers: this computer's user reads
    // it freely, anyone else with the code; a refusal hands out nothing and is never cached.
    void pairedRoutes()
    {
        QFETCH(QString, path);
        Rig rig;
        const QByteArray served = *rig.state.answers.value(path);

        const Response own = rig.handle(get(path, true));
        QCOMPARE(own.statusCode, 200);
        QCOMPARE(own.contentType, QStringLiteral("application/json"));
        QCOMPARE(own.body, served);
        QVERIFY(own.headers.contains(kNoStore));
        QCOMPARE(rig.refusals(), 0);

        rig.state.asked.clear();
        for (const std::optional<QString> &code :
            {std::optional<QString>(), std::optional(kWrongCode)}) {
            const Response refused = rig.handle(get(path, false, code));
            QCOMPARE(refused.statusCode, 401);
            QCOMPARE(refused.body, QByteArray(R"({"status":401})"));
            QVERIFY(refused.headers.contains(kNoStore));
        }
        QCOMPARE(rig.state.asked, QStringList());
        QCOMPARE(rig.refusals(), 2);

        const Response paired = rig.handle(get(path, false, kCode));
        QCOMPARE(paired.statusCode, 200);
        QCOMPARE(paired.body, served);
        QVERIFY(paired.headers.contains(kNoStore));
        QCOMPARE(rig.state.asked, QStringList {path});
        // A success does not clear the record of refusals.
        QCOMPARE(rig.refusals(), 2);
    }

    void pairedRoutesFailWhenTheStateCannotBeEncoded_data() { pairedRoutes_data(); }

    void pairedRoutesFailWhenTheStateCannotBeEncoded()
    {
        QFETCH(QString, path);
        Rig rig;
        rig.state.answers.insert(path, std::nullopt);
        for (bool loopback : {true, false}) {
            const Response r = rig.handle(get(path, loopback, kCode));
            QCOMPARE(r.statusCode, 500);
            QCOMPARE(r.body, QByteArray(R"({"status":500})"));
            QVERIFY(r.headers.contains(kNoStore));
        }
        QCOMPARE(rig.refusals(), 0);
    }

    // While the snapshot is still being made a caller who may read it is held, to be answered
    // later as an immediate answer would be; one who may not is refused at once, as always.
    void snapshotIsHeldWhileItIsMade()
    {
        Rig rig;
        rig.state.holdingSnapshots = true;
        Request own = get(QStringLiteral("/snapshot"), true);
        own.connection = 7;
        QVERIFY(rig.handle(own).held);
        Request paired = snapshotFromLan(kCode);
        paired.connection = 8;
        QVERIFY(rig.handle(paired).held);
        const Response refused = rig.handle(snapshotFromLan(kWrongCode));
        QVERIFY(!refused.held);
        QCOMPARE(refused.statusCode, 401);
        QCOMPARE(rig.state.heldSnapshots, (QList<quint64> {7, 8}));
        QCOMPARE(rig.state.asked, QStringList());

        const QByteArray served = *rig.state.answers.value(QStringLiteral("/snapshot"));
        const Response later = Router::snapshotAnswer(served);
        rig.state.holdingSnapshots = false;
        const Response ready = rig.handle(get(QStringLiteral("/snapshot"), true));
        QCOMPARE(ready.statusCode, 200);
        QCOMPARE(ready.body, served);
        QCOMPARE(later.statusCode, ready.statusCode);
        QCOMPARE(later.body, ready.body);
        QCOMPARE(later.contentType, ready.contentType);
        QCOMPARE(later.headers, ready.headers);
        QCOMPARE(Router::snapshotAnswer(std::nullopt).statusCode, 500);
        QVERIFY(Router::snapshotAnswer(std::nullopt).headers.contains(kNoStore));
    }

    void tenRefusalsLockEveryoneOutForSixtySeconds()
    {
        Rig rig;
        const QDateTime first = rig.clock.now();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(rig.handle(snapshotFromLan(kWrongCode)).statusCode, 401);
            rig.clock.advance(1);
        }
        // Locked: the right code is refused and the attempt is not recorded.
        const Response locked = rig.handle(snapshotFromLan(kCode));
        QCOMPARE(locked.statusCode, 401);
        QCOMPARE(locked.body, QByteArray(R"({"status":401})"));
        QCOMPARE(rig.refusals(), 10);
        QCOMPARE(rig.state.asked, QStringList());
        // Loopback is never locked out.
        QCOMPARE(rig.handle(get(QStringLiteral("/snapshot"), true)).statusCode, 200);

        // Exactly 60 s after the first refusal it still counts.
        rig.clock.advance(Time::secondsBetween(rig.clock.now(), Time::addSeconds(first, 60)));
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 401);
        // Once it is older than 60 s one more attempt is checked.
        rig.clock.advance(0.5);
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 200);
        QCOMPARE(rig.refusals(), 9);
        // A wrong one fills the window again until the next-oldest ages out.
        QCOMPARE(rig.handle(snapshotFromLan(kWrongCode)).statusCode, 401);
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 401);
        rig.clock.advance(1);
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 200);
    }

    // The minute is real time: a wall clock set back or forward neither stretches a lock-out
    // nor ends it early.
    void lockOutFollowsTimePassingNotTheWallClock()
    {
        Rig rig;
        for (int i = 0; i < 10; ++i)
            QCOMPARE(rig.handle(snapshotFromLan(kWrongCode)).statusCode, 401);
        rig.clock.set(rig.clock.now().addSecs(3600));
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 401);
        rig.clock.set(rig.clock.now().addSecs(-4200));
        rig.clock.advance(60.5);
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 200);
    }

    // A web page of another site, or a page that rebound its name to this computer, is refused
    // before its code is looked at, and never adds to the lock-out.
    void foreignRequestsAreNotCounted()
    {
        Rig rig;
        for (int i = 0; i < 50; ++i) {
            Request page = snapshotFromLan(kWrongCode);
            page.headers.insert(QStringLiteral("origin"), QStringLiteral("https://evil.example"));
            const Response refused = rig.handle(page);
            QCOMPARE(refused.statusCode, 403);
            QVERIFY(refused.headers.contains(kNoStore));
            Request rebound = snapshotFromLan(kCode);
            rebound.headers.insert(QStringLiteral("host"), QStringLiteral("rebind.evil.example"));
            QCOMPARE(rig.handle(rebound).statusCode, 403);
            // The owner's own browser on another site's page is no owner here.
            Request local = get(QStringLiteral("/snapshot"), true);
            local.headers.insert(QStringLiteral("origin"), QStringLiteral("https://evil.example"));
            QCOMPARE(rig.handle(local).statusCode, 403);
        }
        QCOMPARE(rig.refusals(), 0);
        QCOMPARE(rig.state.asked, QStringList());
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 200);
    }

    // One lock-out for every paired route: refusals on one lock the others.
    void refusalsOnAnyRouteCountTogether()
    {
        Rig rig;
        const QString history = QStringLiteral("/usage-history");
        for (int i = 0; i < 5; ++i) {
            rig.handle(get(history, false, kWrongCode));
            rig.handle(snapshotFromLan(kWrongCode));
        }
        QCOMPARE(rig.refusals(), 10);
        for (const QString &path :
            {QStringLiteral("/snapshot"), history, QStringLiteral("/computers")})
            QCOMPARE(rig.handle(get(path, false, kCode)).statusCode, 401);
        QCOMPARE(rig.state.asked, QStringList());
    }

    void newCodeRefusesTheOldOne()
    {
        Rig rig;
        rig.handle(snapshotFromLan(kWrongCode));
        const QString next = QStringLiteral("771034");
        rig.router.pairing().setCode(next);
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 401);
        // Refusals made under the old code are kept.
        QCOMPARE(rig.refusals(), 2);
        QCOMPARE(rig.handle(snapshotFromLan(next)).statusCode, 200);
    }

    // Hooks post from this computer's user only; whatever the body, it is handed over as it
    // came (reading it is the state's business) and the answer is the same.
    void hookIsForThisComputerOnly()
    {
        Rig rig;
        const QByteArray body = R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})";
        const Response remote = rig.handle(
            request(QStringLiteral("POST"), QStringLiteral("/hook"), false, kCode, body));
        QCOMPARE(remote.statusCode, 403);
        QCOMPARE(remote.body, QByteArray(R"({"status":403})"));
        QVERIFY(rig.state.hooks.isEmpty());

        const QList<QByteArray> bodies {body, QByteArray("not json"), QByteArray()};
        for (const QByteArray &any : bodies) {
            const Response local = rig.handle(
                request(QStringLiteral("POST"), QStringLiteral("/hook"), true, std::nullopt, any));
            QCOMPARE(local.statusCode, 200);
            QCOMPARE(local.body, QByteArray("{}"));
            QCOMPARE(local.contentType, QStringLiteral("application/json"));
        }
        QCOMPARE(rig.state.hooks, bodies);
        // Refused as forbidden, not as a wrong code: no step toward the lock-out.
        QCOMPARE(rig.refusals(), 0);
    }

    // A status bar and tolvane --go act for this user on this user's desktop: nobody else, not
    // even with the code or a paired device's token.
    void statusAndGoAreForThisUserOnly()
    {
        Rig rig;
        const auto seenBody = [](const QByteArray &line) {
            return QJsonDocument(QJsonObject {{QStringLiteral("seen"), QString::fromUtf8(line)}})
                .toJson(QJsonDocument::Compact);
        };
        const auto post = [](const QString &path, const QByteArray &body, bool loopback) {
            Request r = request(QStringLiteral("POST"), path, loopback, std::nullopt, body);
            r.connection = 7;
            return r;
        };
        QCOMPARE(rig.handle(get(QStringLiteral("/status"), true)).body, rig.state.status);
        // A line other than the current one is answered at once; the current one waits.
        const Response stale = rig.handle(
            post(QStringLiteral("/status/follow"), seenBody(R"({"class":"running"})"), true));
        QCOMPARE((std::pair {stale.held, stale.body}), (std::pair {false, rig.state.status}));
        const Response same
            = rig.handle(post(QStringLiteral("/status/follow"), seenBody(rig.state.status), true));
        QVERIFY(same.held);
        QCOMPARE(rig.state.followed.last(), (std::pair<quint64, QByteArray> {7, rig.state.status}));
        const Response go = rig.handle(post(QStringLiteral("/go"), R"({"session":"s-9"})", true));
        QVERIFY(go.held);
        QCOMPARE(rig.state.goes, (QList<std::pair<quint64, QString>> {{7, QStringLiteral("s-9")}}));
        QVERIFY(rig.handle(post(QStringLiteral("/go"), "not json", true)).held);
        QCOMPARE(rig.state.goes.last().second, QString());

        auto paired = rig.state.pairDevice(
            QStringLiteral("Pixel"), PairedDevice::Kind::browser, QStringLiteral("192.168.1.7"));
        const QString token = std::get<ServedState::NewDevice>(paired).token;
        for (Request other : {get(QStringLiteral("/status"), false, kCode),
                 withToken(get(QStringLiteral("/status"), false), token),
                 withToken(post(QStringLiteral("/go"), "{}", false), token),
                 withToken(post(QStringLiteral("/status/follow"), "{}", false), token)}) {
            const Response refused = rig.handle(other);
            QCOMPARE(refused.statusCode, 403);
            QVERIFY(!refused.held);
        }
        Request otherUser = get(QStringLiteral("/status"), true);
        otherUser.fromOwner = false;
        QCOMPARE(rig.handle(otherUser).statusCode, 403);
        QCOMPARE(rig.state.goes.size(), 2);
        QCOMPARE(rig.refusals(), 0);
    }

    // Where a session runs is read like the snapshot: this user, a paired device, the code.
    void placeIsForPairedCallers()
    {
        Rig rig;
        const auto place = [](bool loopback, const std::optional<QString> &code) {
            return request(QStringLiteral("POST"), QStringLiteral("/place"), loopback, code,
                R"({"session":"s-1"})");
        };
        QCOMPARE(rig.handle(place(false, std::nullopt)).statusCode, 401);
        QCOMPARE(rig.state.asked, QStringList());
        const Response own = rig.handle(place(true, std::nullopt));
        QCOMPARE((std::pair {own.statusCode, own.body}),
            (std::pair {200, QByteArray(R"({"text":"In tmux work:2"})")}));
        QCOMPARE(rig.handle(place(false, kCode)).statusCode, 200);
        auto paired = rig.state.pairDevice(QStringLiteral("buildbox"), PairedDevice::Kind::computer,
            QStringLiteral("192.168.1.7"));
        const QString token = std::get<ServedState::NewDevice>(paired).token;
        QCOMPARE(rig.handle(withToken(place(false, std::nullopt), token)).statusCode, 200);
        QCOMPARE(rig.state.asked, QStringList(3, QStringLiteral("/place s-1")));
    }

    void unknownRoutesAreNotFound_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("POST /snapshot") << "POST"
                                        << "/snapshot";
        QTest::newRow("POST /usage-history") << "POST"
                                             << "/usage-history";
        QTest::newRow("GET /hook") << "GET"
                                   << "/hook";
        QTest::newRow("HEAD /ping") << "HEAD"
                                    << "/ping";
        QTest::newRow("get /ping") << "get"
                                   << "/ping";
        QTest::newRow("trailing slash") << "GET"
                                        << "/snapshot/";
        QTest::newRow("empty method") << ""
                                      << "/";
    }

    void unknownRoutesAreNotFound()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        Rig rig;
        for (bool loopback : {true, false}) {
            const Response r = rig.handle(request(method, path, loopback, kCode, "{}"));
            QCOMPARE(r.statusCode, 404);
            QCOMPARE(r.body, QByteArray(R"({"status":404})"));
        }
        QCOMPARE(rig.refusals(), 0);
        QCOMPARE(rig.state.asked, QStringList());
        QVERIFY(rig.state.hooks.isEmpty());
    }

    // A browser or another computer pairs once: the code, admitted as always, buys a token of
    // its own, which is what it sends from then on.
    void pairingExchangesTheCodeForAToken()
    {
        Rig rig;
        const QByteArray body = R"({"name":"Firefox on Linux","kind":"browser"})";
        QCOMPARE(rig.handle(request(QStringLiteral("POST"), QStringLiteral("/pair"), false,
                                kWrongCode, body))
                     .statusCode,
            401);
        QCOMPARE(rig.refusals(), 1);
        const Response paired = rig.handle(
            request(QStringLiteral("POST"), QStringLiteral("/pair"), false, kCode, body));
        QCOMPARE(paired.statusCode, 200);
        QVERIFY(paired.headers.contains(kNoStore));
        const QJsonObject answer = bodyOf(paired);
        const QString token = answer.value(QLatin1String("token")).toString();
        QVERIFY(DeviceToken::looksLikeToken(token));
        QCOMPARE(
            answer.value(QLatin1String("name")).toString(), QStringLiteral("Firefox on Linux"));
        QCOMPARE(answer.value(QLatin1String("answersAllowed")).toBool(), false);
        QCOMPARE(rig.state.devices.value(token).lastAddress, QStringLiteral("192.168.1.7"));

        // The token alone opens every paired route, and the device's own.
        for (const char *path : {"/snapshot", "/usage-history", "/computers", "/device"})
            QCOMPARE(rig.handle(withToken(get(QString::fromLatin1(path), false), token)).statusCode,
                200);
        // This computer's user pairs without a code; another user of it needs one.
        QCOMPARE(rig.handle(request(QStringLiteral("POST"), QStringLiteral("/pair"), true,
                                std::nullopt, body))
                     .statusCode,
            200);
        // The device's own routes take a token and nothing else.
        QCOMPARE(rig.handle(get(QStringLiteral("/device"), false, kCode)).statusCode, 401);
        QCOMPARE(rig.handle(get(QStringLiteral("/device"), true)).statusCode, 401);
    }

    // A neighbour guessing codes locks the code out, never a paired device.
    void tokenIsServedThroughALockOut()
    {
        Rig rig;
        const QString token = std::get<ServedState::NewDevice>(
            rig.state.pairDevice(QStringLiteral("Phone"), PairedDevice::Kind::browser, {}))
                                  .token;
        for (int i = 0; i < 10; ++i)
            QCOMPARE(rig.handle(snapshotFromLan(kWrongCode)).statusCode, 401);
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 401);
        QCOMPARE(rig.handle(withToken(snapshotFromLan(std::nullopt), token)).statusCode, 200);
        // Even a request that also carries a wrong code: the token decides.
        QCOMPARE(rig.handle(withToken(snapshotFromLan(kWrongCode), token)).statusCode, 200);
        QCOMPARE(rig.refusals(), 10);
    }

    // Unknown tokens are refused without a word to the code's lock-out; an address that keeps
    // guessing is slowed, alone.
    void unknownTokensAreSlowedAndNeverLockTheCodeOut()
    {
        Rig rig;
        int refused = 0;
        int slowed = 0;
        for (int i = 0; i < 100; ++i) {
            const int status
                = rig.handle(withToken(snapshotFromLan(std::nullopt), DeviceToken::make()))
                      .statusCode;
            refused += status == 401 ? 1 : 0;
            slowed += status == 429 ? 1 : 0;
        }
        QCOMPARE(refused, int(TokenGuard::refusalsPerWindow));
        QCOMPARE(slowed, 100 - int(TokenGuard::refusalsPerWindow));
        QCOMPARE(rig.refusals(), 0);
        QCOMPARE(rig.state.asked, QStringList());
        // The code still works, from the guesser's address too, and another address's guess is
        // looked at.
        QCOMPARE(rig.handle(snapshotFromLan(kCode)).statusCode, 200);
        QCOMPARE(rig.handle(withToken(snapshotFromLan(std::nullopt), DeviceToken::make(),
                                QStringLiteral("192.168.1.8")))
                     .statusCode,
            401);
        // A minute later the guesser is looked at again.
        rig.clock.advance(61);
        QCOMPARE(
            rig.handle(withToken(snapshotFromLan(std::nullopt), DeviceToken::make())).statusCode,
            401);
    }

    // A device that the user (or the device itself) removed is told so, and can pair again.
    void removedDeviceIsToldSo()
    {
        Rig rig;
        const auto paired = std::get<ServedState::NewDevice>(
            rig.state.pairDevice(QStringLiteral("Phone"), PairedDevice::Kind::browser, {}));
        const Response renamed
            = rig.handle(withToken(request(QStringLiteral("POST"), QStringLiteral("/device/name"),
                                       false, std::nullopt, R"({"name":"Kitchen"})"),
                paired.token));
        QCOMPARE(renamed.statusCode, 200);
        QCOMPARE(rig.state.devices.value(paired.token).name, QStringLiteral("Kitchen"));

        QCOMPARE(rig.state.forgetDevice(paired.device.id), std::nullopt);
        const Response gone = rig.handle(withToken(snapshotFromLan(std::nullopt), paired.token));
        QCOMPARE(gone.statusCode, 401);
        QCOMPARE(bodyOf(gone).value(QLatin1String("device")).toString(), QStringLiteral("removed"));
        QCOMPARE(rig.refusals(), 0);
        // A token never handed out is merely unknown.
        const Response unknown
            = rig.handle(withToken(snapshotFromLan(std::nullopt), DeviceToken::make()));
        QCOMPARE(unknown.body, QByteArray(R"({"status":401})"));

        // Leaving from the device itself.
        const auto second = std::get<ServedState::NewDevice>(
            rig.state.pairDevice(QStringLiteral("Laptop"), PairedDevice::Kind::browser, {}));
        QCOMPARE(rig.handle(withToken(request(QStringLiteral("POST"),
                                          QStringLiteral("/device/forget"), false),
                                second.token))
                     .statusCode,
            200);
        QCOMPARE(
            rig.handle(withToken(snapshotFromLan(std::nullopt), second.token)).statusCode, 401);
    }

    // A loopback request gets this user's trust only when it is this user's and not a web
    // page's; otherwise it is a remote caller: the snapshot needs the code, a hook is refused.
    void loopbackTrust_data()
    {
        QTest::addColumn<bool>("fromOwner");
        QTest::addColumn<QStringList>("headers"); // name, value, name, value...
        // What GET /snapshot without a code gets: 200 as this computer's user, 401 (counted)
        // as anyone else, 403 (not counted) as a web page.
        QTest::addColumn<int>("snapshot");
        QTest::newRow("curl from a hook")
            << true << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823")}
            << 200;
        QTest::newRow("no Host at all") << true << QStringList {} << 200;
        for (const char *host : {"localhost:47823", "LOCALHOST", "[::1]:47823", "[::1]",
                 "127.0.0.1", "127.3.2.1:80", "[::ffff:127.0.0.1]:47823"})
            QTest::addRow("Host %s", host)
                << true << QStringList {QStringLiteral("host"), QString::fromLatin1(host)} << 200;
        QTest::newRow("another user's socket")
            << false << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823")}
            << 401;
        // Addresses that are not loopback: whoever sends them is on the network.
        for (const char *host : {"10.0.0.5:47823", "[::2]:47823"})
            QTest::addRow("Host %s", host)
                << true << QStringList {QStringLiteral("host"), QString::fromLatin1(host)} << 401;
        QTest::newRow("a cross-site request")
            << true
            << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823"),
                   QStringLiteral("origin"), QStringLiteral("https://attacker.example")}
            << 403;
        QTest::newRow("an empty Origin")
            << true << QStringList {QStringLiteral("origin"), QString()} << 403;
        // The page itself, opened on this computer: a browser sends its origin with a POST.
        for (const char *host : {"127.0.0.1:47823", "localhost:47823", "[::1]:47823"})
            QTest::addRow("the page's own origin at %s", host)
                << true
                << QStringList {QStringLiteral("host"), QString::fromLatin1(host),
                       QStringLiteral("origin"), QStringLiteral("http://") + QLatin1String(host)}
                << 200;
        QTest::newRow("the page's own origin in another user's browser")
            << false
            << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823"),
                   QStringLiteral("origin"), QStringLiteral("http://127.0.0.1:47823")}
            << 401;
        QTest::newRow("a page of this user's on another port")
            << true
            << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823"),
                   QStringLiteral("origin"), QStringLiteral("http://127.0.0.1:8080")}
            << 403;
        QTest::newRow("the page's own origin by its LAN address")
            << true
            << QStringList {QStringLiteral("host"), QStringLiteral("10.0.0.5:47823"),
                   QStringLiteral("origin"), QStringLiteral("http://10.0.0.5:47823")}
            << 401;
        for (const char *host :
            {"attacker.example:47823", "attacker.example", "localhost.attacker.example",
                "127.0.0.1.attacker.example", "127.0.0.1:80x", "[::1", "[::1]x", "", "127.0.0.1:"})
            QTest::addRow("Host %s", host)
                << true << QStringList {QStringLiteral("host"), QString::fromLatin1(host)} << 403;
    }

    void loopbackTrust()
    {
        QFETCH(bool, fromOwner);
        QFETCH(QStringList, headers);
        QFETCH(int, snapshot);
        const bool trusted = snapshot == 200;
        Rig rig;
        const auto make = [&](const QString &method, const QString &path) {
            Request r = request(method, path, true);
            r.fromOwner = fromOwner;
            for (qsizetype i = 0; i + 1 < headers.size(); i += 2)
                r.headers.insert(headers.at(i), headers.at(i + 1));
            return r;
        };
        const QByteArray hook = R"({"session_id":"s","hook_event_name":"Stop"})";
        Request post = make(QStringLiteral("POST"), QStringLiteral("/hook"));
        post.body = hook;
        QCOMPARE(rig.handle(post).statusCode, trusted ? 200 : 403);
        QCOMPARE(rig.state.hooks, trusted ? QList<QByteArray> {hook} : QList<QByteArray> {});
        QCOMPARE(rig.handle(make(QStringLiteral("GET"), QStringLiteral("/snapshot"))).statusCode,
            snapshot);
        // Refused like any remote caller's wrong code, the attempt counts toward the lock-out;
        // a web page's never does.
        QCOMPARE(rig.refusals(), snapshot == 401 ? 1 : 0);
        Request withCode = make(QStringLiteral("GET"), QStringLiteral("/snapshot"));
        withCode.headers.insert(QStringLiteral("x-pair-code"), kCode);
        QCOMPARE(rig.handle(withCode).statusCode, snapshot == 403 ? 403 : 200);
    }

    // The page and its assets hold no data: anyone may load them, and every answer forbids a
    // browser to run, frame or fetch anything but this server's own.
    void pageIsPublicAndLockedDown_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contentType");
        // Text the body must contain. Rows with an empty value accept any body here, since every
        // byte array contains the empty one; for them the separate check that the body is not
        // empty does the work.
        QTest::addColumn<QByteArray>("holds");
        QTest::newRow("page") << "/"
                              << "text/html; charset=utf-8" << QByteArray("<!doctype html>");
        QTest::newRow("script") << "/app.js"
                                << "text/javascript; charset=utf-8" << QByteArray();
        QTest::newRow("style") << "/app.css"
                               << "text/css; charset=utf-8" << QByteArray();
        QTest::newRow("icon") << "/icon.svg"
                              << "image/svg+xml" << QByteArray("<svg");
        QTest::newRow("manifest") << "/manifest.webmanifest"
                                  << "application/manifest+json" << QByteArray("\"start_url\"");
    }

    void pageIsPublicAndLockedDown()
    {
        QFETCH(QString, path);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, holds);
        Rig rig;
        const Response r = rig.handle(get(path, false));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.contentType, contentType);
        QVERIFY(!r.body.isEmpty());
        QVERIFY(r.body.contains(holds));
        const auto header = [&r](const char *name) {
            for (const auto &[key, value] : r.headers) {
                if (key == name)
                    return value;
            }
            return QByteArray();
        };
        const QByteArray policy = header("Content-Security-Policy");
        for (const char *directive : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                 "img-src 'self'", "connect-src 'self'", "frame-ancestors 'none'",
                 "base-uri 'none'", "form-action 'none'"})
            QVERIFY2(policy.contains(directive), directive);
        QCOMPARE(header("X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(header("Referrer-Policy"), QByteArray("no-referrer"));
        // Loading the page is no pairing attempt, and it reads none of the user's data.
        QCOMPARE(rig.refusals(), 0);
        QCOMPARE(rig.state.asked, QStringList());
    }

    // Paths are compared whole: nothing reaches a file by a path's spelling.
    void pageRoutesServeNothingElse_data()
    {
        QTest::addColumn<QString>("path");
        // Other spellings that would lead to a served file if paths were decoded, normalised,
        // compared without regard to case or looked up on disk.
        for (const char *path :
            {"/index.html", "/../", "//", "/%2e%2e/", "/app.js/..", "/web/app.js", "/:/web/app.js",
                "/app.js/", "/APP.JS", "/favicon.ico", "/etc/passwd"})
            QTest::newRow(path) << QString::fromLatin1(path);
        QTest::newRow("very long") << QStringLiteral("/") + QString(5000, u'a');
    }

    void pageRoutesServeNothingElse()
    {
        QFETCH(QString, path);
        Rig rig;
        QCOMPARE(rig.handle(get(path, true)).statusCode, 404);
    }

    void pingNamesTheHostAsValidJson()
    {
        Rig rig;
        rig.state.name = QStringLiteral("Ana's \"Desk\" \\ 🖥");
        const Response r = rig.handle(get(QStringLiteral("/ping"), false));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.contentType, QStringLiteral("application/json"));
        QVERIFY(r.body.startsWith("{\"name\":\""));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value(QLatin1String("name")).toString(), rig.state.name);
        QCOMPARE(doc.object().size(), 1);
        QCOMPARE(rig.refusals(), 0);
        QCOMPARE(rig.state.asked, QStringList());
    }
};

// Runs the tests without a GUI, so no display is needed. Q_OBJECT in a .cpp file also requires the
// moc file to be included after the class.
QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
