#pragma once

#include <QWidget>

class MacStore;
class QLabel;

// The panel that opens from the tray icon. It holds no state: every label is read from the
// store and re-read whenever the store announces a change.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    explicit MenuView(MacStore *store, QWidget *parent = nullptr);

private:
    void render();

    MacStore *m_store;
    QLabel *m_serverStatus;
    QLabel *m_pairCode;
};
