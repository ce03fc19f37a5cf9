#include "usage/usagefetcher.h"

#include "account/credentials.h"
#include "base/later.h"
#include "net/httpfields.h"
#include "platform/logcategories.h"
#include "server/trust.h"
#include "usage/fetcherror.h"
#include "usage/usagereply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

using Delivery = std::function<void(UsageReport)>;

// One request in flight, shared by the reply's handlers.
struct Transfer
{
    std::optional<QString> plan;
    Clock clock;
    Delivery deliver;
    int timeoutMs = 0;
    QByteArray body;
    bool bodyTooLarge = false;
    // The outcome is known or nobody waits for it any more; later signals are ignored.
    bool settled = false;
};

int statusOf(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// Takes what has arrived of a 200 reply's body, up to the cap.
void takeBody(QNetworkReply *reply, Transfer &transfer)
{
    const qint64 room = UsageFetcher::maxBodyBytes - transfer.body.size();
    transfer.body += reply->read(qMin(room, reply->bytesAvailable()));
    if (reply->bytesAvailable() > 0)
        transfer.bodyTooLarge = true;
}

void settle(QNetworkReply *reply, const std::shared_ptr<Transfer> &transfer)
{
    if (transfer->settled)
        return;
    transfer->settled = true;

    UsageReply::Received received;
    received.status = statusOf(reply);
    received.body = std::move(transfer->body);
    received.bodyTooLarge = transfer->bodyTooLarge;
    // Nothing here aborts a reply, so a cancelled one is Qt giving up on a stalled transfer;
    // its own text for that, "Operation canceled", would tell the user nothing.
    const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
    if (timedOut) {
        received.transportError
            = QStringLiteral("The usage request timed out: the Claude service sent nothing for "
                             "%1 seconds.")
                  .arg(transfer->timeoutMs / 1000.0);
    } else if (reply->error() != QNetworkReply::NoError) {
        received.transportError = reply->errorString();
    }

    if (received.status != 0)
        qCInfo(lcUsage) << "usage reply: HTTP" << received.status;
    if (received.bodyTooLarge)
        qCInfo(lcUsage) << "usage reply dropped: body larger than" << UsageFetcher::maxBodyBytes
                        << "bytes";
    else if (timedOut)
        qCInfo(lcUsage) << "usage request timed out: nothing arrived for" << transfer->timeoutMs
                        << "ms";
    else if (received.transportError && (received.status == 0 || received.status == 200))
        qCInfo(lcUsage) << "usage request failed:" << *received.transportError;

    // Deleting a reply still in flight drops its connection. Aborting it instead would race with
    // the outcome Qt's network thread may already have queued.
    reply->deleteLater();
    transfer->deliver(UsageReply::report(received, transfer->plan, transfer->clock));
}

} // namespace

UsageFetcher::UsageFetcher(
    const ClaudePaths &paths, const QString &origin, Clock clock, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_clock(std::move(clock))
    , m_endpoint(endpointFor(origin))
    , m_network(new QNetworkAccessManager(this))
{
    if (!m_endpoint.url)
        qCInfo(lcUsage) << "usage address refused:" << m_endpoint.problem;
}

void UsageFetcher::fetch(QObject *context, std::function<void(UsageReport)> done)
{
    const Delivery deliver = Later::answer(context, std::move(done));
    const auto failLater = [this, &deliver](const QString &text, bool signInProblem) {
        deliver(UsageReply::failureReport(text, signInProblem, m_clock()));
    };
    const auto failWith = [&failLater](const FetchError &error) {
        failLater(error.errorDescription(), error.isSignInProblem());
    };

    const QString credentialsFile = m_paths.credentialsFile();
    const std::optional<Credentials> credentials = ClaudeCredentials::read(credentialsFile);
    if (!credentials || !HttpFields::fitsInValue(credentials->token)) {
        qCInfo(lcUsage) << "no usable sign-in in" << credentialsFile;
        failWith(FetchError::noCredentials());
        return;
    }
    if (credentials->expiresAt && *credentials->expiresAt < m_clock()) {
        qCInfo(lcUsage) << "sign-in token expired at" << *credentials->expiresAt
                        << "; nothing sent";
        failWith(FetchError::expired());
        return;
    }
    if (!m_endpoint.url) {
        failLater(m_endpoint.problem, false);
        return;
    }

    QNetworkRequest request(*m_endpoint.url);
    request.setRawHeader(QByteArrayLiteral("Authorization"),
        QByteArrayLiteral("Bearer ") + credentials->token.toUtf8());
    request.setRawHeader(
        QByteArrayLiteral("anthropic-beta"), QByteArrayLiteral("oauth-2025-04-20"));
    // The name of an earlier release, which the usage service has always been sent.
    request.setRawHeader(QByteArrayLiteral("User-Agent"), QByteArrayLiteral("sablewick"));
    // A redirect would carry the token to whatever host it names.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Cookies a server sets would otherwise ride along as a fourth header next time.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(m_transferTimeoutMs);

    auto transfer = std::make_shared<Transfer>();
    transfer->plan = credentials->plan;
    transfer->clock = m_clock;
    transfer->deliver = deliver;
    transfer->timeoutMs = m_transferTimeoutMs;

    QNetworkReply *reply = m_network->get(request);
    qCInfo(lcUsage) << "usage request sent to" << m_endpoint.url->toString();

    connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        if (transfer->settled)
            return;
        // The status alone decides a reply other than 200; its body is not read.
        if (statusOf(reply) != 200) {
            settle(reply, transfer);
            return;
        }
        takeBody(reply, *transfer);
        if (transfer->bodyTooLarge)
            settle(reply, transfer);
    });
    connect(reply, &QNetworkReply::finished, reply, [reply, transfer] {
        if (transfer->settled)
            return;
        if (statusOf(reply) == 200)
            takeBody(reply, *transfer);
        settle(reply, transfer);
    });
    if (context) {
        connect(context, &QObject::destroyed, reply, [reply, transfer] {
            if (transfer->settled)
                return;
            transfer->settled = true;
            qCInfo(lcUsage) << "usage request dropped: nothing waits for it any more";
            reply->deleteLater();
        });
    }
}

UsageFetcher::Endpoint UsageFetcher::endpointFor(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    // The address goes into a text the tablet may show, so a password in it is left out.
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemovePassword) : origin;
    if (!url.isValid() || url.host().isEmpty()) {
        return {std::nullopt,
            QStringLiteral("The usage address \"%1\" is not a valid web address, so Tolvane does "
                           "not send the Claude sign-in there.")
                .arg(shown)};
    }
    const QString scheme = url.scheme();
    if (scheme != QLatin1StringView("https")
        && (scheme != QLatin1StringView("http") || !Trust::isLoopbackHost(url.host()))) {
        return {std::nullopt,
            QStringLiteral("Tolvane sends the Claude sign-in only over https, or over http to "
                           "this computer, so not to \"%1\".")
                .arg(shown)};
    }
    const QString path = url.path();
    if (url.authority().contains(QLatin1Char('@'))
        || (!path.isEmpty() && path != QLatin1StringView("/")) || url.hasQuery()
        || url.hasFragment()) {
        return {std::nullopt,
            QStringLiteral("The usage address \"%1\" may hold only a scheme, a host and a port, "
                           "so Tolvane does not send the Claude sign-in there.")
                .arg(shown)};
    }
    QUrl endpoint;
    endpoint.setScheme(scheme);
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(QStringLiteral("/api/oauth/usage"));
    return {endpoint, {}};
}
