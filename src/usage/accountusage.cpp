/*
 * Runs the usage schedule of one account and ties it to a history that it uses but does not own.
 * Each fetched report is recorded under keys made from the account's folder, and outlook() reads
 * the samples back under the same keys. The pace watcher then picks from that outlook the windows
 * to warn about.
 */
#include "usage/accountusage.h"

#include "usage/accountservices.h"
#include "usage/usagehistory.h"
#include "usage/usageschedule.h"

#include <QCryptographicHash>

// Members are initialised in the order the class declares them: the services exist before the
// schedule takes their pointer, and m_clock is copied before `clock` is moved from.
AccountUsage::AccountUsage(const ClaudeFolder &folder, std::unique_ptr<AccountServices> services,
    UsageHistory *history, Clock clock, SteadyClock steady, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_services(std::move(services))
    , m_history(history)
    , m_clock(clock)
    , m_schedule(new UsageSchedule(m_services.get(), std::move(clock), std::move(steady), this))
{
    connect(m_schedule, &UsageSchedule::shownChanged, this, &AccountUsage::shownChanged);
    connect(m_schedule, &UsageSchedule::fetched, this, &AccountUsage::fetched);
}

// Left to QObject, the child schedule would be deleted only after the members, m_services among
// them, were gone.
AccountUsage::~AccountUsage()
{
    // The schedule's answers come through the services: gone before them.
    delete m_schedule;
}

// The key depends on the exact path string, so another spelling of the same folder gives another
// key.
QString AccountUsage::historyKey(const QString &folder)
{
    // A hash, not the path: the history file says nothing of the folders.
    return QStringLiteral("account-")
        + QString::fromLatin1(
            QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

QString AccountUsage::historyWindow(const QString &folder, const QString &id)
{
    return historyKey(folder) + QLatin1Char('/') + id;
}

const std::optional<UsageReport> &AccountUsage::shown() const
{
    return m_schedule->shown();
}

// Empty until a report is on show. The report's windows carry their plain ids, so the folder's key
// is added here for the lookup.
QList<WindowOutlook> AccountUsage::outlook() const
{
    if (!shown())
        return {};
    const QString folder = m_folder.path;
    return usageOutlook(
        *shown(),
        [this, folder](const UsageWindow &window) {
            return m_history->samples(historyWindow(folder, window.id), window.resetsAt);
        },
        m_clock());
}

void AccountUsage::refresh()
{
    m_schedule->refresh();
}

void AccountUsage::renewNow()
{
    m_schedule->renewNow();
}

void AccountUsage::fetched(const UsageReport &report)
{
    // Only this copy gets the history's ids; outlook() adds the key itself and needs the plain
    // ones.
    UsageReport kept = report;
    for (UsageWindow &window : kept.windows)
        window.id = historyWindow(m_folder.path, window.id);
    // Comes before the outlook below, which reads the history back.
    m_history->record(kept);
    for (WindowOutlook outlook : m_paceWatcher.update(this->outlook())) {
        // A warning names the account: "work · Current session".
        //: %1 is a Claude account's label, %2 a usage window's.
        outlook.window.label = tr("%1 \u00B7 %2").arg(m_folder.label, outlook.window.label);
        Q_EMIT windowHeadsForLimit(outlook);
    }
}
