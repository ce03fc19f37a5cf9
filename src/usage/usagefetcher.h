#pragma once

#include "claude/claudepaths.h"
#include "model/clock.h"
#include "model/usagereport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Asks the Claude service how much of the subscription is used up. Lives on the main thread;
// the network wait is asynchronous, and every failure becomes a report carrying its text.
class UsageFetcher : public QObject
{
    Q_OBJECT
public:
    // A larger reply body is not a usage report, however it ends.
    static constexpr qint64 maxBodyBytes = 4 * 1024 * 1024;
    static constexpr int defaultTransferTimeoutMs = 15000;

    // Where the usage request goes for an origin, or why the sign-in must not go there.
    struct Endpoint
    {
        std::optional<QUrl> url;
        // A sentence for the user when `url` is absent.
        QString problem;
    };

    // `origin` is scheme, host and optional port of the usage service.
    UsageFetcher(const ClaudePaths &paths, const QString &origin, Clock clock = Time::systemClock(),
        QObject *parent = nullptr);

    // How long a transfer may stall before it is given up.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

    // Fetches one report and hands it to `done` on the main thread, exactly once, unless
    // `context` is destroyed first (then never, and the request is dropped). A null `context`
    // means `done` always runs. Fetches in flight are independent of one another; those still in
    // flight when the fetcher goes are dropped.
    void fetch(QObject *context, std::function<void(UsageReport)> done);

    // The usage endpoint under `origin`: https to any host, or http to this computer only, and
    // nothing beyond scheme, host and port.
    static Endpoint endpointFor(const QString &origin);

private:
    ClaudePaths m_paths;
    Clock m_clock;
    Endpoint m_endpoint;
    int m_transferTimeoutMs = defaultTransferTimeoutMs;
    QNetworkAccessManager *m_network;
};
