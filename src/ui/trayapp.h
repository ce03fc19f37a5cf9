#pragma once

#include <QObject>

class Store;
class MenuView;
class QSystemTrayIcon;

// The tray icon and its panel. The icon tells at a glance whether a session waits for the
// user; a click opens the panel beside it.
class TrayApp : public QObject
{
    Q_OBJECT
public:
    explicit TrayApp(Store *store, QObject *parent = nullptr);
    ~TrayApp() override;

private:
    void togglePanel();

    QSystemTrayIcon *m_tray;
    Store *m_store;
    MenuView *m_panel;
};
