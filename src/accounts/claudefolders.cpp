#include "accounts/claudefolders.h"

#include "accounts/accountemail.h"
#include "accounts/folderlabels.h"
#include "claude/claudepaths.h"
#include "model/outsidetext.h"
#include "platform/boundedfile.h"
#include "platform/logcategories.h"
#include "platform/preferences.h"
#include "platform/processtree.h"

#include <QDir>

namespace {

const QString kVariable = QStringLiteral("CLAUDE_CONFIG_DIR");
const QString kExecutable = QStringLiteral("claude");
// Entries of /proc looked at in one refresh: far more processes than a user runs.
constexpr qsizetype kMaxListed = 100'000;
// How long a process that does not run claude is looked at again: time enough for a shell to
// exec it, or for node to load Claude Code's code and rename itself, on a slow disk.
constexpr quint64 kYoungSeconds = 30;
// Processes whose folder is awaited, looked at again in one refresh.
constexpr qsizetype kMaxWaiting = 64;
// Removed folders remembered, the latest kept.
constexpr qsizetype kMaxRemoved = 200;
// Folders and causes said; past this, a flood of odd values is no longer said.
constexpr qsizetype kMaxSaid = 1000;
// How much of a path goes into a sentence or a log line.
constexpr qsizetype kMaxShownPath = 300;

QString shown(const QString &path)
{
    return OutsideText::oneLine(path, kMaxShownPath);
}

// A one-item list reads back from the preferences file as a string.
QStringList stringList(const Preferences *preferences, QLatin1String key)
{
    if (!preferences)
        return {};
    const std::optional<QVariant> value = preferences->object(QString(key));
    if (!value)
        return {};
    if (value->typeId() == QMetaType::QStringList)
        return value->toStringList();
    if (value->typeId() == QMetaType::QString)
        return {value->toString()};
    return {};
}

QString reason(OwnFolder::Problem problem)
{
    switch (problem) {
    case OwnFolder::Problem::none:
        break;
    case OwnFolder::Problem::empty:
        return QStringLiteral("it is empty");
    case OwnFolder::Problem::relative:
        return QStringLiteral("it is not an absolute path");
    case OwnFolder::Problem::missing:
        return QStringLiteral("it does not exist");
    case OwnFolder::Problem::notAFolder:
        return QStringLiteral("it is not a folder");
    case OwnFolder::Problem::linkLoop:
        return QStringLiteral("its links go round in a loop");
    case OwnFolder::Problem::otherUser:
        return QStringLiteral("it belongs to another user");
    case OwnFolder::Problem::unreadable:
        return QStringLiteral("this user cannot read it");
    }
    return {};
}

} // namespace

ClaudeFolders::ClaudeFolders(
    const XdgDirs &dirs, Preferences *preferences, QString procRoot, QObject *parent)
    : QObject(parent)
    , m_dirs(dirs)
    , m_preferences(preferences)
    , m_procRoot(std::move(procRoot))
{
    // Named as ClaudePaths names it, so that ClaudePaths(dirs, path) knows it for the default.
    Account home;
    home.path = ClaudePaths(m_dirs).claudeDir();
    home.isDefault = true;
    // Claude Code keeps the default account's file in the home folder; the second is where
    // it would be had CLAUDE_CONFIG_DIR named ~/.claude.
    home.emailFiles = {{m_dirs.home + QStringLiteral("/.claude.json"), {}, {}},
        {home.path + QStringLiteral("/.claude.json"), {}, {}}};
    m_accounts.append(home);
    m_removed = stringList(m_preferences, removedKey);
    loadRemembered();
    updateFolders();
}

QList<ClaudeFolder> ClaudeFolders::known(
    const XdgDirs &dirs, Preferences *preferences, const QString &procRoot)
{
    ClaudeFolders list(dirs, preferences, procRoot);
    // Each round looks at processes not seen before, so the rounds end; the bound is for a
    // computer that starts processes faster than they are looked at.
    list.refresh();
    for (int round = 0; list.m_behind && round < 64; ++round)
        list.refresh();
    return list.folders();
}

void ClaudeFolders::loadRemembered()
{
    const QString source
        = QStringLiteral("remembered in %1").arg(m_preferences ? m_preferences->path() : QString());
    for (const QString &path : stringList(m_preferences, rememberedKey)) {
        const OwnFolder::Check check = OwnFolder::check(path);
        QString canonical = check.path;
        if (check.problem == OwnFolder::Problem::missing && path == QDir::cleanPath(path)
            && QDir::isAbsolutePath(path)) {
            // It was a folder when it was remembered: its files may come back.
            canonical = path;
        } else if (check.problem != OwnFolder::Problem::none) {
            passOver(path, check.problem, source);
            continue;
        }
        if (isDefaultFolder(path, canonical) || indexOf(canonical) >= 0)
            continue;
        if (m_accounts.size() >= maxFolders) {
            passOver(path, QStringLiteral("Tolvane follows at most %1 accounts").arg(maxFolders),
                source);
            continue;
        }
        append(canonical);
    }
    // What could not be taken is left out of the file at the next change, not now: a start
    // writes nothing.
}

bool ClaudeFolders::refresh()
{
    const std::vector<ProcessTree::Listed> listed
        = ProcessTree::ownProcesses(m_procRoot, kMaxListed);
    QHash<qint32, SeenProcess> seen;
    seen.reserve(qsizetype(listed.size()));
    const quint64 now = ProcessTree::ticksSinceBoot();
    const quint64 youth = kYoungSeconds * ProcessTree::ticksPerSecond();
    qsizetype examined = 0;
    m_behind = false;
    for (const ProcessTree::Listed &entry : listed) {
        const auto known = m_processes.constFind(entry.pid);
        const bool isKnown = known != m_processes.cend();
        if (isKnown && known->folder == entry.folder
            && (known->settled || known->startTime + youth <= now)) {
            seen.insert(entry.pid, *known);
            continue;
        }
        if (examined >= maxExaminedPerRefresh) {
            m_behind = true;
            if (isKnown)
                seen.insert(entry.pid, *known);
            continue;
        }
        ++examined;
        // The stat line names the command as PID/comm does, and gives the start time.
        const std::optional<ProcessTree::Stat> stat = ProcessTree::stat(m_procRoot, entry.pid);
        if (!stat)
            continue;
        // Another identity of the folder may still be the same process (the kernel made its
        // inode again); the start time tells. A later process under the id is a new one.
        if (isKnown && stat->startTime == known->startTime
            && (known->settled || !isClaude(entry.pid, stat->name))) {
            SeenProcess same = *known;
            same.folder = entry.folder;
            seen.insert(entry.pid, same);
            continue;
        }
        seen.insert(entry.pid, examine(entry, *stat));
    }
    // The ids gone from the listing are forgotten with them.
    m_processes = std::move(seen);

    qsizetype waiting = 0;
    for (auto it = m_processes.begin(); it != m_processes.end() && waiting < kMaxWaiting; ++it) {
        if (it->waitingFor.isEmpty())
            continue;
        ++waiting;
        if (takeFromProcess(it->waitingFor, it.key()))
            it->waitingFor.clear();
    }

    if (m_unsaved)
        save();
    const bool listChanged = updateFolders();
    if (listChanged)
        Q_EMIT changed();
    return listChanged;
}

ClaudeFolders::SeenProcess ClaudeFolders::examine(
    const ProcessTree::Listed &listed, const ProcessTree::Stat &stat)
{
    SeenProcess seen {listed.folder, stat.startTime, false, {}};
    if (!isClaude(listed.pid, stat.name))
        return seen;
    seen.settled = true;
    if (!ProcessTree::isOwnUsers(m_procRoot, listed.pid))
        return seen;
    // The one variable, nothing else: an environment holds secrets.
    const std::optional<QHash<QString, QString>> environment
        = ProcessTree::environment(m_procRoot, listed.pid, {kVariable});
    if (!environment) {
        qCDebug(lcAccounts) << "the environment of claude process" << listed.pid
                            << "cannot be read";
        return seen;
    }
    const auto value = environment->constFind(kVariable);
    // Without it, claude uses ~/.claude, which is always listed.
    if (value != environment->cend() && !takeFromProcess(*value, listed.pid))
        seen.waitingFor = *value;
    return seen;
}

bool ClaudeFolders::isClaude(qint32 pid, const QString &name) const
{
    if (name == kExecutable)
        return true;
    // A process may rename itself; the file it runs still tells.
    return ProcessTree::executableName(m_procRoot, pid) == kExecutable;
}

bool ClaudeFolders::takeFromProcess(const QString &value, qint32 pid)
{
    const QString source = QStringLiteral("CLAUDE_CONFIG_DIR of claude process %1").arg(pid);
    if (!value.isEmpty() && isDefaultFolder(value, QString()))
        return true;
    const OwnFolder::Check check = OwnFolder::check(value);
    if (check.problem == OwnFolder::Problem::missing) {
        passOver(value,
            reason(check.problem) + QStringLiteral(" (looked for again while the process runs)"),
            source);
        return false;
    }
    if (check.problem != OwnFolder::Problem::none) {
        passOver(value, check.problem, source);
        return true;
    }
    if (isDefaultFolder(value, check.path) || indexOf(check.path) >= 0)
        return true;
    if (m_removed.contains(check.path)) {
        qCDebug(lcAccounts).noquote() << "not taking" << shown(check.path) << "from process" << pid
                                      << "again: the user removed it";
        return true;
    }
    if (m_accounts.size() >= maxFolders) {
        passOver(check.path, QStringLiteral("Tolvane follows at most %1 accounts").arg(maxFolders),
            source);
        return true;
    }
    qCDebug(lcAccounts).noquote() << "found" << shown(check.path) << "in process" << pid;
    append(check.path);
    m_unsaved = true;
    return true;
}

bool ClaudeFolders::isDefaultFolder(const QString &path, const QString &canonical) const
{
    const QString home = m_accounts.constFirst().path;
    if (QDir::cleanPath(path) == QDir::cleanPath(home))
        return true;
    // ~/.claude may itself be a link; it is looked at again, as claude may make it any time.
    const OwnFolder::Check homeCheck = OwnFolder::check(home);
    return !canonical.isEmpty() && homeCheck.problem == OwnFolder::Problem::none
        && homeCheck.path == canonical;
}

qsizetype ClaudeFolders::indexOf(const QString &canonical) const
{
    for (qsizetype i = 1; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).path == canonical)
            return i;
    }
    return -1;
}

void ClaudeFolders::append(const QString &canonical)
{
    Account account;
    account.path = canonical;
    account.emailFiles = {{canonical + QStringLiteral("/.claude.json"), {}, {}}};
    m_accounts.append(account);
}

void ClaudeFolders::passOver(const QString &value, const QString &why, const QString &source)
{
    // Once per folder and cause: the same process, or the next one started the same way, is
    // no news.
    const QString said = why + QLatin1Char('\n') + value;
    if (m_said.contains(said) || m_said.size() > kMaxSaid)
        return;
    m_said.insert(said);
    if (m_said.size() > kMaxSaid) {
        qCWarning(lcAccounts) << "More Claude config folders are passed over; no more are said.";
        return;
    }
    qCWarning(lcAccounts).noquote()
        << QStringLiteral("Passed over the Claude config folder \"%1\" (%2): %3")
               .arg(shown(value), source, why);
}

void ClaudeFolders::passOver(
    const QString &value, OwnFolder::Problem problem, const QString &source)
{
    passOver(value, reason(problem), source);
}

void ClaudeFolders::save()
{
    m_unsaved = false;
    if (!m_preferences)
        return;
    QStringList remembered;
    for (qsizetype i = 1; i < m_accounts.size(); ++i)
        remembered.append(m_accounts.at(i).path);
    std::optional<QString> failure = m_preferences->set(QString(rememberedKey), remembered);
    if (!failure)
        failure = m_preferences->set(QString(removedKey), m_removed);
    if (!failure) {
        m_saveFailure.clear();
        return;
    }
    // The list holds in memory for this run; the cause is said once.
    if (*failure != m_saveFailure)
        qCWarning(lcAccounts).noquote()
            << QStringLiteral("The Claude accounts are not saved (%1: %2); they hold for this run.")
                   .arg(m_preferences->path(), *failure);
    m_saveFailure = *failure;
}

bool ClaudeFolders::updateFolders()
{
    const qint64 now = FileClock::nowNs();
    QList<FolderLabels::Wanted> wanted;
    wanted.reserve(m_accounts.size());
    for (Account &account : m_accounts) {
        std::optional<QString> email;
        for (EmailFile &file : account.emailFiles) {
            // A stat each; the file is read again only when it changed, so at most as often
            // as claude writes it.
            const std::optional<FileIdentity> identity = BoundedFile::identity(file.path);
            if (identity != file.identity) {
                file.identity.reset();
                file.email.reset();
                FileIdentity read;
                const std::optional<QByteArray> bytes = identity
                    ? BoundedFile::read(file.path, AccountEmail::maxFileBytes, &read)
                    : std::nullopt;
                if (bytes) {
                    file.email = AccountEmail::fromClaudeJson(*bytes);
                    // A rewrite of the same size within one tick of the file system's clock
                    // would keep the identity: a file that recent is read again next time.
                    if (read.isSettled(now))
                        file.identity = read;
                } else if (identity) {
                    file.identity = identity;
                    qCDebug(lcAccounts).noquote() << shown(file.path) << "cannot be read or is over"
                                                  << AccountEmail::maxFileBytes
                                                  << "bytes; its account is named by its folder";
                }
            }
            if (!email)
                email = file.email;
        }
        const QString name
            = account.isDefault ? tr("default") : FolderLabels::fromName(account.path);
        if (email)
            wanted.append({*email, name});
        else
            wanted.append(
                {name, account.isDefault ? QString() : FolderLabels::parentName(account.path)});
    }
    const QStringList labels = FolderLabels::unique(wanted);
    QList<ClaudeFolder> folders;
    folders.reserve(m_accounts.size());
    for (qsizetype i = 0; i < m_accounts.size(); ++i)
        folders.append({m_accounts.at(i).path, labels.at(i), m_accounts.at(i).isDefault});
    if (folders == m_folders)
        return false;
    m_folders = std::move(folders);
    return true;
}

QList<ClaudeFolder> ClaudeFolders::folders() const
{
    return m_folders;
}

std::optional<QString> ClaudeFolders::add(const QString &path)
{
    if (!path.isEmpty() && isDefaultFolder(path, QString()))
        return std::nullopt;
    const OwnFolder::Check check = OwnFolder::check(path);
    if (check.problem != OwnFolder::Problem::none)
        return sentence(check.problem, path);
    // Listed already, under this name or another: what was asked holds.
    if (isDefaultFolder(path, check.path) || indexOf(check.path) >= 0)
        return std::nullopt;
    if (m_accounts.size() >= maxFolders)
        return tr("Tolvane follows at most %n Claude accounts; remove one first.", nullptr,
            int(maxFolders));
    m_removed.removeAll(check.path);
    append(check.path);
    save();
    updateFolders();
    Q_EMIT changed();
    return std::nullopt;
}

std::optional<QString> ClaudeFolders::remove(const QString &path)
{
    const OwnFolder::Check check = OwnFolder::check(path);
    if (!path.isEmpty() && isDefaultFolder(path, check.path))
        return tr("“%1” is the default Claude account; it is always listed.").arg(shown(path));
    // A folder gone from the disk is still listed under the path it had.
    qsizetype at = check.problem == OwnFolder::Problem::none ? indexOf(check.path) : -1;
    if (at < 0 && QDir::isAbsolutePath(path))
        at = indexOf(QDir::cleanPath(path));
    if (at < 0)
        return tr("“%1” is not among the Claude accounts.").arg(shown(path));
    const QString removed = m_accounts.at(at).path;
    m_accounts.removeAt(at);
    m_removed.removeAll(removed);
    m_removed.append(removed);
    while (m_removed.size() > kMaxRemoved)
        m_removed.removeFirst();
    save();
    updateFolders();
    Q_EMIT changed();
    return std::nullopt;
}

QString ClaudeFolders::sentence(OwnFolder::Problem problem, const QString &path) const
{
    const QString name = shown(path);
    switch (problem) {
    case OwnFolder::Problem::none:
        break;
    case OwnFolder::Problem::empty:
        return tr("Choose the folder of a Claude account.");
    case OwnFolder::Problem::relative:
        return tr("“%1” is not a full path; give the folder from / on.").arg(name);
    case OwnFolder::Problem::missing:
        return tr("“%1” does not exist. Run claude once with CLAUDE_CONFIG_DIR=%1, or make the "
                  "folder first.")
            .arg(name);
    case OwnFolder::Problem::notAFolder:
        return tr("“%1” is not a folder.").arg(name);
    case OwnFolder::Problem::linkLoop:
        return tr("“%1” is a loop of links that leads to no folder.").arg(name);
    case OwnFolder::Problem::otherUser:
        return tr("“%1” belongs to another user.").arg(name);
    case OwnFolder::Problem::unreadable:
        return tr("You cannot read “%1”.").arg(name);
    }
    return {};
}
