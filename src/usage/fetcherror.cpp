#include "usage/fetcherror.h"

#include <QCoreApplication>

// These texts travel in the snapshot, which the tablet reads in English: they are marked for the
// catalogue, and the panel translates them when it shows them.
QString FetchError::errorDescription() const
{
    switch (kind) {
    case Kind::http:
        return QString::fromUtf8(QT_TRANSLATE_NOOP("FetchError", "Usage request failed (HTTP %1)."))
            .arg(status);
    case Kind::noCredentials:
        return QString::fromUtf8(QT_TRANSLATE_NOOP(
            "FetchError", "No Claude Code sign-in found in ~/.claude/.credentials.json."));
    case Kind::expired:
        return QString::fromUtf8(
            QT_TRANSLATE_NOOP("FetchError", "Claude sign-in expired on this computer."));
    case Kind::badResponse:
        return QString::fromUtf8(QT_TRANSLATE_NOOP("FetchError", "Unexpected usage response."));
    }
    return {};
}
