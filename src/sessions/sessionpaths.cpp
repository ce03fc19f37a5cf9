#include "sessions/sessionpaths.h"

#include <QCoreApplication>

// The names below travel in the snapshot in English; they are marked for the catalogue so that
// the panel can show them translated.

namespace SessionPaths {

QString projectName(const QString &path)
{
    if (path.contains(QLatin1StringView("/Claude/scratch-workspaces/")))
        return QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Scratch"));
    const qsizetype worktree = path.indexOf(QLatin1StringView("/.claude/worktrees/"));
    if (worktree >= 0) {
        const QString before = path.left(worktree);
        return before.isEmpty() ? QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Session"))
                                : lastComponent(before);
    }
    return path.isEmpty() ? QString::fromUtf8(QT_TRANSLATE_NOOP("Sessions", "Session"))
                          : lastComponent(path);
}

QString lastComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

} // namespace SessionPaths
