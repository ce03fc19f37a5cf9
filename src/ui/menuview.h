#pragma once

#include "platform/datephrases.h"
#include "ui/panelstate.h"

#include <QWidget>

// The panel that opens from the tray icon, or stands as a window where no tray exists. It holds
// no state: render() draws a PanelState, and every control only asks for an action through its
// signal, which the tray connects to the store.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    explicit MenuView(const DatePhrases::Locale &where = {}, QWidget *parent = nullptr);

    void render(const PanelState &state);

Q_SIGNALS:
    void renewRequested();
    void newCodeRequested();
    void hooksToggleRequested();
    void launchAtLoginRequested(bool enabled);
    void notifyRequested(bool enabled);
    void quitRequested();
};
