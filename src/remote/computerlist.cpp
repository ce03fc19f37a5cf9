/*
 * Keeps the followed computers as a JSON file and brings each address to one "host:port" form,
 * which serves as its key. Reading goes from read() through readFile() and fromJson(), which
 * normalizes each row's address, and ends in either a list or a problem worded for the user.
 * Changes go through update(), which reads, edits and saves under a file lock so that two
 * processes do not overwrite each other's edits. Nothing is cached between calls; the file is the
 * only shared state.
 */
#include "remote/computerlist.h"

#include "claude/claudecode.h"
#include "net/portnumber.h"
#include "platform/boundedfile.h"
#include "platform/filelock.h"
#include "platform/logcategories.h"
#include "platform/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any list a person keeps; a larger file is not ours.
constexpr qint64 kMaxFileBytes = 1'000'000;
// Longer than any real "host:port", short enough that nothing else gets through.
constexpr qsizetype kMaxAddressText = 300;
// The limits DNS sets for a whole name and for one label between dots. hostName() counts them on
// the ASCII form, so a short name in another script can still exceed them once encoded.
constexpr qsizetype kMaxHostName = 253;
constexpr qsizetype kMaxLabel = 63;

// The keys of the file itself. Under a changed key, fromJson() would refuse lists already on disk.
const QLatin1StringView kComputers("computers");
const QLatin1StringView kAddress("address");
const QLatin1StringView kName("name");

// Free functions have no tr() of their own; translations are looked up under this fixed context.
QString tr(const char *text)
{
    return QCoreApplication::translate("ComputerList", text);
}

// Why the file at `file` cannot be taken as it is: its bytes, or the cause in the user's words.
std::optional<QByteArray> readFile(const QString &file, QString &cause)
{
    const QByteArray encoded = QFile::encodeName(file);
    struct stat info
    {
    };
    // A dangling link says why through stat.
    if (::stat(encoded.constData(), &info) != 0) {
        cause = SafeFile::describe(errno);
        return std::nullopt;
    }
    // stat follows links, so a link to a regular file passes. A FIFO stops here, before a read
    // that could block waiting for a writer.
    if (!S_ISREG(info.st_mode)) {
        cause = tr("it is not a file");
        return std::nullopt;
    }
    // Told apart from a read that failed: a file this large was not written by Tolvane.
    if (info.st_size > kMaxFileBytes) {
        cause = tr("it is larger than 1 MB, far more than any list of computers");
        return std::nullopt;
    }
    // The limit is given again because the file can change between stat and this read.
    std::optional<QByteArray> bytes = BoundedFile::read(file, kMaxFileBytes);
    // access() only picks the wording: its errno when permission is missing, a general phrase
    // otherwise.
    if (!bytes)
        cause = ::access(encoded.constData(), R_OK) != 0 ? SafeFile::describe(errno)
                                                         : tr("it cannot be read");
    return bytes;
}

// QChar::isDigit() would also accept the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// True for empty text, so ipv4() tests for an empty part first.
bool allDigits(QStringView text)
{
    for (const QChar c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// Four decimal numbers up to 255. A leading zero is refused: the resolver would read "010" as
// eight, so no single form of it means what it looks like.
std::optional<QString> ipv4(QStringView host)
{
    const QList<QStringView> parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    for (const QStringView part : parts) {
        // The length is checked before toInt(), so the number cannot overflow. "0" and "255" pass;
        // "", "00", "256" and "0255" do not.
        if (part.isEmpty() || part.size() > 3 || !allDigits(part)
            || (part.size() > 1 && part.front() == QLatin1Char('0')) || part.toInt() > 255)
            return std::nullopt;
    }
    return host.toString();
}

// A DNS or mDNS name in its ASCII form, lower-cased; letters of other scripts become "xn--".
std::optional<QString> hostName(const QString &host)
{
    // toAce() gives an empty result for a name it cannot encode, which the next test refuses.
    const QString ascii = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (ascii.isEmpty() || ascii.size() > kMaxHostName)
        return std::nullopt;
    const QStringList labels = ascii.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        // An empty label comes from two dots in a row or a dot at either end, so "box.local." is
        // refused rather than kept as a second spelling of "box.local".
        if (label.isEmpty() || label.size() > kMaxLabel || label.front() == QLatin1Char('-')
            || label.back() == QLatin1Char('-'))
            return std::nullopt;
        for (const QChar c : label) {
            const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || isAsciiDigit(c)
                || c == QLatin1Char('-') || c == QLatin1Char('_');
            if (!allowed)
                return std::nullopt;
        }
    }
    return ascii;
}

// An IPv6 address (with its zone, if any) in its compressed lower-case form.
std::optional<QString> ipv6(const QString &host)
{
    QHostAddress address;
    if (!address.setAddress(host) || address.protocol() != QHostAddress::IPv6Protocol)
        return std::nullopt;
    // The zone is held to a few ASCII characters, since it becomes part of the key and of the host
    // handed on by endpoint().
    const QString zone = address.scopeId();
    for (const QChar c : zone) {
        const bool allowed = c.unicode() < 0x80
            && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')
                || c == QLatin1Char('.'));
        if (!allowed)
            return std::nullopt;
    }
    // The address is printed without its zone so that only the address is lower-cased; interface
    // names can differ by case. "FE80::1%Eth0" becomes "fe80::1%Eth0".
    QHostAddress plain = address;
    plain.setScopeId({});
    const QString text = plain.toString().toLower();
    return zone.isEmpty() ? text : text + QLatin1Char('%') + zone;
}

// All or nothing: one bad row refuses the whole list. Were it skipped instead, the next update()
// would write the list back without it.
std::optional<QList<FollowedComputer>> fromJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue computers = document.object().value(kComputers);
    if (!computers.isArray())
        return std::nullopt;
    QList<FollowedComputer> list;
    QSet<QString> seen;
    for (const QJsonValue &value : computers.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue address = object.value(kAddress);
        const QJsonValue name = object.value(kName);
        if (!address.isString() || !name.isString())
            return std::nullopt;
        const std::optional<QString> normalized
            = ComputerList::normalizedAddress(address.toString());
        if (!normalized)
            return std::nullopt;
        // The address is the key: a second row for it, written by hand, adds nothing.
        if (seen.contains(*normalized))
            continue;
        // Compared after normalizing, so "Box:8080" and "box:8080" count as one row; the first
        // keeps its place and its name.
        seen.insert(*normalized);
        list.append({*normalized, name.toString()});
    }
    return list;
}

} // namespace

namespace ComputerList {

QString path(const QString &configHome)
{
    return configHome + QStringLiteral("/tolvane/computers.json");
}

// Sets exactly one of `computers` and `problem`. No file at all is an empty list, not a problem,
// so a first update() can create it.
Reading read(const QString &configHome)
{
    const QString file = path(configHome);
    Reading reading;
    // lstat: a dangling link is something there, and not an empty list.
    if (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink()) {
        reading.computers = QList<FollowedComputer> {};
        return reading;
    }
    QString cause;
    if (const std::optional<QByteArray> bytes = readFile(file, cause)) {
        reading.computers = fromJson(*bytes);
        if (!reading.computers)
            cause = tr("it is not a list of computers");
    }
    if (!reading.computers) {
        reading.problem = tr("The list of followed computers (%1) cannot be used: %2. Tolvane "
                             "leaves it as it is.")
                              .arg(file, cause);
    }
    return reading;
}

// None means the list cannot be used, not that it is empty; the cause is dropped here, and read()
// gives it.
std::optional<QList<FollowedComputer>> load(const QString &configHome)
{
    return read(configHome).computers;
}

// Takes no lock itself; update() calls it with the lock held. The file is written whole from these
// two fields, so a new field must be added here and in fromJson() alike.
std::optional<QString> save(const QString &configHome, const QList<FollowedComputer> &computers)
{
    QJsonArray rows;
    for (const FollowedComputer &computer : computers)
        rows.append(QJsonObject {{kAddress, computer.address}, {kName, computer.name}});
    const QByteArray bytes
        = QJsonDocument(QJsonObject {{kComputers, rows}}).toJson(QJsonDocument::Indented);
    const QString file = path(configHome);
    if (std::optional<QString> error = SafeFile::makePrivateFolder(QFileInfo(file).absolutePath()))
        return error;
    return SafeFile::write(file, bytes, 0600u);
}

// `change` edits a copy and returns none to go ahead, or an error, which is passed on as it is
// with nothing written. It runs while the lock is held, so it should be brief.
std::optional<QString> update(const QString &configHome, const Change &change)
{
    const auto unsaved = [](const QString &why) {
        return tr("The list of followed computers could not be saved: %1.").arg(why);
    };
    std::optional<QString> outcome;
    const std::optional<QString> failure = FileLock::run(path(configHome), [&] {
        const Reading reading = read(configHome);
        // A list that cannot be read would be lost by writing over it.
        if (!reading.computers) {
            // Already a full sentence for the user, so it is not wrapped in unsaved().
            outcome = reading.problem;
            return;
        }
        QList<FollowedComputer> computers = *reading.computers;
        outcome = change(computers);
        // An unchanged list is not written, so removing an address that is not listed does not set
        // off the watchers of the file.
        if (outcome || computers == *reading.computers)
            return;
        if (const std::optional<QString> error = save(configHome, computers))
            outcome = unsaved(*error);
    });
    return failure ? unsaved(*failure) : outcome;
}

std::optional<QString> normalizedAddress(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxAddressText)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format)
            return std::nullopt;
    }

    QString rest = text;
    const QLatin1StringView scheme("http://");
    if (rest.startsWith(scheme, Qt::CaseInsensitive)) {
        rest = rest.mid(scheme.size());
        if (rest.endsWith(QLatin1Char('/')))
            rest.chop(1);
    }
    // What is left may name a host and a port and nothing else: no user, path, query or other
    // scheme.
    for (const char refused : {'/', '\\', '@', '?', '#'}) {
        if (rest.contains(QLatin1Char(refused)))
            return std::nullopt;
    }

    std::optional<QString> host;
    // A view into `rest`, which must not change from here until the port is parsed.
    QStringView portText;
    // Tells "box", which takes the default port, from "box:", whose empty port goes to the parser.
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        const QStringView after = QStringView(rest).mid(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != QLatin1Char(':'))
                return std::nullopt;
            portText = after.mid(1);
            hasPort = true;
        }
        // For "[::1]:8080" the bracket closes at 4, so three characters from 1 give "::1". An IPv4
        // address in brackets leaves `host` empty and is refused.
        if (const std::optional<QString> v6 = ipv6(rest.mid(1, close - 1)))
            host = QLatin1Char('[') + *v6 + QLatin1Char(']');
    } else {
        const qsizetype colons = rest.count(QLatin1Char(':'));
        // An IPv6 address without brackets cannot be told from one with a port.
        if (colons > 1)
            return std::nullopt;
        QString name = rest;
        if (colons == 1) {
            const qsizetype colon = rest.indexOf(QLatin1Char(':'));
            name = rest.left(colon);
            portText = QStringView(rest).mid(colon + 1);
            hasPort = true;
        }
        // Text of digits and dots alone must be a full IPv4 address: "10.1" is refused instead of
        // passing as a host name, which some resolvers would read as a number.
        bool numeric = !name.isEmpty();
        for (const QChar c : name)
            numeric = numeric && (isAsciiDigit(c) || c == QLatin1Char('.'));
        host = numeric ? ipv4(name) : hostName(name);
    }
    if (!host)
        return std::nullopt;
    const std::optional<quint16> number
        = hasPort ? PortNumber::parse(portText) : ClaudeCode::defaultPort;
    if (!number)
        return std::nullopt;
    return *host + QLatin1Char(':') + QString::number(*number);
}

// Expects the form normalizedAddress() gives. The last colon is the one before the port even for
// "[fe80::1]:80", which yields "fe80::1" without brackets, and 80.
std::optional<Endpoint> endpoint(const QString &normalizedAddress)
{
    const qsizetype colon = normalizedAddress.lastIndexOf(QLatin1Char(':'));
    // Covers both no colon (-1) and nothing before it (0).
    if (colon <= 0)
        return std::nullopt;
    QString host = normalizedAddress.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const std::optional<quint16> port
        = PortNumber::parse(QStringView(normalizedAddress).mid(colon + 1));
    if (!port || host.isEmpty())
        return std::nullopt;
    return Endpoint {host, *port};
}

} // namespace ComputerList
