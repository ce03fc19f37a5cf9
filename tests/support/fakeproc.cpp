/*
 * Lays out one folder per process under a temporary directory. add() formats the kernel-style
 * contents and hands them to write(), which makes the folder on demand. setExecutable() makes
 * none, so it needs an earlier add() or write() for the same pid.
 */
#include "fakeproc.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

FakeProc::FakeProc() = default;

bool FakeProc::write(qint32 pid, const QString &file, const QByteArray &bytes)
{
    const QString folder = m_dir.filePath(QString::number(pid));
    if (!QDir().mkpath(folder))
        return false;
    QFile out(folder + QLatin1Char('/') + file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

bool FakeProc::add(const Process &process)
{
    // The fields the kernel writes, with the start time as the 22nd.
    const QByteArray stat = QByteArray::number(process.pid) + " (" + process.name.toUtf8() + ") S "
        + QByteArray::number(process.parent) + " 1 1 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 "
        + QByteArray::number(process.startTime) + " 1000 100 18446744073709551615\n";
    const uint real = process.uid.value_or(::getuid());
    // The Uid line holds the real, effective, saved and filesystem ids, in that order; the last
    // three share one value, so uid 1000 with effectiveUid 0 gives 1000, 0, 0, 0.
    const uint effective = process.effectiveUid.value_or(real);
    const QByteArray status = "Name:\t" + process.name.toUtf8() + "\nState:\tS (sleeping)\nPid:\t"
        + QByteArray::number(process.pid) + "\nUid:\t" + QByteArray::number(real) + '\t'
        + QByteArray::number(effective) + '\t' + QByteArray::number(effective) + '\t'
        + QByteArray::number(effective) + "\n";
    if (!write(process.pid, QStringLiteral("stat"), stat)
        || !write(process.pid, QStringLiteral("status"), status))
        return false;
    if (!process.environ)
        return true;
    // Every entry ends in a NUL, the last one too; an empty list still writes an empty file.
    QByteArray environ;
    for (const QString &entry : *process.environ)
        environ += entry.toUtf8() + '\0';
    return write(process.pid, QStringLiteral("environ"), environ);
}

bool FakeProc::setExecutable(qint32 pid, const QString &target)
{
    const QString link = m_dir.filePath(QString::number(pid) + QStringLiteral("/exe"));
    // QFile::link() fails when the name is taken, so an earlier link has to go first.
    QFile::remove(link);
    return QFile::link(target, link);
}

bool FakeProc::remove(qint32 pid)
{
    return QDir(m_dir.filePath(QString::number(pid))).removeRecursively();
}
