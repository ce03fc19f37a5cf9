#include "usage/usagereply.h"

#include "model/wireformat.h"
#include "platform/logcategories.h"
#include "usage/fetcherror.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <array>

namespace {

struct WindowRow
{
    QLatin1StringView id;
    // UTF-8; served in English, marked for the catalogue so that the panel can show it
    // translated.
    const char *label;
};

// The windows in the order they are shown.
const std::array<WindowRow, 4> windowRows {{
    {QLatin1StringView("five_hour"), QT_TRANSLATE_NOOP("UsageReply", "Current session")},
    {QLatin1StringView("seven_day"), QT_TRANSLATE_NOOP("UsageReply", "Weekly · all models")},
    {QLatin1StringView("seven_day_opus"), QT_TRANSLATE_NOOP("UsageReply", "Weekly · Opus")},
    {QLatin1StringView("seven_day_sonnet"), QT_TRANSLATE_NOOP("UsageReply", "Weekly · Sonnet")},
}};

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

} // namespace

namespace UsageReply {

std::optional<QDateTime> parseDate(const QString &text)
{
    static const QRegularExpression fraction(QStringLiteral("\\.[0-9]+"));
    QString withoutFraction = text;
    withoutFraction.remove(fraction);
    return WireFormat::parseDate(withoutFraction);
}

QString capitalizedPlan(const QString &plan)
{
    QString result;
    result.reserve(plan.size());
    bool wordStart = true;
    for (qsizetype i = 0; i < plan.size();) {
        const QChar c = plan.at(i);
        if (separatesWords(c)) {
            result += c;
            wordStart = true;
            ++i;
            continue;
        }
        const qsizetype length
            = c.isHighSurrogate() && i + 1 < plan.size() && plan.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString letter = plan.mid(i, length);
        result += wordStart ? letter.toUpper() : letter.toLower();
        wordStart = false;
        i += length;
    }
    return result;
}

UsageReport report(const Received &reply, const std::optional<QString> &plan, const Clock &clock)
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
    if (reply.transportError)
        return failureReport(*reply.transportError, false, clock());
    if (reply.status == 0)
        return fail(FetchError::http(0));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCInfo(lcUsage) << "usage reply is not JSON:" << parseError.errorString() << "at offset"
                        << parseError.offset;
        return failureReport(parseError.errorString(), false, clock());
    }
    if (!document.isObject()) {
        qCInfo(lcUsage) << "usage reply is JSON but not an object";
        return fail(FetchError::badResponse());
    }

    const QJsonObject body = document.object();
    UsageReport result;
    for (const WindowRow &row : windowRows) {
        const QJsonValue member = body.value(row.id);
        if (!member.isObject())
            continue;
        const QJsonObject window = member.toObject();
        QJsonValue utilization = window.value(QLatin1StringView("utilization_precise"));
        if (!utilization.isDouble())
            utilization = window.value(QLatin1StringView("utilization"));
        if (!utilization.isDouble())
            continue;
        const QJsonValue resetsAt = window.value(QLatin1StringView("resets_at"));
        result.windows.append({row.id, QString::fromUtf8(row.label), utilization.toDouble(),
            resetsAt.isString() ? parseDate(resetsAt.toString()) : std::nullopt});
    }
    if (plan)
        result.plan = capitalizedPlan(*plan);
    result.fetchedAt = clock();
    return result;
}

UsageReport failureReport(const QString &description, bool signInProblem, const QDateTime &now)
{
    UsageReport result;
    result.fetchedAt = now;
    result.error = description;
    if (signInProblem)
        result.signInProblem = description;
    return result;
}

} // namespace UsageReply
