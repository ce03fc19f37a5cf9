#include "claude/claudecode.h"

#include <QFile>

namespace ClaudeCode {

QString hookCommand(quint16 port)
{
    return QStringLiteral("curl -s -m 1 -X POST -H 'Content-Type: application/json' "
                          "--data-binary @- 'http://127.0.0.1:")
        + QString::number(port) + QStringLiteral("/hook?") + QLatin1StringView(hookMarker)
        + QStringLiteral("' >/dev/null 2>&1 || true");
}

bool settingsHaveHooks(const QString &settingsFile)
{
    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || !bytes.isValidUtf8())
        return false;
    // The marker is ASCII, so a byte search on valid UTF-8 is a text search.
    return bytes.contains(QByteArrayView(hookMarker));
}

} // namespace ClaudeCode
