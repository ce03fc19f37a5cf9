/*
 * Keeps permission requests waiting on their connections in m_held until something settles them.
 * take() checks a hook's body and either holds it or answers it at once with an empty body. A held
 * request leaves through answer(), which sends a decision, or through letGo(), which the
 * destructor, take(), connectionEnded(), hookEvent(), sessionsEnded() and expire() use to drop it
 * undecided. Both stop m_expiry when the list becomes empty and emit changed(), so the timer runs
 * only while something is held.
 */
#include "permissions/permissiondesk.h"

#include "devices/devicetoken.h"
#include "model/outsidetext.h"
#include "platform/logcategories.h"
#include "sessions/hookevent.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

// A request can outstay longestHoldMs by about this much: one checked at 599 s is let go at 604 s.
constexpr int kExpiryCheckMs = 5000;

QString textOf(const QJsonObject &input, const char *key)
{
    return input.value(QLatin1String(key)).toString();
}

} // namespace

PermissionDesk::PermissionDesk(Reply reply, Clock clock, QObject *parent)
    : QObject(parent)
    , m_reply(std::move(reply))
    , m_clock(std::move(clock))
{
    m_expiry.setInterval(kExpiryCheckMs);
    connect(&m_expiry, &QTimer::timeout, this, &PermissionDesk::expire);
}

// letGo() still calls m_reply and emits changed() here, so whatever the reply function uses must
// outlive the desk while requests are held.
PermissionDesk::~PermissionDesk()
{
    // Quitting decides nothing: each prompt stays in its terminal.
    while (!m_held.isEmpty())
        letGo(m_held.size() - 1, true);
}

QString PermissionDesk::detailOf(const QString &toolName, const QJsonObject &toolInput)
{
    // Two tools are matched by name; for the others the first of file_path, url, query and pattern
    // that is a string wins, so an input with both url and query shows the url.
    QString what;
    if (toolName == QLatin1String("Bash"))
        what = textOf(toolInput, "command");
    else if (toolName == QLatin1String("NotebookEdit"))
        what = textOf(toolInput, "notebook_path");
    else if (toolInput.value(QLatin1String("file_path")).isString())
        what = textOf(toolInput, "file_path");
    else if (toolInput.value(QLatin1String("url")).isString())
        what = textOf(toolInput, "url");
    else if (toolInput.value(QLatin1String("query")).isString())
        what = textOf(toolInput, "query");
    else if (toolInput.value(QLatin1String("pattern")).isString())
        what = textOf(toolInput, "pattern");
    else if (!toolInput.isEmpty())
        what = QString::fromUtf8(QJsonDocument(toolInput).toJson(QJsonDocument::Compact));
    const QString tool = HookEvent::prettyTool(toolName);
    const QString detail = what.isEmpty() ? tool : tool + QStringLiteral(": ") + what;
    // Shown as text, on one line, and no longer than any row shows on demand.
    return OutsideText::oneLine(detail, HeldPermission::maxDetail);
}

// A denial becomes {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision":
// {"behavior": "deny", "message": "..."}}}; when allowing, denyMessage is ignored and no message
// is written.
QByteArray PermissionDesk::decisionBody(Decision decision, const QString &denyMessage)
{
    QJsonObject verdict {{QStringLiteral("behavior"),
        decision == Decision::allow ? QStringLiteral("allow") : QStringLiteral("deny")}};
    if (decision == Decision::deny)
        verdict.insert(QStringLiteral("message"), denyMessage);
    const QJsonObject output {
        {QStringLiteral("hookEventName"), QStringLiteral("PermissionRequest")},
        {QStringLiteral("decision"), verdict}};
    return QJsonDocument(QJsonObject {{QStringLiteral("hookSpecificOutput"), output}})
        .toJson(QJsonDocument::Compact);
}

bool PermissionDesk::take(const QByteArray &body, quint64 connection)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject payload = document.object();
    const QJsonValue session = payload.value(QLatin1String("session_id"));
    const QJsonValue tool = payload.value(QLatin1String("tool_name"));
    const QJsonValue input = payload.value(QLatin1String("tool_input"));
    // A body that is not JSON gives an empty object, so the lookups above find nothing. tool_input
    // may be missing, but null or a list is refused.
    const bool usable = error.error == QJsonParseError::NoError && document.isObject()
        && payload.value(QLatin1String("hook_event_name")).toString()
            == QLatin1String("PermissionRequest")
        && session.isString() && !session.toString().isEmpty() && tool.isString()
        && !tool.toString().isEmpty() && (input.isUndefined() || input.isObject());
    // An empty answer decides nothing: the dialog stays for the terminal.
    if (!usable) {
        qCDebug(lcPermissions) << "not a permission request; answered at once";
        m_reply(connection, QByteArray());
        return false;
    }
    // The same session asks again: the earlier prompt is over, whatever became of it.
    for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
        // letGo() removes entry i, so the loop runs from the end: the indexes still to visit do
        // not shift.
        if (m_held[i].sessionId == session.toString())
            letGo(i, true);
    }
    // Counted after the earlier prompt went: with 32 held, one of them this session's, 31 remain
    // and the new request is held.
    if (m_held.size() >= maxHeld) {
        qCInfo(lcPermissions) << "already holding" << maxHeld
                              << "permission requests; this one stays in its terminal";
        m_reply(connection, QByteArray());
        return false;
    }
    HeldPermission held;
    held.id = DeviceToken::makeId();
    held.connection = connection;
    held.sessionId = session.toString().left(200);
    held.toolName = tool.toString().left(200);
    held.toolInput = input.toObject();
    held.detail = detailOf(held.toolName, held.toolInput);
    held.cwd = payload.value(QLatin1String("cwd")).toString().left(4096);
    held.receivedAt = m_clock();
    m_held.append(held);
    qCInfo(lcPermissions) << "holding a permission request for" << held.toolName << "of session"
                          << held.sessionId;
    // Restarting a running timer would push its next tick back, and requests coming faster than
    // every 5 s would keep expire() from running.
    if (!m_expiry.isActive())
        m_expiry.start();
    Q_EMIT changed();
    return true;
}

void PermissionDesk::connectionEnded(quint64 connection)
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].connection == connection) {
            qCInfo(lcPermissions) << "the terminal answered the request for" << m_held[i].toolName;
            // The connection is gone, so letGo() is told not to reply.
            letGo(i, false);
            return;
        }
    }
}

PermissionDesk::Outcome PermissionDesk::answer(
    const QString &id, Decision decision, const QString &device)
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].id != id)
            continue;
        // Taken out before replying, so a second answer to the same id falls through to
        // alreadyAnswered, as an unknown id does.
        const HeldPermission request = m_held.takeAt(i);
        // Claude Code hands it to the model as the tool's error: data, in English like the
        // snapshot, whatever language the panel speaks.
        const QString message = QStringLiteral("Denied from Tolvane on %1").arg(device);
        const bool delivered = m_reply(request.connection, decisionBody(decision, message));
        if (m_held.isEmpty())
            m_expiry.stop();
        Q_EMIT changed();
        // The request is off the list either way, but answered() is emitted only when m_reply
        // reports the decision as written.
        if (!delivered)
            return Outcome::alreadyAnswered;
        qCInfo(lcPermissions).noquote()
            << (decision == Decision::allow ? "allowed" : "denied") << request.toolName
            << "of session" << request.sessionId << "from" << device;
        Q_EMIT answered(request, decision, device);
        return Outcome::answered;
    }
    return Outcome::alreadyAnswered;
}

void PermissionDesk::hookEvent(const QByteArray &body)
{
    if (m_held.isEmpty())
        return;
    const QJsonObject payload = QJsonDocument::fromJson(body).object();
    const QString event = payload.value(QLatin1String("hook_event_name")).toString();
    const QString session = payload.value(QLatin1String("session_id")).toString();
    const QString tool = payload.value(QLatin1String("tool_name")).toString();
    // A finished tool settles only a request for that tool: a held Bash stays when Read finishes,
    // while the end of the turn lets go of the session's request whatever its tool.
    const bool toolDone = event == QLatin1String("PostToolUse");
    const bool turnOver = event == QLatin1String("Stop") || event == QLatin1String("SessionEnd");
    if (!toolDone && !turnOver)
        return;
    for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
        // Allowed in the terminal: the tool ran, and the request waits for nothing more.
        if (m_held[i].sessionId == session && (turnOver || m_held[i].toolName == tool))
            letGo(i, true);
    }
}

void PermissionDesk::sessionsEnded(const QStringList &sessionIds)
{
    for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
        if (sessionIds.contains(m_held[i].sessionId))
            letGo(i, true);
    }
}

// Returns a copy, which stays usable after the request is let go.
std::optional<HeldPermission> PermissionDesk::heldFor(const QString &sessionId) const
{
    for (const HeldPermission &request : m_held) {
        if (request.sessionId == sessionId)
            return request;
    }
    return std::nullopt;
}

void PermissionDesk::letGo(qsizetype index, bool answer)
{
    // Out of the list before m_reply runs, so a connectionEnded() for the same connection arriving
    // from inside it finds nothing to drop a second time.
    const HeldPermission request = m_held.takeAt(index);
    // An empty answer decides nothing, and closes the connection.
    if (answer)
        m_reply(request.connection, QByteArray());
    if (m_held.isEmpty())
        m_expiry.stop();
    Q_EMIT changed();
}

void PermissionDesk::expire()
{
    // Read once, so one pass measures the requests against the same moment; an age of exactly
    // 600000 ms, ten minutes, is enough.
    const QDateTime now = m_clock();
    for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
        if (m_held[i].receivedAt.msecsTo(now) >= longestHoldMs)
            letGo(i, true);
    }
}
