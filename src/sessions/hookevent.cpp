/*
 * Turns the JSON body of a hook call into a session state with an optional detail text.
 * fromPayload() parses the body, insists on a session id and an event name, then tests the name
 * against the known events; the first match returns through make(). The Stop branch also looks
 * beyond the body, passing the transcript path on to look for a closing question. Anything
 * malformed or unknown yields no event.
 */
#include "sessions/hookevent.h"

#include "sessions/closingquestion.h"
#include "sessions/jsonfields.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

namespace {

using JsonFields::optionalString;

// The details below travel in the snapshot in English; they are marked for the catalogue so
// that the panel can show them translated.
const QString askFallback
    = QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Claude has a question for you"));

// The first question of an AskUserQuestion call, when the input is shaped as expected.
std::optional<QString> firstQuestion(const QJsonObject &body)
{
    const QJsonValue input = body.value(QLatin1StringView("tool_input"));
    if (!input.isObject())
        return std::nullopt;
    const QJsonValue questions = input.toObject().value(QLatin1StringView("questions"));
    if (!questions.isArray())
        return std::nullopt;
    const QJsonArray list = questions.toArray();
    if (list.isEmpty())
        return std::nullopt;
    // One entry that is not an object rejects the whole list, even if the first is well formed:
    // [{"question": "A"}, 3] gives none, and the caller shows askFallback.
    for (const QJsonValue &entry : list) {
        if (!entry.isObject())
            return std::nullopt;
    }
    return optionalString(list.first().toObject(), QLatin1StringView("question"));
}

HookEvent make(const QString &id, SessionState state, std::optional<QString> detail,
    const QDateTime &now, bool sticky = false)
{
    return HookEvent {id, state, std::move(detail), now, sticky};
}

} // namespace

std::optional<HookEvent> HookEvent::fromPayload(const QByteArray &body, const QDateTime &now)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const std::optional<QString> sessionId
        = optionalString(object, QLatin1StringView("session_id"));
    const std::optional<QString> eventName
        = optionalString(object, QLatin1StringView("hook_event_name"));
    // Only a missing or non-string member is refused here; an empty string passes.
    if (!sessionId || !eventName)
        return std::nullopt;

    // These three are optional: a wrong type reads as absent and does not reject the event.
    const std::optional<QString> toolName = optionalString(object, QLatin1StringView("tool_name"));
    const std::optional<QString> message = optionalString(object, QLatin1StringView("message"));
    const std::optional<QString> notificationType
        = optionalString(object, QLatin1StringView("notification_type"));
    const QString &id = *sessionId;
    const QString &name = *eventName;
    const QString working = workingText();

    if (name == QLatin1StringView("UserPromptSubmit"))
        return make(id, SessionState::running, working, now);
    if (name == QLatin1StringView("PreToolUse")) {
        // An empty optional compares unequal to any string, so a call without a tool name falls
        // through to the running state with no detail.
        if (toolName == QStringLiteral("AskUserQuestion"))
            return make(
                id, SessionState::needsInput, firstQuestion(object).value_or(askFallback), now);
        if (toolName)
            return make(id, SessionState::running,
                QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Using %1"))
                    .arg(prettyTool(*toolName)),
                now);
        return make(id, SessionState::running, std::nullopt, now);
    }
    if (name == QLatin1StringView("PostToolUse"))
        return make(id, SessionState::running, working, now);
    if (name == QLatin1StringView("Notification")) {
        if (notificationType == QStringLiteral("idle_prompt"))
            return make(id, SessionState::complete, std::nullopt, now);
        // Matched on the text as well, so an idle notice without the idle_prompt type still counts
        // as complete. An absent message becomes an empty string, which does not match.
        if (message.value_or(QString()).contains(
                QLatin1StringView("waiting for your input"), Qt::CaseInsensitive))
            return make(id, SessionState::complete, std::nullopt, now);
        // The stock text stands in only for an absent message; an empty one is kept as it is.
        return make(id, SessionState::needsInput,
            message.value_or(QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Waiting for you"))),
            now);
    }
    if (name == QLatin1StringView("Stop")) {
        if (const std::optional<QString> path
            = optionalString(object, QLatin1StringView("transcript_path"))) {
            // Must come before the plain completion below, which is the result when there is no
            // path or no question. This is the one event made sticky.
            if (std::optional<QString> question = Transcript::closingQuestion(*path))
                return make(id, SessionState::needsInput, std::move(question), now, true);
        }
        return make(id, SessionState::complete, std::nullopt, now);
    }
    if (name == QLatin1StringView("SessionEnd"))
        return make(id, SessionState::complete, std::nullopt, now);
    return std::nullopt;
}

QString HookEvent::workingText()
{
    return QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Working…"));
}

QString HookEvent::prettyTool(const QString &name)
{
    // Empty parts are kept so that positions hold: "mcp____run" splits into "mcp", "" and "run",
    // with the server still second. Fewer than three pieces, as in "mcp__files", or another first
    // piece returns the name unchanged.
    const QStringList pieces = name.split(QStringLiteral("__"), Qt::KeepEmptyParts);
    if (pieces.size() < 3 || pieces.first() != QLatin1StringView("mcp"))
        return name;
    QString server = pieces.at(1);
    server.replace(QLatin1Char('_'), QLatin1Char(' '));
    // A tool name may itself contain the separator, so all pieces from the third on are joined:
    // "mcp__my_files__do__it_now" becomes "do it now (my files)".
    QString tool = pieces.mid(2).join(QLatin1Char(' '));
    tool.replace(QLatin1Char('_'), QLatin1Char(' '));
    return tool + QStringLiteral(" (") + server + QLatin1Char(')');
}
