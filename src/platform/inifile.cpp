/*
 * Converts between INI bytes in the manner of QSettings and a flat map of values. read() loads a
 * file of limited size and hands its bytes to parse(), which joins continued lines, tracks the
 * current section and decodes keys with unescapedKey() and values with unescapedValue(). encode()
 * goes the other way through escapedKey(), variantText() and appendEscaped(). The two directions
 * mirror each other, so a change to an escape, an "@" form or a stream version on one side needs
 * its counterpart on the other. Nothing is kept between calls.
 */
#include "platform/inifile.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QStringList>

namespace {

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A key as QSettings reads it back: letters, digits and "_-." stay, "/" is "\\", every other
// character is escaped as %XX or %UXXXX.
QByteArray escapedKey(const QString &key)
{
    QByteArray result;
    // Works on UTF-16 units, so a character beyond 0xFFFF gives two escapes, one per surrogate:
    // U+1F600 becomes %UD83D%UDE00, and unescapedKey() rebuilds the pair by appending both.
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            result += '\\';
            continue;
        }
        // "%" and "\" are not plain, so they come out as %25 and %5C and cannot be taken for the
        // start of an escape or for a "/".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (plain)
            result += char(c);
        else if (c <= 0xFF)
            result += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            result += "%U" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
    }
    return result;
}

// One value in QSettings' own text form: "@ByteArray(...)" for bytes, "@Variant(...)" for
// anything without a text form, and a leading "@" doubled on plain text.
QString variantText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same number, so no byte is lost on the
        // way through QString.
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        // Comes before the doubling below: inside the wrapper a leading "@" stays single, since
        // variantOf() only strips the wrapper.
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        // "@home" is stored as "@@home", so it is not read as one of the "@" forms; variantOf()
        // takes the extra sign off.
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    default: {
        // Dates keep their time zone only in the newer stream form.
        const bool dateTime = value.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The stream version has to match the one variantOf() picks for the same prefix, or the
        // bytes decode differently.
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
        return (dateTime ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant("))
            + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    }
}

// The escaping QSettings undoes when it reads a value: control characters as \x escapes (and a
// hex digit right after one escaped too, since the reader takes every hex digit that follows),
// quotes around text with ";", "," or "=" or with spaces at either end. Text is UTF-8, except
// in "@ByteArray(" and "@Variant(", whose Latin-1 bytes above 0x7E are escaped.
void appendEscaped(const QString &text, QByteArray &out)
{
    const bool utf8 = !text.startsWith(QLatin1String("@ByteArray("))
        && !text.startsWith(QLatin1String("@Variant("));
    // The buffer already holds the key and perhaps earlier list items; quoting must look at and
    // wrap only what is added from here.
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // U+0001 followed by "a" is written \x1\x61, because \x1a would read back as the single
        // character 0x1A. The flag stays set here, so a further hex digit is escaped as well.
        if (escapeNextIfHex && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeNextIfHex = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !utf8)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfHex = true;
            } else if (!utf8) {
                out += char(c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
                && text.at(i + 1).isLowSurrogate()) {
                // Both halves of a surrogate pair are converted together, since neither has a
                // UTF-8 form alone.
                out += text.mid(i, 2).toUtf8();
                ++i;
            } else {
                out += text.mid(i, 1).toUtf8();
            }
        }
    }
    // The length test guards the two character accesses, as an empty value adds nothing and stays
    // unquoted.
    if (needsQuotes
        || (out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A key as QSettings writes it: %XX and %UXXXX escapes, "\\" for "/".
QString unescapedKey(const QByteArray &key)
{
    QString result;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char c = key.at(i);
        if (c == '\\') {
            result += QLatin1Char('/');
            continue;
        }
        if (c == '%') {
            const bool wide = i + 1 < key.size() && key.at(i + 1) == 'U';
            const qsizetype digits = wide ? 4 : 2;
            const qsizetype start = i + (wide ? 2 : 1);
            bool ok = false;
            const uint code = key.mid(start, digits).toUInt(&ok, 16);
            // Only a complete escape is decoded; a cut-off "%4" or a malformed "%zz" falls through
            // and keeps its "%" as an ordinary character.
            if (ok && start + digits <= key.size()) {
                result += QChar(char16_t(code));
                // Stops on the last digit because the loop adds one: for "%20" at position 0,
                // start is 1 and i becomes 2.
                i = start + digits - 1;
                continue;
            }
        }
        result += QLatin1Char(c);
    }
    return result;
}

// The text of one value with QSettings' escapes undone; several when unquoted commas split it.
// The reader QSettings has: escapes as in C (\x and octal take every digit that follows),
// quotes that keep ",", spaces trimmed outside quotes.
QStringList unescapedStrings(const QByteArray &value, bool &isList)
{
    isList = false;
    QStringList items;
    QString current;
    // Bytes are gathered because a character may span several of them. They must be flushed before
    // anything is appended to current directly, or the text would come out in the wrong order.
    QByteArray pending; // UTF-8 bytes not yet decoded
    bool quoted = false;
    bool currentQuoted = false;
    qsizetype keepUpTo = 0; // trailing spaces before this length are not trimmed
    const auto flushPending = [&] {
        current += QString::fromUtf8(pending);
        pending.clear();
    };
    const auto trimTrailing = [&] {
        qsizetype end = current.size();
        while (end > keepUpTo && (current.at(end - 1) == u' ' || current.at(end - 1) == u'\t'))
            --end;
        current.truncate(end);
    };
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < value.size() && (value.at(i) == ' ' || value.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    while (i < value.size()) {
        const char c = value.at(i);
        if (c == '\\') {
            flushPending();
            // A lone backslash at the very end has nothing to escape and is dropped.
            if (++i >= value.size())
                break;
            const char e = value.at(i++);
            static const char simple[][2]
                = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
                    {'v', '\v'}, {'"', '"'}, {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
            bool done = false;
            for (const auto &pair : simple) {
                if (e == pair[0]) {
                    current += QLatin1Char(pair[1]);
                    done = true;
                }
            }
            const bool hexFollows
                = e == 'x' && i < value.size() && isHexDigit(char32_t(value.at(i)));
            // An escape that is neither in the table nor numeric, such as "\q" or "\x" without a
            // hex digit, adds nothing to the text.
            if (!done && (hexFollows || (e >= '0' && e <= '7'))) {
                const bool hex = e == 'x';
                // An octal escape has its first digit in e already: "\101" starts at 1, then goes
                // to 8 and 65, which is "A". A hex escape starts at 0, as its digits follow the
                // "x".
                char16_t code = hex ? 0 : char16_t(e - '0');
                while (i < value.size()) {
                    const char d = value.at(i);
                    const int digit = hex && isHexDigit(char32_t(d))
                        ? QByteArray(1, d).toInt(nullptr, 16)
                        : (!hex && d >= '0' && d <= '7' ? d - '0' : -1);
                    if (digit < 0)
                        break;
                    // Only the low 16 bits survive, so "\x12345" gives the character 0x2345.
                    code = char16_t((code << (hex ? 4 : 3)) + digit);
                    ++i;
                }
                current += QChar(code);
            }
            // An escaped tab at the end of a value is content, so trimming must stop behind it.
            keepUpTo = current.size();
            continue;
        }
        if (c == '"') {
            flushPending();
            ++i;
            // Stays set for the rest of the item, so spaces inside the quotes survive; those
            // behind the closing quote are skipped below.
            currentQuoted = true;
            quoted = !quoted;
            if (!quoted) {
                keepUpTo = current.size();
                skipSpaces();
            }
            continue;
        }
        // The text one, two gives two items, while "one, two" inside quotes stays one. A trailing
        // comma gives an empty last item.
        if (c == ',' && !quoted) {
            flushPending();
            if (!currentQuoted)
                trimTrailing();
            isList = true;
            items.append(current);
            current.clear();
            keepUpTo = 0;
            currentQuoted = false;
            ++i;
            skipSpaces();
            continue;
        }
        pending += c;
        ++i;
    }
    flushPending();
    if (!currentQuoted)
        trimTrailing();
    // Added even when empty, so the result has at least one item and an empty value reads as an
    // empty string.
    items.append(current);
    return items;
}

// QSettings' text forms back to values: "@ByteArray(...)", "@String(...)", "@Variant(...)",
// "@Invalid()" and a doubled "@".
QVariant variantOf(const QString &text)
{
    if (text.startsWith(QLatin1Char('@'))) {
        // Text that starts with "@" but lacks the closing parenthesis is no wrapped form and is
        // kept as text, less one "@" if doubled.
        if (text.endsWith(QLatin1Char(')'))) {
            if (text.startsWith(QLatin1String("@ByteArray(")))
                return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
            if (text.startsWith(QLatin1String("@String(")))
                return QVariant(text.sliced(8).chopped(1));
            const bool dateTime = text.startsWith(QLatin1String("@DateTime("));
            if (dateTime || text.startsWith(QLatin1String("@Variant("))) {
                const QByteArray bytes
                    = QStringView(text).sliced(dateTime ? 10 : 9).chopped(1).toLatin1();
                QDataStream stream(bytes);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant value;
                stream >> value;
                return value;
            }
            if (text == QLatin1String("@Invalid()"))
                return QVariant();
        }
        // Also reached by doubled text ending in ")": "@@ByteArray(x)" matches no form above and
        // becomes the string "@ByteArray(x)".
        if (text.startsWith(QLatin1String("@@")))
            return QVariant(text.sliced(1));
    }
    return QVariant(text);
}

QVariant unescapedValue(const QByteArray &value)
{
    bool isList = false;
    const QStringList items = unescapedStrings(value, isList);
    if (!isList)
        return variantOf(items.value(0));
    QStringList list;
    // Each item goes through variantOf() on its own, since encode() doubles a leading "@" per
    // item.
    for (const QString &item : items)
        list.append(variantOf(item).toString());
    return list;
}

} // namespace

namespace IniFile {

std::optional<QVariantMap> read(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QVariantMap();
    // A preferences file is a few kilobytes; anything near this is not one.
    constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before a failure, so without this test a partly read file
    // would pass for a complete one with fewer keys.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return parse(bytes);
}

QVariantMap parse(const QByteArray &bytes)
{
    QVariantMap values;
    QString section;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        // A backslash at the end that is no escaped one carries the value on to the next line.
        const auto continues = [](const QByteArray &text) {
            // An odd count means the last backslash stands alone: one at the end continues the
            // line, two are an escaped backslash and end it.
            qsizetype backslashes = 0;
            while (backslashes < text.size() && text.at(text.size() - 1 - backslashes) == '\\')
                ++backslashes;
            return backslashes % 2 == 1;
        };
        while (continues(line.trimmed()) && n + 1 < lines.size())
            line = line.trimmed().chopped(1) + lines.at(++n);
        // Trimming also removes the carriage return left by splitting a file with CRLF line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            // Without a closing bracket the rest of the line is taken as the section name.
            section = unescapedKey(line.mid(1, close < 0 ? -1 : close - 1).trimmed());
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Lines without "=" or with nothing before it have no usable key and are skipped.
        if (equals <= 0)
            continue;
        QString key = unescapedKey(line.left(equals).trimmed());
        if (!section.isEmpty())
            key = section + QLatin1Char('/') + key;
        // A key that occurs again replaces the earlier value, so the last one in the file counts.
        values.insert(key, unescapedValue(line.mid(equals + 1)));
    }
    return values;
}

QByteArray encode(const QVariantMap &values)
{
    // Sections in the order of their first key; [General] holds the keys without one.
    QList<QString> sections;
    // The map is sorted by full key, so keys without a section can lie between those of named
    // ones; lines are gathered per section here, and the list above keeps the order a hash lacks.
    QHash<QString, QByteArray> lines;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Only the first "/" splits: "a/b/c" goes under [a] as "b\c", and parse() restores the
        // full key. A key that begins with "/" has no section name and goes under [General].
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash > 0 ? it.key().left(slash) : QStringLiteral("General");
        const QString key = slash > 0 ? it.key().mid(slash + 1) : it.key();
        // Must come before lines[section], which creates the entry and would make every section
        // look known.
        if (!lines.contains(section))
            sections.append(section);
        QByteArray &out = lines[section];
        out += escapedKey(key);
        out += '=';
        const QVariant &value = it.value();
        // An empty list is written as an invalid value, and a list of one has no comma and reads
        // back as a plain string; QVariant's toStringList() still turns these into an empty and a
        // one-item list.
        if (value.typeId() == QMetaType::QStringList) {
            const QStringList items = value.toStringList();
            if (items.isEmpty())
                out += "@Invalid()";
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (i > 0)
                    out += ", ";
                appendEscaped(variantText(items.at(i)), out);
            }
        } else {
            appendEscaped(variantText(value), out);
        }
        out += '\n';
    }
    QByteArray file;
    for (const QString &section : std::as_const(sections)) {
        if (!file.isEmpty())
            file += '\n';
        file += '[' + escapedKey(section) + "]\n" + lines.value(section);
    }
    return file;
}

} // namespace IniFile
