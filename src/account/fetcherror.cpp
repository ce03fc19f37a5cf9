#include "account/fetcherror.h"

QString FetchError::errorDescription() const
{
    switch (kind) {
    case Kind::http:
        return QStringLiteral("Usage request failed (HTTP %1).").arg(status);
    case Kind::noCredentials:
        return QStringLiteral("No Claude Code sign-in found in ~/.claude/.credentials.json.");
    case Kind::expired:
        return QStringLiteral("Claude sign-in expired on this computer.");
    case Kind::badResponse:
        return QStringLiteral("Unexpected usage response.");
    }
    return {};
}
