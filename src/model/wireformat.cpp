#include "model/wireformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace WireFormat {

namespace {

// Writing.

QJsonValue dateValue(const QDateTime &date)
{
    return formatDate(date);
}

void putOptional(QJsonObject &o, QLatin1StringView key, const std::optional<QString> &value)
{
    if (value)
        o.insert(key, *value);
}

void putOptional(QJsonObject &o, QLatin1StringView key, const std::optional<QDateTime> &value)
{
    if (value)
        o.insert(key, dateValue(*value));
}

std::optional<QJsonObject> toJson(const UsageWindow &w)
{
    if (!std::isfinite(w.percent))
        return std::nullopt;
    QJsonObject o {{QLatin1StringView("id"), w.id}, {QLatin1StringView("label"), w.label},
        {QLatin1StringView("percent"), w.percent}};
    putOptional(o, QLatin1StringView("resetsAt"), w.resetsAt);
    return o;
}

std::optional<QJsonObject> toJson(const UsageReport &r)
{
    QJsonArray windows;
    for (const UsageWindow &w : r.windows) {
        auto o = toJson(w);
        if (!o)
            return std::nullopt;
        windows.append(*o);
    }
    QJsonObject o {{QLatin1StringView("windows"), windows},
        {QLatin1StringView("fetchedAt"), dateValue(r.fetchedAt)}};
    putOptional(o, QLatin1StringView("plan"), r.plan);
    putOptional(o, QLatin1StringView("error"), r.error);
    putOptional(o, QLatin1StringView("signInProblem"), r.signInProblem);
    putOptional(o, QLatin1StringView("loginExpiresAt"), r.loginExpiresAt);
    return o;
}

QJsonObject toJson(const SessionInfo &s)
{
    QJsonObject o {{QLatin1StringView("id"), s.id}, {QLatin1StringView("title"), s.title},
        {QLatin1StringView("project"), s.project}, {QLatin1StringView("cwd"), s.cwd},
        {QLatin1StringView("state"), SessionStates::toString(s.state)},
        {QLatin1StringView("source"), s.source},
        {QLatin1StringView("lastActivity"), dateValue(s.lastActivity)}};
    putOptional(o, QLatin1StringView("detail"), s.detail);
    putOptional(o, QLatin1StringView("model"), s.model);
    putOptional(o, QLatin1StringView("stateSince"), s.stateSince);
    putOptional(o, QLatin1StringView("remoteURL"), s.remoteURL);
    return o;
}

std::optional<QJsonObject> toJson(const Snapshot &s)
{
    QJsonArray sessions;
    for (const SessionInfo &row : s.sessions)
        sessions.append(toJson(row));
    QJsonObject o {{QLatin1StringView("generatedAt"), dateValue(s.generatedAt)},
        {QLatin1StringView("hostName"), s.hostName}, {QLatin1StringView("sessions"), sessions},
        {QLatin1StringView("hooksInstalled"), s.hooksInstalled}};
    if (s.usage) {
        auto usage = toJson(*s.usage);
        if (!usage)
            return std::nullopt;
        o.insert(QLatin1StringView("usage"), *usage);
    }
    return o;
}

QByteArray compact(const QJsonObject &o)
{
    QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // Outside strings JSON has no "/", so this touches string contents only.
    bytes.replace('/', "\\/");
    return bytes;
}

// Reading. Each reader returns false when the member is missing (if required) or mistyped.

class Reader
{
public:
    explicit Reader(const QJsonObject &o)
        : m_o(o)
    {
    }

    bool ok() const { return m_ok; }

    QString string(QLatin1StringView key)
    {
        const QJsonValue v = m_o.value(key);
        if (!v.isString()) {
            m_ok = false;
            return {};
        }
        return v.toString();
    }

    std::optional<QString> optionalString(QLatin1StringView key)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString()) {
            m_ok = false;
            return std::nullopt;
        }
        return v.toString();
    }

    QDateTime date(QLatin1StringView key)
    {
        const QString text = string(key);
        if (!m_ok)
            return {};
        auto d = parseDate(text);
        if (!d) {
            m_ok = false;
            return {};
        }
        return *d;
    }

    std::optional<QDateTime> optionalDate(QLatin1StringView key)
    {
        const auto text = optionalString(key);
        if (!text)
            return std::nullopt;
        auto d = parseDate(*text);
        if (!d)
            m_ok = false;
        return d;
    }

    double number(QLatin1StringView key)
    {
        const QJsonValue v = m_o.value(key);
        if (!v.isDouble()) {
            m_ok = false;
            return 0;
        }
        return v.toDouble();
    }

    bool boolean(QLatin1StringView key)
    {
        const QJsonValue v = m_o.value(key);
        if (!v.isBool()) {
            m_ok = false;
            return false;
        }
        return v.toBool();
    }

    QJsonArray array(QLatin1StringView key)
    {
        const QJsonValue v = m_o.value(key);
        if (!v.isArray()) {
            m_ok = false;
            return {};
        }
        return v.toArray();
    }

    void fail() { m_ok = false; }

private:
    const QJsonObject &m_o;
    bool m_ok = true;
};

std::optional<UsageWindow> windowFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r(o);
    UsageWindow w;
    w.id = r.string(QLatin1StringView("id"));
    w.label = r.string(QLatin1StringView("label"));
    w.percent = r.number(QLatin1StringView("percent"));
    w.resetsAt = r.optionalDate(QLatin1StringView("resetsAt"));
    if (!r.ok())
        return std::nullopt;
    return w;
}

std::optional<UsageReport> reportFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r(o);
    UsageReport report;
    for (const QJsonValue &item : r.array(QLatin1StringView("windows"))) {
        auto w = windowFrom(item);
        if (!w)
            return std::nullopt;
        report.windows.append(*w);
    }
    report.plan = r.optionalString(QLatin1StringView("plan"));
    report.fetchedAt = r.date(QLatin1StringView("fetchedAt"));
    report.error = r.optionalString(QLatin1StringView("error"));
    report.signInProblem = r.optionalString(QLatin1StringView("signInProblem"));
    report.loginExpiresAt = r.optionalDate(QLatin1StringView("loginExpiresAt"));
    if (!r.ok())
        return std::nullopt;
    return report;
}

std::optional<SessionInfo> sessionFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r(o);
    SessionInfo s;
    s.id = r.string(QLatin1StringView("id"));
    s.title = r.string(QLatin1StringView("title"));
    s.project = r.string(QLatin1StringView("project"));
    s.cwd = r.string(QLatin1StringView("cwd"));
    const auto state = SessionStates::fromString(r.string(QLatin1StringView("state")));
    if (!state)
        r.fail();
    else
        s.state = *state;
    s.detail = r.optionalString(QLatin1StringView("detail"));
    s.model = r.optionalString(QLatin1StringView("model"));
    s.source = r.string(QLatin1StringView("source"));
    s.lastActivity = r.date(QLatin1StringView("lastActivity"));
    s.stateSince = r.optionalDate(QLatin1StringView("stateSince"));
    s.remoteURL = r.optionalString(QLatin1StringView("remoteURL"));
    if (!r.ok())
        return std::nullopt;
    return s;
}

std::optional<Snapshot> snapshotFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r(o);
    Snapshot s;
    s.generatedAt = r.date(QLatin1StringView("generatedAt"));
    s.hostName = r.string(QLatin1StringView("hostName"));
    const QJsonValue usage = o.value(QLatin1StringView("usage"));
    if (!usage.isUndefined() && !usage.isNull()) {
        s.usage = reportFrom(usage);
        if (!s.usage)
            return std::nullopt;
    }
    for (const QJsonValue &item : r.array(QLatin1StringView("sessions"))) {
        auto row = sessionFrom(item);
        if (!row)
            return std::nullopt;
        s.sessions.append(*row);
    }
    s.hooksInstalled = r.boolean(QLatin1StringView("hooksInstalled"));
    if (!r.ok())
        return std::nullopt;
    return s;
}

std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

template <typename T, typename F> std::optional<T> decodeWith(const QByteArray &json, F from)
{
    const auto o = parseObject(json);
    if (!o)
        return std::nullopt;
    return from(QJsonValue(*o));
}

bool digits(const QString &t, qsizetype at, qsizetype count, int &out)
{
    out = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = t.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        out = out * 10 + (c.unicode() - '0');
    }
    return true;
}

} // namespace

QString formatDate(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Whole seconds: the fraction is dropped, not rounded.
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(),
        t.hour(), t.minute(), t.second());
}

std::optional<QDateTime> parseDate(const QString &text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z or ±hh:mm
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    auto at = [&](qsizetype i, char c) { return text.at(i) == QLatin1Char(c); };
    if (!digits(text, 0, 4, year) || !at(4, '-') || !digits(text, 5, 2, month) || !at(7, '-')
        || !digits(text, 8, 2, day) || !at(10, 'T') || !digits(text, 11, 2, hour) || !at(13, ':')
        || !digits(text, 14, 2, minute) || !at(16, ':') || !digits(text, 17, 2, second))
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (!at(19, 'Z'))
            return std::nullopt;
    } else {
        int oh, om;
        const bool plus = at(19, '+');
        if ((!plus && !at(19, '-')) || !digits(text, 20, 2, oh) || !at(22, ':')
            || !digits(text, 23, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (plus ? 1 : -1) * (oh * 3600 + om * 60);
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

std::optional<QByteArray> encode(const Snapshot &snapshot)
{
    const auto o = toJson(snapshot);
    if (!o)
        return std::nullopt;
    return compact(*o);
}

std::optional<QByteArray> encode(const UsageReport &report)
{
    const auto o = toJson(report);
    if (!o)
        return std::nullopt;
    return compact(*o);
}

std::optional<QByteArray> encode(const SessionInfo &session)
{
    return compact(toJson(session));
}

std::optional<QByteArray> encode(const UsageWindow &window)
{
    const auto o = toJson(window);
    if (!o)
        return std::nullopt;
    return compact(*o);
}

std::optional<Snapshot> decodeSnapshot(const QByteArray &json)
{
    return decodeWith<Snapshot>(json, snapshotFrom);
}

std::optional<UsageReport> decodeUsageReport(const QByteArray &json)
{
    return decodeWith<UsageReport>(json, reportFrom);
}

std::optional<SessionInfo> decodeSessionInfo(const QByteArray &json)
{
    return decodeWith<SessionInfo>(json, sessionFrom);
}

std::optional<UsageWindow> decodeUsageWindow(const QByteArray &json)
{
    return decodeWith<UsageWindow>(json, windowFrom);
}

} // namespace WireFormat
