/*
 * Brings a window to the front by having KWin run a small generated script. activate() writes the
 * script to a temporary file, then loads, runs and unloads it over D-Bus, each call started from
 * the answer to the one before, so nothing blocks. A shared Run travels through the callbacks and
 * keeps the file and the bus connection alive until the last answer. The outcome is an empty
 * optional when KWin accepted the run, else a message for the user.
 */
#include "platform/kwinscript.h"

#include "base/later.h"
#include "platform/logcategories.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QUuid>

#include <memory>

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kScriptingPath = QStringLiteral("/Scripting");
const QString kScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString kScriptInterface = QStringLiteral("org.kde.kwin.Script");
// KWin answers within milliseconds; a bus that takes longer is not one to wait on.
constexpr int kCallTimeoutMs = 3000;

// Used when there is no bus, when loading fails and when the load answer holds no usable id.
QString notThere()
{
    return QCoreApplication::translate("KWinScript", "KDE's window manager does not answer.");
}

QDBusMessage call(const QString &path, const QString &interface, const QString &method,
    const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // Starting a KWin on a desktop that has none is not what a click meant.
    message.setAutoStartService(false);
    return message;
}

// One run: the script's file, the name it is loaded under, and the bus.
struct Run
{
    QDBusConnection bus;
    // Held by pointer so that a reset can delete the file from disk before done is called, while
    // the Run itself lives on.
    std::unique_ptr<QTemporaryFile> file;
    QString plugin;
    // Called once per run, at the end of whichever path it takes.
    std::function<void(std::optional<QString>)> done;
};

// The watcher has no parent and deletes itself after its answer. Until then its connection holds
// next, and the run captured in it, which is what keeps the run alive between calls. A timeout
// also arrives here, as an error message.
void whenAnswered(const std::shared_ptr<Run> &run, const QDBusMessage &message,
    std::function<void(const QDBusMessage &)> next)
{
    auto *watcher = new QDBusPendingCallWatcher(run->bus.asyncCall(message, kCallTimeoutMs));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, next = std::move(next)] {
            watcher->deleteLater();
            next(watcher->reply());
        });
}

// Both success and failure after loading end here, so the script does not stay loaded under its
// name. The answer to the unload is ignored: the outcome was settled before, and failure is passed
// on unchanged.
void unloadAndAnswer(const std::shared_ptr<Run> &run, std::optional<QString> failure)
{
    whenAnswered(run,
        call(kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"), {run->plugin}),
        [run, failure](const QDBusMessage &) {
            run->file.reset();
            run->done(failure);
        });
}

// For id 7 the first try goes to /Scripting/Script7 and, if that gives an error, the second to /7.
// olderPath being true ends the retries.
void runScript(const std::shared_ptr<Run> &run, int id, bool olderPath)
{
    // Plasma 6 names a loaded script /Scripting/ScriptN, Plasma 5 /N.
    const QString path
        = olderPath ? QStringLiteral("/%1").arg(id) : QStringLiteral("/Scripting/Script%1").arg(id);
    whenAnswered(run, call(path, kScriptInterface, QStringLiteral("run")),
        [run, id, olderPath](const QDBusMessage &reply) {
            // The reply says that the script was run, not that a window matched, so a run that
            // found none counts as success too.
            if (reply.type() != QDBusMessage::ErrorMessage) {
                qCDebug(lcPlaces) << "KWin ran script" << id;
                unloadAndAnswer(run, std::nullopt);
                return;
            }
            if (!olderPath) {
                runScript(run, id, true);
                return;
            }
            qCDebug(lcPlaces) << "KWin did not run the script:" << reply.errorName();
            unloadAndAnswer(run,
                QCoreApplication::translate("KWinScript",
                    "KDE's window manager did not run the script that raises the window."));
        });
}

} // namespace

namespace KWinScript {

// The order of pids is the order of preference: the script raises the first window it finds for
// the earliest pid that has one, then stops. An empty list gives a script that does nothing.
QString source(const QList<qint32> &pids)
{
    QStringList numbers;
    // The list 412, 0, -1, 97 becomes "412, 97" in the script.
    for (const qint32 pid : pids) {
        if (pid > 0)
            numbers.append(QString::number(pid));
    }
    // windowList/activeWindow from Plasma 6 on, clientList/activeClient before.
    return QStringLiteral("(function () {\n"
                          "    const pids = [%1];\n"
                          "    const windows = workspace.windowList ? workspace.windowList()\n"
                          "                                         : workspace.clientList();\n"
                          "    for (const pid of pids) {\n"
                          "        for (const window of windows) {\n"
                          "            if (window.pid !== pid)\n"
                          "                continue;\n"
                          "            window.minimized = false;\n"
                          "            if (workspace.windowList)\n"
                          "                workspace.activeWindow = window;\n"
                          "            else\n"
                          "                workspace.activeClient = window;\n"
                          "            return;\n"
                          "        }\n"
                          "    }\n"
                          "})();\n")
        .arg(numbers.join(QStringLiteral(", ")));
}

void activate(const QDBusConnection &bus, const QList<qint32> &pids, QObject *context,
    std::function<void(std::optional<QString>)> done)
{
    auto answer = Later::answer<std::optional<QString>>(context, std::move(done));
    if (!bus.isConnected()) {
        answer(notThere());
        return;
    }
    // answer is copied in, not moved, because the branch for a failed write below still calls it.
    // The plugin name is filled in once the file is written.
    auto run = std::make_shared<Run>(Run {bus,
        std::make_unique<QTemporaryFile>(
            QDir::tempPath() + QStringLiteral("/tolvane-raise-XXXXXX.js")),
        {}, answer});
    // The order matters: open() creates the file and settles its name, and flush() pushes out
    // buffered text, so a full disk shows up here and not as a broken script in KWin.
    if (!run->file->open() || run->file->write(source(pids).toUtf8()) < 0 || !run->file->flush()) {
        answer(QCoreApplication::translate(
            "KWinScript", "The script that raises the window could not be written."));
        return;
    }
    // Closing leaves the file on disk under its name, for KWin to read; it is removed with the
    // QTemporaryFile object.
    run->file->close();
    // A fresh name for each run keeps overlapping runs apart, so that unloading one does not take
    // away another's script.
    run->plugin
        = QStringLiteral("tolvane-raise-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    whenAnswered(run,
        call(kScriptingPath, kScriptingInterface, QStringLiteral("loadScript"),
            {run->file->fileName(), run->plugin}),
        [run](const QDBusMessage &reply) {
            // Nothing was loaded as far as the answer tells, so the run ends without an unload.
            if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
                qCDebug(lcPlaces) << "KWin did not load the script:" << reply.errorName();
                run->file.reset();
                run->done(notThere());
                return;
            }
            bool ok = false;
            const int id = reply.arguments().constFirst().toInt(&ok);
            // The load call itself succeeded, so the name is unloaded even though the id cannot be
            // used to build a path.
            if (!ok || id < 0) {
                unloadAndAnswer(run, notThere());
                return;
            }
            runScript(run, id, false);
        });
}

} // namespace KWinScript
