/*
 * Runs external programs in a given environment and hands back their standard output, or nothing
 * when the run fails. A name is first turned into a path, which then goes to either the
 * event-driven run or the blocking one. Both refuse an empty or relative path, count only a normal
 * exit with status 0 as success and keep at most the first 1 MiB of output.
 */
#include "places/toolrun.h"

#include "base/later.h"
#include "platform/logcategories.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The tools answer in a line or a few hundred; more is not read.
constexpr qint64 kMaxOutputBytes = 1024 * 1024;

void prepare(QProcess &process, const QProcessEnvironment &env)
{
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

} // namespace

namespace ToolRun {

QString locate(const QProcessEnvironment &env, const QString &name)
{
    QStringList folders;
    const QStringList path = env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    for (const QString &folder : path) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    // Given an empty list, findExecutable() would search this process's own PATH instead of
    // `env`'s.
    if (folders.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, folders);
}

void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
    int timeoutMs, QObject *context, std::function<void(std::optional<QByteArray>)> done)
{
    auto answer = Later::answer<std::optional<QByteArray>>(context, std::move(done));
    if (program.isEmpty() || !QDir::isAbsolutePath(program)) {
        answer(std::nullopt);
        return;
    }
    qCDebug(lcPlaces) << "running" << program << arguments;
    auto *process = new QProcess;
    prepare(*process, env);
    auto output = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    // The process has no parent, so it is freed here, by deleteLater() because this runs inside
    // the process's own signals.
    auto finish = [process, answer, answered](std::optional<QByteArray> result) {
        if (*answered)
            return;
        *answered = true;
        answer(std::move(result));
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, output] {
        // Read even when the limit is reached, so that output does not pile up inside the
        // QProcess. With 10 bytes of room left, a chunk of 50 adds its first 10.
        const QByteArray chunk = process->readAllStandardOutput();
        if (output->size() < kMaxOutputBytes)
            output->append(chunk.left(kMaxOutputBytes - output->size()));
    });
    QObject::connect(process, &QProcess::finished, process,
        [process, output, finish](int code, QProcess::ExitStatus status) {
            output->append(process->readAllStandardOutput().left(kMaxOutputBytes - output->size()));
            // A run killed at the time limit ends as CrashExit, so its partial output is dropped.
            const bool ok = status == QProcess::NormalExit && code == 0;
            qCDebug(lcPlaces) << process->program() << "ended with" << code;
            finish(ok ? std::optional(*output) : std::nullopt);
        });
    // A program that never started sends no finished(); every other failure does.
    QObject::connect(
        process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(std::nullopt);
        });
    // With the process as context, the timer does nothing once the process is deleted.
    QTimer::singleShot(timeoutMs, process, [process] {
        if (process->state() != QProcess::NotRunning) {
            qCDebug(lcPlaces) << process->program() << "took too long; ending it";
            // finished() follows and answers.
            process->kill();
        }
    });
    process->start(program, arguments);
}

std::optional<QByteArray> runNow(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, int timeoutMs)
{
    if (program.isEmpty() || !QDir::isAbsolutePath(program))
        return std::nullopt;
    qCDebug(lcPlaces) << "asking" << program << arguments;
    QProcess process;
    prepare(process, env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        // A program that failed to start is already NotRunning. One past its limit is killed and
        // given up to a second to end, so the call can last `timeoutMs` plus 1000 ms.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().left(kMaxOutputBytes);
}

} // namespace ToolRun
