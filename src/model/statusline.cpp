#include "model/statusline.h"

#include "model/outsidetext.h"
#include "model/servedtext.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A tooltip names at most this many sessions, then says how many more.
constexpr qsizetype kTooltipSessions = 8;
// A title or a question in the tooltip: about a line of a bar's tooltip.
constexpr qsizetype kTextChars = 120;

QString tr(const char *text, const char *disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("StatusLine", text, disambiguation, n);
}

QByteArray line(const QString &text, const QString &tooltip, const QString &cls)
{
    // "text" for waybar, "full_text" for i3blocks; "alt" picks waybar's format-icons.
    const QJsonObject object {{QStringLiteral("text"), text}, {QStringLiteral("full_text"), text},
        {QStringLiteral("tooltip"), tooltip}, {QStringLiteral("class"), cls},
        {QStringLiteral("alt"), cls}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString shown(const QString &served)
{
    return OutsideText::oneLine(translatedServedText(served), kTextChars);
}

} // namespace

namespace StatusLine {

QByteArray json(const QList<SessionInfo> &here, const Elsewhere &elsewhere)
{
    int waiting = 0;
    int running = 0;
    QStringList needs;
    QStringList busy;
    const auto take = [&](const QList<SessionInfo> &sessions, const QString &computer) {
        for (const SessionInfo &session : sessions) {
            QString title = shown(session.title);
            if (!computer.isEmpty()) {
                //: %1 is a session's title, %2 the other computer's name.
                title = tr("%1 \u2014 on %2").arg(title, OutsideText::oneLine(computer, 64));
            }
            if (session.state == SessionState::needsInput) {
                ++waiting;
                //: %1 is a session's title, %2 the question it waits on.
                needs.append(session.detail
                        ? tr("Needs you: %1 \u2014 %2").arg(title, shown(*session.detail))
                        : tr("Needs you: %1").arg(title));
            } else if (session.state == SessionState::running) {
                ++running;
                busy.append(tr("Running: %1").arg(title));
            }
        }
    };
    take(here, {});
    for (const auto &[computer, sessions] : elsewhere)
        take(sessions, computer);

    QStringList lines = needs + busy;
    if (lines.isEmpty())
        lines.append(tr("No session is running or waiting for you"));
    if (lines.size() > kTooltipSessions) {
        const int more = int(lines.size() - kTooltipSessions);
        lines = lines.mid(0, kTooltipSessions);
        lines.append(tr("and %n more", nullptr, more));
    }
    const QString tooltip = lines.join(QLatin1Char('\n'));
    if (waiting > 0)
        return line(tr("%n need(s) you", nullptr, waiting), tooltip, QStringLiteral("needs-you"));
    if (running > 0)
        return line(tr("%n running", nullptr, running), tooltip, QStringLiteral("running"));
    return line(tr("Idle"), tooltip, QStringLiteral("idle"));
}

QByteArray off()
{
    return line(QString(), tr("Tolvane is not running"), QStringLiteral("off"));
}

} // namespace StatusLine
