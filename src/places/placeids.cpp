/*
 * Judges text by its form alone: no function keeps state or looks whether the pane, socket or
 * window exists. Two character scans carry most of the rules, and the path check built on one of
 * them also serves kitty's addresses and tmux's sockets. Functions returning an optional extract a
 * value as well, and give none for malformed input.
 */
#include "places/placeids.h"

#include <QHostAddress>
#include <QStringList>

namespace {

// A path longer than a Unix socket's address can hold names no socket we could speak to.
constexpr qsizetype kMaxPathChars = 4096;

bool allDigits(QStringView text, qsizetype maxDigits)
{
    // Empty text must fail here, since the loop below would let it through.
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

bool hasControl(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace

namespace PlaceIds {

bool isTmuxPane(const QString &text)
{
    // Nine digits at most keep the number within a signed 32-bit integer.
    return text.startsWith(u'%') && allDigits(QStringView(text).mid(1), 9);
}

bool isNumber(const QString &text)
{
    return allDigits(text, 9);
}

bool isAbsolutePath(const QString &text)
{
    return text.startsWith(u'/') && text.size() <= kMaxPathChars && !hasControl(text);
}

bool isKittyAddress(const QString &text)
{
    if (text.startsWith(QLatin1String("unix:"))) {
        const QString rest = text.mid(5);
        return isAbsolutePath(rest)
            || (rest.size() > 1 && rest.startsWith(u'@') && rest.size() <= 108
                && !hasControl(rest));
    }
    if (text.startsWith(QLatin1String("tcp:"))) {
        const QString rest = text.mid(4);
        const qsizetype colon = rest.lastIndexOf(u':');
        // The last colon parts host from port, so "[::1]:8765" splits at 5 and leaves "::1" once
        // the brackets go.
        if (colon <= 0 || !allDigits(QStringView(rest).mid(colon + 1), 5))
            return false;
        QString host = rest.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        // Remote control of a terminal elsewhere is not ours to drive.
        return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    }
    return false;
}

std::optional<quint32> x11Window(const QString &text)
{
    bool ok = false;
    const qulonglong id = text.toULongLong(&ok, 10);
    // toULongLong alone would also take a leading plus sign or spaces; ten digits can exceed 32
    // bits, hence the bound before narrowing.
    if (!ok || !allDigits(text, 10) || id == 0 || id > 0xffffffffULL)
        return std::nullopt;
    return quint32(id);
}

std::optional<QString> tmuxSocket(const QString &tmuxVariable)
{
    // The socket's path may itself hold commas; the server's pid and the session's index are
    // the last two fields.
    const qsizetype last = tmuxVariable.lastIndexOf(u',');
    // "/tmp/a,b,12,0" has its last commas at 11 and 8, giving "/tmp/a,b". With last at 0, a start
    // of -1 would search from the end again.
    const qsizetype second = last > 0 ? tmuxVariable.lastIndexOf(u',', last - 1) : -1;
    if (second <= 0)
        return std::nullopt;
    const QString socket = tmuxVariable.left(second);
    if (!isAbsolutePath(socket))
        return std::nullopt;
    return socket;
}

std::optional<QString> sshClient(const QString &variable)
{
    const QStringList fields = variable.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return std::nullopt;
    const QHostAddress address(fields.first());
    if (address.isNull())
        return std::nullopt;
    return address.toString();
}

} // namespace PlaceIds
