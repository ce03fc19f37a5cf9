#include "usage/usagereply.h"

#include "model/outsidetext.h"
#include "model/wireformat.h"
#include "platform/logcategories.h"
#include "usage/fetcherror.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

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

//: A weekly limit for one model; %1 is the model's name as the Claude service gives it ("Opus").
const char *const kScopedLabel = QT_TRANSLATE_NOOP("UsageReply", "Weekly · %1");
const QLatin1StringView kScopedIdPrefix("seven_day_");

// The service sends a handful of limits; a reply with thousands costs no more than this many.
constexpr qsizetype kMaxLimits = 64;
// A following computer keeps this many windows of a report; more would show here only.
constexpr qsizetype kMaxWindows = 16;
// A model's name is a word or two; a longer one is cut for the label, and shorter for its id.
constexpr qsizetype kMaxModelName = 40;
constexpr qsizetype kMaxIdPart = 32;

std::optional<QDateTime> resetsAtOf(const QJsonObject &window)
{
    const QJsonValue resetsAt = window.value(QLatin1StringView("resets_at"));
    return resetsAt.isString() ? UsageReply::parseDate(resetsAt.toString()) : std::nullopt;
}

// The window a flat member such as "five_hour" gives, if it is an object with a number.
std::optional<UsageWindow> flatWindow(const QJsonObject &body, const WindowRow &row)
{
    const QJsonValue member = body.value(row.id);
    if (!member.isObject())
        return std::nullopt;
    const QJsonObject window = member.toObject();
    QJsonValue utilization = window.value(QLatin1StringView("utilization_precise"));
    if (!utilization.isDouble())
        utilization = window.value(QLatin1StringView("utilization"));
    if (!utilization.isDouble())
        return std::nullopt;
    return UsageWindow {
        row.id, QString::fromUtf8(row.label), utilization.toDouble(), resetsAtOf(window)};
}

// The name of the model a scoped limit is for, made safe for a label; empty when it names none.
// The service puts it in scope.model.display_name; the flatter spellings are read as well, so
// that a reshuffle of the members does not lose the window.
QString modelName(const QJsonObject &limit)
{
    const QJsonObject scope = limit.value(QLatin1StringView("scope")).toObject();
    for (const QJsonObject &holder : {scope, limit}) {
        const QJsonValue model = holder.value(QLatin1StringView("model"));
        const QJsonValue candidates[] = {
            model.toObject().value(QLatin1StringView("display_name")),
            model.toObject().value(QLatin1StringView("name")),
            holder.value(QLatin1StringView("model_display_name")),
            holder.value(QLatin1StringView("display_name")),
            model,
        };
        for (const QJsonValue &candidate : candidates) {
            if (!candidate.isString())
                continue;
            const QString name = OutsideText::oneLine(candidate.toString(), kMaxModelName);
            if (!name.isEmpty())
                return name;
        }
    }
    return {};
}

// "Opus" → "seven_day_opus", as the flat members name the weekly window of one model, so that
// a model both shapes carry gets one id and keeps its samples whichever shape it came in.
QString scopedId(const QString &name)
{
    QString part;
    bool gap = false;
    for (const QChar c : name.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            const bool separated = gap && !part.isEmpty();
            if (part.size() + (separated ? 2 : 1) > kMaxIdPart)
                break;
            if (separated)
                part += u'_';
            part += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    // A name without a Latin letter or digit still needs an id of its own that stays the same.
    if (part.isEmpty()) {
        part = QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    }
    return QString(kScopedIdPrefix) + part;
}

const WindowRow &rowOf(QLatin1StringView id)
{
    return *std::find_if(windowRows.cbegin(), windowRows.cend(),
        [id](const WindowRow &row) { return row.id == id; });
}

// The window one element of "limits" gives: kind "session" the current session, "weekly_all"
// the weekly window of all models, "weekly_scoped" the weekly window of one model.
std::optional<UsageWindow> limitWindow(const QJsonValue &element)
{
    if (!element.isObject())
        return std::nullopt;
    const QJsonObject limit = element.toObject();
    const QJsonValue kind = limit.value(QLatin1StringView("kind"));
    const QJsonValue percent = limit.value(QLatin1StringView("percent"));
    if (!kind.isString() || !percent.isDouble() || !std::isfinite(percent.toDouble()))
        return std::nullopt;

    UsageWindow window;
    const QString kindName = kind.toString();
    if (kindName == QLatin1String("session") || kindName == QLatin1String("weekly_all")) {
        const WindowRow &row = rowOf(
            QLatin1StringView(kindName == QLatin1String("session") ? "five_hour" : "seven_day"));
        window.id = row.id;
        window.label = QString::fromUtf8(row.label);
    } else if (kindName == QLatin1String("weekly_scoped")) {
        const QString name = modelName(limit);
        if (name.isEmpty())
            return std::nullopt;
        window.id = scopedId(name);
        window.label = QString::fromUtf8(kScopedLabel).arg(name);
    } else {
        return std::nullopt;
    }
    window.percent = percent.toDouble();
    window.resetsAt = resetsAtOf(limit);
    return window;
}

// The windows of the "limits" array, each id once (the first element that gives it), in the
// array's order.
QList<UsageWindow> limitWindows(const QJsonValue &limits)
{
    QList<UsageWindow> windows;
    const QJsonArray elements = limits.toArray();
    const qsizetype count = std::min(elements.size(), kMaxLimits);
    for (qsizetype i = 0; i < count; ++i) {
        std::optional<UsageWindow> window = limitWindow(elements.at(i));
        const auto sameId = [&window](const UsageWindow &w) { return w.id == window->id; };
        if (window && std::none_of(windows.cbegin(), windows.cend(), sameId))
            windows.append(std::move(*window));
    }
    return windows;
}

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
    const QList<UsageWindow> fromLimits = limitWindows(body.value(QLatin1StringView("limits")));
    const auto limitWith = [&fromLimits](QLatin1StringView id) {
        return std::find_if(fromLimits.cbegin(), fromLimits.cend(),
            [id](const UsageWindow &w) { return w.id == id; });
    };
    UsageReport result;
    for (const WindowRow &row : windowRows) {
        // Where both shapes give a window the flat member wins: its "utilization_precise" is
        // finer than the limit's percent, and the samples kept so far all came from it.
        if (std::optional<UsageWindow> flat = flatWindow(body, row))
            result.windows.append(std::move(*flat));
        else if (const auto limit = limitWith(row.id); limit != fromLimits.cend())
            result.windows.append(*limit);
    }
    for (const UsageWindow &window : fromLimits) {
        const bool inTable = std::any_of(windowRows.cbegin(), windowRows.cend(),
            [&window](const WindowRow &row) { return window.id == row.id; });
        if (!inTable && result.windows.size() < kMaxWindows)
            result.windows.append(window);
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
