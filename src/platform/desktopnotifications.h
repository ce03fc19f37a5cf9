#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

// Desktop notifications through the freedesktop service on the session bus. Each carries the
// "default" action, so clicking it reports activated(). Without a bus or a notification
// service nothing shows and nothing fails.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifications(
        const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Shows a notification; `body` is plain text and reaches the server escaped.
    void show(const QString &summary, const QString &body);

    // `text` with the characters a markup-reading server would take as markup escaped.
    static QString escapedBody(const QString &text);

Q_SIGNALS:
    // The user clicked one of our notifications.
    void activated();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    // Ids the server gave our notifications; its signals also carry other programs' ids.
    QSet<uint> m_shown;
};
