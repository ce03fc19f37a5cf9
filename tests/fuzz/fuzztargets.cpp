/*
 * Turns raw fuzzer bytes into calls on Tolvane's parsers and ends the process when a property that
 * must hold for any input does not. find() leads from a target's name to its entry in kTargets;
 * the entry copies its bytes, parses them and puts the result through require(). The properties
 * come from a second look at the same data: a plain JSON parse, the input cut into other pieces, a
 * value written and read back, or an edit applied twice. A refused input usually ends the run
 * early, since refusing is a valid answer. The clock, the transcript file and the installer are
 * made once per process and shared by all inputs.
 */
#include "fuzztargets.h"

#include "account/credentials.h"
#include "accounts/accountemail.h"
#include "claude/claudecode.h"
#include "claude/claudepaths.h"
#include "hooks/hookinstaller.h"
#include "model/clock.h"
#include "model/outsidetext.h"
#include "model/wireformat.h"
#include "net/httpresponsereader.h"
#include "platform/inifile.h"
#include "server/helperserver.h"
#include "server/httpmessage.h"
#include "server/trust.h"
#include "sessions/closingquestion.h"
#include "sessions/desktoprecord.h"
#include "sessions/hookevent.h"
#include "sessions/sessionscanner.h"
#include "usage/usagereply.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace Fuzz {

namespace {

// A fixed moment instead of the real time, so that an input gives the same result when it is
// replayed. It has no fraction of a second, so it survives the wire form unchanged.
const QDateTime &now()
{
    static const QDateTime instant(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    return instant;
}

// Copies the bytes, so nothing parsed from them depends on the fuzzer's buffer. A size of 0 gives
// an empty array.
QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Stops the process so that libFuzzer keeps the input, and the replay test fails.
void require(bool holds, const char *invariant)
{
    if (!holds)
        qFatal("Fuzz invariant broken: %s", invariant);
}

// The tests' own plain view of the input, used to check what the parsers under test report. An
// array at the top level, or anything left over after the object, gives no value.
std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A missing key reads as undefined, which is not a string, so it gives no value just as a number
// or a null does.
std::optional<QString> stringMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1StringView(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// A text as the wire form carries it: UTF-8, which cannot hold half of a surrogate pair alone
// (a JSON escape can make one), so the writer puts "?" in its place.
QString asWritten(const QString &text)
{
    return QString::fromUtf8(text.toUtf8());
}

// No text stays no text and does not become an empty one, so the comparison can still tell the two
// apart.
std::optional<QString> asWritten(const std::optional<QString> &text)
{
    return text ? std::optional(asWritten(*text)) : std::nullopt;
}

// Only texts can change on the wire in this way; the other fields stay as they are and are
// compared directly. A text field added to the type has to be added here as well, or an input with
// half a surrogate pair in it would break the round trip falsely.
UsageWindow asWritten(UsageWindow window)
{
    window.id = asWritten(window.id);
    window.label = asWritten(window.label);
    return window;
}

UsageReport asWritten(UsageReport report)
{
    for (UsageWindow &window : report.windows)
        window = asWritten(window);
    report.plan = asWritten(report.plan);
    report.error = asWritten(report.error);
    report.signInProblem = asWritten(report.signInProblem);
    return report;
}

// Works on its own copy of the row. The loops run over pointers so that each assignment reaches
// the field itself: five plain texts first, then three that may be absent.
SessionInfo asWritten(SessionInfo row)
{
    for (QString *text : {&row.id, &row.title, &row.project, &row.cwd, &row.source})
        *text = asWritten(*text);
    for (std::optional<QString> *text : {&row.detail, &row.model, &row.remoteURL})
        *text = asWritten(*text);
    return row;
}

// Goes down the whole tree, host name, usage and session rows, so that a snapshot can be compared
// with its decoded form in one step.
Snapshot asWritten(Snapshot snapshot)
{
    snapshot.hostName = asWritten(snapshot.hostName);
    if (snapshot.usage)
        snapshot.usage = asWritten(*snapshot.usage);
    for (SessionInfo &row : snapshot.sessions)
        row = asWritten(row);
    return snapshot;
}

// What a record read from outside holds must survive being written and read back: the tablet
// and the next start would see something else. `value` is compared as a whole when it came from
// the wire form itself; otherwise the caller compares what it put in.
template <typename T, typename Decode>
std::optional<T> requireRoundTrip(
    const T &value, Decode decode, const char *invariant, bool exact = true)
{
    // Three steps: the value must encode, the bytes must decode, and the decoded value must encode
    // to the very same bytes. The last step holds even when exact is false, as for a time with a
    // fraction, which cannot come back equal: 09:30:00.250 returns as 09:30:00.
    const std::optional<QByteArray> written = WireFormat::encode(value);
    require(written.has_value(), invariant);
    const std::optional<T> read = decode(*written);
    require(read.has_value() && (!exact || *read == asWritten(value)), invariant);
    require(WireFormat::encode(*read) == written, invariant);
    // Has a value whenever this line is reached, since require() ends the process otherwise;
    // callers use it without testing.
    return read;
}

// A time as the wire form carries it: the fraction of a second dropped.
QDateTime wholeSeconds(const QDateTime &t)
{
    // Goes back to the start of the second and never rounds up: 09:30:01.750 loses 750 ms and
    // becomes 09:30:01. Times before 1970 are treated alike, because the fraction is taken from
    // the time of day.
    return t.addMSecs(-t.toUTC().time().msec());
}

// Counts the tab and every Unicode space separator, the no-break space included, but neither
// carriage return nor line feed.
bool isHeaderSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isTrimmed(const QString &text)
{
    // The test for empty comes first because front() and back() need at least one character.
    return text.isEmpty() || (!isHeaderSpace(text.front()) && !isHeaderSpace(text.back()));
}

// Leaves out the body, which may rightly grow when more bytes arrive.
bool sameHead(const HTTPMessage &a, const HTTPMessage &b)
{
    return a.startLine == b.startLine && a.headers == b.headers;
}

bool same(const HTTPMessage &a, const HTTPMessage &b)
{
    return sameHead(a, b) && a.body == b.body;
}

// One file on a memory file system, made once per process and rewritten for every input: the
// transcript is read from a path, and a new folder per input would cost more than the parse.
class TranscriptFile
{
public:
    TranscriptFile()
    {
        m_folder = QByteArrayLiteral("/dev/shm/tolvane-fuzz-XXXXXX");
        // mkdtemp writes the chosen name into the bytes it is given. data() therefore has to hand
        // out a private copy of the literal, and the second try begins again from a fresh
        // template.
        if (!::mkdtemp(m_folder.data())) {
            m_folder = QDir::tempPath().toLocal8Bit() + "/tolvane-fuzz-XXXXXX";
            if (!::mkdtemp(m_folder.data()))
                qFatal("Cannot make a folder for the transcript");
        }
        m_path = m_folder + "/transcript.jsonl";
        // The descriptor stays open for the life of the object and every input is written through
        // it; readers open the file by its path.
        m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0)
            qFatal("Cannot open %s", m_path.constData());
    }
    // The file goes before the folder, since rmdir removes only an empty one.
    ~TranscriptFile()
    {
        ::close(m_fd);
        ::unlink(m_path.constData());
        ::rmdir(m_folder.constData());
    }
    // A copy would close the same descriptor and remove the same file a second time.
    TranscriptFile(const TranscriptFile &) = delete;
    TranscriptFile &operator=(const TranscriptFile &) = delete;

    QString path() const { return QString::fromLocal8Bit(m_path); }

    void write(const QByteArray &content)
    {
        // Emptied first, or an input shorter than the last one would be followed by the old one's
        // tail.
        if (::ftruncate(m_fd, 0) != 0)
            qFatal("Cannot empty %s", m_path.constData());
        qsizetype done = 0;
        // pwrite may take fewer bytes than offered, so the loop goes on from where it stopped: of
        // 10 bytes with 4 taken, the next call writes 6 at offset 4. Empty content never enters
        // the loop and leaves an empty file.
        while (done < content.size()) {
            const ssize_t n = ::pwrite(
                m_fd, content.constData() + done, size_t(content.size() - done), off_t(done));
            // Zero counts as a failure too, because a write that makes no progress would keep the
            // loop running for ever.
            if (n <= 0)
                qFatal("Cannot write %s", m_path.constData());
            done += n;
        }
    }

private:
    QByteArray m_folder;
    QByteArray m_path;
    int m_fd = -1;
};

// Made on the first call, so a target that never reads a transcript leaves no folder behind.
TranscriptFile &transcriptFile()
{
    static TranscriptFile file;
    return file;
}

// Each call overwrites the transcript of the call before, so only the latest input is on disk.
std::optional<QString> questionIn(const QByteArray &transcript)
{
    TranscriptFile &file = transcriptFile();
    file.write(transcript);
    return Transcript::closingQuestion(file.path());
}

// The same key stands at two levels: {"hooks": {"Event": [{"matcher": "x", "hooks": [...]}]}}. The
// outer one holds the events, the inner one the hooks of a single entry.
const QString kHooks = QStringLiteral("hooks");

// Whether `hook` is one of Tolvane's: its command, or the address it posts to, carries the
// marker.
bool isOwnHook(const QJsonValue &hook)
{
    const QLatin1StringView marker(ClaudeCode::hookMarker);
    // A hook that is not an object turns into an empty one here, so it has neither member and
    // counts as the user's.
    const QJsonValue command = hook.toObject().value(QStringLiteral("command"));
    const QJsonValue url = hook.toObject().value(QStringLiteral("url"));
    return (command.isString() && command.toString().contains(marker))
        || (url.isString() && url.toString().contains(marker));
}

// Tolvane's hooks under `event` of the settings' hooks object, where Claude Code looks for them.
int ownHooks(const QJsonObject &settings, const QString &event)
{
    // Values of the wrong shape turn into empty objects and lists, so malformed settings count as
    // zero and need no special case.
    int count = 0;
    for (const QJsonValue &entry : settings.value(kHooks).toObject().value(event).toArray()) {
        for (const QJsonValue &hook : entry.toObject().value(kHooks).toArray())
            count += isOwnHook(hook) ? 1 : 0;
    }
    return count;
}

// Walks the events found in the settings, not the installer's list, so a hook of ours left under
// any other event is counted too.
int ownHooks(const QJsonObject &settings)
{
    int count = 0;
    const QJsonObject hooks = settings.value(kHooks).toObject();
    for (auto it = hooks.begin(); it != hooks.end(); ++it)
        count += ownHooks(settings, it.key());
    return count;
}

// Every setting but the hooks, which the installer must never touch.
QJsonObject otherSettings(QJsonObject settings)
{
    settings.remove(kHooks);
    return settings;
}

// What the user's hooks mean to Claude Code, however they are laid out: a line for each hook of
// the user's, in the order written, naming its event, the place of its entry among those that
// hold any of the user's, and the entry's other keys (its matcher); and a line for each value
// that is not read as hooks, kept whole. Tolvane's hooks say nothing, and neither do places
// that hold nothing (a null, an empty list, an entry left without hooks): the installer may
// tidy those away, and change nothing else. Found by walking the settings, not by the
// installer's own code.
QJsonArray userHooks(const QJsonObject &settings)
{
    QJsonArray lines;
    const QJsonValue hooks = settings.value(kHooks);
    if (hooks.isUndefined() || hooks.isNull())
        return lines;
    // A value that is not an object cannot be walked; it becomes one line, so any change to it
    // shows in the comparison.
    if (!hooks.isObject()) {
        lines.append(QJsonArray {kHooks, hooks});
        return lines;
    }
    const QJsonObject events = hooks.toObject();
    for (auto event = events.begin(); event != events.end(); ++event) {
        if (event->isNull())
            continue;
        if (!event->isArray()) {
            lines.append(QJsonArray {event.key(), *event});
            continue;
        }
        // Counts only entries that yield a line, so taking away an entry of Tolvane's does not
        // shift the user's. With entries [ours, A, B] A gets 0 and B gets 1, the same as for [A,
        // B] after an uninstall.
        int place = 0;
        for (const QJsonValue &entry : event->toArray()) {
            const QJsonValue list = entry.toObject().value(kHooks);
            // Not an entry with hooks as expected, but still the user's: it is kept whole and
            // takes a place of its own.
            if (!list.isArray()) {
                lines.append(QJsonArray {event.key(), place++, entry});
                continue;
            }
            // Repeated on the line of each hook, so that a hook moved under another matcher no
            // longer compares equal.
            QJsonObject context = entry.toObject();
            context.remove(kHooks);
            bool holdsTheUsers = false;
            for (const QJsonValue &hook : list.toArray()) {
                if (isOwnHook(hook))
                    continue;
                lines.append(QJsonArray {event.key(), place, context, hook});
                holdsTheUsers = true;
            }
            // An entry that held nothing but our hooks, or none at all, takes no place.
            if (holdsTheUsers)
                ++place;
        }
    }
    return lines;
}

// Whether `after` holds everything of the user's that `before` holds, and nothing else of
// theirs: the same other settings, the same hooks of the user's in the same places.
bool keepsTheUsersContent(const QJsonObject &before, const QJsonObject &after)
{
    // The order of keys within an object plays no part in this comparison, but the order of hooks
    // within an event does, since userHooks() lists them in sequence.
    return otherSettings(after) == otherSettings(before) && userHooks(after) == userHooks(before);
}

// Whether install must refuse readable settings: something sits where it would add its entries.
bool installRefuses(const QJsonObject &settings)
{
    const QJsonValue hooks = settings.value(kHooks);
    if (hooks.isUndefined() || hooks.isNull())
        return false;
    if (!hooks.isObject())
        return true;
    // Only the events the installer names are looked at. A value that is not a list under some
    // other event is no reason to refuse, and userHooks() checks that it is kept.
    for (const HookInstaller::Event &event : HookInstaller::events()) {
        const QJsonValue entries = hooks.toObject().value(event.name);
        if (!entries.isUndefined() && !entries.isNull() && !entries.isArray())
            return true;
    }
    return false;
}

const HookInstaller &installer()
{
    // Only the file's name appears, in error sentences; nothing is read or written.
    static const HookInstaller instance(
        ClaudePaths(XdgDirs::underHome(QStringLiteral("/nonexistent/fuzz-home"))));
    return instance;
}

// The size is written out, so a new target needs both a row and a higher number: a row too many
// does not compile, and a row too few leaves an empty Target at the end.
constexpr std::array<Target, 13> kTargets {{
    {"http", fuzzHttp},
    {"httpresponse", fuzzHttpResponse},
    {"hookevent", fuzzHookEvent},
    {"snapshot", fuzzSnapshot},
    {"usagereport", fuzzUsageReport},
    {"transcript", fuzzTranscript},
    {"liverecord", fuzzLiveRecord},
    {"desktoprecord", fuzzDesktopRecord},
    {"settings", fuzzSettings},
    {"credentials", fuzzCredentials},
    {"usagereply", fuzzUsageReply},
    {"preferences", fuzzPreferences},
    {"claudejson", fuzzClaudeJson},
}};

} // namespace

// The span points into a static table, so it stays valid for the whole run.
std::span<const Target> targets()
{
    return kTargets;
}

// Compares the full name, case included. The null result for an unknown name is what chosen() in
// fuzzmain.cpp tests before it ends the process.
Entry find(const QString &name)
{
    for (const Target &target : kTargets) {
        if (name == QLatin1StringView(target.name))
            return target.entry;
    }
    return nullptr;
}

void fuzzHttpResponse(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    // A small cap, so that the fuzzer reaches it.
    constexpr qsizetype cap = 512;
    // Feeds the whole input to a fresh reader in steps of the given size, then tells it that the
    // connection has ended. 20 bytes in steps of 7 arrive as 7, 7 and 6. A step of 0 would never
    // move forward.
    const auto read = [&input](qsizetype piece) {
        HttpResponseReader reader(cap);
        for (qsizetype at = 0; at < input.size(); at += piece)
            reader.feed(QByteArrayView(input).sliced(at, qMin(piece, input.size() - at)));
        reader.end();
        return reader;
    };
    // The lower bound of 1 keeps the step above zero for an empty input, where the loop feeds
    // nothing and only end() is called.
    const HttpResponseReader whole = read(qMax<qsizetype>(input.size(), 1));
    require(whole.progress() != HttpResponseReader::Progress::needMore,
        "once the connection ends the answer is known");
    require(whole.body().size() <= cap, "the body never passes the cap");
    // An answer that failed, for instance by growing past the cap, must not leave part of a body
    // behind.
    require(whole.progress() == HttpResponseReader::Progress::done || whole.body().isEmpty(),
        "a body is kept only when the answer is done");
    if (whole.progress() == HttpResponseReader::Progress::done) {
        require(whole.status() >= 200 && whole.status() <= 999, "a done answer has a status");
        require(whole.status() == 200 || whole.body().isEmpty(), "only a 200's body is kept");
    }
    // Where the reads stop must not change what is read.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(64)}) {
        // Steps of one byte put a stop between any two bytes, also in the middle of a line ending
        // or a number. Status and body are compared as well as the progress, so a failed answer
        // has to fail in the same way.
        const HttpResponseReader pieces = read(piece);
        require(pieces.progress() == whole.progress() && pieces.status() == whole.status()
                && pieces.body() == whole.body(),
            "the answer is the same however the bytes arrive");
    }
}

void fuzzHttp(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const std::optional<HTTPMessage> message = HTTPMessage::parse(input, false);
    const std::optional<HTTPMessage> strict = HTTPMessage::parse(input, true);
    // The stricter reading may refuse what the looser one accepts, but never the other way round,
    // and where both accept they must agree in full.
    require(!strict || (message && same(*strict, *message)),
        "requiring a length only ever withholds a message");

    const qsizetype headerEnd = input.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        require(!message, "no message before the blank line");
        return;
    }
    // One byte short of the blank line's end: with the blank line at 20, the first 23 bytes hold
    // only three of its four. It is the longest start of the input that cannot yet hold a message.
    require(!HTTPMessage::parse(input.first(headerEnd + 3), false),
        "no message before the blank line is whole");
    // A blank line alone does not make a message: the head may be malformed, or the body not all
    // there yet.
    if (!message)
        return;

    require(!message->startLine.contains(QStringLiteral("\r\n")), "the start line is one line");
    for (auto it = message->headers.cbegin(); it != message->headers.cend(); ++it) {
        // Lookups further down use lower-case names such as "origin" and "host", and would miss a
        // header stored in any other spelling.
        require(it.key() == it.key().toLower() && isTrimmed(it.key()) && !it.key().contains(u':')
                && !it.key().contains(QStringLiteral("\r\n")),
            "header names are lower-case, trimmed, single-line and without a colon");
        require(isTrimmed(it.value()) && !it.value().contains(QStringLiteral("\r\n")),
            "header values are trimmed and single-line");
    }
    // The body may be shorter than what follows the blank line; bytes beyond it are not part of
    // the message.
    const QByteArray rest = input.sliced(headerEnd + 4);
    require(rest.startsWith(message->body), "the body is what follows the blank line");

    // The server parses what has arrived so far, again after every read: the message must not
    // depend on where the reads stopped.
    const std::optional<HTTPMessage> shortest
        = HTTPMessage::parse(input.first(headerEnd + 4 + message->body.size()), false);
    require(shortest && same(*shortest, *message),
        "the bytes up to the body's end give the same message");
    // Holds a second blank line, so a parser that split at the last one, not the first, would now
    // show another head.
    const QByteArray extra = QByteArrayLiteral("\r\n\r\nX");
    const std::optional<HTTPMessage> longer = HTTPMessage::parse(input + extra, false);
    // Two outcomes are allowed: the body's length is fixed and the extra bytes stay outside it, or
    // the body runs to the end of the input and takes them in.
    require(longer && sameHead(*longer, *message)
            && (longer->body == message->body || longer->body == message->body + extra),
        "more bytes keep a complete message complete and the same");

    // The second argument says that the connection is a loopback one, as the check on isLoopback
    // below confirms.
    const Request request = HelperServer::requestFor(*message, true);
    require(!request.path.isEmpty() && !request.path.contains(u'?') && !request.path.contains(u' '),
        "the path is never empty and holds neither the query nor a space");
    require(!request.method.contains(u' '), "the method is one word");
    require(
        request.headers == message->headers && request.body == message->body && request.isLoopback,
        "the request carries the message's headers and body");

    // The trust decision reads the same headers: whatever they hold, only this user's own
    // loopback connection may be trusted, and never one that a browser marked.
    Request owned = request;
    owned.fromOwner = true;
    Request other = request;
    other.fromOwner = false;
    require(!Trust::isOwnUser(other), "another user's connection is never trusted");
    Request remote = owned;
    remote.isLoopback = false;
    require(!Trust::isOwnUser(remote), "a remote connection is never trusted");
    // Trust is a premise here, not a demand: the checks that follow say something only about
    // headers that do earn it.
    const bool trusted = Trust::isOwnUser(owned);
    require(!trusted || !message->headers.contains(QStringLiteral("origin")),
        "a request with an Origin is never trusted");
    const auto host = message->headers.constFind(QStringLiteral("host"));
    // A request without a Host header may still be trusted; one that has it must name a loopback
    // host.
    require(!trusted || host == message->headers.cend() || Trust::isLoopbackHostHeader(*host),
        "a trusted request names no other host");
}

void fuzzHookEvent(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const std::optional<HookEvent> event = HookEvent::fromPayload(input, now());
    if (!event)
        return;
    // Goes through the state's text and back, so a value that has no name of its own would be
    // caught.
    require(SessionStates::fromString(SessionStates::toString(event->state)) == event->state,
        "the state is one of the three");
    require(event->at == now(), "an event is dated when it arrives");
    const std::optional<QJsonObject> body = jsonObject(input);
    // A missing session_id, or one that is not a string, gives no value and cannot equal the
    // event's id, so such a payload must not yield an event.
    require(body && stringMember(*body, "session_id") == event->cliSessionId,
        "the event belongs to the body's session");
    // These checks read as "if the first, then the second": a sticky event must be one that needs
    // input, while an event that needs input does not have to be sticky.
    require(
        !event->sticky || event->state == SessionState::needsInput, "only a question is sticky");
    require(event->state != SessionState::needsInput || event->detail,
        "a session that needs the user says why");
    require(event->state != SessionState::complete || !event->detail,
        "a complete session has no detail");
}

void fuzzSnapshot(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    // The same bytes are offered to three decoders in turn, each judged separately; a refusal by
    // one says nothing about the others.
    if (const std::optional<Snapshot> snapshot = WireFormat::decodeSnapshot(input))
        requireRoundTrip(
            *snapshot, WireFormat::decodeSnapshot, "a snapshot read is written and read back");
    if (const std::optional<SessionInfo> row = WireFormat::decodeSessionInfo(input))
        requireRoundTrip(
            *row, WireFormat::decodeSessionInfo, "a session row read is written and read back");
    if (const std::optional<UsageWindow> window = WireFormat::decodeUsageWindow(input))
        requireRoundTrip(
            *window, WireFormat::decodeUsageWindow, "a window read is written and read back");
}

void fuzzUsageReport(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    if (const std::optional<UsageReport> report = WireFormat::decodeUsageReport(input))
        requireRoundTrip(*report, WireFormat::decodeUsageReport,
            "a stored usage report is written and read back");
}

void fuzzTranscript(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const std::optional<QString> question = questionIn(input);
    if (!question)
        return;
    require(!question->isEmpty(), "a closing question is never empty");
    // Without escapes in the file, the question is written in it as it is.
    require(input.contains('\\') || input.contains(question->toUtf8()),
        "the question is text of the transcript");
    // Writes the shared file again with one more byte, so a last line without a line feed has to
    // be read like one that has it.
    require(questionIn(input + '\n') == question, "a final line feed changes nothing");
}

void fuzzLiveRecord(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const std::optional<SessionScanner::Live> live = SessionScanner::liveFrom(input);
    if (!live)
        return;
    const std::optional<QJsonObject> record = jsonObject(input);
    require(record.has_value(), "a record is a JSON object");
    require(stringMember(*record, "sessionId") == live->cliId, "the record's session id is kept");
    // A pid of 4211.9 in the record becomes 4211.
    require(std::trunc(record->value(QLatin1StringView("pid")).toDouble()) == double(live->pid),
        "the process id is the record's, fraction dropped");
    // Whether the process still runs cannot be read from the bytes, so the parsed record must
    // leave this unset.
    require(!live->alive, "the parser does not probe the process");

    // These times become a row's times, which the snapshot must be able to carry.
    SessionInfo row;
    row.lastActivity = live->startedAt;
    row.stateSince = live->statusAt;
    // A session without a name shows its id as the title.
    row.title = live->name.value_or(live->cliId);
    row.cwd = live->cwd;
    // Not compared as a whole, because the record's times may carry fractions of a second that the
    // wire form drops; the four fields set above are compared one by one instead.
    const std::optional<SessionInfo> read = requireRoundTrip(
        row, WireFormat::decodeSessionInfo, "a live record's row is written", false);
    require(read->lastActivity == wholeSeconds(live->startedAt)
            && read->stateSince == wholeSeconds(live->statusAt)
            && read->title == asWritten(row.title) && read->cwd == asWritten(row.cwd),
        "a live record's row is read back as written");
}

void fuzzDesktopRecord(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const QString origin = QStringLiteral("https://claude.ai");
    const std::optional<DesktopRecord> desktop = SessionScanner::desktopFrom(input, origin);
    if (!desktop)
        return;
    const std::optional<QJsonObject> record = jsonObject(input);
    require(record.has_value(), "a record is a JSON object");
    // A missing cwd or title reads as an empty text, while for the ids and the model a missing
    // value stays distinct from an empty one.
    require(stringMember(*record, "sessionId") == desktop->sessionId()
            && stringMember(*record, "cliSessionId") == desktop->cliSessionId()
            && stringMember(*record, "lastAssistantCliSessionId")
                == desktop->lastAssistantCliSessionId()
            && stringMember(*record, "cwd").value_or(QString()) == desktop->cwd()
            && stringMember(*record, "title").value_or(QString()) == desktop->title()
            && stringMember(*record, "model") == desktop->model(),
        "the record's texts are kept as they are");
    require(!desktop->project().isEmpty(), "a desktop session always has a project name");

    if (const std::optional<QString> link = desktop->remoteURL()) {
        const QString prefix = origin + QStringLiteral("/code/");
        require(link->startsWith(prefix), "the remote link stays on the remote page");
        // What is left after the prefix is the id alone. A slash in it would lead to another page,
        // and a question mark or a hash would start a query or a fragment.
        const QString segment = link->sliced(prefix.size());
        require(!segment.contains(u'/') && !segment.contains(u'?') && !segment.contains(u'#'),
            "the remote link's id is one path segment");
        // Strict mode refuses a malformed address where the tolerant one would repair it and hide
        // the fault.
        const QUrl url(*link, QUrl::StrictMode);
        require(url.isValid() && url.host() == QStringLiteral("claude.ai"),
            "the remote link is a valid address on the remote page's host");
    }
    if (const std::optional<qint64> ms = desktop->activityMs()) {
        SessionInfo row;
        // The count of milliseconds comes from the record, so this also shows that any value the
        // parser lets through is a time the wire form can hold.
        row.lastActivity = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        const std::optional<SessionInfo> read = requireRoundTrip(
            row, WireFormat::decodeSessionInfo, "a desktop record's time is written", false);
        require(read->lastActivity == wholeSeconds(row.lastActivity),
            "a desktop record's time is read back as written");
    }
}

void fuzzSettings(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const HookInstaller &hooks = installer();
    // Both edits are worked out from the same bytes and returned as values, so neither influences
    // the other.
    const HookInstaller::Edit installed = hooks.installedInto(input);
    const HookInstaller::Edit uninstalled = hooks.uninstalledFrom(input);
    // An edit has three outcomes: new content, an error, or neither, which means there is nothing
    // to write.
    require(!(installed.content && installed.error) && !(uninstalled.content && uninstalled.error),
        "an edit either writes or explains, never both");

    // An empty file counts as settings without entries, not as a parse error, so it can be
    // installed into.
    const std::optional<QJsonObject> settings
        = input.isEmpty() ? std::optional(QJsonObject()) : jsonObject(input);
    if (!settings) {
        require(installed.error && uninstalled.error,
            "settings that do not parse as an object are never rewritten");
        return;
    }
    require(!uninstalled.error, "uninstall of readable settings cannot fail");
    if (ownHooks(*settings) > 0)
        require(uninstalled.content.has_value(), "uninstall rewrites settings that hold our hooks");
    if (uninstalled.content) {
        const std::optional<QJsonObject> result = jsonObject(*uninstalled.content);
        require(result && ownHooks(*result) == 0, "uninstall leaves none of our hooks");
        require(keepsTheUsersContent(*settings, *result),
            "uninstall keeps every setting and hook of the user's");
    }

    // An equality and not a one-way check: install must refuse whenever installRefuses() says so,
    // and must not refuse for any other reason.
    require(installed.error.has_value() == installRefuses(*settings),
        "install refuses only settings it cannot add to");
    if (!installed.content)
        return;
    const std::optional<QJsonObject> result = jsonObject(*installed.content);
    require(result.has_value(), "install writes a JSON object");
    for (const HookInstaller::Event &event :
        HookInstaller::events() + QList<HookInstaller::Event> {HookInstaller::permissionEvent()}) {
        const QJsonArray entries = result->value(kHooks).toObject().value(event.name).toArray();
        // The test for an empty list has to stand before last(), which needs an element. The count
        // covers the whole event, so an older hook of ours must have been replaced, not joined by
        // a new one.
        require(ownHooks(*result, event.name) == 1 && !entries.isEmpty()
                && isOwnHook(entries.last().toObject().value(kHooks).toArray().at(0)),
            "install puts exactly one hook of ours last under each event");
    }
    require(keepsTheUsersContent(*settings, *result),
        "install keeps every setting and hook of the user's");
    // Compares the bytes, so the second install has to give the same text and not merely the same
    // meaning.
    require(hooks.installedInto(*installed.content).content == installed.content,
        "installing twice gives what installing once gives");

    // Judged by what the settings mean, not by their bytes. If the input already held hooks of
    // ours, they are gone at the end too, and only the user's part has to match.
    const HookInstaller::Edit removed = hooks.uninstalledFrom(*installed.content);
    require(removed.content.has_value(), "uninstall after install rewrites");
    const std::optional<QJsonObject> restored = jsonObject(*removed.content);
    require(restored && ownHooks(*restored) == 0 && keepsTheUsersContent(*settings, *restored),
        "uninstall after install gives back the user's settings");
}

void fuzzCredentials(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const std::optional<Credentials> credentials = ClaudeCredentials::fromJson(input);
    const std::optional<SignInStatus> status = ClaudeCredentials::statusFromJson(input);
    // The status can be read in more cases than the credentials: a file may tell when a sign-in
    // ends and still hold nothing usable.
    require(!credentials || status, "usable credentials always give a sign-in status");
    if (status) {
        require((!status->tokenExpiresAt || Time::isRepresentable(*status->tokenExpiresAt))
                && (!status->loginExpiresAt || Time::isRepresentable(*status->loginExpiresAt)),
            "expiry moments can be written");
        // Holds only a date and the end of the sign-in, so a failed round trip points to that one
        // moment.
        UsageReport report;
        report.fetchedAt = now();
        report.loginExpiresAt = status->loginExpiresAt;
        const std::optional<UsageReport> read = requireRoundTrip(report,
            WireFormat::decodeUsageReport, "a report with the sign-in's end is kept", false);
        // First both must have the moment or both lack it; only then are the two values compared,
        // with the fraction of a second dropped.
        require(read->loginExpiresAt.has_value() == report.loginExpiresAt.has_value()
                && (!read->loginExpiresAt
                    || *read->loginExpiresAt == wholeSeconds(*report.loginExpiresAt)),
            "the sign-in's end is read back as written");
    }
    if (!credentials)
        return;
    require(
        credentials->expiresAt == status->tokenExpiresAt, "both readers see the same token expiry");
    // The plan's name reaches the stored report through the fetch.
    UsageReply::Received reply;
    reply.status = 200;
    // The smallest answer that counts as a usage report, so the plan's name is the only part that
    // varies with the input.
    reply.body = QByteArrayLiteral("{}");
    const UsageReport report = UsageReply::report(reply, credentials->plan, [] { return now(); });
    require(report.plan.has_value() == credentials->plan.has_value(), "a plan is always shown");
    requireRoundTrip(report, WireFormat::decodeUsageReport, "a report with the plan is kept");
}

void fuzzUsageReply(const uint8_t *data, size_t size)
{
    UsageReply::Received reply;
    reply.status = 200;
    reply.body = bytesOf(data, size);
    const UsageReport report = UsageReply::report(reply, std::nullopt, [] { return now(); });
    // Compared as a whole, so apart from broken surrogate pairs the report may hold only what the
    // wire form can carry, whole seconds included.
    requireRoundTrip(report, WireFormat::decodeUsageReport, "a usage report is kept");
    require(report.fetchedAt == now(), "a report is dated when it is made");
    require(!report.signInProblem, "a 200 answer is no sign-in problem");

    const bool isObject = jsonObject(reply.body).has_value();
    // Unequal truth values mean exactly one of the two: either the body is a JSON object or the
    // report has an error.
    require(report.error.has_value() != isObject, "only a JSON object is a usage report");
    require(!report.error || report.windows.isEmpty(), "a failed report has no windows");
    static const std::array<const char *, 4> order {
        "five_hour", "seven_day", "seven_day_opus", "seven_day_sonnet"};
    // Lower-case letters and digits in groups joined by single underscores: seven_day_abc_4
    // matches, while seven_day_ and seven_day_a__b do not.
    static const QRegularExpression scopedId(QStringLiteral("^seven_day_[a-z0-9]+(_[a-z0-9]+)*$"));
    require(report.windows.size() <= 16, "at most sixteen windows");
    QSet<QString> ids;
    // The lowest place in the order that the next known window may take.
    qsizetype next = 0;
    bool scopedSeen = false;
    for (const UsageWindow &window : report.windows) {
        require(std::isfinite(window.percent), "a window's percent is a number");
        require(!ids.contains(window.id), "each window once");
        ids.insert(window.id);
        const auto known = std::find_if(order.cbegin(), order.cend(),
            [&window](const char *id) { return window.id == QLatin1StringView(id); });
        if (known != order.cend()) {
            const qsizetype index = known - order.cbegin();
            // Known windows may be left out but not swapped: five_hour at 0 sets next to 1 and
            // seven_day_opus at 2 sets it to 3, after which seven_day at 1 would fail. None may
            // come after a model's window either.
            require(!scopedSeen && index >= next, "the known windows first, in their order");
            next = index + 1;
            continue;
        }
        scopedSeen = true;
        // seven_day_opus would match this pattern too, but it was found in the known order above
        // and never gets here.
        require(scopedId.match(window.id).hasMatch(), "a model's window has an id of safe letters");
        // The prefix is 9 characters long, although its middle dot takes two bytes in UTF-8, so a
        // longer label means that a name follows it.
        require(window.label.startsWith(QString::fromUtf8("Weekly \xc2\xb7 "))
                && window.label.size() > 9,
            "a model's window is named after its model");
    }
}

void fuzzPreferences(const uint8_t *data, size_t size)
{
    // Values are compared as written: a stored number may be NaN, which equals nothing.
    const QByteArray written = IniFile::encode(IniFile::parse(bytesOf(data, size)));
    // The first pass may tidy the input; from then on, reading and writing must give the same
    // bytes.
    require(IniFile::encode(IniFile::parse(written)) == written,
        "preferences read are written and read back the same");
    const QSettings::Status status = [&written] {
        QTemporaryFile file;
        // QSettings opens the file by its name, so bytes still in this object's buffer would be
        // missing from what it reads.
        if (!file.open() || file.write(written) != written.size() || !file.flush())
            return QSettings::AccessError;
        return QSettings(file.fileName(), QSettings::IniFormat).status();
    }();
    require(status == QSettings::NoError, "what is written QSettings reads");
}

void fuzzClaudeJson(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const std::optional<QString> email = AccountEmail::fromClaudeJson(input);
    // Cleaning the address once more must change nothing, which shows that it was already cleaned
    // and cut to length.
    require(!email
            || (!email->isEmpty() && email->size() <= AccountEmail::maxChars
                && OutsideText::oneLine(*email, AccountEmail::maxChars) == *email),
        "an address is one clean line, never empty");
    // Where the key stands once, unescaped, the part parsed is the object the whole file's
    // parse sees: both tell the same address.
    if (input.contains('\\') || input.count("\"oauthAccount\"") != 1 || input.size() > 60'000)
        return;
    // Parses the whole file to get the address by another route than the reader under test.
    const std::optional<QJsonObject> whole = jsonObject(input);
    if (!whole)
        return;
    const QJsonValue account = whole->value(QLatin1String("oauthAccount"));
    if (!account.isObject())
        return;
    const QJsonValue address = account.toObject().value(QLatin1String("emailAddress"));
    // An address that is not a string is expected to read as none.
    const QString expected = address.isString()
        ? OutsideText::oneLine(address.toString(), AccountEmail::maxChars)
        : QString();
    // No address and an empty one count as the same here, because cleaning can leave nothing of a
    // text, and the reader then has to give no value.
    require(email.value_or(QString()) == expected, "the address is the file's");
}

} // namespace Fuzz
