/*
 * Writes, reads and removes the autostart entry, and decides whether an entry found there starts
 * this executable. Writing and reading mirror each other: quotedExec encodes a path for the Exec
 * key, and firstArgument decodes it when readEntry parses the file. Programs are compared by
 * canonical path, so a bare name, a symbolic link and a full path leading to one file count as the
 * same copy. The entry is not cached: isEnabled and repair read the file afresh on each call.
 */
#include "platform/loginitem.h"

#include "platform/safefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A string value of a desktop entry: only the backslash and control characters need escapes.
QString escapedString(const QString &value)
{
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// The Exec key's quoting rules: reserved characters force double quotes, inside which
// `"`, `` ` ``, `$` and `\` take a backslash; then the value itself escapes `\` once more.
QString quotedExec(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : program)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString arg = program;
    if (needsQuotes) {
        QString inner;
        for (QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                inner += QLatin1Char('\\');
            inner += c;
        }
        arg = QLatin1Char('"') + inner + QLatin1Char('"');
    }
    // The string escapes go on after the quoting, so a `$` ends up behind two backslashes:
    // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b". A percent sign is doubled because a
    // single one starts a field code in Exec.
    return escapedString(arg).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// Undoes escapedString, and also reads \s as a space, which escapedString does not write. An
// unknown escape such as \q keeps both characters, and a lone backslash at the end stays.
QString unescapedString(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else {
            out += c;
            out += next;
        }
    }
    return out;
}

// The program an Exec value runs: its first argument, with the quoting undone.
QString firstArgument(const QString &exec)
{
    // The steps of quotedExec are undone in reverse: string escapes first, then the quotes, then
    // the doubled percent signs.
    const QString value = unescapedString(exec).trimmed();
    QString arg;
    if (value.startsWith(QLatin1Char('"'))) {
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('"'))
                break;
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the argument.
            if (c == QLatin1Char('\\') && i + 1 < value.size())
                arg += value.at(++i);
            else
                arg += c;
        }
    } else {
        // Without quotes the argument ends at the first space: `tolvane --flag` gives `tolvane`.
        arg = value.section(QLatin1Char(' '), 0, 0);
    }
    return arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

const QString kInstalledName = QStringLiteral("tolvane");
} // namespace

LoginItem::LoginItem(const QString &configHome, const QString &executablePath,
    const std::optional<QString> &searchPath)
    : m_entryPath(configHome + QStringLiteral("/autostart/tolvane.desktop"))
    , m_executablePath(QFileInfo(executablePath).absoluteFilePath())
    , m_searchPath(searchPath.value_or(QString::fromLocal8Bit(qgetenv("PATH"))))
{
    // After a package upgrade the running copy's file is gone and the kernel names it so.
    static const QString deleted = QStringLiteral(" (deleted)");
    // The suffix goes only when no file has that full name, so a program really named that way
    // keeps it.
    if (m_executablePath.endsWith(deleted) && !QFileInfo::exists(m_executablePath))
        m_executablePath.chop(deleted.size());
}

// A program containing a slash is taken as a path and skips the search. Links are resolved in the
// result, so callers can compare two results as plain strings; a folder or a file that cannot be
// executed gives an empty one.
QString LoginItem::resolve(const QString &program) const
{
    if (program.isEmpty())
        return {};
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        const QStringList dirs = m_searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // An empty list would make Qt search the process's PATH instead.
        if (dirs.isEmpty())
            return {};
        path = QStandardPaths::findExecutable(program, dirs);
    }
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? info.canonicalFilePath() : QString();
}

bool LoginItem::isInstalledCopy() const
{
    const QString self = QFileInfo(m_executablePath).canonicalFilePath();
    // The empty check matters: with this file gone and no `tolvane` found, both sides would be
    // empty and compare equal.
    return !self.isEmpty() && resolve(kInstalledName) == self;
}

QString LoginItem::execValue() const
{
    return isInstalledCopy() ? kInstalledName : quotedExec(m_executablePath);
}

std::optional<QString> LoginItem::registerItem() const
{
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    const QFileInfo folderInfo(folder);
    // Looked at before mkpath, so that the message can say a file is in the way.
    if (folderInfo.exists() && !folderInfo.isDir())
        return QCoreApplication::translate(
            "LoginItem", "Could not write %1: %2 is a file, not a folder.")
            .arg(m_entryPath, folder);
    if (!QDir().mkpath(folder))
        return QCoreApplication::translate(
            "LoginItem", "Could not write %1: the folder %2 could not be created.")
            .arg(m_entryPath, folder);

    // Asked once, so that TryExec and Exec name the same program. TryExec holds a plain path and
    // gets the string escapes alone, while Exec is a command line: /opt/my app/tolvane stays
    // unquoted in the first and is quoted in the second.
    const bool installed = isInstalledCopy();
    const QString entry
        = QStringLiteral("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Tolvane\n"
                         "Comment=Claude Code sessions in the tray and on your tablet\n"
                         "Icon=tolvane\n"
                         "TryExec=%1\n"
                         "Exec=%2\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n")
              .arg(installed ? kInstalledName : escapedString(m_executablePath),
                  installed ? kInstalledName : quotedExec(m_executablePath));
    if (const auto reason = SafeFile::write(m_entryPath, entry.toUtf8()))
        return QCoreApplication::translate("LoginItem", "Could not write %1: %2.")
            .arg(m_entryPath, *reason);
    return std::nullopt;
}

std::optional<QString> LoginItem::unregisterItem() const
{
    QFile file(m_entryPath);
    // exists() follows links and is false for a dangling one, so the link itself is tested too;
    // otherwise it would be left behind and reported as removed.
    if (!QFileInfo::exists(m_entryPath) && !QFileInfo(m_entryPath).isSymLink())
        return std::nullopt;
    if (!file.remove())
        return QCoreApplication::translate("LoginItem", "Could not remove %1: %2.")
            .arg(m_entryPath, file.errorString());
    return std::nullopt;
}

std::optional<LoginItem::Entry> LoginItem::readEntry() const
{
    QFile file(m_entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool inMainGroup = false;
    std::optional<Entry> entry;
    // Kept apart from the entry because the keys come in any order: Hidden may stand before Exec,
    // when there is no entry yet to mark. Either key can hide the entry, and a later line does not
    // show it again.
    bool hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A later Exec replaces an earlier one. Without any Exec in the main group the result is
        // none, as if there were no file.
        if (key == QStringLiteral("Exec"))
            entry = Entry {firstArgument(value)};
        else if (key == QStringLiteral("Hidden"))
            hidden = hidden || value == QStringLiteral("true");
        else if (key == QStringLiteral("X-GNOME-Autostart-enabled"))
            hidden = hidden || value == QStringLiteral("false");
    }
    if (entry)
        entry->hidden = hidden;
    return entry;
}

bool LoginItem::runsThis(const Entry &entry) const
{
    // An exact match counts even when the file is gone and has no canonical path to compare.
    if (entry.program == m_executablePath)
        return true;
    const QString self = QFileInfo(m_executablePath).canonicalFilePath();
    return !self.isEmpty() && resolve(entry.program) == self;
}

bool LoginItem::isEnabled() const
{
    const std::optional<Entry> entry = readEntry();
    return entry && !entry->hidden && runsThis(*entry);
}

bool LoginItem::repair() const
{
    const std::optional<Entry> entry = readEntry();
    // A hidden entry is left alone, since rewriting it would turn autostart back on.
    if (!entry || entry->hidden || runsThis(*entry))
        return false;
    // The other copy still runs, and only the installed copy may take its place.
    if (!resolve(entry->program).isEmpty() && !isInstalledCopy())
        return false;
    // registerItem returns a reason on failure, so no value means the entry was rewritten.
    return !registerItem();
}
