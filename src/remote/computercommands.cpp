#include "remote/computercommands.h"

#include "model/outsidetext.h"
#include "platform/configfolder.h"
#include "platform/hostname.h"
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

} // namespace

Outcome add(const QString &configHome, const QString &address, const QString &code)
{
    ConfigFolder::makePrivate(configHome);
    const std::unique_ptr<SecretStore> secrets = SecretStore::forTolvane(configHome);
    SecretStoreCodes codes(secrets.get());
    QObject context;
    QEventLoop loop;
    ComputerPairing::Outcome paired;
    ComputerPairing::pair(configHome, &codes, address, QString(), code, HostName::displayName(),
        true, &context, [&](ComputerPairing::Outcome outcome) {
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
    ConfigFolder::makePrivate(configHome);
    const std::optional<QString> address = ComputerList::normalizedAddress(nameOrAddress);
    FollowedComputer removed;
    std::optional<QString> refusal;
    // Chosen and taken off under the list's lock, so that a computer another command adds
    // meanwhile stays.
    const std::optional<QString> error
        = ComputerList::update(configHome, [&](QList<FollowedComputer> &list) {
              QList<FollowedComputer> kept;
              QList<FollowedComputer> gone;
              for (const FollowedComputer &computer : std::as_const(list)) {
                  const bool match
                      = computer.name == nameOrAddress || (address && computer.address == *address);
                  (match ? gone : kept).append(computer);
              }
              if (gone.isEmpty()) {
                  refusal
                      = tr("tolvane: no followed computer is named %1.").arg(echoed(nameOrAddress));
              } else if (gone.size() > 1) {
                  // Two computers may share a name: removing both would surprise; the address
                  // tells them apart.
                  refusal = tr("tolvane: more than one followed computer is named %1; give its "
                               "address instead.")
                                .arg(echoed(nameOrAddress));
              } else {
                  removed = gone.first();
                  list = kept;
              }
              return refusal;
          });
    if (error)
        return {false, refusal ? *refusal : QStringLiteral("tolvane: ") + *error};
    // Said only once it is gone: a code left in the secrets file is still a secret kept.
    if (const std::optional<QString> failure
        = SecretStore::forTolvane(configHome)->removeNow(CodeKeeper::keyOf(removed.address))) {
        return {false,
            tr("tolvane: no longer following %1, but its code could not be forgotten: %2")
                .arg(removed.address, *failure)};
    }
    return {true, tr("No longer following %1.").arg(removed.address)};
}

} // namespace ComputerCommands
