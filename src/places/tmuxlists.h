#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What tmux lists of its panes and clients, in the formats asked for here. The session's name
// comes last in each line because it is the one field that may hold spaces.
namespace TmuxLists {

struct Pane
{
    qint32 pid = 0;
    QString id;
    int window = -1;
    QString session;
};

struct Client
{
    qint32 pid = 0;
    // When it was last used, in seconds since the epoch.
    qint64 activity = 0;
    QString tty;
    QString session;
};

// The arguments after `-S SOCKET` that list every pane, and the reader of their answer.
QStringList listPanesArguments();
QList<Pane> parsePanes(const QByteArray &output);

// The same for the attached clients.
QStringList listClientsArguments();
QList<Client> parseClients(const QByteArray &output);

} // namespace TmuxLists
