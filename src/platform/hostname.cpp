#include "platform/hostname.h"

#include <QFile>
#include <QSysInfo>

namespace HostName {

namespace {

// machine-info is a shell-style assignment list; values may be quoted and backslash-escaped.
QString unquoted(const QString &raw)
{
    QString value = raw.trimmed();
    if (value.size() >= 2
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out += value.at(i);
    }
    return out;
}

QString prettyHostName(const QString &machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // A sane machine-info file is a few lines; never read a huge one whole.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    QString found;
    for (const QByteArray &line : lines) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QStringLiteral("PRETTY_HOSTNAME=")))
            found = unquoted(text.mid(16));
    }
    return found.trimmed();
}

} // namespace

QString displayName(const QString &machineInfoPath)
{
    const QString pretty = prettyHostName(machineInfoPath);
    if (!pretty.isEmpty())
        return pretty;
    return QSysInfo::machineHostName();
}

} // namespace HostName
