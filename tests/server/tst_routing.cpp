/*
 * Drives the HTTP routes by building Request values by hand and passing them straight to the
 * router of a Store, then checking status, headers, body and side effects. A test makes its own
 * TestHome and Store, so it starts with no recorded refusals and cannot use up another test's
 * attempts. Within one test that record is shared by the calls, so their order matters: a refused
 * snapshot or history request adds to it, and ten refusals lock remote callers out. Functions
 * ending in _data supply rows to the test of the same name, which then runs once per row.
 */
#include "mockclock.h"
#include "testhome.h"

#include "server/request.h"
#include "server/response.h"
#include "store/store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// With no code the x-pair-code header is left out altogether, which the tests keep apart from a
// header holding a wrong value. Header names are put in as lower case throughout this file.
Request request(const QString &method, const QString &path, bool loopback,
    const std::optional<QString> &code = std::nullopt, const QByteArray &body = {})
{
    Request r;
    r.method = method;
    r.path = path;
    r.isLoopback = loopback;
    // A loopback caller here is this computer's own user, as curl in a hook is.
    r.fromOwner = loopback;
    r.body = body;
    if (code)
        r.headers.insert(QStringLiteral("x-pair-code"), *code);
    return r;
}

// Neither loopback nor from the owner, so the code alone decides between 200 and 401.
Request snapshotFromLan(const std::optional<QString> &code)
{
    return request(QStringLiteral("GET"), QStringLiteral("/snapshot"), false, code);
}

// Gives a code sure to differ from the real one without losing the six-digit form: 123456 yields
// 000000, and only a real code of 000000 yields 000001. A fixed guess would make the refusal tests
// fail whenever the real code happened to match it.
QString wrongCodeFor(const QString &code)
{
    return code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
}

} // namespace

// The routes as the store serves them: the router with the store behind it.
class TestRouting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loopbackNeedsNoCode()
    {
        TestHome home;
        Store store(home.environment());
        const Response r = store.router().handle(
            request(QStringLiteral("GET"), QStringLiteral("/snapshot"), true));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.contentType, QStringLiteral("application/json"));
        const QJsonObject doc = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(doc.value(QLatin1String("hostName")).toString(), QStringLiteral("Test Host"));
        // A caller let in without a code must not be counted as a failed pairing attempt.
        QVERIFY(store.router().pairing().refusals().isEmpty());
    }

    void remoteCallersNeedTheCode()
    {
        TestHome home;
        Store store(home.environment());
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 200);
        QCOMPARE(store.router().pairing().refusals().size(), 0);
        // A missing code is recorded just as a wrong one is, so this request and the next bring
        // the count from 0 to 2.
        QCOMPARE(store.router().handle(snapshotFromLan(std::nullopt)).statusCode, 401);
        const Response wrong
            = store.router().handle(snapshotFromLan(wrongCodeFor(store.pairCode())));
        QCOMPARE(wrong.statusCode, 401);
        QCOMPARE(wrong.body, QByteArray(R"({"status":401})"));
        QCOMPARE(store.router().pairing().refusals().size(), 2);
        // A success does not clear the record of refusals.
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 200);
        QCOMPARE(store.router().pairing().refusals().size(), 2);
    }

    void tenRefusalsLockEveryoneOutForSixtySeconds()
    {
        // Time moves only when the test moves it, so the edges of the 60 s window can be hit
        // exactly.
        MockClock clock;
        TestHome home;
        Store store(home.environment(clock));
        const QString wrong = wrongCodeFor(store.pairCode());
        const QDateTime first = clock.now();
        // The refusals land at 0, 1, 2 and so on up to 9 s after the first, and the clock then
        // stands at 10 s. Spacing them out lets them age out one at a time further down.
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(store.router().handle(snapshotFromLan(wrong)).statusCode, 401);
            clock.advance(1);
        }
        // Locked: the right code is refused and the attempt is not recorded.
        const Response locked = store.router().handle(snapshotFromLan(store.pairCode()));
        QCOMPARE(locked.statusCode, 401);
        QCOMPARE(locked.body, QByteArray(R"({"status":401})"));
        QCOMPARE(store.router().pairing().refusals().size(), 10);
        // Loopback is never locked out.
        QCOMPARE(store.router()
                     .handle(request(QStringLiteral("GET"), QStringLiteral("/snapshot"), true))
                     .statusCode,
            200);

        // Exactly 60 s after the first refusal it still counts.
        clock.set(Time::addSeconds(first, 60));
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 401);
        // Once it is older than 60 s one more attempt is checked.
        clock.set(Time::addSeconds(first, 60.5));
        // At 60.5 s the first refusal has left the window. The other nine, made at 1 to 9 s, are
        // 59.5 to 51.5 s old and still count, and nine are too few to lock.
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 200);
        // Nine also shows that the right codes turned away at 10 s and 60 s left no trace. Had
        // they been recorded there would be eleven here, and a tablet that kept retrying would
        // prolong its own lock-out.
        QCOMPARE(store.router().pairing().refusals().size(), 9);
        // A wrong one fills the window again until the next-oldest ages out.
        QCOMPARE(store.router().handle(snapshotFromLan(wrong)).statusCode, 401);
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 401);
        // The refusal made at 1 s is now 60.5 s old and drops out. Those from 2 to 9 s and the one
        // from 60.5 s remain, nine in all, so the code is checked again.
        clock.set(Time::addSeconds(first, 61.5));
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 200);
    }

    void regeneratedCodeRefusesTheOldOne()
    {
        TestHome home;
        Store store(home.environment());
        // Puts one refusal on the record before the code changes. The count of 2 at the end then
        // shows that a new code does not wipe earlier refusals.
        store.router().handle(snapshotFromLan(wrongCodeFor(store.pairCode())));
        const QString old = store.pairCode();
        // Repeats until the code really differs, because a new code equal to the old one would be
        // accepted below and fail the test.
        while (store.pairCode() == old)
            store.regenerateCode();
        QCOMPARE(store.router().handle(snapshotFromLan(old)).statusCode, 401);
        QCOMPARE(store.router().pairing().refusals().size(), 2);
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 200);
    }

    void hookIsForThisComputerOnly()
    {
        TestHome home;
        Store store(home.environment());
        const QByteArray body = R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})";
        // The right code is sent on purpose: it opens the snapshot to a remote caller but never
        // the hook. Hence 403 and not 401, as no code would help.
        const Response remote = store.router().handle(request(
            QStringLiteral("POST"), QStringLiteral("/hook"), false, store.pairCode(), body));
        QCOMPARE(remote.statusCode, 403);
        QCOMPARE(remote.body, QByteArray(R"({"status":403})"));
        QVERIFY(store.hookEvents().isEmpty());

        // The local sender gets the same 200 and empty object whether the body is a proper event,
        // broken JSON or nothing at all. Only the first of the three leaves an event, which is why
        // the count after the loop is 1.
        for (const QByteArray &any : {body, QByteArray("not json"), QByteArray()}) {
            const Response local = store.router().handle(
                request(QStringLiteral("POST"), QStringLiteral("/hook"), true, std::nullopt, any));
            QCOMPARE(local.statusCode, 200);
            QCOMPARE(local.body, QByteArray("{}"));
            QCOMPARE(local.contentType, QStringLiteral("application/json"));
        }
        // Events are looked up by the session_id from the body, here s1.
        QCOMPARE(store.hookEvents().size(), 1);
        QVERIFY(store.hookEvents().contains(QStringLiteral("s1")));
    }

    void unknownRoutesAreNotFound_data()
    {
        // The rows miss a real route by one detail each, such as the wrong method for a known
        // path, a method in lower case or a slash too many. HEAD is not answered as if it were
        // GET.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("POST /snapshot") << "POST"
                                        << "/snapshot";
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
        TestHome home;
        Store store(home.environment());
        // Both kinds of caller must see the same 404. The right code goes along, so a 401 cannot
        // hide whether the route exists, and the record must stay empty afterwards.
        for (bool loopback : {true, false}) {
            const Response r
                = store.router().handle(request(method, path, loopback, store.pairCode()));
            QCOMPARE(r.statusCode, 404);
            QCOMPARE(r.body, QByteArray(R"({"status":404})"));
        }
        QVERIFY(store.router().pairing().refusals().isEmpty());
    }

    // A loopback request gets this user's trust only when it is this user's and not a web
    // page's; otherwise it is a remote caller: the snapshot needs the code, a hook is refused.
    void loopbackTrust_data()
    {
        // A row gives who owns the connection, the headers to send and whether the request should
        // count as this user's own.
        QTest::addColumn<bool>("fromOwner");
        QTest::addColumn<QStringList>("headers"); // name, value, name, value...
        QTest::addColumn<bool>("trusted");
        QTest::newRow("curl from a hook")
            << true << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823")}
            << true;
        // A Host header is judged only when there is one; leaving it out does not cost the caller
        // its trust.
        QTest::newRow("no Host at all") << true << QStringList {} << true;
        // Accepted forms of this computer's name: any letter case, with or without a port, IPv6 in
        // brackets, other 127.x.x.x addresses and the IPv4-mapped form.
        for (const char *host : {"localhost:47823", "LOCALHOST", "[::1]:47823", "[::1]",
                 "127.0.0.1", "127.3.2.1:80", "[::ffff:127.0.0.1]:47823"})
            QTest::addRow("Host %s", host)
                << true << QStringList {QStringLiteral("host"), QString::fromLatin1(host)} << true;
        QTest::newRow("another user's socket")
            << false << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823")}
            << false;
        // The Host is a good one here, so the Origin alone must cost the request its trust.
        QTest::newRow("a cross-site request")
            << true
            << QStringList {QStringLiteral("host"), QStringLiteral("127.0.0.1:47823"),
                   QStringLiteral("origin"), QStringLiteral("https://attacker.example")}
            << false;
        // The presence of an Origin counts, not its value. No Host is sent, and the row without
        // headers shows that this by itself would be trusted.
        QTest::newRow("an empty Origin")
            << true << QStringList {QStringLiteral("origin"), QString()} << false;
        // Near misses that a check of the beginning alone would let through: loopback names
        // continued into a longer domain, a port that is missing or not a number, a bracket left
        // open or followed by more text. Other real addresses are refused too.
        for (const char *host : {"attacker.example:47823", "attacker.example", "10.0.0.5:47823",
                 "localhost.attacker.example", "127.0.0.1.attacker.example", "127.0.0.1:80x",
                 "[::1", "[::1]x", "", "127.0.0.1:", "[::2]:47823"})
            QTest::addRow("Host %s", host)
                << true << QStringList {QStringLiteral("host"), QString::fromLatin1(host)} << false;
    }

    void loopbackTrust()
    {
        QFETCH(bool, fromOwner);
        QFETCH(QStringList, headers);
        QFETCH(bool, trusted);
        TestHome home;
        Store store(home.environment());
        // Starts from a loopback request and then overrides fromOwner, which request() had set to
        // true, with the value from the row.
        const auto make = [&](const QString &method, const QString &path) {
            Request r = request(method, path, true);
            r.fromOwner = fromOwner;
            // The list is read in pairs. The bound i + 1 keeps the second index valid, so a name
            // without a value at the end would be skipped: three entries give one header.
            for (qsizetype i = 0; i + 1 < headers.size(); i += 2)
                r.headers.insert(headers.at(i), headers.at(i + 1));
            return r;
        };
        const QByteArray hook = R"({"session_id":"s","hook_event_name":"Stop"})";
        Request post = make(QStringLiteral("POST"), QStringLiteral("/hook"));
        post.body = hook;
        // For an untrusted row this refusal is a 403 and adds nothing to the pairing record. The
        // single refusal counted below comes from the snapshot request alone.
        QCOMPARE(store.router().handle(post).statusCode, trusted ? 200 : 403);
        QCOMPARE(store.hookEvents().contains(QStringLiteral("s")), trusted);
        QCOMPARE(store.router()
                     .handle(make(QStringLiteral("GET"), QStringLiteral("/snapshot")))
                     .statusCode,
            trusted ? 200 : 401);
        // Refused like any remote caller's wrong code, the attempt counts toward the lock-out.
        QCOMPARE(store.router().pairing().refusals().size(), trusted ? 0 : 1);
        // Losing trust only turns the request into a remote one, so the right code still opens the
        // snapshot for every row.
        Request withCode = make(QStringLiteral("GET"), QStringLiteral("/snapshot"));
        withCode.headers.insert(QStringLiteral("x-pair-code"), store.pairCode());
        QCOMPARE(store.router().handle(withCode).statusCode, 200);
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
        TestHome home;
        Store store(home.environment());
        // Sent as a remote caller without a code, the least privileged request there is.
        const Response r = store.router().handle(request(QStringLiteral("GET"), path, false));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.contentType, contentType);
        QVERIFY(!r.body.isEmpty());
        QVERIFY(r.body.contains(holds));
        // Returns the value of the first header whose name matches byte for byte, or an empty
        // array when there is none, so a missing header fails the comparisons below.
        const auto header = [&r](const char *name) {
            for (const auto &[key, value] : r.headers) {
                if (key == name)
                    return value;
            }
            return QByteArray();
        };
        const QByteArray policy = header("Content-Security-Policy");
        // Each directive is searched for on its own, so their order in the policy is free. The
        // directive doubles as the failure message, which tells which one is missing.
        for (const char *directive : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                 "img-src 'self'", "connect-src 'self'", "frame-ancestors 'none'",
                 "base-uri 'none'", "form-action 'none'"})
            QVERIFY2(policy.contains(directive), directive);
        QCOMPARE(header("X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(header("Referrer-Policy"), QByteArray("no-referrer"));
        // Loading the page is no pairing attempt.
        QVERIFY(store.router().pairing().refusals().isEmpty());
    }

    // The history tells as much about the user's day as the snapshot: the same door, the same
    // lock-out, never cached.
    void usageHistoryIsPairedLikeTheSnapshot()
    {
        TestHome home;
        Store store(home.environment());
        const auto history = [&](bool loopback, const std::optional<QString> &code) {
            return store.router().handle(
                request(QStringLiteral("GET"), QStringLiteral("/usage-history"), loopback, code));
        };
        const Response own = history(true, std::nullopt);
        QCOMPARE(own.statusCode, 200);
        QCOMPARE(own.contentType, QStringLiteral("application/json"));
        const QJsonObject doc = QJsonDocument::fromJson(own.body).object();
        QVERIFY(doc.value(QLatin1String("windows")).isArray());
        QVERIFY(doc.value(QLatin1String("generatedAt")).isString());

        QCOMPARE(history(false, std::nullopt).statusCode, 401);
        QCOMPARE(history(false, wrongCodeFor(store.pairCode())).statusCode, 401);
        QCOMPARE(store.router().pairing().refusals().size(), 2);
        const Response paired = history(false, store.pairCode());
        QCOMPARE(paired.statusCode, 200);
        const std::pair<QByteArray, QByteArray> noStore {"Cache-Control", "no-store"};
        QVERIFY(paired.headers.contains(noStore));
        // Two refusals are on the record already, and the success in between did not clear them.
        // Eight more make the ten that lock.
        for (int i = 0; i < 8; ++i)
            history(false, wrongCodeFor(store.pairCode()));
        // Locked out here too, and by refusals counted on either route.
        QCOMPARE(history(false, store.pairCode()).statusCode, 401);
        QCOMPARE(store.router().handle(snapshotFromLan(store.pairCode())).statusCode, 401);
        // Loopback is exempt from the lock, so this 404 comes from the method: the history can
        // only be read.
        QCOMPARE(
            store.router()
                .handle(request(QStringLiteral("POST"), QStringLiteral("/usage-history"), true))
                .statusCode,
            404);
    }

    void snapshotIsNeverCached()
    {
        TestHome home;
        Store store(home.environment());
        const std::pair<QByteArray, QByteArray> noStore {"Cache-Control", "no-store"};
        QVERIFY(store.router().handle(snapshotFromLan(store.pairCode())).headers.contains(noStore));
        // The refusal needs the header as well, or a browser could go on showing a stored 401
        // after the right code was entered.
        QVERIFY(store.router().handle(snapshotFromLan(std::nullopt)).headers.contains(noStore));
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
        TestHome home;
        Store store(home.environment());
        // Asked from loopback, so a 404 says something about the path and cannot be a refusal for
        // want of a code.
        QCOMPARE(store.router().handle(request(QStringLiteral("GET"), path, true)).statusCode, 404);
    }

    void pingNamesTheHostAsValidJson()
    {
        TestHome home;
        StoreEnvironment env = home.environment();
        // Quotes, a backslash and a character outside the basic plane all have to survive the trip
        // into JSON and back. The name is set before the store is built from this environment.
        env.hostName = QStringLiteral("Ana's \"Desk\" \\ 🖥");
        Store store(env);
        const Response r
            = store.router().handle(request(QStringLiteral("GET"), QStringLiteral("/ping"), false));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.contentType, QStringLiteral("application/json"));
        // Fixes the very first bytes, with no space after the brace or the colon; the parse below
        // would accept either layout.
        QVERIFY(r.body.startsWith("{\"name\":\""));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value(QLatin1String("name")).toString(), env.hostName);
        // Callers without a code may ask for this, so the answer must hold the name and nothing
        // more.
        QCOMPARE(doc.object().size(), 1);
        QVERIFY(store.router().pairing().refusals().isEmpty());
    }
};

// Runs the tests without a GUI, so no display is needed. Q_OBJECT in a .cpp file also requires the
// moc file to be included after the class.
QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
