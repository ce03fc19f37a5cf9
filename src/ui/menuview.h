#pragma once

#include <QWidget>

class Store;
class QLabel;

// The panel that opens from the tray icon. It holds no state: every label is read from the
// store and re-read whenever the store announces a change.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    explicit MenuView(Store *store, QWidget *parent = nullptr);

private:
    void render();

    Store *m_store;
    QLabel *m_serverStatus;
    QLabel *m_pairCode;
};
