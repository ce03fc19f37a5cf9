#include "claude/claudecode.h"

#include "platform/boundedfile.h"

namespace ClaudeCode {

QString hookCommand(quint16 port)
{
    return QStringLiteral("curl -s -m 1 -X POST -H 'Content-Type: application/json' "
                          "--data-binary @- 'http://127.0.0.1:")
        + QString::number(port) + QStringLiteral("/hook?") + QLatin1StringView(hookMarker)
        + QStringLiteral("' >/dev/null 2>&1 || true");
}

QString permissionUrl(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port)
        + QStringLiteral("/permission?") + QLatin1StringView(hookMarker);
}

bool settingsHaveHooks(const QString &settingsFile)
{
    // Read only as a regular file: a FIFO in its place must not hang a refresh.
    const std::optional<QByteArray> bytes = BoundedFile::read(settingsFile, maxSettingsBytes);
    return bytes && textHasMarker(*bytes);
}

bool textHasMarker(const QByteArray &bytes)
{
    // The marker is ASCII, so a byte search on valid UTF-8 is a text search.
    return bytes.isValidUtf8() && bytes.contains(QByteArrayView(hookMarker));
}

} // namespace ClaudeCode
