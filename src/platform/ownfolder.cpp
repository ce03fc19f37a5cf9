#include "platform/ownfolder.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnFolder {

Check check(const QString &path)
{
    if (path.isEmpty())
        return {{}, Problem::empty};
    if (!path.startsWith(QLatin1Char('/')))
        return {{}, Problem::relative};
    const QByteArray name = QFile::encodeName(path);
    // A NUL inside would make the system see a shorter, different path.
    if (name.contains('\0'))
        return {{}, Problem::missing};
    char *resolved = ::realpath(name.constData(), nullptr);
    if (!resolved) {
        switch (errno) {
        case ELOOP:
            return {{}, Problem::linkLoop};
        case ENOTDIR:
            return {{}, Problem::notAFolder};
        case EACCES:
            return {{}, Problem::unreadable};
        default:
            return {{}, Problem::missing};
        }
    }
    const QByteArray canonical(resolved);
    std::free(resolved);
    struct stat info;
    if (::stat(canonical.constData(), &info) != 0)
        return {{}, Problem::missing};
    if (!S_ISDIR(info.st_mode))
        return {{}, Problem::notAFolder};
    if (info.st_uid != ::getuid())
        return {{}, Problem::otherUser};
    // The owner's bits decide for this user; root passes access() whatever they say, and a
    // folder its owner shut is not one Claude Code could use either.
    if ((info.st_mode & S_IRUSR) == 0 || (info.st_mode & S_IXUSR) == 0
        || ::access(canonical.constData(), R_OK | X_OK) != 0)
        return {{}, Problem::unreadable};
    return {QFile::decodeName(canonical), Problem::none};
}

} // namespace OwnFolder
