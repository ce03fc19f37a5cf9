#pragma once

#include "model/snapshot.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real tolvane executable under a temporary home, with nothing of the real desktop in
// reach. Ended by its PID when the object goes.
class HeadlessApp
{
public:
    // The environment a run under `home` gets.
    static QProcessEnvironment environmentFor(const QString &home);
    // GET /snapshot from this computer on the real port, with curl; none when no snapshot came.
    static std::optional<Snapshot> fetchSnapshot();

    HeadlessApp(const QString &executable, const QString &home,
        const QStringList &args = {QStringLiteral("--headless")});
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp &) = delete;
    HeadlessApp &operator=(const HeadlessApp &) = delete;

    // Reads standard output until it holds `text` or `timeoutMs` passes.
    bool waitForOutput(const QString &text, int timeoutMs = 10000);
    // Waits for the first server status line; false when the port is taken by another program.
    bool waitUntilServing();
    QString output() const { return m_output; }
    // Sends `signal` and waits; the exit code, or -1 when it crashed or did not end.
    int stop(int signal);

private:
    QProcess m_process;
    QString m_output;
};
