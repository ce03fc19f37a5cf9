#pragma once

#include "model/sessioninfo.h"
#include "model/usagereport.h"
#include "usage/usageoutlook.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class Store;

// A permission prompt of Claude Code's held open, as the panel offers it: "Allow" and "Deny" in
// its session's row.
struct PanelPrompt
{
    // Where it is held (the computer's own name for it) and which session it belongs to.
    QString id;
    QString sessionId;
    // What the tool would do: "Bash: npm test". Elided in the row, whole on hover.
    QString detail;

    bool operator==(const PanelPrompt &) const = default;
};

// Another computer followed, as the panel shows it.
struct OtherComputer
{
    enum class Reach { connecting, reachable, unreachable, needsPairing };

    QString address;
    // As it advertises itself: outside input, shown as plain text.
    QString name;
    Reach reach = Reach::connecting;
    // The last answer, kept while it does not answer.
    std::optional<QDateTime> lastSeen;
    QList<SessionInfo> sessions;
    std::optional<UsageReport> usage;
    // Its prompts held open, and whether this computer may answer them.
    QList<PanelPrompt> prompts;
    bool promptsAnswerable = false;

    bool operator==(const OtherComputer &) const = default;
};

// A computer found on the network that is not followed yet.
struct NearbyComputer
{
    QString name;
    QString address;

    bool operator==(const NearbyComputer &) const = default;
};

// A phone, browser or computer paired with a token of its own, as the panel shows it.
struct PanelDevice
{
    QString id;
    // As the device or the user named it: outside input, shown as plain text.
    QString name;
    QDateTime pairedAt;
    std::optional<QDateTime> lastSeen;
    // Where it was last seen from.
    QString lastAddress;

    bool operator==(const PanelDevice &) const = default;
};

// A Claude Code account of this user, as the panel lists it.
struct PanelAccount
{
    // Its config folder, as the store knows it, and as the user reads it ("~/.claude-work").
    QString path;
    QString shownFolder;
    QString label;
    bool isDefault = false;
    bool hooksInstalled = false;

    bool operator==(const PanelAccount &) const = default;
};

// The usage of an account other than ~/.claude's, under its label.
struct PanelAccountUsage
{
    QString label;
    std::optional<UsageReport> usage;
    QList<WindowOutlook> outlook;

    bool operator==(const PanelAccountUsage &) const = default;
};

// Everything the panel shows, taken from the store at one moment. The panel draws only this,
// so tests and screenshots can show any state without a running store.
struct PanelState
{
    // Why the server does not serve as it should; empty while it listens.
    QString serverStatus;
    std::optional<UsageReport> usage;
    // The pace, projection and samples of usage's windows, in their order.
    QList<WindowOutlook> outlook;
    QList<SessionInfo> sessions;
    // Whether the records on disk have all been read once; until then no session is listed and
    // none is said to be missing.
    bool sessionsKnown = true;
    // The user's home, which the sessions' folders are shown under as "~/…".
    QString home;
    // This computer's prompts held open, oldest first.
    QList<PanelPrompt> prompts;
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
    // The other computers followed, and those found on the network but not followed.
    QList<OtherComputer> others;
    QList<NearbyComputer> found;
    // Why the list of followed computers on disk cannot be used, while it cannot.
    std::optional<QString> othersProblem;
    // The devices paired with a token, in the order they were paired; why their list cannot be
    // used, while that is news; whether they may answer Claude Code's permission prompts.
    QList<PanelDevice> devices;
    std::optional<QString> devicesProblem;
    bool remoteAnswers = false;
    // The Claude Code accounts, ~/.claude first, and the usage of the others.
    QList<PanelAccount> accounts;
    QList<PanelAccountUsage> otherUsage;
    // The moment relative times ("in 3 hours") are seen from.
    QDateTime now;

    // The label of the account `path` where there is more than one account to tell apart;
    // empty otherwise.
    QString accountLabel(const QString &path) const;

    static PanelState of(const Store &store);
};
