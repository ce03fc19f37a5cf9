#include "remote/computercommands.h"

#include "platform/secretstore.h"
#include "remote/computerfollower.h"
#include "remote/computerlist.h"
#include "remote/remotecomputer.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>

namespace ComputerCommands {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ComputerCommands", text);
}

std::unique_ptr<SecretStore> secrets(const QString &configHome)
{
    return std::make_unique<SecretStore>(
        QStringLiteral("Tolvane"), SecretStore::fallbackPath(configHome));
}

} // namespace

Outcome add(const QString &configHome, const QString &address, const QString &code)
{
    const std::optional<QString> normalized = ComputerList::normalizedAddress(address);
    if (!normalized) {
        return {false,
            tr("tolvane: %1 is not an address: give HOST:PORT, such as 192.168.1.7:47823.")
                .arg(address.left(200))};
    }
    std::optional<QList<FollowedComputer>> list = ComputerList::load(configHome);
    if (!list) {
        return {false,
            tr("tolvane: %1 cannot be read; it was left as it is.")
                .arg(ComputerList::path(configHome))};
    }

    QObject context;
    QEventLoop loop;
    SnapshotFetch answer;
    RemoteComputer::check(*normalized, code, &context, [&](const SnapshotFetch &fetch) {
        answer = fetch;
        loop.quit();
    });
    loop.exec();
    switch (answer.outcome) {
    case SnapshotFetch::Outcome::refused:
        return {false, ComputerFollower::wrongCodeText()};
    case SnapshotFetch::Outcome::unreachable:
        //: %1 is the address, %2 what went wrong ("connection refused").
        return {
            false, tr("tolvane: can't reach Tolvane at %1: %2").arg(*normalized, answer.problem)};
    case SnapshotFetch::Outcome::ok:
        break;
    }

    const QString name = answer.snapshot ? answer.snapshot->hostName : QString();
    if (const std::optional<QString> error
        = secrets(configHome)->writeNow(ComputerFollower::codeKey(*normalized), code)) {
        return {false, tr("tolvane: the code could not be kept: %1").arg(*error)};
    }
    bool known = false;
    for (FollowedComputer &computer : *list) {
        if (computer.address == *normalized) {
            computer.name = name;
            known = true;
        }
    }
    if (!known)
        list->append({*normalized, name});
    if (const std::optional<QString> error = ComputerList::save(configHome, *list))
        return {false, tr("tolvane: the list of computers could not be saved: %1").arg(*error)};
    //: %1 is the other computer's name, %2 its address.
    return {true,
        tr("Following %1 at %2.").arg(name.isEmpty() ? *normalized : name.left(200), *normalized)};
}

Outcome remove(const QString &configHome, const QString &nameOrAddress)
{
    std::optional<QList<FollowedComputer>> list = ComputerList::load(configHome);
    if (!list) {
        return {false,
            tr("tolvane: %1 cannot be read; it was left as it is.")
                .arg(ComputerList::path(configHome))};
    }
    const std::optional<QString> address = ComputerList::normalizedAddress(nameOrAddress);
    QList<FollowedComputer> kept;
    QList<FollowedComputer> gone;
    for (const FollowedComputer &computer : *list) {
        const bool match
            = computer.name == nameOrAddress || (address && computer.address == *address);
        (match ? gone : kept).append(computer);
    }
    if (gone.isEmpty())
        return {
            false, tr("tolvane: no followed computer is named %1.").arg(nameOrAddress.left(200))};
    // Two computers may share a name: removing both would surprise; the address tells them apart.
    if (gone.size() > 1) {
        return {false,
            tr("tolvane: more than one followed computer is named %1; give its address instead.")
                .arg(nameOrAddress.left(200))};
    }
    if (const std::optional<QString> error = ComputerList::save(configHome, kept))
        return {false, tr("tolvane: the list of computers could not be saved: %1").arg(*error)};
    secrets(configHome)->removeNow(ComputerFollower::codeKey(gone.first().address));
    return {true, tr("No longer following %1.").arg(gone.first().address)};
}

} // namespace ComputerCommands
