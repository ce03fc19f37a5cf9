#include "places/sessionplace.h"

#include "model/outsidetext.h"

#include <QCoreApplication>

namespace {

// A tmux session's name is the user's to choose; a long one is cut rather than allowed to
// push the rest of the line away.
constexpr qsizetype kMaxSessionChars = 48;

} // namespace

QString SessionPlace::tmuxTarget() const
{
    if (!tmux)
        return {};
    if (tmux->session.isEmpty() || tmux->window < 0)
        return tmux->pane;
    return OutsideText::oneLine(tmux->session, kMaxSessionChars) + QLatin1Char(':')
        + QString::number(tmux->window);
}

QString SessionPlace::phrase() const
{
    // What reaches a person: the tmux target, the terminal they see it in, or failing that the
    // login it came through; an SSH login's terminal is on the other computer.
    QString terminalName = terminal;
    if (terminalName.isEmpty() && (x11Window || kittyWindow || weztermPane))
        terminalName = QCoreApplication::translate("SessionPlace", "a terminal window");
    if (tmux) {
        const QString target = tmuxTarget();
        if (!terminalName.isEmpty())
            return QCoreApplication::translate("SessionPlace", "tmux %1 in %2")
                .arg(target, terminalName);
        if (sshClient)
            return QCoreApplication::translate("SessionPlace", "tmux %1 over SSH from %2")
                .arg(target, *sshClient);
        return QCoreApplication::translate("SessionPlace", "tmux %1").arg(target);
    }
    if (!terminalName.isEmpty())
        return terminalName;
    if (sshClient)
        return QCoreApplication::translate("SessionPlace", "an SSH login from %1").arg(*sshClient);
    return {};
}

QString SessionPlace::describe(const QString &project) const
{
    const QString where = phrase();
    if (where.isEmpty())
        return project.isEmpty()
            ? QCoreApplication::translate("SessionPlace", "Without a terminal")
            : QCoreApplication::translate("SessionPlace", "Without a terminal — %1").arg(project);
    return project.isEmpty()
        ? QCoreApplication::translate("SessionPlace", "In %1").arg(where)
        : QCoreApplication::translate("SessionPlace", "In %1 — %2").arg(where, project);
}
