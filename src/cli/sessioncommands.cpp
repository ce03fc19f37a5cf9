#include "cli/sessioncommands.h"

#include "cli/terminal.h"
#include "model/statusline.h"
#include "server/runningcopy.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

namespace SessionCommands {

namespace {

// Going runs tools (tmux, a window manager's) that answer within a second or two.
constexpr int kGoMs = 15000;
// Past the running copy's longest wait, which answers a follower before this.
constexpr int kFollowMs = 260000;
constexpr int kRetryMs = 5000;

QString tr(const char *text)
{
    return QCoreApplication::translate("SessionCommands", text);
}

// A status bar reads lines of JSON, in UTF-8 whatever the terminal's language.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray followBody(const QByteArray &seen)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("seen"), QString::fromUtf8(seen)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

int go(quint16 port, const QString &session)
{
    const std::optional<quint16> running = RunningCopy::find(port);
    if (!running) {
        Terminal::say(stderr, tr("Tolvane is not running, so it cannot go to a session."));
        return 1;
    }
    const QByteArray body = QJsonDocument(
        QJsonObject {{QStringLiteral("session"),
            session}}).toJson(QJsonDocument::Compact);
    const HttpReply reply = RunningCopy::ask(*running, QByteArrayLiteral("/go"), body, kGoMs);
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    const QJsonValue text = answer.value(QLatin1String("text"));
    if (reply.status != 200 || !text.isString()) {
        Terminal::say(stderr,
            tr("Tolvane did not answer: %1")
                .arg(reply.problem.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status)
                                             : reply.problem));
        return 1;
    }
    const bool there = answer.value(QLatin1String("broughtForward")).toBool();
    Terminal::say(there ? stdout : stderr, text.toString());
    return there ? 0 : 1;
}

int status(quint16 port)
{
    const std::optional<quint16> running = RunningCopy::find(port);
    const HttpReply reply
        = running ? RunningCopy::ask(*running, QByteArrayLiteral("/status")) : HttpReply {};
    if (reply.status != 200) {
        printLine(StatusLine::off());
        return 1;
    }
    printLine(reply.body.trimmed());
    return 0;
}

void followStatus(quint16 port)
{
    QByteArray shown;
    for (;;) {
        const std::optional<quint16> running = RunningCopy::find(port);
        const HttpReply reply = running
            ? RunningCopy::ask(
                *running, QByteArrayLiteral("/status/follow"), followBody(shown), kFollowMs)
            : HttpReply {};
        const QByteArray line = reply.status == 200 ? reply.body.trimmed() : StatusLine::off();
        if (line != shown) {
            printLine(line);
            shown = line;
        }
        // Asked again at once while it answers; a copy that is gone is looked for now and then.
        if (reply.status != 200)
            QThread::msleep(kRetryMs);
    }
}

} // namespace SessionCommands
