#include "remote/computercommands.h"

#include "model/outsidetext.h"
#include "platform/secretstore.h"
#include "remote/codekeeper.h"
#include "remote/computerlist.h"
#include "remote/computerpairing.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ComputerCommands {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ComputerCommands", text);
}

// What the user typed, echoed without what a terminal would act on.
QString echoed(const QString &text)
{
    return OutsideText::oneLine(text, 200);
}

QString unreadable(const QString &configHome)
{
    return tr("tolvane: %1 cannot be read; it was left as it is.")
        .arg(ComputerList::path(configHome));
}

} // namespace

Outcome add(const QString &configHome, const QString &address, const QString &code)
{
    const std::unique_ptr<SecretStore> secrets = SecretStore::forTolvane(configHome);
    SecretStoreCodes codes(secrets.get());
    QObject context;
    QEventLoop loop;
    ComputerPairing::Outcome paired;
    ComputerPairing::pair(configHome, &codes, address, QString(), code, true, &context,
        [&](ComputerPairing::Outcome outcome) {
            paired = std::move(outcome);
            loop.quit();
        });
    loop.exec();
    if (paired.error)
        return {false, QStringLiteral("tolvane: ") + *paired.error};
    //: %1 is the other computer's name, %2 its address.
    return {true, tr("Following %1 at %2.").arg(paired.computer.name, paired.computer.address)};
}

Outcome remove(const QString &configHome, const QString &nameOrAddress)
{
    std::optional<QList<FollowedComputer>> list = ComputerList::load(configHome);
    if (!list)
        return {false, unreadable(configHome)};
    const std::optional<QString> address = ComputerList::normalizedAddress(nameOrAddress);
    QList<FollowedComputer> kept;
    QList<FollowedComputer> gone;
    for (const FollowedComputer &computer : *list) {
        const bool match
            = computer.name == nameOrAddress || (address && computer.address == *address);
        (match ? gone : kept).append(computer);
    }
    if (gone.isEmpty())
        return {false, tr("tolvane: no followed computer is named %1.").arg(echoed(nameOrAddress))};
    // Two computers may share a name: removing both would surprise; the address tells them apart.
    if (gone.size() > 1) {
        return {false,
            tr("tolvane: more than one followed computer is named %1; give its address instead.")
                .arg(echoed(nameOrAddress))};
    }
    if (const std::optional<QString> error = ComputerList::save(configHome, kept))
        return {false, tr("tolvane: the list of computers could not be saved: %1").arg(*error)};
    SecretStore::forTolvane(configHome)->removeNow(CodeKeeper::keyOf(gone.first().address));
    return {true, tr("No longer following %1.").arg(gone.first().address)};
}

} // namespace ComputerCommands
