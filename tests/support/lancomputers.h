#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Several computers on one private network segment: a network namespace each, joined through
// a bridge in a namespace of its own by veth pairs, each with its own system bus and
// avahi-daemon (multicast stays on the segment), its own host name for the programs run in it.
// Needs root. Everything it starts is ended by its PID.
class LanComputers
{
public:
    explicit LanComputers(const QStringList &names);
    ~LanComputers();
    LanComputers(const LanComputers &) = delete;
    LanComputers &operator=(const LanComputers &) = delete;

    // Why the segment could not be set up, or an empty string.
    QString error() const { return m_error; }
    qsizetype size() const { return qsizetype(m_computers.size()); }
    QString name(qsizetype i) const { return m_computers[size_t(i)].name; }
    QString address(qsizetype i) const { return m_computers[size_t(i)].address; }

    // `program` with `args` as run on computer `i` (its network, its host name): the program and
    // arguments to start. The process id of what is started is the program's own.
    std::pair<QString, QStringList> command(
        qsizetype i, const QString &program, const QStringList &args) const;
    // `base` with computer `i`'s system bus.
    QProcessEnvironment environment(qsizetype i, QProcessEnvironment base) const;
    // Runs a short command on computer `i` to its end; its standard output, or nothing when it
    // failed.
    std::optional<QByteArray> run(
        qsizetype i, const QString &program, const QStringList &args, int timeoutMs = 10000) const;

private:
    struct Computer
    {
        QString name;
        QString address;
        QString space;
        QString busSocket;
        qint64 busPid = 0;
        std::unique_ptr<QProcess> avahi;
    };

    bool ip(const QStringList &args) const;
    QString setUp(const QStringList &names);

    QTemporaryDir m_dir;
    QString m_tag;
    QString m_lan;
    std::vector<Computer> m_computers;
    QString m_error;
};
