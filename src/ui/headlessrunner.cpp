#include "ui/headlessrunner.h"

#include "model/outsidetext.h"
#include "model/servedtext.h"
#include "model/signinwarning.h"
#include "model/usagepace.h"
#include "platform/avahibrowser.h"
#include "platform/qrcode.h"
#include "server/webpage.h"
#include "store/store.h"

#include <unistd.h>

namespace {

// A reset as a person on this machine reads it, without the vagueness of "in 3 hours" in a log.
QString resetText(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

HeadlessRunner::HeadlessRunner(Store *store, std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_out(out)
{
    //: %1 is the version, %2 the computer's name.
    print(tr("Tolvane %1 running without a desktop on %2.")
              .arg(QStringLiteral(TOLVANE_VERSION), store->hostName()));
    print(tr("Pairing code: %1").arg(store->pairCode()));
    printStatus(store->serverStatus());
    printPage();
    printPreferencesError();
    printUsage();
    connect(store, &Store::serverStatusChanged, this, &HeadlessRunner::printStatus);
    // The page's address once a port taken at start came free.
    connect(store, &Store::serving, this, &HeadlessRunner::printPage);
    connect(store, &Store::preferencesErrorChanged, this, &HeadlessRunner::printPreferencesError);
    connect(store, &Store::snapshotChanged, this, &HeadlessRunner::printUsage);
    connect(store, &Store::accountsChanged, this, &HeadlessRunner::printUsage);
    connect(store, &Store::computersChanged, this, &HeadlessRunner::printFound);
    connect(store, &Store::otherSessionsNeedYou, this,
        [this](const QString &computerName, const QList<SessionInfo> &sessions, qsizetype more) {
            for (const SessionInfo &session : sessions) {
                //: %1 is the other computer's name, %2 the session's title, %3 what it asks.
                print(tr("Needs you on %1: %2 \u2014 %3")
                          .arg(computerName, session.title,
                              session.detail ? *session.detail : tr("waiting for you")));
            }
            if (more > 0) {
                //: %1 is the other computer's name.
                print(tr("Needs you on %1: %n more session(s)", nullptr,
                    int(qMin<qsizetype>(more, 1000000)))
                          .arg(computerName));
            }
        });
    // No desktop to notify: the warning is a line like the rest.
    connect(store, &Store::windowHeadsForLimit, this, [this](const WindowOutlook &outlook) {
        if (outlook.projectedFull)
            print(UsagePace::warningText(outlook.window, *outlook.projectedFull, m_store->now()));
    });
}

QString HeadlessRunner::usageLine(const Store &store)
{
    const std::optional<UsageReport> &report = store.snapshot().usage;
    if (!report)
        return {};
    return tr("Usage: %1").arg(usageText(*report, store.usageOutlook()));
}

QStringList HeadlessRunner::otherAccountLines(const Store &store)
{
    QStringList lines;
    for (const Store::OtherUsage &other : store.otherAccountsUsage()) {
        if (!other.report)
            continue;
        //: %1 is a Claude account's label, %2 its usage windows as in "Usage: %1".
        lines.append(tr("Usage of %1: %2")
                         .arg(OutsideText::oneLine(other.folder.label, 200),
                             usageText(*other.report, other.outlook)));
    }
    return lines;
}

QString HeadlessRunner::usageText(const UsageReport &report, const QList<WindowOutlook> &outlooks)
{
    QStringList windows;
    for (const WindowOutlook &outlook : outlooks) {
        const UsageWindow &window = outlook.window;
        QString text
            = translatedServedText(window.label) + QLatin1Char(' ') + percentText(window.percent);
        QStringList details;
        if (window.resetsAt)
            details.append(tr("resets %1").arg(resetText(*window.resetsAt)));
        if (outlook.pace)
            details.append(UsagePace::paceText(*outlook.pace));
        if (outlook.projectedFull)
            details.append(UsagePace::projectionText(window, *outlook.projectedFull));
        if (!details.isEmpty())
            text += QStringLiteral(" (") + details.join(QStringLiteral("; ")) + QLatin1Char(')');
        windows.append(text);
    }
    QString usage = windows.join(QStringLiteral(", "));
    if (report.error) {
        const QString error = translatedServedText(*report.error);
        usage = windows.isEmpty() ? error : tr("%1; last update failed: %2").arg(usage, error);
    } else if (windows.isEmpty()) {
        usage = tr("no usage windows");
    }
    return usage;
}

void HeadlessRunner::sayPanelAskedFor()
{
    print(tr("Another start asked for the panel; this Tolvane runs without a desktop."));
}

void HeadlessRunner::printStatus(const QString &status)
{
    print(tr("Server: %1").arg(status));
}

void HeadlessRunner::printPage()
{
    if (!m_store->isServing())
        return;
    const quint16 port = m_store->serverPort();
    //: %1 is the page's address on the local network, %2 the same by the computer's .local name.
    print(tr("Page for phones and laptops: %1 (or %2)")
              .arg(WebPage::lanUrl(port), WebPage::localNameUrl(port)));
    const std::optional<QrCode> code
        = QrCode::encode(WebPage::pairingUrl(port, m_store->pairCode()));
    if (!code)
        return;
    print(tr("Scan this with a phone to open the page already paired:"));
    // Dark on light as a scanner expects, whatever the terminal's colours; plain in a log.
    const bool terminal = ::isatty(::fileno(m_out)) != 0;
    for (const QString &line : code->halfBlockLines())
        print(terminal ? QStringLiteral("\x1b[30;47m") + line + QStringLiteral("\x1b[0m") : line);
}

void HeadlessRunner::printFound()
{
    // Once per computer and run: a server's log is not the place for reminders.
    for (const FoundComputer &found : m_store->nearbyComputers()) {
        const QString key = found.name + QLatin1Char('\n') + found.address;
        if (m_found.contains(key))
            continue;
        m_found.insert(key);
        //: %1 is the name the other computer announces, %2 its address.
        print(tr("Found %1 on the network at %2; to follow it: tolvane --add-computer %2")
                  .arg(OutsideText::oneLine(found.name, 200), found.address));
    }
}

void HeadlessRunner::printPreferencesError()
{
    // The store tells each cause once; a cured one says nothing.
    if (const std::optional<QString> error = m_store->preferencesError())
        print(*error);
}

void HeadlessRunner::printUsage()
{
    // Each account's line when it says something new.
    QStringList lines = otherAccountLines(*m_store);
    lines.prepend(usageLine(*m_store));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i < m_lastUsage.size() && m_lastUsage.at(i) == lines.at(i))
            continue;
        if (!lines.at(i).isEmpty())
            print(lines.at(i));
    }
    m_lastUsage = lines;

    // A warning is printed when it appears or says something new, not each time its "in 3
    // hours" ticks down.
    const std::optional<UsageReport> &report = m_store->snapshot().usage;
    const std::optional<SignInWarning> warning
        = report ? signInWarning(*report, m_store->now()) : std::nullopt;
    QString key;
    if (warning) {
        key = warning->urgent ? warning->message
                              : report->loginExpiresAt->toString(Qt::ISODate) + warning->message;
    }
    if (key == m_lastWarning)
        return;
    m_lastWarning = key;
    if (warning)
        print(tr("Sign-in: %1. %2").arg(warning->title, warning->message));
}

void HeadlessRunner::print(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}
