#include "places/tmuxlists.h"

#include "places/placeids.h"

namespace {

// A server with more panes or clients than this is not one a person works in; the rest is
// not read.
constexpr qsizetype kMaxLines = 4096;

// The first `count` space-separated fields and the rest of the line as one last field.
QStringList fields(const QByteArray &line, int count)
{
    QStringList parts;
    qsizetype from = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype space = line.indexOf(' ', from);
        if (space < 0)
            return {};
        parts.append(QString::fromUtf8(line.mid(from, space - from)));
        from = space + 1;
    }
    parts.append(QString::fromUtf8(line.mid(from)));
    return parts;
}

// The rows of a listing of four fields (the last may hold spaces) that `make` takes, at most
// kMaxLines of them.
template <typename Row>
QList<Row> rowsOf(const QByteArray &output,
    const std::function<std::optional<Row>(const QStringList &parts)> &make)
{
    QList<Row> rows;
    const QList<QByteArray> lines = output.split('\n');
    for (qsizetype i = 0; i < lines.size() && i < kMaxLines; ++i) {
        const QStringList parts = fields(lines.at(i), 3);
        if (parts.size() != 4)
            continue;
        if (std::optional<Row> row = make(parts))
            rows.append(std::move(*row));
    }
    return rows;
}

} // namespace

namespace TmuxLists {

QStringList listPanesArguments()
{
    return {QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"),
        QStringLiteral("#{pane_pid} #{pane_id} #{window_index} #{session_name}")};
}

QList<Pane> parsePanes(const QByteArray &output)
{
    return rowsOf<Pane>(output, [](const QStringList &parts) -> std::optional<Pane> {
        bool pidOk = false;
        bool windowOk = false;
        Pane pane {
            parts.at(0).toInt(&pidOk), parts.at(1), parts.at(2).toInt(&windowOk), parts.at(3)};
        if (pidOk && windowOk && pane.pid > 0 && pane.window >= 0 && PlaceIds::isTmuxPane(pane.id)
            && !pane.session.isEmpty())
            return pane;
        return std::nullopt;
    });
}

QStringList listClientsArguments()
{
    return {QStringLiteral("list-clients"), QStringLiteral("-F"),
        QStringLiteral("#{client_pid} #{client_activity} #{client_tty} #{client_session}")};
}

QList<Client> parseClients(const QByteArray &output)
{
    return rowsOf<Client>(output, [](const QStringList &parts) -> std::optional<Client> {
        bool pidOk = false;
        bool activityOk = false;
        Client client {parts.at(0).toInt(&pidOk), parts.at(1).toLongLong(&activityOk), parts.at(2),
            parts.at(3)};
        if (pidOk && activityOk && client.pid > 0 && PlaceIds::isAbsolutePath(client.tty))
            return client;
        return std::nullopt;
    });
}

} // namespace TmuxLists
