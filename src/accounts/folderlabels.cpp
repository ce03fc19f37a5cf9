/*
 * Turns config folder paths into short display names and makes a list of such names distinct. The
 * two path functions work on the text alone, never asking the disk, and clean what they take from
 * a path with OutsideText::oneLine(). unique() takes labels and qualifiers as its caller made them
 * and cleans nothing itself.
 */
#include "accounts/folderlabels.h"

#include "model/outsidetext.h"

#include <QSet>

namespace {

QString lastPart(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

namespace FolderLabels {

QString fromName(const QString &folderPath)
{
    const QString name = lastPart(folderPath);
    QString label = name;
    const QLatin1String prefix("claude");
    const qsizetype skip = name.startsWith(QLatin1Char('.')) ? 1 : 0;
    const qsizetype rest = skip + prefix.size();
    // For ".claude-work" skip is 1 and rest is 7, so the label starts at 8. The size test must
    // come before at(rest), and it leaves a bare ".claude-" whole instead of giving an empty
    // label.
    if (QStringView(name).sliced(skip).startsWith(prefix, Qt::CaseInsensitive)
        && name.size() > rest + 1
        && (name.at(rest) == QLatin1Char('-') || name.at(rest) == QLatin1Char('_')))
        label = name.sliced(rest + 1);
    QString clean = OutsideText::oneLine(label, maxChars);
    // The root "/" has an empty last part, so its label is the path itself.
    if (clean.isEmpty())
        clean = OutsideText::oneLine(folderPath, maxChars);
    return clean;
}

QString parentName(const QString &folderPath)
{
    QString trimmed = folderPath;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return OutsideText::oneLine(lastPart(trimmed.left(slash)), maxChars);
}

QStringList unique(const QList<Wanted> &wanted)
{
    QStringList labels;
    QSet<QString> taken;
    const auto isFree = [&](const QString &label) { return !taken.contains(label.toCaseFolded()); };
    for (const Wanted &one : wanted) {
        QString label = one.label;
        if (!isFree(label) && !one.qualifier.isEmpty()
            && one.qualifier.compare(one.label, Qt::CaseInsensitive) != 0)
            label = QStringLiteral("%1 (%2)").arg(one.label, one.qualifier);
        // Numbers go on the plain label: three times "work" with the qualifier "a" become "work",
        // "work (a)" and "work 2".
        for (int number = 2; !isFree(label); ++number)
            label = QStringLiteral("%1 %2").arg(one.label).arg(number);
        taken.insert(label.toCaseFolded());
        labels.append(label);
    }
    return labels;
}

} // namespace FolderLabels
