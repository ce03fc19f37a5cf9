/*
 * Follows another computer by requesting its /snapshot page over HTTP again and again. poll()
 * passes one request to check(), whose answer comes back to settle(); that updates the status,
 * arms the timer for the next poll and signals what changed. A refusal arms no timer, so polling
 * rests until start() or startWith() is called. Within check() the reply's handlers share one
 * Transfer, and whichever learns the outcome first ends it through finish(). Starting, stopping
 * and polling all drop the earlier request first, so no two polls run at once.
 */
#include "store/remotecomputer.h"

#include "model/wireformat.h"
#include "platform/logcategories.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace {

const QByteArray kPairCodeHeader = QByteArrayLiteral("X-Pair-Code");

// One request in flight, shared by the reply's handlers.
struct Transfer
{
    std::function<void(SnapshotFetch)> deliver;
    int timeoutMs = 0;
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    // The outcome is known or nobody waits for it any more; later signals are ignored.
    bool settled = false;
};

// Zero means that no HTTP status has arrived, by which outcome() tells a broken connection from an
// answer.
int statusOf(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// Printable ASCII without spaces: anything else could end the header and start another.
bool fitsInHeader(const QString &code)
{
    // An empty code passes; check() then sends no header at all.
    for (const QChar c : code) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

std::optional<QUrl> snapshotUrl(const QString &address)
{
    const std::optional<QString> normalized = ComputerList::normalizedAddress(address);
    if (!normalized)
        return std::nullopt;
    // The last colon is the one before the port, as an IPv6 host has colons of its own:
    // "[::1]:8080" gives port 8080 and, without its brackets, the host "::1".
    const qsizetype colon = normalized->lastIndexOf(QLatin1Char(':'));
    QString host = normalized->left(colon);
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(normalized->mid(colon + 1).toInt());
    url.setPath(QStringLiteral("/snapshot"));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString transportProblem(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return RemoteComputer::tr("connection refused");
    case QNetworkReply::HostNotFoundError:
        return RemoteComputer::tr("no such computer on the network");
    case QNetworkReply::RemoteHostClosedError:
        return RemoteComputer::tr("it closed the connection without an answer");
    case QNetworkReply::TimeoutError:
        return RemoteComputer::tr("no answer");
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return RemoteComputer::tr("its answer is not one Tolvane understands");
    default:
        return reply->errorString();
    }
}

// Takes what has arrived of a 200 answer's body, up to the cap.
void takeBody(QNetworkReply *reply, Transfer &transfer)
{
    // Whatever is still unread after filling the room proves the body too large: one of exactly
    // maxSnapshotBytes passes, one byte more does not.
    const qint64 room = RemoteComputer::maxSnapshotBytes - transfer.body.size();
    transfer.body += reply->read(qMin(room, reply->bytesAvailable()));
    if (reply->bytesAvailable() > 0)
        transfer.tooLarge = true;
}

SnapshotFetch outcome(const QNetworkReply *reply, Transfer &transfer)
{
    SnapshotFetch fetch;
    const int status = statusOf(reply);
    // The order matters: a 401 counts as a refusal even if the deadline passed, and the transfer's
    // own flags come before the reply's error, which says nothing of them. Branches that set only
    // a problem leave the outcome at its default.
    if (status == 401) {
        fetch.outcome = SnapshotFetch::Outcome::refused;
    } else if (transfer.timedOut) {
        fetch.problem
            = RemoteComputer::tr("no answer within %1 s").arg(transfer.timeoutMs / 1000.0);
    } else if (transfer.tooLarge) {
        fetch.problem = RemoteComputer::tr("its answer is larger than %L1 bytes")
                            .arg(RemoteComputer::maxSnapshotBytes);
    } else if (status != 0 && status != 200) {
        fetch.problem = RemoteComputer::tr("it answered HTTP %1").arg(status);
    } else if (reply->error() != QNetworkReply::NoError || status == 0) {
        // Also reached with status 200 when the connection broke midway, so a partial body is
        // never decoded.
        fetch.problem = transportProblem(reply);
    } else if (std::optional<Snapshot> snapshot = WireFormat::decodeSnapshot(transfer.body)) {
        fetch.outcome = SnapshotFetch::Outcome::ok;
        fetch.json = std::move(transfer.body);
        fetch.snapshot = std::move(snapshot);
    } else {
        fetch.problem = RemoteComputer::tr("its answer is not a Tolvane snapshot");
    }
    return fetch;
}

void finish(QNetworkReply *reply, const std::shared_ptr<Transfer> &transfer)
{
    if (transfer->settled)
        return;
    // Set before delivering, because the receiver may delete its context, and the handler of that
    // signal must then find nothing left to do.
    transfer->settled = true;
    SnapshotFetch fetch = outcome(reply, *transfer);
    // Deleting a reply still in flight drops its connection; an abort() instead would emit
    // finished() into handlers that are done with it.
    reply->deleteLater();
    transfer->deliver(std::move(fetch));
}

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
    return {};
}

// The snapshot as the user sees it: the time it was made changes with every answer.
std::optional<Snapshot> shown(std::optional<Snapshot> snapshot)
{
    if (snapshot)
        snapshot->generatedAt = {};
    return snapshot;
}

bool seenDifferently(const ComputerStatus &before, const ComputerStatus &after)
{
    // lastSeen moves with each good answer, so only its being set or not counts here; comparing
    // the time itself would emit changed() on every successful poll.
    return before.reach != after.reach || before.problem != after.problem
        || before.computer != after.computer || before.hostName != after.hostName
        || before.lastSeen.has_value() != after.lastSeen.has_value()
        || shown(before.snapshot) != shown(after.snapshot);
}

} // namespace

int PollTiming::delayAfter(int failures) const
{
    if (failures <= 0)
        return answeredMs;
    // Doubles with each failure after the first. With a first retry of 1000 ms and a longest of
    // 30000, one failure waits 1000, two wait 2000, and six reach 32000, cut to 30000. The loop
    // ends once the limit is reached, so a high count cannot overflow.
    qint64 delay = firstRetryMs;
    for (int i = 1; i < failures && delay < longestRetryMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, longestRetryMs));
}

RemoteComputer::RemoteComputer(QNetworkAccessManager *network, const FollowedComputer &computer,
    Clock clock, PollTiming timing, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_clock(std::move(clock))
    , m_timing(timing)
{
    m_status.computer = computer;
    // Fires once per settle(), so polls never pile up behind a slow answer.
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &RemoteComputer::poll);
}

// A poll's context is a child of this object and is deleted with it, which ends the request
// without a callback.
RemoteComputer::~RemoteComputer() = default;

void RemoteComputer::setName(const QString &name)
{
    if (m_status.computer.name == name)
        return;
    m_status.computer.name = name;
    Q_EMIT changed();
}

void RemoteComputer::start(const QString &code)
{
    dropRequest();
    m_code = code;
    m_failures = 0;
    // Only a refused computer goes back to connecting; an unreachable one keeps its state and
    // problem until the new answer arrives.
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
    // Treats an answer obtained elsewhere as if a poll had brought it, so the next request waits
    // for the usual delay instead of going out now.
    settle(answer);
}

void RemoteComputer::stop()
{
    dropRequest();
}

bool RemoteComputer::isPolling() const
{
    // False after stop() and after a refusal, when neither a request nor the timer is pending.
    return m_inFlight || m_next.isActive();
}

void RemoteComputer::dropRequest()
{
    m_next.stop();
    // Deleting the context is the cancellation: its destroyed() signal makes check() drop the
    // reply, and an answer already queued to it is discarded.
    delete m_inFlight.data();
}

void RemoteComputer::poll()
{
    dropRequest();
    auto *context = new QObject(this);
    m_inFlight = context;
    check(
        m_network, address(), m_code, context,
        [this, context](SnapshotFetch fetch) {
            // Cleared before settle(), whose signals may lead a receiver to call start() or
            // stop(); dropRequest() would otherwise delete the context while its own callback
            // runs. For the same reason the context is deleted later.
            m_inFlight = nullptr;
            context->deleteLater();
            settle(fetch);
        },
        m_timing.timeoutMs);
}

void RemoteComputer::settle(const SnapshotFetch &fetch)
{
    const ComputerStatus before = m_status;
    QList<SessionInfo> turned;
    // Only a good answer replaces the snapshot, host name and lastSeen; after the other outcomes
    // the last known ones stay.
    switch (fetch.outcome) {
    case SnapshotFetch::Outcome::ok:
        m_failures = 0;
        m_status.reach = Reach::reachable;
        m_status.problem.clear();
        m_status.snapshotJson = fetch.json;
        m_status.snapshot = fetch.snapshot;
        m_status.hostName = fetch.snapshot ? fetch.snapshot->hostName : QString();
        m_status.lastSeen = m_clock();
        if (fetch.snapshot)
            turned = m_needsYou.update(fetch.snapshot->sessions);
        break;
    case SnapshotFetch::Outcome::refused:
        // Only the user acts from here: another try could add to the other side's lock-out.
        m_status.reach = Reach::needsPairing;
        m_status.problem.clear();
        break;
    case SnapshotFetch::Outcome::unreachable:
        // Bounded, so the count cannot overflow over a computer left off for years.
        m_failures = qMin(m_failures + 1, 64);
        m_status.reach = Reach::unreachable;
        m_status.problem = fetch.problem;
        break;
    }

    if (m_status.reach != Reach::needsPairing) {
        // Armed before changed() goes out, so a receiver that calls stop() there leaves no poll
        // pending. The wait counts from this answer, not from the request.
        const int delay = m_timing.delayAfter(m_failures);
        m_next.start(delay);
        Q_EMIT scheduled(delay);
    }
    // Logged only on a change, so repeated failures of the same kind give one line.
    if (before.reach != m_status.reach || before.problem != m_status.problem)
        qCInfo(lcStore) << "followed computer" << address() << "is" << reachName(m_status.reach)
                        << m_status.problem;
    if (seenDifferently(before, m_status))
        Q_EMIT changed();
    // Comes after changed(), when the new status is already in place.
    if (!turned.isEmpty())
        Q_EMIT sessionsNeedYou(turned);
}

void RemoteComputer::check(QNetworkAccessManager *network, const QString &address,
    const QString &code, QObject *context, std::function<void(SnapshotFetch)> done, int timeoutMs)
{
    QObject *receiver = context ? context : network;
    // A null guard alone could mean either that no context was given or that it has been deleted;
    // `guarded` tells the two apart, and only the second drops the answer.
    auto deliver = [guard = QPointer<QObject>(context), guarded = context != nullptr,
                       done = std::move(done)](SnapshotFetch fetch) {
        if (!guarded || guard)
            done(std::move(fetch));
    };
    // Even a failure found at once arrives later, as every answer does.
    const auto answerLater = [receiver, &deliver](SnapshotFetch fetch) {
        // The queued call holds its own copy of deliver, since the local one is gone by the time
        // it runs.
        QMetaObject::invokeMethod(
            receiver, [deliver, fetch = std::move(fetch)]() mutable { deliver(std::move(fetch)); },
            Qt::QueuedConnection);
    };

    const std::optional<QUrl> url = snapshotUrl(address);
    if (!url) {
        SnapshotFetch fetch;
        fetch.problem = RemoteComputer::tr("not an address Tolvane can follow");
        answerLater(std::move(fetch));
        return;
    }
    // Reported as a refusal, so settle() stops polling just as it does after a 401.
    if (!fitsInHeader(code)) {
        qCInfo(lcStore) << "a code for" << address << "holds characters a header cannot carry;"
                        << "nothing sent";
        SnapshotFetch fetch;
        fetch.outcome = SnapshotFetch::Outcome::refused;
        answerLater(std::move(fetch));
        return;
    }

    QNetworkRequest request(*url);
    // No code for a computer that asks none, such as this user's own through a tunnel.
    if (!code.isEmpty())
        request.setRawHeader(kPairCodeHeader, code.toLatin1());
    // A redirect would carry the code to whatever host it names.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Each request stands alone: no cookies are loaded or saved, and the answer comes from the
    // network and is not stored in a cache.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    auto transfer = std::make_shared<Transfer>();
    transfer->deliver = std::move(deliver);
    transfer->timeoutMs = timeoutMs;

    QNetworkReply *reply = network->get(request);

    // A whole deadline rather than Qt's transfer timeout, which a trickle of bytes keeps alive.
    auto *deadline = new QTimer(reply);
    // Being a child of the reply, the timer goes with it; if it fires after the outcome is known,
    // finish() returns at once.
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, transfer] {
        transfer->timedOut = true;
        finish(reply, transfer);
    });
    deadline->start(timeoutMs);

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Rejects an announced oversize before the body is read. The length may be missing, so
        // takeBody() still counts what really arrives.
        if (statusOf(reply) == 200 && length.isValid()
            && length.toLongLong() > RemoteComputer::maxSnapshotBytes) {
            transfer->tooLarge = true;
            finish(reply, transfer);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        // The reply is only deleted later and may signal until then, when its body may already
        // have been moved out.
        if (transfer->settled)
            return;
        // The status alone decides an answer other than 200; its body is not read.
        if (statusOf(reply) != 200) {
            finish(reply, transfer);
            return;
        }
        takeBody(reply, *transfer);
        if (transfer->tooLarge)
            finish(reply, transfer);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, transfer] {
        if (transfer->settled)
            return;
        // Collects the bytes that came since the last readyRead(), without which the snapshot
        // could be cut short.
        if (statusOf(reply) == 200)
            takeBody(reply, *transfer);
        finish(reply, transfer);
    });
    if (context) {
        // Settles without delivering, as nobody is left to receive the answer, and drops the
        // connection along with the reply.
        QObject::connect(context, &QObject::destroyed, reply, [reply, transfer] {
            if (transfer->settled)
                return;
            transfer->settled = true;
            reply->deleteLater();
        });
    }
}

QNetworkAccessManager *RemoteComputer::makeNetwork(QObject *parent)
{
    auto *network = new QNetworkAccessManager(parent);
    // Connects straight to the followed address, whatever proxy the application or system has set.
    network->setProxy(QNetworkProxy::NoProxy);
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return network;
}
