/*
 * Runs each hook operation over a list of accounts, one settings file per config folder.
 * setFolders decides the list, and the queries and changes walk it in that order. Changes go
 * through forEach, which hands each account's paths to a HookInstaller made for that call, while
 * the queries ask the SettingsMarker kept with the account.
 */
#include "accounts/accounthooks.h"

#include "hooks/hookinstaller.h"
#include "platform/logcategories.h"

AccountHooks::AccountHooks(const ClaudePaths &paths)
    : m_paths(paths)
{
    // Until the next setFolders call, the default folder is the only account, with an empty label.
    setFolders({{paths.claudeDir(), QString(), true}});
}

AccountHooks::~AccountHooks() = default;

void AccountHooks::setFolders(const QList<ClaudeFolder> &folders)
{
    std::vector<Account> accounts;
    for (const ClaudeFolder &folder : folders) {
        // Matched by path alone, so an account whose label changed keeps its marker.
        const auto kept = std::find_if(m_accounts.begin(), m_accounts.end(),
            [&](const Account &account) { return account.folder.path == folder.path; });
        if (kept != m_accounts.end()) {
            kept->folder = folder;
            accounts.push_back(std::move(*kept));
            continue;
        }
        const ClaudePaths paths = m_paths.forConfigDir(folder.path);
        accounts.push_back({folder, paths, std::make_unique<SettingsMarker>(paths.settingsFile())});
    }
    // Accounts no longer named were not moved over, so they and their markers are destroyed here.
    m_accounts = std::move(accounts);
}

QList<AccountHooks::State> AccountHooks::states()
{
    QList<State> states;
    for (Account &account : m_accounts)
        states.append({account.folder, account.paths.settingsFile(), account.marker->present()});
    return states;
}

bool AccountHooks::allInstalled()
{
    // Stops at the first account without hooks; an empty list counts as installed.
    return std::all_of(m_accounts.begin(), m_accounts.end(),
        [](Account &account) { return account.marker->present(); });
}

std::optional<QString> AccountHooks::forEach(
    const std::function<std::optional<QString>(const ClaudePaths &)> &change)
{
    // A failure does not end the loop: if the second of three accounts fails, the first and third
    // are still changed and only the second's sentence comes back.
    QStringList failures;
    for (const Account &account : m_accounts) {
        if (const std::optional<QString> failure = change(account.paths))
            failures.append(*failure);
    }
    if (failures.isEmpty())
        return std::nullopt;
    return failures.join(QLatin1Char(' '));
}

std::optional<QString> AccountHooks::install(quint16 port)
{
    return forEach([port](const ClaudePaths &paths) {
        const std::optional<QString> error = HookInstaller(paths, port).install();
        if (error)
            qCWarning(lcHooks) << "installing the status hooks failed:" << *error;
        else
            qCInfo(lcHooks) << "installed the status hooks in" << paths.settingsFile();
        // Logged per file here, then handed to forEach to be joined with the others.
        return error;
    });
}

std::optional<QString> AccountHooks::uninstall()
{
    return forEach([](const ClaudePaths &paths) {
        const std::optional<QString> error = HookInstaller(paths).uninstall();
        if (error)
            qCWarning(lcHooks) << "removing the status hooks failed:" << *error;
        else
            qCInfo(lcHooks) << "removed the status hooks from" << paths.settingsFile();
        return error;
    });
}

std::optional<QString> AccountHooks::follow(quint16 port)
{
    // A skipped file returns the same as a success, so it adds nothing to the joined failures.
    return forEach([port](const ClaudePaths &paths) -> std::optional<QString> {
        const HookInstaller installer(paths, port);
        // Only hooks that are there and post elsewhere: a file without them stays untouched.
        if (!installer.hasOwnHooks() || !installer.postsElsewhere())
            return std::nullopt;
        const std::optional<QString> error = installer.install();
        if (error)
            qCWarning(lcHooks) << "cannot point the status hooks in" << paths.settingsFile()
                               << "at port" << port << ":" << *error;
        else
            qCInfo(lcHooks) << "the status hooks in" << paths.settingsFile() << "now post to port"
                            << port;
        return error;
    });
}
