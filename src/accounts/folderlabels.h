#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the accounts are called where an e-mail address does not tell it, and how two that would
// read alike are told apart.
namespace FolderLabels {

// The longest label made from a name, in UTF-16 units.
inline constexpr qsizetype maxChars = 64;

// A name from the config folder's own: ".claude-work" → "work", ".claude_personal" →
// "personal", "claude-x" → "x", any other name as it is; cleaned as outside text.
QString fromName(const QString &folderPath);
// The name of the folder that holds `folderPath`, cleaned, to tell two alike names apart.
QString parentName(const QString &folderPath);

struct Wanted
{
    QString label;
    // What tells this one apart when another took its label first.
    QString qualifier;
};

// The labels of `wanted`, in order, no two alike (case ignored): the first keeps its label, a
// later one has its qualifier added in parentheses, and where that is taken too, a number.
QStringList unique(const QList<Wanted> &wanted);

} // namespace FolderLabels
