#include "platform/loginitem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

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
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return arg;
}

} // namespace

LoginItem::LoginItem(const QString &configHome, const QString &executablePath)
    : m_entryPath(configHome + QStringLiteral("/autostart/tolvane.desktop"))
    , m_executablePath(QFileInfo(executablePath).absoluteFilePath())
{
}

QString LoginItem::execValue() const
{
    return quotedExec(m_executablePath);
}

std::optional<QString> LoginItem::registerItem() const
{
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    const QFileInfo folderInfo(folder);
    if (folderInfo.exists() && !folderInfo.isDir())
        return QStringLiteral("Could not write %1: %2 is a file, not a folder.")
            .arg(m_entryPath, folder);
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not write %1: the folder %2 could not be created.")
            .arg(m_entryPath, folder);

    QSaveFile file(m_entryPath);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write %1: %2.").arg(m_entryPath, file.errorString());
    const QString entry
        = QStringLiteral("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Tolvane\n"
                         "Comment=Claude Code sessions in the tray and on your tablet\n"
                         "Exec=%1\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n")
              .arg(execValue());
    file.write(entry.toUtf8());
    if (!file.commit())
        return QStringLiteral("Could not write %1: %2.").arg(m_entryPath, file.errorString());
    return std::nullopt;
}

std::optional<QString> LoginItem::unregisterItem() const
{
    QFile file(m_entryPath);
    if (!QFileInfo::exists(m_entryPath) && !QFileInfo(m_entryPath).isSymLink())
        return std::nullopt;
    if (!file.remove())
        return QStringLiteral("Could not remove %1: %2.").arg(m_entryPath, file.errorString());
    return std::nullopt;
}

bool LoginItem::isEnabled() const
{
    QFile file(m_entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    bool ours = false;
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
        if (key == QStringLiteral("Exec"))
            ours = value == execValue();
        else if (key == QStringLiteral("Hidden"))
            hidden = value == QStringLiteral("true");
    }
    return ours && !hidden;
}
