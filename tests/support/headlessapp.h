#pragma once

#include "model/snapshot.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real tolvane executable under a temporary home, with nothing of the real desktop in
// reach (no display, no session bus). Ended by its PID when the object goes.
class HeadlessApp
{
public:
    // The environment a run under `home` gets.
    static QProcessEnvironment environmentFor(const QString &home);
    // The same with `busAddress` as its session bus (a private one).
    static QProcessEnvironment environmentFor(const QString &home, const QString &busAddress);
    // GET /snapshot from this computer on the real port, with curl; none when no snapshot came.
    static std::optional<Snapshot> fetchSnapshot();

    HeadlessApp(const QString &executable, const QString &home,
        const QStringList &args = {QStringLiteral("--headless")});
    // Runs in `env` as given, with standard error (the log) joined to output(): for the tray
    // mode, which prints nothing on standard output.
    HeadlessApp(const QString &executable, const QProcessEnvironment &env, const QStringList &args);
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp &) = delete;
    HeadlessApp &operator=(const HeadlessApp &) = delete;

    // Reads standard output until it holds `text` or `timeoutMs` passes.
    bool waitForOutput(const QString &text, int timeoutMs = 10000);
    // Reads until `text` appeared `times` times, turning this process's event loop meanwhile
    // (so a service the test runs on a bus can answer the app).
    bool waitForCount(const QString &text, qsizetype times, int timeoutMs = 10000);
    // Waits for the first server status line; false when the port is taken by another program.
    bool waitUntilServing();
    // Everything printed so far, including what waits unread.
    QString output();
    // The pairing code it printed at start; empty before it has.
    QString pairingCode();
    // Sends `signal` and waits; the exit code, or -1 when it crashed or did not end.
    int stop(int signal);
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_output;
};
