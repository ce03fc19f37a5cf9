#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// A virtual X display on a free number, for tests that need a real X server (a tray host, a
// mapped window, a click). Ended by its PID when the object goes.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // False when Xvfb is missing or did not start; why is in error().
    bool isValid() const { return !m_name.isEmpty(); }
    QString error() const { return m_error; }
    // The DISPLAY value, such as ":3".
    QString name() const { return m_name; }

    // Runs an X client on this display and returns its standard output; none when it is not
    // installed, failed or took longer than `timeoutMs`.
    std::optional<QString> run(
        const QString &tool, const QStringList &args, int timeoutMs = 10000) const;
    // Starts a long-running X client (a tray host) on this display; it is ended with the display.
    bool startClient(const QString &tool, const QStringList &args);

private:
    QProcessEnvironment environment() const;

    QProcess m_xvfb;
    QList<QProcess *> m_clients;
    QString m_name;
    QString m_error;
};
