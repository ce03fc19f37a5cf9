/*
 * Runs curl as a child process, under another uid when asked, and splits what it prints into body
 * and status.
 */
#include "curl.h"

#include <QProcess>

namespace Curl {

Answer run(const QStringList &args, std::optional<int> user)
{
    QStringList command {QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-m"),
        QStringLiteral("5"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}")};
    command += args;
    if (user) {
        command = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(*user),
                      QStringLiteral("--regid=%1").arg(*user), QStringLiteral("--clear-groups")}
            + command;
    }
    QProcess process;
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(10000))
        return {};
    const QByteArray out = process.readAllStandardOutput();
    // The -w format puts the code after the last newline, so newlines within the body survive:
    // "a\nb\n200" gives 200 and "a\nb".
    const qsizetype split = out.lastIndexOf('\n');
    return {out.mid(split + 1).toInt(), out.left(split)};
}

} // namespace Curl
