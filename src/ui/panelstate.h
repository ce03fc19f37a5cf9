#pragma once

#include "model/sessioninfo.h"
#include "model/usagereport.h"
#include "store/usageoutlook.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class Store;

// Everything the panel shows, taken from the store at one moment. The panel draws only this,
// so tests and screenshots can show any state without a running store.
struct PanelState
{
    QString serverStatus;
    std::optional<UsageReport> usage;
    // The pace, projection and samples of usage's windows, in their order.
    QList<WindowOutlook> outlook;
    QList<SessionInfo> sessions;
    QString pairCode;
    bool hooksInstalled = false;
    std::optional<QString> hookError;
    bool launchAtLogin = false;
    bool notify = true;
    bool notifyPace = true;
    // Why the preferences cannot be saved, while they cannot.
    std::optional<QString> preferencesError;
    // Where phones and laptops on the network open the page, while the server listens: the
    // LAN address, the same with the pairing code (what the QR code holds), the .local name.
    std::optional<QString> pageUrl;
    std::optional<QString> pairingUrl;
    std::optional<QString> localNameUrl;
    // The moment relative times ("in 3 hours") are seen from.
    QDateTime now;

    static PanelState of(const Store &store);
};
