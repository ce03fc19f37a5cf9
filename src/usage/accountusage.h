#pragma once

#include "accounts/claudefolder.h"
#include "model/clock.h"
#include "model/usagereport.h"
#include "usage/usageoutlook.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AccountServices;
class UsageHistory;
class UsageSchedule;

// The usage of a Claude account beside the default one (whose report the snapshot carries):
// its own sign-in, fetch schedule and back-off, pace warnings, and its samples in the usage
// history under a key of its own.
class AccountUsage : public QObject
{
    Q_OBJECT
public:
    AccountUsage(const ClaudeFolder &folder, std::unique_ptr<AccountServices> services,
        UsageHistory *history, Clock clock, SteadyClock steady, QObject *parent = nullptr);
    ~AccountUsage() override;

    const ClaudeFolder &folder() const { return m_folder; }
    // The label may change (the account's e-mail became known); the folder does not.
    void setFolder(const ClaudeFolder &folder) { m_folder = folder; }
    // The key this account's windows are kept under in the history: the same for the folder in
    // every run, and never a window id of the default account's.
    static QString historyKey(const QString &folder);
    // The window `id` of the account whose config folder is `folder`, as the history keeps it.
    static QString historyWindow(const QString &folder, const QString &id);

    // Its report on show; none before the first fetch or check.
    const std::optional<UsageReport> &shown() const;
    // Its windows with their samples, pace and projection now.
    QList<WindowOutlook> outlook() const;

    void refresh();
    void renewNow();

Q_SIGNALS:
    // Another report is on show for this account.
    void shownChanged();
    // One of its windows heads for its limit before it resets; told once per instance.
    void windowHeadsForLimit(const WindowOutlook &outlook);

private:
    void fetched(const UsageReport &report);

    ClaudeFolder m_folder;
    std::unique_ptr<AccountServices> m_services;
    UsageHistory *m_history;
    Clock m_clock;
    UsageSchedule *m_schedule;
    PaceWatcher m_paceWatcher;
};
