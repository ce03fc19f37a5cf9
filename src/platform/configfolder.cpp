#include "platform/configfolder.h"

#include "platform/logcategories.h"
#include "platform/safefile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString octal(unsigned mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// One thing made private, or found open and left so.
struct Tightening
{
    QString name;
    unsigned was = 0;
    std::optional<QString> failure;

    QString described() const { return QStringLiteral("%1 (was %2)").arg(name, octal(was)); }
};

// Takes the group's and others' bits off `path` when it is this user's and has any; folders
// are looked for with `wantFolder`, regular files without. Links are followed: a preferences
// file kept elsewhere and linked here holds the code all the same.
std::optional<Tightening> tighten(const QString &path, const QString &name, bool wantFolder)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(encoded.constData(), &info) != 0 || info.st_uid != ::geteuid()
        || (wantFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)))
        return std::nullopt;
    const unsigned mode = info.st_mode & 07777;
    if ((mode & 077) == 0)
        return std::nullopt;
    Tightening result {name, mode, std::nullopt};
    if (::chmod(encoded.constData(), mode & 0700) != 0)
        result.failure = SafeFile::describe(errno);
    return result;
}

// The files Tolvane writes in the folder, lock files included.
QStringList fileNames()
{
    QStringList names {QStringLiteral("tolvane.conf"), QStringLiteral("computers.json"),
        QStringLiteral("secrets")};
    // Named as FileLock::pathFor names them.
    for (const QString &guarded : {QStringLiteral("computers.json"), QStringLiteral("secrets")})
        names.append(QStringLiteral(".%1.lock").arg(guarded));
    return names;
}

} // namespace

namespace ConfigFolder {

QString path(const QString &configHome)
{
    return configHome + QStringLiteral("/tolvane");
}

void makePrivate(const QString &configHome, const QString &stateHome)
{
    const QString folder = path(configHome);
    // A writer holds its temporary file until the rename and a leftover has no holder; another
    // copy of Tolvane writing right now keeps its file.
    QStringList removed = SafeFile::removeLeftovers(folder);
    if (!stateHome.isEmpty())
        removed += SafeFile::removeLeftovers(stateHome + QStringLiteral("/tolvane"));
    if (!removed.isEmpty())
        qCInfo(lcPlatform) << "removed what interrupted writes left behind:" << removed;

    std::optional<Tightening> folderMade = tighten(folder, folder, true);
    QStringList filesMade;
    QStringList failures;
    if (folderMade && folderMade->failure) {
        failures.append(folderMade->described() + QStringLiteral(": ") + *folderMade->failure);
        folderMade.reset();
    }
    for (const QString &name : fileNames()) {
        const std::optional<Tightening> made
            = tighten(folder + QLatin1Char('/') + name, name, false);
        if (made && made->failure)
            failures.append(made->described() + QStringLiteral(": ") + *made->failure);
        else if (made)
            filesMade.append(made->described());
    }

    // One line for all that was done, and one for all that could not be.
    const QString files = filesMade.join(QStringLiteral(", "));
    if (folderMade) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("made %1 private (was %2)%3: they hold pairing codes")
                   .arg(folder, octal(folderMade->was),
                       files.isEmpty() ? QString() : QStringLiteral(" and ") + files);
    } else if (!files.isEmpty()) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("made %1 in %2 private: they hold pairing codes").arg(files, folder);
    }
    if (!failures.isEmpty()) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("cannot make private what holds pairing codes: %1")
                   .arg(failures.join(QStringLiteral("; ")));
    }
}

} // namespace ConfigFolder
