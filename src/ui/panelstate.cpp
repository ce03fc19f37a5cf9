#include "ui/panelstate.h"

#include "server/webpage.h"
#include "store/store.h"

PanelState PanelState::of(const Store &store)
{
    PanelState state;
    state.serverStatus = store.serverStatus();
    state.usage = store.snapshot().usage;
    state.outlook = store.usageOutlook();
    state.sessions = store.snapshot().sessions;
    state.pairCode = store.pairCode();
    state.hooksInstalled = store.hooksInstalled();
    state.hookError = store.hookError();
    state.launchAtLogin = store.launchAtLogin();
    state.notify = store.notify();
    state.notifyPace = store.notifyPace();
    state.preferencesError = store.preferencesError();
    state.now = store.now();
    if (store.isServing()) {
        const quint16 port = store.serverPort();
        state.pageUrl = WebPage::lanUrl(port);
        state.pairingUrl = WebPage::pairingUrl(port, state.pairCode);
        state.localNameUrl = WebPage::localNameUrl(port);
    }
    return state;
}
