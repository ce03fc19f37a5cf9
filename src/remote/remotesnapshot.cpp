#include "remote/remotesnapshot.h"

#include "model/outsidetext.h"

namespace RemoteSnapshot {

namespace {

// Longer than any row shows: a title is cut at one line, a question is shown whole on demand.
constexpr qsizetype kName = 255;
constexpr qsizetype kTitle = 300;
constexpr qsizetype kDetail = 2000;
constexpr qsizetype kPath = 1024;
constexpr qsizetype kShort = 200;

void clean(QString &text, qsizetype max)
{
    text = OutsideText::oneLine(text, max);
}

void clean(std::optional<QString> &text, qsizetype max)
{
    if (text)
        clean(*text, max);
}

} // namespace

Snapshot cleaned(Snapshot snapshot)
{
    clean(snapshot.hostName, kName);
    if (snapshot.sessions.size() > maxSessions)
        snapshot.sessions.resize(maxSessions);
    for (SessionInfo &session : snapshot.sessions) {
        clean(session.id, kShort);
        clean(session.title, kTitle);
        clean(session.project, kName);
        clean(session.cwd, kPath);
        clean(session.detail, kDetail);
        clean(session.model, kShort);
        clean(session.source, kShort);
        clean(session.remoteURL, kPath);
    }
    if (snapshot.usage) {
        UsageReport &usage = *snapshot.usage;
        // As many windows as the service has kinds of, with room to spare.
        if (usage.windows.size() > 16)
            usage.windows.resize(16);
        for (UsageWindow &window : usage.windows) {
            clean(window.id, kShort);
            clean(window.label, kShort);
        }
        clean(usage.plan, kShort);
        clean(usage.error, kDetail);
        clean(usage.signInProblem, kDetail);
    }
    return snapshot;
}

} // namespace RemoteSnapshot
