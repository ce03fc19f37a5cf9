#include "headlessapp.h"

#include <QRegularExpression>

#include "claude/claudecode.h"
#include "model/wireformat.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <signal.h>

QProcessEnvironment HeadlessApp::environmentFor(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "DISPLAY",
             "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    // The tests read the app's English lines, and the app speaks the user's language (CI runs
    // with LANG=de_DE.UTF-8): LC_ALL outranks LANG and LC_MESSAGES, and LANGUAGE would outrank
    // even LC_ALL in Qt's choice of catalogue.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // A bus that is not there: a Tolvane the user runs must not see the test's as a second start.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=%1/no-session-bus").arg(home));
    // The app looks for claude on PATH first: one installed on this machine must not stand in
    // for the stub a test writes in the home.
    QStringList path = env.value(QStringLiteral("PATH")).split(QLatin1Char(':'));
    path.removeIf([](const QString &folder) {
        return QDir::isAbsolutePath(folder)
            && QFileInfo(folder + QStringLiteral("/claude")).exists();
    });
    env.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    return env;
}

QProcessEnvironment HeadlessApp::environmentFor(const QString &home, const QString &busAddress)
{
    QProcessEnvironment env = environmentFor(home);
    // Replaces the address of the absent bus that the other overload put in.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return env;
}

std::optional<Snapshot> HeadlessApp::fetchSnapshot()
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("2"),
            QStringLiteral("http://127.0.0.1:%1/snapshot").arg(ClaudeCode::defaultPort)});
    // curl gives up by itself after 2 seconds, well within the 5 allowed here. Without -f an HTTP
    // error status still exits with 0, so such a body goes to the decoder.
    if (!curl.waitForFinished(5000) || curl.exitCode() != 0)
        return std::nullopt;
    return WireFormat::decodeSnapshot(curl.readAllStandardOutput());
}

HeadlessApp::HeadlessApp(const QString &executable, const QString &home, const QStringList &args)
{
    m_process.setProcessEnvironment(environmentFor(home));
    m_process.start(executable, args);
    // A failed start shows in the process state: the waits then return at once and stop() gives
    // -1.
    m_process.waitForStarted(5000);
}

HeadlessApp::HeadlessApp(
    const QString &executable, const QProcessEnvironment &env, const QStringList &args)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(executable, args);
    m_process.waitForStarted(5000);
}

HeadlessApp::~HeadlessApp()
{
    if (m_process.state() != QProcess::NotRunning)
        stop(SIGTERM);
}

bool HeadlessApp::waitForOutput(const QString &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The search covers everything since the start, so text printed before the call counts too. An
    // app that ends stops the wait early.
    while (!m_output.contains(text) && !deadline.hasExpired()
        && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        // Reading after the wait also catches the last lines of an app that has just ended.
        output();
    }
    return m_output.contains(text);
}

// `times` is a total since the start, not a number of new appearances: to wait for one more after
// two, pass 3.
bool HeadlessApp::waitForCount(const QString &text, qsizetype times, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_output.count(text) < times && !deadline.hasExpired()
        && m_process.state() == QProcess::Running) {
        // Short turns of 20 ms alternate between this process's events and the app's output, so
        // neither holds up the other for long.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForReadyRead(20);
        output();
    }
    return m_output.count(text) >= times;
}

QString HeadlessApp::output()
{
    // What the pipe holds too, not only what the event loop happened to read into the buffer:
    // a check after a later event must see every line written before it.
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) { }
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
    return m_output;
}

bool HeadlessApp::waitUntilServing()
{
    waitForOutput(QStringLiteral("Server: "));
    return !m_output.contains(QStringLiteral("already in use"));
}

int HeadlessApp::stop(int signal)
{
    if (m_process.state() == QProcess::NotRunning)
        return -1;
    ::kill(pid_t(m_process.processId()), signal);
    // Generous: a run under the sanitizers on a busy machine takes its time to wind down, and
    // the faults this catches (a quit that waits on a child) take far longer.
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished();
        return -1;
    }
    output();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString HeadlessApp::pairingCode()
{
    static const QRegularExpression printed(QStringLiteral("Pairing code: ([0-9]{6})\n"));
    return printed.match(output()).captured(1);
}
