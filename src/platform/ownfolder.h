#pragma once

#include <QString>

// Whether a path that outside input names (an environment variable, a preferences file, a
// folder the user typed) is a folder of this user's that this user can read, and which folder
// it is: every name of one folder (a link to it, "/./", a trailing slash) gives one canonical
// path. Nothing in the folder is read.
namespace OwnFolder {

enum class Problem {
    none,
    empty,
    // Not from / on: which folder it meant depends on where its reader stood.
    relative,
    missing,
    notAFolder,
    linkLoop,
    otherUser,
    unreadable,
};

struct Check
{
    // The canonical path; empty unless problem is none.
    QString path;
    Problem problem = Problem::none;
};

// Checks `path` and resolves every link in it.
Check check(const QString &path);

} // namespace OwnFolder
