#include "remote/computerpairing.h"

#include "base/later.h"
#include "model/outsidetext.h"
#include "remote/codekeeper.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

namespace ComputerPairing {

namespace {

// Longer than any name a computer advertises; the rest of a longer one is not shown anyway.
constexpr qsizetype kMaxName = 255;

QString tr(const char *text)
{
    return QCoreApplication::translate("ComputerPairing", text);
}

// Puts `computer` in the list (in place, or at its end); none on success. Under the list's
// lock: another `tolvane --add-computer` may be putting its own computer there at the same time.
std::optional<QString> keep(const QString &configHome, const FollowedComputer &computer)
{
    return ComputerList::update(configHome, [&computer](QList<FollowedComputer> &list) {
        const auto found = std::find_if(list.begin(), list.end(),
            [&computer](const FollowedComputer &row) { return row.address == computer.address; });
        if (found != list.end())
            found->name = computer.name;
        else
            list.append(computer);
        return std::optional<QString>();
    });
}

} // namespace

QString wrongCodeText()
{
    return tr("Wrong code, or too many tries \u2014 wait a minute and try again.");
}

QString shownName(const QString &given, const QString &own, const QString &address)
{
    QString name = OutsideText::oneLine(given, kMaxName);
    if (name.isEmpty())
        name = OutsideText::oneLine(own, kMaxName);
    return name.isEmpty() ? address : name;
}

void pair(const QString &configHome, CodeKeeper *codes, const QString &address, const QString &name,
    const QString &code, const QString &ownName, bool keepInList, QObject *context,
    std::function<void(Outcome)> done, int timeoutMs)
{
    Q_ASSERT(context);
    const auto answer = Later::answer(context, std::move(done));
    const auto fail = [answer](const QString &error) {
        Outcome outcome;
        outcome.error = error;
        answer(std::move(outcome));
    };
    const std::optional<QString> normalized = ComputerList::normalizedAddress(address);
    if (!normalized) {
        fail(tr("\u201c%1\u201d is not an address Tolvane can follow: give a computer's name or IP "
                "address, with its port if that is not 47823.")
                 .arg(OutsideText::oneLine(address, 100)));
        return;
    }
    // A list that cannot be read would be lost by saving over it; ask the user first.
    if (keepInList) {
        const ComputerList::Reading listed = ComputerList::read(configHome);
        if (!listed.computers) {
            fail(*listed.problem);
            return;
        }
    }
    const QString key = *normalized;
    // The first snapshot, with the secret the exchange gave; then the secret and the list kept.
    const auto follow = [=](const QString &secret) {
        RemoteComputer::check(
            key, secret, context,
            [=](const SnapshotFetch &fetch) {
                if (fetch.outcome == SnapshotFetch::Outcome::refused) {
                    fail(wrongCodeText());
                    return;
                }
                if (fetch.outcome == SnapshotFetch::Outcome::unreachable) {
                    fail(tr("Tolvane could not reach %1: %2.").arg(key, fetch.problem));
                    return;
                }
                const FollowedComputer computer {key,
                    shownName(name, fetch.snapshot ? fetch.snapshot->hostName : QString(), key)};
                const auto kept = [=](const std::optional<QString> &error) {
                    if (error) {
                        fail(tr("The code could not be kept: %1").arg(*error));
                        return;
                    }
                    if (keepInList) {
                        if (const std::optional<QString> problem = keep(configHome, computer)) {
                            fail(*problem);
                            return;
                        }
                    }
                    answer(Outcome {std::nullopt, computer, secret, fetch});
                };
                // A computer that asks nothing keeps nothing; an old secret must not be sent.
                if (secret.isEmpty())
                    codes->remove(CodeKeeper::keyOf(key), context,
                        [kept](const std::optional<QString> &) { kept(std::nullopt); });
                else
                    codes->write(CodeKeeper::keyOf(key), secret, context, kept);
            },
            timeoutMs);
    };
    // The code once, for a token of this computer's own: the code itself is never kept.
    RemoteComputer::exchange(
        key, code, ownName, context,
        [=](const RemoteComputer::Exchange &exchanged) {
            switch (exchanged.outcome) {
            case RemoteComputer::Exchange::Outcome::token:
                follow(exchanged.token);
                return;
            case RemoteComputer::Exchange::Outcome::tooOld:
                // A Tolvane from before tokens knows only its code.
                follow(code);
                return;
            case RemoteComputer::Exchange::Outcome::refused:
                fail(wrongCodeText());
                return;
            case RemoteComputer::Exchange::Outcome::unreachable:
                fail(tr("Tolvane could not reach %1: %2.").arg(key, exchanged.problem));
                return;
            }
        },
        timeoutMs);
}

} // namespace ComputerPairing
