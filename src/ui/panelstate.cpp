/*
 * Copies what the panel draws out of the store into one plain value, so that drawing never has to
 * go back to the store. The order inside of() matters in two places: the home folder is taken
 * before the accounts, whose folders are shortened with it, and the pairing code before the
 * pairing address that carries it. accountLabel() then answers from the copied accounts alone.
 */
#include "ui/panelstate.h"

#include "devices/paireddevice.h"
#include "platform/avahibrowser.h"
#include "server/webpage.h"
#include "store/store.h"
#include "ui/sessionrow.h"

PanelState PanelState::of(const Store &store)
{
    PanelState state;
    // Serving as it should is no news: the address to open stands with the pairing code.
    state.serverStatus = store.isServing() ? QString() : store.serverStatus();
    state.usage = store.snapshot().usage;
    state.outlook = store.usageOutlook();
    state.sessions = store.snapshot().sessions;
    state.sessionsKnown = store.sessionsKnown();
    state.home = store.homePath();
    for (const HeldPermission &held : store.heldPermissions())
        state.prompts.append({held.id, held.sessionId, held.detail});
    state.pairCode = store.pairCode();
    state.hooksInstalled = store.hooksInstalled();
    state.hookError = store.hookError();
    state.launchAtLogin = store.launchAtLogin();
    state.notify = store.notify();
    state.notifyPace = store.notifyPace();
    state.preferencesError = store.preferencesError();
    state.now = store.now();
    for (const ComputerStatus &status : store.otherComputers()) {
        OtherComputer other;
        other.address = status.computer.address;
        other.name = status.shownName();
        // The cast goes by number, so both enums must list the same values in the same order: 0 is
        // connecting here and 3 is needsPairing. A value added to one needs the same place in the
        // other.
        other.reach = OtherComputer::Reach(int(status.reach));
        other.lastSeen = status.lastSeen;
        // Without a snapshot the sessions stay empty and the usage unset, while name, reach and
        // prompts are still filled in.
        if (status.snapshot) {
            other.sessions = status.snapshot->sessions;
            other.usage = status.snapshot->usage;
        }
        for (const RemotePrompt &prompt : status.prompts)
            other.prompts.append({prompt.id, prompt.sessionId, prompt.detail});
        other.promptsAnswerable = status.promptsAnswerable;
        state.others.append(other);
    }
    state.othersProblem = store.otherComputersProblem();
    const QList<AccountHooks::State> hooks = store.hooksByAccount();
    for (const ClaudeFolder &folder : store.claudeAccounts()) {
        // Hooks are matched by folder path, not by position in the list. An account with no entry
        // counts as having none installed.
        const auto hook = std::find_if(hooks.cbegin(), hooks.cend(),
            [&](const AccountHooks::State &h) { return h.folder.path == folder.path; });
        state.accounts.append({folder.path, SessionRow::folderOf(folder.path, state.home),
            folder.label, folder.isDefault, hook != hooks.cend() && hook->installed});
    }
    for (const Store::OtherUsage &other : store.otherAccountsUsage())
        state.otherUsage.append({other.folder.label, other.report, other.outlook});
    for (const FoundComputer &found : store.nearbyComputers())
        state.found.append({found.name, found.address});
    for (const PairedDevice &device : store.pairedDevices())
        state.devices.append(
            {device.id, device.name, device.pairedAt, device.lastSeen, device.lastAddress});
    state.devicesProblem = store.devicesProblem();
    state.remoteAnswers = store.remoteAnswers();
    // While the server is not serving, all three addresses stay unset rather than empty.
    if (store.isServing()) {
        const quint16 port = store.serverPort();
        state.pageUrl = WebPage::lanUrl(port);
        state.pairingUrl = WebPage::pairingUrl(port, state.pairCode);
        state.localNameUrl = WebPage::localNameUrl(port);
    }
    return state;
}

QString PanelState::accountLabel(const QString &path) const
{
    // With one account or none there is nothing to tell apart. SessionRow::render() adds nothing
    // to the folder line for an empty label.
    if (accounts.size() < 2)
        return {};
    for (const PanelAccount &account : accounts) {
        if (account.path == path)
            return account.label;
    }
    // A path that matches no account gives an empty label too.
    return {};
}
