#include "account/usagefetcher.h"

#include "account/credentials.h"
#include "account/fetcherror.h"
#include "base/later.h"
#include "model/wireformat.h"
#include "net/httpfields.h"
#include "platform/logcategories.h"
#include "server/trust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <array>
#include <memory>

namespace {

struct WindowRow
{
    // Both the member looked up in the reply and the id stored in the report's window.
    QLatin1StringView id;
    // UTF-8; served in English, marked for the catalogue so that the panel can show it
    // translated.
    const char *label;
};

// The windows in the order they are shown.
const std::array<WindowRow, 4> windowRows {{
    {QLatin1StringView("five_hour"), QT_TRANSLATE_NOOP("UsageFetcher", "Current session")},
    {QLatin1StringView("seven_day"), QT_TRANSLATE_NOOP("UsageFetcher", "Weekly · all models")},
    {QLatin1StringView("seven_day_opus"), QT_TRANSLATE_NOOP("UsageFetcher", "Weekly · Opus")},
    {QLatin1StringView("seven_day_sonnet"), QT_TRANSLATE_NOOP("UsageFetcher", "Weekly · Sonnet")},
}};

using Delivery = std::function<void(UsageReport)>;

// One request in flight, shared by the reply's handlers.
struct Transfer
{
    // Raw plan name from the sign-in read for this request; report() capitalises it.
    std::optional<QString> plan;
    Clock clock;
    Delivery deliver;
    int timeoutMs = 0;
    // Grows with each takeBody() call and is moved out by settle(), so it is of no use afterwards.
    QByteArray body;
    bool bodyTooLarge = false;
    // The outcome is known or nobody waits for it any more; later signals are ignored.
    bool settled = false;
};

// Hyphens and underscores are not in the list, so capitalizedPlan() treats "a_b" as one word.
bool separatesWords(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

int statusOf(const QNetworkReply *reply)
{
    // The attribute is invalid until an HTTP status has arrived, for instance when the connection
    // was refused; 0 stands for that.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// Takes what has arrived of a 200 reply's body, up to the cap.
void takeBody(QNetworkReply *reply, Transfer &transfer)
{
    // With 100 bytes of room and 150 waiting, 100 are taken and the 50 left over set the flag. A
    // body of exactly maxBodyBytes leaves nothing over and is accepted.
    const qint64 room = UsageFetcher::maxBodyBytes - transfer.body.size();
    transfer.body += reply->read(qMin(room, reply->bytesAvailable()));
    if (reply->bytesAvailable() > 0)
        transfer.bodyTooLarge = true;
}

void settle(QNetworkReply *reply, const std::shared_ptr<Transfer> &transfer)
{
    if (transfer->settled)
        return;
    // Set before anything is delivered: the reply lives on until its deferred deletion, and a
    // later finished signal must not deliver a second report.
    transfer->settled = true;

    UsageFetcher::Reply received;
    received.status = statusOf(reply);
    received.body = std::move(transfer->body);
    received.bodyTooLarge = transfer->bodyTooLarge;
    // Nothing here aborts a reply, so a cancelled one is Qt giving up on a stalled transfer;
    // its own text for that, "Operation canceled", would tell the user nothing.
    const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError;
    if (timedOut) {
        // Dividing by a floating-point number keeps parts of a second: 15000 gives "15" and 1500
        // gives "1.5".
        received.transportError
            = QStringLiteral("The usage request timed out: the Claude service sent nothing for "
                             "%1 seconds.")
                  .arg(transfer->timeoutMs / 1000.0);
    } else if (reply->error() != QNetworkReply::NoError) {
        // Qt reports HTTP statuses such as 404 as errors too, so this text can be set beside a
        // status. report() looks at the status first, so the text does not hide it.
        received.transportError = reply->errorString();
    }

    if (received.status != 0)
        qCInfo(lcAccount) << "usage reply: HTTP" << received.status;
    // One reason at most is logged here. A transport error beside a status other than 0 or 200 is
    // left out, as the status line above already tells it.
    if (received.bodyTooLarge)
        qCInfo(lcAccount) << "usage reply dropped: body larger than" << UsageFetcher::maxBodyBytes
                          << "bytes";
    else if (timedOut)
        qCInfo(lcAccount) << "usage request timed out: nothing arrived for" << transfer->timeoutMs
                          << "ms";
    else if (received.transportError && (received.status == 0 || received.status == 200))
        qCInfo(lcAccount) << "usage request failed:" << *received.transportError;

    // Deleting a reply still in flight drops its connection. Aborting it instead would race with
    // the outcome Qt's network thread may already have queued.
    reply->deleteLater();
    transfer->deliver(UsageFetcher::report(received, transfer->plan, transfer->clock));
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
    // A refused address does not stop construction; each fetch() that gets past the sign-in checks
    // then reports the problem.
    if (!m_endpoint.url)
        qCInfo(lcAccount) << "usage address refused:" << m_endpoint.problem;
}

void UsageFetcher::fetch(QObject *context, std::function<void(UsageReport)> done)
{
    const Delivery deliver = Later::answer(context, std::move(done));
    const auto failLater = [this, &deliver](const QString &text, bool signInProblem) {
        deliver(failureReport(text, signInProblem, m_clock()));
    };
    const auto failWith = [&failLater](const FetchError &error) {
        failLater(error.errorDescription(), error.isSignInProblem());
    };

    const QString credentialsFile = m_paths.credentialsFile();
    const std::optional<Credentials> credentials = ClaudeCredentials::read(credentialsFile);
    if (!credentials || !HttpFields::fitsInValue(credentials->token)) {
        qCInfo(lcAccount) << "no usable sign-in in" << credentialsFile;
        failWith(FetchError::noCredentials());
        return;
    }
    if (credentials->expiresAt && *credentials->expiresAt < m_clock()) {
        qCInfo(lcAccount) << "sign-in token expired at" << *credentials->expiresAt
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
    qCInfo(lcAccount) << "usage request sent to" << m_endpoint.url->toString();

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
            qCInfo(lcAccount) << "usage request dropped: nothing waits for it any more";
            reply->deleteLater();
        });
    }
}

UsageFetcher::Endpoint UsageFetcher::endpointFor(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    // The address goes into a text the tablet may show, so a password in it is left out.
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemovePassword) : origin;
    // The host test catches text that parses as something else: "example.com" without a scheme is
    // a valid relative URL whose path is "example.com".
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
    // Built afresh from the checked parts, so nothing else from the origin can reach the request.
    // Without a port in the origin, port() is -1, which leaves the port unset here as well.
    QUrl endpoint;
    endpoint.setScheme(scheme);
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(QStringLiteral("/api/oauth/usage"));
    return {endpoint, {}};
}

std::optional<QDateTime> UsageFetcher::parseDate(const QString &text)
{
    static const QRegularExpression fraction(QStringLiteral("\\.[0-9]+"));
    QString withoutFraction = text;
    // "2025-01-02T03:04:05.987+00:00" becomes "2025-01-02T03:04:05+00:00": the fraction is cut,
    // not rounded, and the offset stays.
    withoutFraction.remove(fraction);
    return WireFormat::parseDate(withoutFraction);
}

QString UsageFetcher::capitalizedPlan(const QString &plan)
{
    QString result;
    result.reserve(plan.size());
    bool wordStart = true;
    // "max 20X" becomes "Max 20x": the digit counts as the first letter of its word, so the X
    // after it is lowered. Separators are copied as they are, so runs of spaces survive.
    for (qsizetype i = 0; i < plan.size();) {
        const QChar c = plan.at(i);
        if (separatesWords(c)) {
            result += c;
            wordStart = true;
            ++i;
            continue;
        }
        // A surrogate pair is one character and must be converted whole; its halves have no case
        // of their own. An unpaired half is taken alone.
        const qsizetype length
            = c.isHighSurrogate() && i + 1 < plan.size() && plan.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString letter = plan.mid(i, length);
        result += wordStart ? letter.toUpper() : letter.toLower();
        wordStart = false;
        i += length;
    }
    return result;
}

// The order of the tests decides which reason the user sees. A status other than 200 outranks the
// rest, so a 500 whose transfer also broke is reported as HTTP 500, and 401 is singled out as an
// expired sign-in.
UsageReport UsageFetcher::report(
    const Reply &reply, const std::optional<QString> &plan, const Clock &clock)
{
    const auto fail = [&clock](const FetchError &error) {
        return failureReport(error.errorDescription(), error.isSignInProblem(), clock());
    };
    if (reply.status == 401)
        return fail(FetchError::expired());
    if (reply.status != 0 && reply.status != 200)
        return fail(FetchError::http(reply.status));
    if (reply.bodyTooLarge)
        return fail(FetchError::badResponse());
    // Reached with status 0 or 200. A 200 whose connection broke midway ends here, so its partial
    // body is never parsed.
    if (reply.transportError)
        return failureReport(*reply.transportError, false, clock());
    if (reply.status == 0)
        return fail(FetchError::http(0));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCInfo(lcAccount) << "usage reply is not JSON:" << parseError.errorString() << "at offset"
                          << parseError.offset;
        return failureReport(parseError.errorString(), false, clock());
    }
    if (!document.isObject()) {
        qCInfo(lcAccount) << "usage reply is JSON but not an object";
        return fail(FetchError::badResponse());
    }

    const QJsonObject body = document.object();
    UsageReport result;
    for (const WindowRow &row : windowRows) {
        const QJsonValue member = body.value(row.id);
        // A window that is absent or null is skipped, not an error. An object with none of the
        // known windows gives a report with an empty list and no error.
        if (!member.isObject())
            continue;
        const QJsonObject window = member.toObject();
        QJsonValue utilization = window.value(QLatin1StringView("utilization_precise"));
        // Falls back when the precise value is absent, null or not a number. If neither member is
        // a number the row is left out, rather than shown as 0.
        if (!utilization.isDouble())
            utilization = window.value(QLatin1StringView("utilization"));
        if (!utilization.isDouble())
            continue;
        // The reset time is optional: without a string here the window is still listed, with no
        // date.
        const QJsonValue resetsAt = window.value(QLatin1StringView("resets_at"));
        result.windows.append({row.id, QString::fromUtf8(row.label), utilization.toDouble(),
            resetsAt.isString() ? parseDate(resetsAt.toString()) : std::nullopt});
    }
    if (plan)
        result.plan = capitalizedPlan(*plan);
    result.fetchedAt = clock();
    return result;
}

// A sign-in problem puts the same text in both fields, so error is set for every failure. Windows
// and plan stay as a new report has them.
UsageReport UsageFetcher::failureReport(
    const QString &description, bool signInProblem, const QDateTime &now)
{
    UsageReport result;
    result.fetchedAt = now;
    result.error = description;
    if (signInProblem)
        result.signInProblem = description;
    return result;
}
