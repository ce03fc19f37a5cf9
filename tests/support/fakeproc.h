#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A folder laid out as /proc is, holding the processes a test describes: PID/stat, PID/status
// and PID/environ, for the readers of process trees to read instead of the real one.
class FakeProc
{
public:
    struct Process
    {
        qint32 pid = 0;
        QString name;
        qint32 parent = 1;
        quint64 startTime = 1000;
        // This process's user unless given; the effective user is the same unless given too.
        std::optional<uint> uid;
        std::optional<uint> effectiveUid;
        // "NAME=value" entries; none leaves the environ file out.
        std::optional<QStringList> environ = QStringList();
    };

    FakeProc();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }

    // Writes the process's files; false when one could not be written.
    bool add(const Process &process);
    // Writes `bytes` as PID/`file`, for what add() cannot describe.
    bool write(qint32 pid, const QString &file, const QByteArray &bytes);
    // Makes PID/exe a link to `target`, as the kernel shows the file a process runs.
    bool setExecutable(qint32 pid, const QString &target);
    // Removes the process's folder, as its end does.
    bool remove(qint32 pid);

private:
    QTemporaryDir m_dir;
};
