/*
 * Turns the snapshot records into compact JSON bytes and back. For writing, the write overloads
 * pass one Writer down from snapshot to report, windows and sessions, each appending to the same
 * buffer; a false from an inner level travels up and the half-written bytes are dropped. For
 * reading, the text is parsed into a QJsonObject first, then a Reader for each nested object
 * gathers failures in one flag that is checked before the record is returned. The member names are
 * spelled out on both sides and must be kept in step, and dates go through formatDate and
 * parseDate both ways.
 */
#include "model/wireformat.h"

#include "model/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>
#include <cstdio>

namespace WireFormat {

namespace {

// Writing. A direct writer: the tablet polls the snapshot, and building a QJsonDocument for
// each answer costs ten times as much as writing the bytes.

class Writer
{
public:
    // One flag serves all nesting levels: opening sets it because nothing is inside yet, and
    // closing clears it because the enclosing level then holds at least the value just closed.
    void open()
    {
        m_out += '{';
        m_first = true;
    }
    void close()
    {
        m_out += '}';
        m_first = false;
    }
    void openArray(const char *name)
    {
        // The key goes first: it needs the enclosing level's flag to decide on a comma, which the
        // array then overwrites with its own.
        key(name);
        m_out += '[';
        m_first = true;
    }
    void closeArray()
    {
        m_out += ']';
        m_first = false;
    }
    // Puts the comma between neighbours. Array loops call it before each value and key() before
    // each member, so for two windows the calls give nothing, then ",".
    void element()
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
    }

    void string(const char *name, const QString &value)
    {
        key(name);
        quoted(value);
    }
    // An absent value writes no member at all rather than null; optionalString reads the gap back
    // as none.
    void string(const char *name, const std::optional<QString> &value)
    {
        if (value)
            string(name, *value);
    }
    // False for a date that could not be read back.
    bool date(const char *name, const QDateTime &value)
    {
        // Checked before the key is written, so a refused date leaves no name without a value
        // behind.
        if (!Time::isRepresentable(value))
            return false;
        string(name, formatDate(value));
        return true;
    }
    // An absent date counts as success; only a present one that is not representable fails.
    bool date(const char *name, const std::optional<QDateTime> &value)
    {
        return !value || date(name, *value);
    }
    void boolean(const char *name, bool value)
    {
        key(name);
        m_out += value ? "true" : "false";
    }
    // False for a number JSON cannot hold.
    bool number(const char *name, double value)
    {
        if (!std::isfinite(value))
            return false;
        key(name);
        // The shortest form that reads back as the same double, so a percent survives a round
        // trip: 41 is written as 41 and 0.1 as 0.1.
        m_out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        return true;
    }

    // Moves the buffer out, so it is the last call on a writer.
    QByteArray take() { return std::move(m_out); }

    // A member name; its value follows.
    void key(const char *name)
    {
        element();
        m_out += '"';
        // The name goes out as it is, without the escaping that values get.
        m_out += name;
        m_out += "\":";
    }

private:
    // Works byte by byte on the UTF-8 form. Every byte of a multi-byte character is 0x80 or
    // higher, so none can be mistaken for a character escaped here, and such text passes through
    // unchanged.
    void quoted(const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        m_out.reserve(m_out.size() + utf8.size() + 2);
        m_out += '"';
        for (const char c : utf8) {
            switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '/': // readers take both forms; the tablet expects this one
                m_out += "\\/";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                // Where char is signed, bytes from 0x80 up are negative; without the cast they
                // would count as control characters and be escaped.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[7];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                    m_out += escaped;
                } else {
                    m_out += c;
                }
            }
        }
        m_out += '"';
    }

    QByteArray m_out;
    bool m_first = true;
};

// After false the writer holds an unfinished object, so the caller has to give up as well and not
// go on writing.
bool write(Writer &w, const UsageWindow &window)
{
    w.open();
    w.string("id", window.id);
    w.string("label", window.label);
    if (!w.number("percent", window.percent))
        return false;
    if (!w.date("resetsAt", window.resetsAt))
        return false;
    w.close();
    return true;
}

bool write(Writer &w, const UsageReport &report)
{
    w.open();
    w.openArray("windows");
    for (const UsageWindow &window : report.windows) {
        // The comma has to come from here, since the window's own open() writes only the brace.
        w.element();
        if (!write(w, window))
            return false;
    }
    w.closeArray();
    w.string("plan", report.plan);
    if (!w.date("fetchedAt", report.fetchedAt))
        return false;
    w.string("error", report.error);
    w.string("signInProblem", report.signInProblem);
    if (!w.date("loginExpiresAt", report.loginExpiresAt))
        return false;
    w.close();
    return true;
}

bool write(Writer &w, const SessionInfo &session)
{
    w.open();
    w.string("id", session.id);
    w.string("title", session.title);
    w.string("project", session.project);
    w.string("cwd", session.cwd);
    w.string("state", SessionStates::toString(session.state));
    w.string("detail", session.detail);
    w.string("model", session.model);
    w.string("source", session.source);
    // The first call takes the overload for a required date, the second the one for an optional
    // date, which passes when there is none.
    if (!w.date("lastActivity", session.lastActivity) || !w.date("stateSince", session.stateSince))
        return false;
    w.string("remoteURL", session.remoteURL);
    w.close();
    return true;
}

bool write(Writer &w, const Snapshot &snapshot)
{
    w.open();
    if (!w.date("generatedAt", snapshot.generatedAt))
        return false;
    w.string("hostName", snapshot.hostName);
    if (snapshot.usage) {
        // Writes only the name and colon; the nested write supplies the object as its value.
        w.key("usage");
        if (!write(w, *snapshot.usage))
            return false;
    }
    w.openArray("sessions");
    for (const SessionInfo &row : snapshot.sessions) {
        w.element();
        if (!write(w, row))
            return false;
    }
    w.closeArray();
    w.boolean("hooksInstalled", snapshot.hooksInstalled);
    w.close();
    return true;
}

// The bytes of `value`; none when a number in it is not finite or a date not representable.
template <typename T> std::optional<QByteArray> written(const T &value)
{
    Writer w;
    // Whatever was written before the failure goes away with the writer, so no caller sees partial
    // JSON.
    if (!write(w, value))
        return std::nullopt;
    return w.take();
}

// Reading. Each reader returns false when the member is missing (if required) or mistyped.

class Reader
{
public:
    // Keeps a reference, not a copy: the object must outlive the reader, which is why callers hold
    // it in a local first.
    explicit Reader(const QJsonObject &o)
        : m_o(o)
    {
    }

    // Once false it stays false, so a caller can read many members in a row and ask once at the
    // end.
    bool ok() const { return m_ok; }

    QString string(QLatin1StringView key)
    {
        // A missing key gives an undefined value, which is not a string, so one test covers both
        // missing and mistyped.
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
        // Missing and null both mean none; any other type is a failure, not an absence.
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
        // Also true after an earlier member failed; the date is then skipped, as the record is
        // rejected anyway.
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
        // None here is either a true absence or a mistyped member that optionalString has already
        // flagged.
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

    // On failure the empty array lets the caller's loop run zero times; the flag still rejects the
    // record afterwards.
    QJsonArray array(QLatin1StringView key)
    {
        const QJsonValue v = m_o.value(key);
        if (!v.isArray()) {
            m_ok = false;
            return {};
        }
        return v.toArray();
    }

    // For values of the right JSON type whose content the caller cannot accept.
    void fail() { m_ok = false; }

private:
    const QJsonObject &m_o;
    bool m_ok = true;
};

// Members it does not know are ignored.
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
        // One bad window rejects the whole report rather than being left out of the list.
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
    // A missing state arrives here as an empty string, but the reader is already marked as failed
    // by then, so the record is rejected whatever the lookup returns.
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
    // Absent or null usage is allowed; anything else must be a full report, or the snapshot fails
    // with it.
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
    // Valid JSON whose top level is an array is refused too.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

template <typename T, typename F> std::optional<T> decodeWith(const QByteArray &json, F from)
{
    const auto o = parseObject(json);
    if (!o)
        return std::nullopt;
    // Wrapped as a value so that the same functions serve a top-level document and a nested
    // record.
    return from(QJsonValue(*o));
}

// Takes plain ASCII digits only, with no sign or space. The caller must make sure the range lies
// inside the text; at four digits at most, the sum cannot overflow.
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
    // The text ends in a literal Z, so the fields must be taken from the UTC time.
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Whole seconds: the fraction is dropped, not rounded.
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(),
        d.month(), d.day(), t.hour(), t.minute(), t.second());
    // snprintf returns the length it wanted to write, or a negative number on error; the clamp
    // keeps the read inside the buffer. A four-digit year gives 20 characters.
    return QString::fromLatin1(text, qMax(0, qMin(n, int(sizeof text) - 1)));
}

std::optional<QDateTime> parseDate(const QString &text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z or ±hh:mm
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    auto at = [&](qsizetype i, char c) { return text.at(i) == QLatin1Char(c); };
    // The length test above keeps all these positions in range, and the chain stops at the first
    // mismatch, so no number is used before it is set.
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
        // Seconds the written time is ahead of UTC: +02:00 gives 7200, which is subtracted below,
        // so 14:20:00+02:00 becomes 12:20:00 UTC.
        offsetSeconds = (plus ? 1 : -1) * (oh * 3600 + om * 60);
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Digits alone do not make a date: 30 February, hour 24 and second 60 are refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The offset can carry a date written near year 1 or 9999 out of the range the writer keeps.
    const QDateTime instant = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    if (!Time::isRepresentable(instant))
        return std::nullopt;
    return instant;
}

std::optional<QByteArray> encode(const Snapshot &snapshot)
{
    return written(snapshot);
}

std::optional<QByteArray> encode(const UsageReport &report)
{
    return written(report);
}

std::optional<QByteArray> encode(const SessionInfo &session)
{
    return written(session);
}

std::optional<QByteArray> encode(const UsageWindow &window)
{
    return written(window);
}

// Cannot fail, as it writes only strings. Members keep the list's order, a repeated name is
// written again, and an empty list gives {}.
QByteArray encodeObject(const QList<std::pair<QString, QString>> &members)
{
    Writer w;
    w.open();
    for (const auto &[name, value] : members) {
        const QByteArray utf8Name = name.toUtf8();
        w.string(utf8Name.constData(), value);
    }
    w.close();
    return w.take();
}

// None for broken JSON and for a record that does not fit, without telling the two apart.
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
