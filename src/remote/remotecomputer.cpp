/*
 * Keeps one followed computer's status current by polling it over HTTP, and carries the one-off
 * requests made to it: pairing, answering a prompt, asking where a session runs. A poll fetches
 * the snapshot and, if a session needs input, the permission prompts too; both results meet in
 * settle(), which updates the status, arms the timer for the next poll and emits the signals.
 * Timer and request in flight are dropped together, so one polling chain runs at a time. A refused
 * secret leaves the timer unarmed until start() or startWith() brings a new one. Text from the
 * other side is cleaned before it is shown.
 */
#include "remote/remotecomputer.h"

#include "base/later.h"
#include "devices/devicetoken.h"
#include "model/outsidetext.h"
#include "model/wireformat.h"
#include "net/httpclient.h"
#include "net/httpfields.h"
#include "platform/logcategories.h"
#include "remote/remotesnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// A request to the Tolvane at `address`, for one that carries `secret`; none when the address
// is none Tolvane follows, or the secret cannot travel in a header (then nothing is sent).
std::optional<HttpRequest> requestTo(const QString &address, const QString &secret)
{
    // Both steps must succeed: "BuildBox" first becomes "buildbox:47823", which then splits into
    // host "buildbox" and port 47823.
    const std::optional<QString> normalized = ComputerList::normalizedAddress(address);
    const auto endpoint = normalized ? ComputerList::endpoint(*normalized) : std::nullopt;
    if (!endpoint)
        return std::nullopt;
    // Checked before any caller converts the secret with toLatin1(), which cannot represent every
    // character and would send a different secret.
    if (!HttpFields::fitsInValue(secret)) {
        // The log line names the address but leaves the secret itself out.
        qCInfo(lcRemote) << "a secret for" << address
                         << "holds characters a header cannot carry; nothing sent";
        return std::nullopt;
    }
    // Method, target, body and limits are left to the caller. So is the secret, because exchange()
    // sends it differently from the other requests.
    HttpRequest request;
    request.host = endpoint->host;
    request.port = endpoint->port;
    return request;
}

// `request` carrying `secret`: a token as a bearer, an older Tolvane's code as X-Pair-Code.
void authorize(HttpRequest &request, const QString &secret)
{
    // No secret for a computer that asks none, such as this user's own through a tunnel.
    if (DeviceToken::looksLikeToken(secret))
        request.headers.append({HttpFields::authorization, "Bearer " + secret.toLatin1()});
    else if (!secret.isEmpty())
        request.headers.append({HttpFields::pairCode, secret.toLatin1()});
}

// Decides whether a poll goes on to ask for prompts. A fetch without a snapshot, refused or
// unreachable, gives false, so no second request follows it.
bool waitsForUser(const SnapshotFetch &fetch)
{
    return fetch.snapshot
        && std::any_of(fetch.snapshot->sessions.cbegin(), fetch.snapshot->sessions.cend(),
            [](const SessionInfo &session) { return session.state == SessionState::needsInput; });
}

// The prompts in a GET /permissions answer, cleaned; none when it is not one. As many as a
// Tolvane holds, with room to spare.
constexpr qsizetype kMostPrompts = 64;

// One decoded GET /permissions answer. answersAllowed is the other side's setting alone;
// askPrompts() combines it with the kind of secret held here.
struct PromptList
{
    QList<RemotePrompt> prompts;
    bool answersAllowed = false;
};

// None means the body is not a JSON object. An object without "permissions" gives an empty list,
// and one without a boolean "answersAllowed" counts as not allowed.
std::optional<PromptList> promptsOf(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    PromptList list;
    list.answersAllowed = object.value(QLatin1String("answersAllowed")).toBool();
    for (const QJsonValue &value : object.value(QLatin1String("permissions")).toArray()) {
        // Counts the prompts kept, not the entries read, so entries dropped below for a missing id
        // do not use up room.
        if (list.prompts.size() == kMostPrompts)
            break;
        const QJsonObject held = value.toObject();
        RemotePrompt prompt;
        prompt.id = OutsideText::oneLine(held.value(QLatin1String("id")).toString(), 64);
        prompt.sessionId
            = OutsideText::oneLine(held.value(QLatin1String("sessionId")).toString(), 200);
        prompt.tool = OutsideText::oneLine(held.value(QLatin1String("tool")).toString(), 200);
        prompt.detail = OutsideText::oneLine(held.value(QLatin1String("detail")).toString(), 2000);
        // Without an id a prompt could not be answered, and without a session id it could not be
        // matched to a session.
        if (!prompt.id.isEmpty() && !prompt.sessionId.isEmpty())
            list.prompts.append(prompt);
    }
    return list;
}

// Sorts a reply into the three outcomes. The outcome starts as unreachable, so branches that set
// just a problem report a failure that is retried, while 401 becomes refused, which stops polling.
SnapshotFetch fetchOf(HttpReply reply)
{
    SnapshotFetch fetch;
    if (reply.status == 0) {
        fetch.problem = reply.problem;
    } else if (reply.status == 401) {
        fetch.outcome = SnapshotFetch::Outcome::refused;
    } else if (reply.status == 403) {
        // What a Tolvane answers a name it does not know as its own, whatever the code.
        fetch.problem = RemoteComputer::tr(
            "it does not answer to that name; follow it by its address or its .local name");
    } else if (reply.status != 200) {
        fetch.problem = RemoteComputer::tr("it answered HTTP %1").arg(reply.status);
    } else if (std::optional<Snapshot> snapshot = WireFormat::decodeSnapshot(reply.body)) {
        // Served on (GET /computers) as read and cleaned, never as it came.
        Snapshot clean = RemoteSnapshot::cleaned(std::move(*snapshot));
        // Encoding the cleaned snapshot, rather than keeping reply.body, makes the JSON and the
        // decoded form describe the same data. If it cannot be encoded, neither is handed on.
        if (std::optional<QByteArray> json = WireFormat::encode(clean)) {
            fetch.outcome = SnapshotFetch::Outcome::ok;
            fetch.json = std::move(*json);
            fetch.snapshot = std::move(clean);
        } else {
            fetch.problem = RemoteComputer::tr("its answer is not a Tolvane snapshot");
        }
    } else {
        fetch.problem = RemoteComputer::tr("its answer is not a Tolvane snapshot");
    }
    return fetch;
}

// Words for the log, hence not translated.
QString reachName(Reach reach)
{
    switch (reach) {
    case Reach::connecting:
        return QStringLiteral("connecting");
    case Reach::reachable:
        return QStringLiteral("reachable");
    case Reach::unreachable:
        return QStringLiteral("unreachable");
    case Reach::needsPairing:
        return QStringLiteral("needs pairing again");
    }
    // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new Reach lacks a name.
    return {};
}

// The snapshot as the user sees it: the time it was made changes with every answer.
std::optional<Snapshot> shown(std::optional<Snapshot> snapshot)
{
    // The parameter is a copy, so clearing the time here leaves the stored status untouched.
    if (snapshot)
        snapshot->generatedAt = {};
    return snapshot;
}

// Decides whether changed() is emitted. lastSeen is compared by presence alone, since its value
// moves with each answered poll. snapshotJson is not compared, so it can be replaced without a
// signal when just the snapshot's time differs.
bool seenDifferently(const ComputerStatus &before, const ComputerStatus &after)
{
    return before.reach != after.reach || before.problem != after.problem
        || before.computer != after.computer || before.hostName != after.hostName
        || before.lastSeen.has_value() != after.lastSeen.has_value()
        || shown(before.snapshot) != shown(after.snapshot) || before.prompts != after.prompts
        || before.promptsAnswerable != after.promptsAnswerable;
}

} // namespace

int PollTiming::delayAfter(int failures) const
{
    if (failures <= 0)
        return answeredMs;
    // With the default timing, failures 1 to 4 wait 3000, 6000, 12000 and 24000 ms; the fifth
    // doubles to 48000 and is cut to 30000. The loop stops once the longest wait is reached, so a
    // large count costs nothing, and 64 bits hold the last doubling.
    qint64 delay = firstRetryMs;
    for (int i = 1; i < failures && delay < longestRetryMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, longestRetryMs));
}

QString ComputerStatus::shownName() const
{
    // The computer's own name wins here, whereas ComputerPairing::shownName prefers the name
    // given. Cleaning happens before the emptiness test, so a name with nothing left after it
    // falls through to the next choice.
    const QString own = OutsideText::oneLine(hostName, 255);
    if (!own.isEmpty())
        return own;
    const QString listed = OutsideText::oneLine(computer.name, 255);
    return listed.isEmpty() ? computer.address : listed;
}

RemoteComputer::RemoteComputer(
    const FollowedComputer &computer, Clock clock, PollTiming timing, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timing(timing)
{
    m_status.computer = computer;
    // Single shot, because settle() picks a new wait after each answer. Construction sends
    // nothing; polling begins with start() or startWith().
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &RemoteComputer::poll);
}

RemoteComputer::~RemoteComputer() = default;

void RemoteComputer::setName(const QString &name)
{
    // Setting the same name again emits nothing, so reloading an unchanged list causes no updates.
    if (m_status.computer.name == name)
        return;
    m_status.computer.name = name;
    Q_EMIT changed();
}

void RemoteComputer::start(const QString &code)
{
    // The old request goes before the secret changes, so a late refusal of the old secret cannot
    // put the computer back to needsPairing.
    dropRequest();
    m_code = code;
    m_failures = 0;
    // Other states stay as they are until the new answer arrives, so a restart does not make a
    // reachable computer flicker to connecting.
    if (m_status.reach == Reach::needsPairing) {
        m_status.reach = Reach::connecting;
        Q_EMIT changed();
    }
    poll();
}

void RemoteComputer::startWith(const QString &code, const SnapshotFetch &answer)
{
    dropRequest();
    m_code = code;
    m_failures = 0;
    // Goes straight to settle(), so the next request waits its normal delay instead of repeating
    // the check just made. No prompts are passed; they can appear from the next poll on.
    settle(answer);
}

void RemoteComputer::stop()
{
    // The status keeps its last values, and start() can resume from them.
    dropRequest();
}

bool RemoteComputer::isPolling() const
{
    // False before the first start, after stop(), and after a refusal, which arms no timer.
    return m_inFlight || m_next.isActive();
}

void RemoteComputer::dropRequest()
{
    m_next.stop();
    // Deleting the context cancels the callbacks tied to it. The QPointer then turns null by
    // itself, and with no request in flight this deletes null, which does nothing.
    delete m_inFlight.data();
}

void RemoteComputer::poll()
{
    // Also cancels a pending timer, so an early poll, as after answer(), replaces the scheduled
    // one instead of adding a second chain.
    dropRequest();
    // Being a child of this object, the context dies with it, so the callback cannot run with a
    // dangling `this`.
    auto *context = new QObject(this);
    m_inFlight = context;
    check(
        address(), m_code, context,
        [this, context](SnapshotFetch fetch) {
            // The context stays in m_inFlight, so both requests count as one poll and
            // dropRequest() cancels whichever is running.
            if (waitsForUser(fetch)) {
                askPrompts(std::move(fetch), context);
                return;
            }
            // Cleared before settle(), whose signals may lead a listener to call start() or
            // stop(). dropRequest() would otherwise delete the context whose callback is still
            // running; deleteLater() puts that off until the event loop.
            m_inFlight = nullptr;
            context->deleteLater();
            settle(fetch);
        },
        m_timing.timeoutMs);
}

// Second half of a poll: holds the snapshot back until the prompts are known, so settle()
// publishes both in one change. Each path ends in settle(), since that is what schedules the next
// poll.
void RemoteComputer::askPrompts(SnapshotFetch fetch, QObject *context)
{
    std::optional<HttpRequest> request = requestTo(address(), m_code);
    if (!request) {
        m_inFlight = nullptr;
        context->deleteLater();
        settle(fetch);
        return;
    }
    request->target = QByteArrayLiteral("/permissions");
    authorize(*request, m_code);
    request->timeoutMs = m_timing.timeoutMs;
    request->maxBodyBytes = maxSnapshotBytes;
    HttpClient::send(
        *request, context, [this, context, fetch = std::move(fetch)](const HttpReply &reply) {
            m_inFlight = nullptr;
            context->deleteLater();
            // A Tolvane from before prompts were held answers 404: it holds none.
            const std::optional<PromptList> list
                = reply.status == 200 ? promptsOf(reply.body) : std::nullopt;
            // Failing to get prompts does not discard the snapshot: the computer still counts as
            // reachable, with no prompts shown.
            if (!list) {
                settle(fetch);
                return;
            }
            // Only a token of ours answers, and only while that computer lets devices answer.
            settle(
                fetch, list->prompts, list->answersAllowed && DeviceToken::looksLikeToken(m_code));
        });
}

// Runs beside the polling: it uses the caller's context instead of m_inFlight and leaves m_status
// alone, so neither disturbs the other.
void RemoteComputer::askPlace(
    const QString &sessionId, QObject *context, std::function<void(std::optional<Place>)> done)
{
    const auto reply = Later::answer(context, std::move(done));
    std::optional<HttpRequest> request = requestTo(address(), m_code);
    if (!request) {
        reply(std::nullopt);
        return;
    }
    request->method = QByteArrayLiteral("POST");
    request->target = QByteArrayLiteral("/place");
    authorize(*request, m_code);
    request->body = QJsonDocument(
        QJsonObject {{QStringLiteral("session"),
            sessionId}}).toJson(QJsonDocument::Compact);
    request->timeoutMs = m_timing.timeoutMs;
    request->maxBodyBytes = 64 * 1024;
    HttpClient::send(*request, context, [reply](const HttpReply &sent) {
        // A body that is not JSON yields an empty object and so an empty text, which the test
        // below turns into none. An empty tmuxSession is accepted.
        const QJsonObject answer = QJsonDocument::fromJson(sent.body).object();
        const QString text = answer.value(QLatin1String("text")).toString();
        if (sent.status != 200 || text.isEmpty()) {
            reply(std::nullopt);
            return;
        }
        // Outside text: one line, as long as a row shows, and a tmux name that fits a command.
        reply(Place {OutsideText::oneLine(text, 500),
            OutsideText::oneLine(answer.value(QLatin1String("tmuxSession")).toString(), 100)});
    });
}

void RemoteComputer::answer(
    const QString &id, bool allow, QObject *context, std::function<void(Answer)> done)
{
    const auto reply = Later::answer(context, std::move(done));
    // An older Tolvane's pairing code, or no secret, is refused here without a request, since
    // answering needs a device token.
    std::optional<HttpRequest> request
        = DeviceToken::looksLikeToken(m_code) ? requestTo(address(), m_code) : std::nullopt;
    if (!request) {
        Answer refused;
        refused.outcome = Answer::Outcome::refused;
        reply(refused);
        return;
    }
    request->method = QByteArrayLiteral("POST");
    request->target = QByteArrayLiteral("/permissions/answer");
    authorize(*request, m_code);
    request->body = QJsonDocument(
        QJsonObject {{QStringLiteral("id"), id},
            {QStringLiteral("decision"), allow ? QStringLiteral("allow") : QStringLiteral("deny")}})
                        .toJson(QJsonDocument::Compact);
    request->timeoutMs = m_timing.timeoutMs;
    request->maxBodyBytes = 64 * 1024;
    // Sent even when the asker goes meanwhile (the panel closes): only unfollowing drops it.
    HttpClient::send(*request, this, [this, reply, allow](const HttpReply &sent) {
        // Starts as unreachable, so status 0 and unexpected statuses need just a problem text.
        Answer result;
        switch (sent.status) {
        case 0:
            result.problem = sent.problem;
            break;
        case 200:
            result.outcome = Answer::Outcome::answered;
            break;
        case 409:
            result.outcome = Answer::Outcome::alreadyAnswered;
            break;
        case 403:
            result.outcome = Answer::Outcome::notAllowed;
            break;
        case 401:
            result.outcome = Answer::Outcome::refused;
            break;
        default:
            result.problem = tr("it answered HTTP %1").arg(sent.status);
            break;
        }
        // Logs the decision and the result but not what the prompt asked. The poll that follows
        // also drops one in flight, whose answer might predate this decision.
        qCInfo(lcRemote).nospace() << "asked " << address() << " to " << (allow ? "allow" : "deny")
                                   << " a permission prompt: "
                                   << (sent.status ? QString::number(sent.status) : sent.problem);
        // The prompt leaves (or stays) by what that computer says now, not by what we guess.
        if (m_status.reach != Reach::needsPairing)
            poll();
        reply(result);
    });
}

// Turns the result of a poll into status. The order matters: the status is complete and the timer
// armed before changed() and sessionsNeedYou() go out, so listeners read a consistent state and
// may restart or stop polling.
void RemoteComputer::settle(
    const SnapshotFetch &fetch, const QList<RemotePrompt> &prompts, bool answerable)
{
    const ComputerStatus before = m_status;
    QList<SessionInfo> turned;
    switch (fetch.outcome) {
    case SnapshotFetch::Outcome::ok:
        m_failures = 0;
        m_status.reach = Reach::reachable;
        m_status.problem.clear();
        m_status.snapshotJson = fetch.json;
        m_status.snapshot = fetch.snapshot;
        m_status.hostName = fetch.snapshot ? fetch.snapshot->hostName : QString();
        m_status.lastSeen = m_clock();
        m_status.prompts = prompts;
        m_status.promptsAnswerable = answerable;
        // Fed just by successful answers, so a spell of being unreachable does not alter what the
        // watcher knows about the sessions.
        if (fetch.snapshot)
            turned = m_needsYou.update(fetch.snapshot->sessions);
        break;
    case SnapshotFetch::Outcome::refused:
        // Only the user acts from here: another try could add to the other side's lock-out.
        m_status.reach = Reach::needsPairing;
        // The last snapshot and lastSeen are kept for display; the prompts go, as the refused
        // secret could not answer them.
        m_status.problem.clear();
        m_status.prompts.clear();
        m_status.promptsAnswerable = false;
        break;
    case SnapshotFetch::Outcome::unreachable:
        // Bounded, so the count cannot overflow over a computer left off for years.
        m_failures = qMin(m_failures + 1, 64);
        m_status.reach = Reach::unreachable;
        m_status.problem = fetch.problem;
        // Kept, they would offer buttons whose answer cannot arrive.
        m_status.prompts.clear();
        m_status.promptsAnswerable = false;
        break;
    }

    if (m_status.reach != Reach::needsPairing) {
        int delay = m_timing.delayAfter(m_failures);
        // With the default timing, an answer with answerable prompts brings the next poll after
        // 1000 ms instead of 3000. Prompts that cannot be answered from here do not speed it up.
        if (m_failures == 0 && m_status.promptsAnswerable && !m_status.prompts.isEmpty())
            delay = qMin(delay, m_timing.promptMs);
        m_next.start(delay);
        Q_EMIT scheduled(delay);
    }
    // Logged on a change of reach or problem, so a computer that stays off does not add a line at
    // each retry.
    if (before.reach != m_status.reach || before.problem != m_status.problem)
        qCInfo(lcRemote) << "followed computer" << address() << "is" << reachName(m_status.reach)
                         << m_status.problem;
    if (seenDifferently(before, m_status))
        Q_EMIT changed();
    if (!turned.isEmpty())
        Q_EMIT sessionsNeedYou(turned);
}

// Uses no object state, so poll() and ComputerPairing::pair() share it, the latter before any
// RemoteComputer need exist.
void RemoteComputer::check(const QString &address, const QString &secret, QObject *context,
    std::function<void(SnapshotFetch)> done, int timeoutMs)
{
    // Failures found at once are answered later too, as every answer is.
    const auto answer = Later::answer(context, done);
    std::optional<HttpRequest> request = requestTo(address, secret);
    if (!request) {
        SnapshotFetch fetch;
        // requestTo() does not say why it failed, so the address is tried again: if it normalises,
        // the secret is taken as the cause and the result is refused, which stops polling instead
        // of retrying in vain.
        if (ComputerList::normalizedAddress(address))
            fetch.outcome = SnapshotFetch::Outcome::refused;
        else
            fetch.problem = RemoteComputer::tr("not an address Tolvane can follow");
        answer(std::move(fetch));
        return;
    }
    request->target = QByteArrayLiteral("/snapshot");
    authorize(*request, secret);
    request->timeoutMs = timeoutMs;
    request->maxBodyBytes = maxSnapshotBytes;
    HttpClient::send(*request, context,
        [done = std::move(done)](HttpReply reply) { done(fetchOf(std::move(reply))); });
}

void RemoteComputer::exchange(const QString &address, const QString &code, const QString &ownName,
    QObject *context, std::function<void(Exchange)> done, int timeoutMs)
{
    // `done` is copied here, not moved, because the network callback below needs it too.
    const auto answer = Later::answer(context, done);
    // The code is passed just to be checked for a header; requestTo() does not attach it.
    std::optional<HttpRequest> prepared = requestTo(address, code);
    if (!prepared) {
        Exchange failed;
        if (ComputerList::normalizedAddress(address))
            failed.outcome = Exchange::Outcome::refused;
        else
            failed.problem = tr("not an address Tolvane can follow");
        answer(std::move(failed));
        return;
    }
    HttpRequest &request = *prepared;
    request.method = QByteArrayLiteral("POST");
    request.target = QByteArrayLiteral("/pair");
    // authorize() is not used here: it would send a code shaped like a token as a bearer, while
    // this route takes the code in its own header.
    if (!code.isEmpty())
        request.headers.append({HttpFields::pairCode, code.toLatin1()});
    request.body = QJsonDocument(QJsonObject {{QStringLiteral("name"), ownName},
                                     {QStringLiteral("kind"), QStringLiteral("computer")}})
                       .toJson(QJsonDocument::Compact);
    request.timeoutMs = timeoutMs;
    request.maxBodyBytes = 64 * 1024;
    HttpClient::send(request, context, [done = std::move(done)](HttpReply reply) {
        Exchange result;
        switch (reply.status) {
        case 0:
            result.problem = reply.problem;
            break;
        case 200: {
            const QString token = QJsonDocument::fromJson(reply.body)
                                      .object()
                                      .value(QLatin1String("token"))
                                      .toString();
            // Checked before it is kept, because authorize() would later send anything not shaped
            // like a token as a pairing code.
            if (DeviceToken::looksLikeToken(token)) {
                result.outcome = Exchange::Outcome::token;
                result.token = token;
            } else {
                result.problem = tr("its answer is not one Tolvane understands");
            }
            break;
        }
        case 401:
            result.outcome = Exchange::Outcome::refused;
            break;
        // Without the route, or without its method: from before tokens.
        case 404:
        case 405:
            // Not a failure for the caller: ComputerPairing::pair() goes on to check and keep the
            // code itself as the secret.
            result.outcome = Exchange::Outcome::tooOld;
            break;
        case 403:
            result.problem
                = tr("it does not answer to that name; follow it by its address or its .local "
                     "name");
            break;
        default:
            result.problem = tr("it answered HTTP %1").arg(reply.status);
            break;
        }
        done(std::move(result));
    });
}
