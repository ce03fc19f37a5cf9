#include "ui/trayapp.h"

#include "model/outsidetext.h"
#include "model/servedtext.h"
#include "model/usagepace.h"
#include "platform/desktopnotifications.h"
#include "platform/logcategories.h"
#include "server/webpage.h"
#include "sessions/hookevent.h"
#include "store/store.h"
#include "ui/computerdialogs.h"
#include "ui/menuview.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("Tolvane");
constexpr int kClockTickMs = 30000;
// The keys of a prompt's buttons name the request they answer, so that a click answers what
// the notification showed even when a newer request is about to take its place.
const QString kAllowKey = QStringLiteral("allow:");
const QString kDenyKey = QStringLiteral("deny:");
// A click on a session's notification goes to the session.
DesktopNotifications::Action goAction()
{
    return {DesktopNotifications::defaultKey(), TrayApp::tr("Open")};
}

// What an answer from elsewhere shows of the request: about one line.
constexpr qsizetype kAnsweredChars = 80;

// "Bash npm test" of a request that shows as "Bash: npm test", on one line, cut at about
// kAnsweredChars.
QString answeredText(const HeldPermission &request)
{
    const QString tool = HookEvent::prettyTool(request.toolName);
    const QString prefix = tool + QStringLiteral(": ");
    const QString what = request.detail.startsWith(prefix)
        ? tool + QLatin1Char(' ') + request.detail.mid(prefix.size())
        : request.detail;
    if (OutsideText::oneLine(what, kAnsweredChars + 1).size() <= kAnsweredChars)
        return OutsideText::oneLine(what, kAnsweredChars);
    return OutsideText::oneLine(what, kAnsweredChars - 1) + QChar(0x2026);
}

} // namespace

TrayApp::TrayApp(Store *store, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_tray(new QSystemTrayIcon(this))
    , m_panel(new MenuView)
    , m_notifications(new DesktopNotifications(bus, this))
    , m_clockTick(new QTimer(this))
{
    m_panel->setWindowTitle(kTitle);

    connect(m_panel, &MenuView::renewRequested, store, &Store::renewSignIn);
    connect(m_panel, &MenuView::newCodeRequested, store, &Store::regenerateCode);
    connect(m_panel, &MenuView::openPageRequested, this,
        [store] { QDesktopServices::openUrl(QUrl(WebPage::loopbackUrl(store->serverPort()))); });
    connect(m_panel, &MenuView::hooksToggleRequested, store, &Store::toggleHooks);
    connect(m_panel, &MenuView::launchAtLoginRequested, store, &Store::setLaunchAtLogin);
    connect(m_panel, &MenuView::notifyRequested, store, &Store::setNotify);
    connect(m_panel, &MenuView::notifyPaceRequested, store, &Store::setNotifyPace);
    connect(m_panel, &MenuView::quitRequested, qApp, &QCoreApplication::quit);

    connect(store, &Store::snapshotChanged, this, &TrayApp::snapshotChanged);
    connect(store, &Store::serverStatusChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::pairCodeChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::hookErrorChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::launchAtLoginChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::notifyChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::notifyPaceChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::usageHistoryChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::windowHeadsForLimit, this, &TrayApp::warnOfLimit);
    connect(store, &Store::computersChanged, this, [this] {
        updateLabel();
        renderIfOpen();
    });
    connect(store, &Store::otherSessionsNeedYou, this, &TrayApp::announceElsewhere);
    connect(m_panel, &MenuView::pairRequested, this, &TrayApp::pairWith);
    connect(m_panel, &MenuView::addComputerRequested, this, [this] { addComputer(); });
    connect(m_panel, &MenuView::removeComputerRequested, store, &Store::unfollowComputer);
    connect(store, &Store::preferencesErrorChanged, this, &TrayApp::renderIfOpen);
    connect(m_panel, &MenuView::forgetDeviceRequested, this,
        [this](const QString &id) { m_panel->setDevicesError(m_store->forgetDevice(id)); });
    connect(m_panel, &MenuView::forgetAllDevicesRequested, this,
        [this] { m_panel->setDevicesError(m_store->forgetAllDevices()); });
    connect(m_panel, &MenuView::remoteAnswersRequested, store, &Store::setRemoteAnswers);
    connect(store, &Store::devicesChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::remoteAnswersChanged, this, &TrayApp::renderIfOpen);
    connect(store, &Store::permissionsChanged, this, &TrayApp::renderIfOpen);
    connect(m_panel, &MenuView::answerRequested, this,
        [this](const QString &address, const QString &id, bool allow) {
            const auto answer = allow ? ServedState::Answer::allow : ServedState::Answer::deny;
            if (address.isEmpty()) {
                if (m_store->answerPermission(id, answer, m_store->hostName())
                    == ServedState::Answered::alreadyAnswered)
                    m_panel->showAnswerProblem({}, id, tr("It was already answered."));
                return;
            }
            m_store->answerOtherPermission(
                address, id, answer, m_panel, [this, address, id](std::optional<QString> problem) {
                    if (problem)
                        m_panel->showAnswerProblem(address, id, *problem);
                });
        });

    connect(m_panel, &MenuView::goRequested, this, &TrayApp::goTo);
    connect(store, &Store::accountsChanged, this, &TrayApp::renderIfOpen);
    connect(m_panel, &MenuView::addAccountRequested, this, &TrayApp::addAccount);
    connect(m_panel, &MenuView::removeAccountRequested, this, [this](const QString &path) {
        m_panel->setAccountsError(m_store->removeClaudeAccount(path));
    });
    connect(m_notifications, &DesktopNotifications::actionInvoked, this, &TrayApp::actionInvoked);
    connect(m_notifications, &DesktopNotifications::closed, this, &TrayApp::notificationClosed);
    connect(store, &Store::permissionsChanged, this, &TrayApp::followSessions);
    connect(store, &Store::permissionAnswered, this, &TrayApp::tellAnsweredElsewhere);
    connect(store, &Store::computersChanged, this, &TrayApp::followElsewhere);
    connect(store, &Store::notifyChanged, this, [this](bool enabled) {
        if (!enabled)
            closeFollowed();
    });
    // The store tells of changes only; the panel's "in 3 hours" still moves on with the clock.
    m_clockTick->setInterval(kClockTickMs);
    connect(m_clockTick, &QTimer::timeout, this, &TrayApp::renderIfOpen);
    // Sessions that already wait when the app starts were never announced and are not now; while
    // a long history is still being read, they are known when it has been.
    if (store->sessionsKnown()) {
        for (const auto &[id, ask] : asksNow())
            m_asked.insert(id, ask);
        m_baselineTaken = true;
    }

    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context)
            togglePanel();
    });
    updateLabel();
    m_tray->show();

    // Without a tray the panel would be out of reach; Qt still embeds the icon if a tray
    // appears later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcUi) << "no tray host: the panel opens as a window";
        openAsWindow();
    }
}

TrayApp::~TrayApp()
{
    // What they tell ends with us: none stays on screen to offer an answer nobody takes.
    m_notifications->closeAll();
    delete m_panel;
}

void TrayApp::showPanel()
{
    // A StatusNotifierItem host does not tell where the icon is: a panel opened from elsewhere
    // (a notification, a second start) then stands as a window rather than at the cursor.
    if (QSystemTrayIcon::isSystemTrayAvailable() && m_tray->geometry().isValid())
        openBesideIcon();
    else
        openAsWindow();
}

void TrayApp::togglePanel()
{
    // A panel standing as a window is hidden here as well; the next click then opens it as a
    // popup.
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    openBesideIcon();
}

void TrayApp::openBesideIcon()
{
    // The order matters: changing the window type hides the panel, so it comes before show(), and
    // the content must be rendered before adjustSize() measures it.
    setPanelType(Qt::Popup);
    renderPanel();
    // Open beside the icon; trays do not all report where they are, so fall back to the cursor.
    QRect anchor = m_tray->geometry();
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    m_panel->adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all a fixed rectangle stands in, so that the placement below still has
    // bounds to work with.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint topLeft(anchor.center().x() - m_panel->width() / 2, anchor.bottom() + 4);
    // Flips above the icon when there is no room below. With an icon from y 1048 to 1071, a panel
    // 400 high and an area ending at 1039, 1075 + 400 is past the end, so y becomes 1048 - 400 - 4
    // = 644, and the clamp below pulls it to 639.
    if (topLeft.y() + m_panel->height() > area.bottom())
        topLeft.setY(anchor.top() - m_panel->height() - 4);
    // std::clamp needs an upper bound no lower than the lower one. The std::max calls keep that
    // true for a panel larger than the area, which then starts at the area's left or top edge.
    topLeft.setX(std::clamp(
        topLeft.x(), area.left(), std::max(area.left(), area.right() - m_panel->width())));
    topLeft.setY(std::clamp(
        topLeft.y(), area.top(), std::max(area.top(), area.bottom() - m_panel->height())));
    m_panel->move(topLeft);
    m_panel->show();
    m_panel->activateWindow();
    qCInfo(lcUi) << "panel shown beside the tray icon at" << m_panel->geometry();
}

void TrayApp::openAsWindow()
{
    setPanelType(Qt::Window);
    renderPanel();
    // Also brings it back from the taskbar when it was minimised.
    m_panel->showNormal();
    m_panel->raise();
    m_panel->activateWindow();
    qCInfo(lcUi) << "panel shown as a window";
}

void TrayApp::setPanelType(Qt::WindowType type)
{
    // Changing the flags would hide a panel that is already of the right type, so it is left as it
    // is. After a change the panel stays hidden until the caller shows it.
    if (m_panel->windowType() == type)
        return;
    // A popup closes when it loses focus; a window stays until it is closed, which hides it.
    m_panel->hide();
    m_panel->setWindowFlags(type);
    m_panel->setWindowTitle(kTitle);
}

void TrayApp::renderPanel()
{
    m_panel->render(PanelState::of(*m_store));
    m_clockTick->start();
}

void TrayApp::renderIfOpen()
{
    // A hidden panel is drawn afresh when it opens.
    if (m_panel->isVisible())
        renderPanel();
    else
        m_clockTick->stop();
}

void TrayApp::snapshotChanged()
{
    if (!m_baselineTaken && m_store->sessionsKnown())
        takeBaseline();
    updateLabel();
    renderIfOpen();
    followSessions();
}

void TrayApp::takeBaseline()
{
    // The records were read after the tray started: the prompts and hook events that came
    // meanwhile are news, as they would have been had the reading been quicker.
    for (const auto &[id, ask] : asksOf(m_store->sessionsAtStart(), {}))
        m_asked.insert(id, ask);
    m_baselineTaken = true;
}

QList<std::pair<QString, TrayApp::Ask>> TrayApp::asksNow() const
{
    return asksOf(m_store->snapshot().sessions, m_store->heldPermissions());
}

QList<std::pair<QString, TrayApp::Ask>> TrayApp::asksOf(
    const QList<SessionInfo> &sessions, const QList<HeldPermission> &held)
{
    QList<std::pair<QString, Ask>> asks;
    for (const SessionInfo &session : sessions) {
        // A repeated id counts once, by its first row, as the snapshot lists it.
        if (session.state != SessionState::needsInput
            || std::any_of(asks.cbegin(), asks.cend(),
                [&](const auto &ask) { return ask.first == session.id; }))
            continue;
        // The oldest request of the session is the one its terminal shows.
        const auto request = std::find_if(held.cbegin(), held.cend(),
            [&](const HeldPermission &r) { return r.sessionId == session.id; });
        Ask ask;
        ask.notice.summary = translatedServedText(session.title);
        if (request != held.cend()) {
            ask.notice.body = request->detail;
            ask.notice.actions = {{kAllowKey + request->id, tr("Allow")},
                {kDenyKey + request->id, tr("Deny")}, goAction()};
            ask.permission = request->id;
        } else {
            ask.notice.body
                = session.detail ? translatedServedText(*session.detail) : tr("Waiting for you");
            ask.notice.actions = {goAction()};
        }
        asks.append({session.id, ask});
    }
    return asks;
}

bool TrayApp::isNews(const Ask &now, const std::optional<Ask> &before)
{
    if (!before || now.notice.body != before->notice.body)
        return true;
    return !now.permission.isEmpty() && now.permission != before->permission;
}

void TrayApp::present(QHash<QString, Followed> &followed, const QString &key, const Ask &ask)
{
    const auto it = followed.constFind(key);
    const DesktopNotifications::Handle handle
        = m_notifications->show(ask.notice, it == followed.cend() ? 0 : it->handle);
    if (handle == 0)
        followed.remove(key);
    else
        followed.insert(key, {handle, ask});
}

void TrayApp::followSessions()
{
    // Nothing is news before the sessions at start are known.
    if (!m_baselineTaken)
        return;
    const QList<std::pair<QString, Ask>> asks = asksNow();
    QHash<QString, Ask> asked;
    for (const auto &[id, ask] : asks)
        asked.insert(id, ask);
    for (auto it = m_here.begin(); it != m_here.end();) {
        if (asked.contains(it.key())) {
            ++it;
            continue;
        }
        qCInfo(lcUi) << "session" << it.key()
                     << "no longer needs the user: closing its notification";
        m_notifications->close(it->handle);
        it = m_here.erase(it);
    }
    const bool notify = m_store->notify();
    for (const auto &[id, ask] : asks) {
        const auto before = m_asked.constFind(id);
        const bool news
            = isNews(ask, before == m_asked.cend() ? std::nullopt : std::optional(*before));
        const auto shown = m_here.constFind(id);
        if (shown == m_here.cend()) {
            if (news && notify) {
                qCInfo(lcUi) << "notifying that session" << id << "needs the user";
                present(m_here, id, ask);
            }
            continue;
        }
        // The request it offered to answer went (answered in the terminal, say), and what
        // the session shows now is what that request left behind.
        if (!news && !shown->ask.permission.isEmpty() && shown->ask.permission != ask.permission) {
            qCInfo(lcUi) << "the request of session" << id << "went: closing its notification";
            m_notifications->close(shown->handle);
            m_here.remove(id);
        } else if (shown->ask != ask && notify) {
            qCInfo(lcUi) << "replacing the notification of session" << id;
            present(m_here, id, ask);
        }
    }
    m_asked = asked;
}

void TrayApp::warnOfLimit(const WindowOutlook &outlook)
{
    if (!m_store->notifyPace() || !outlook.projectedFull)
        return;
    qCInfo(lcUi) << "warning that usage window" << outlook.window.id << "runs out early";
    m_notifications->show({tr("%1 at %2")
                               .arg(translatedServedText(outlook.window.label),
                                   percentText(outlook.window.percent)),
        UsagePace::warningText(outlook.window, *outlook.projectedFull, m_store->now()),
        {DesktopNotifications::openAction()}});
}

QList<SessionInfo> TrayApp::sessionsElsewhere() const
{
    QList<SessionInfo> sessions;
    for (const ComputerStatus &status : m_store->otherComputers()) {
        // What a computer that stopped answering or refused the code last said is not now.
        if (status.reach == Reach::reachable && status.snapshot)
            sessions += status.snapshot->sessions;
    }
    return sessions;
}

void TrayApp::announceElsewhere(
    const QString &computerName, const QList<SessionInfo> &sessions, qsizetype more)
{
    if (!m_store->notify())
        return;
    qCInfo(lcUi) << "notifying that" << sessions.size() + more
                 << "session(s) on another computer need the user";
    for (const SessionInfo &session : sessions)
        present(m_elsewhere, elsewhereKey(computerName, session.id),
            elsewhereAsk(computerName, session));
    if (more > 0) {
        //: %1 is the other computer's name.
        const DesktopNotifications::Notice notice {
            tr("More sessions need you on %1").arg(computerName),
            tr("%n more session(s) waiting for you", nullptr, int(qMin<qsizetype>(more, 1000000))),
            {DesktopNotifications::openAction()}};
        present(m_elsewhere, elsewhereKey(computerName, {}), {notice, {}});
    }
}

QString TrayApp::elsewhereKey(const QString &computerName, const QString &sessionId)
{
    // A shown name is one line, so the line break keeps the two apart.
    return computerName + QLatin1Char('\n') + sessionId;
}

TrayApp::Ask TrayApp::elsewhereAsk(const QString &computerName, const SessionInfo &session)
{
    //: %1 is the session's title, %2 the other computer's name.
    return {{tr("%1 \u2014 on %2").arg(translatedServedText(session.title), computerName),
                session.detail ? translatedServedText(*session.detail) : tr("Waiting for you"),
                {DesktopNotifications::openAction()}},
        {}};
}

void TrayApp::followElsewhere()
{
    const QList<ComputerStatus> computers = m_store->otherComputers();
    const bool notify = m_store->notify();
    for (auto it = m_elsewhere.begin(); it != m_elsewhere.end();) {
        const QString computerName = it.key().section(QLatin1Char('\n'), 0, 0);
        const QString sessionId = it.key().section(QLatin1Char('\n'), 1);
        const auto status = std::find_if(computers.cbegin(), computers.cend(),
            [&](const ComputerStatus &computer) { return computer.shownName() == computerName; });
        bool waits = status != computers.cend();
        std::optional<Ask> now;
        // A computer that does not answer now may still wait: only what it says counts.
        if (waits && status->reach == Reach::reachable && status->snapshot) {
            const QList<SessionInfo> &sessions = status->snapshot->sessions;
            const auto session
                = std::find_if(sessions.cbegin(), sessions.cend(), [&](const SessionInfo &row) {
                      return row.state == SessionState::needsInput
                          && (sessionId.isEmpty() || row.id == sessionId);
                  });
            waits = session != sessions.cend();
            if (waits && !sessionId.isEmpty())
                now = elsewhereAsk(computerName, *session);
        }
        if (!waits) {
            qCInfo(lcUi) << "closing a notification of" << computerName;
            m_notifications->close(it->handle);
            it = m_elsewhere.erase(it);
            continue;
        }
        if (now && *now != it->ask && notify) {
            it->handle = m_notifications->show(now->notice, it->handle);
            it->ask = *now;
        }
        ++it;
    }
}

void TrayApp::addAccount()
{
    // Config folders are hidden ones (~/.claude-work): the dialog must show them.
    QFileDialog dialog(nullptr, tr("Add a Claude account"), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly);
    dialog.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog.setLabelText(QFileDialog::Accept, tr("Add"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_panel->setAccountsError(m_store->addClaudeAccount(dialog.selectedFiles().first()));
    showPanel();
}

void TrayApp::goTo(const QString &address, const QString &sessionId)
{
    if (!address.isEmpty()) {
        m_store->placeOfOtherSession(
            address, sessionId, m_panel, [this, address, sessionId](const QString &where) {
                m_panel->showWhere(address, sessionId, where);
            });
        return;
    }
    m_store->goToSession(
        sessionId, m_panel, [this, sessionId](const SessionGoer::Outcome &outcome) {
            qCInfo(lcUi) << "went to session" << sessionId << outcome.broughtForward;
            // The user is there: the panel has done its part. Else it says where instead.
            if (outcome.broughtForward) {
                if (m_panel->windowType() == Qt::Popup)
                    m_panel->hide();
                return;
            }
            // Brought up even when it is open, as a window may be under others.
            showPanel();
            m_panel->showWhere({}, sessionId, outcome.text);
        });
}

void TrayApp::actionInvoked(DesktopNotifications::Handle handle, const QString &key)
{
    if (key == DesktopNotifications::defaultKey()) {
        // A click on a session's notification goes to that session; any other opens the panel.
        for (auto it = m_here.cbegin(); it != m_here.cend(); ++it) {
            if (it->handle == handle) {
                goTo({}, it.key());
                return;
            }
        }
        showPanel();
        return;
    }
    const bool allow = key.startsWith(kAllowKey);
    if (!allow && !key.startsWith(kDenyKey))
        return;
    const QString id = key.mid((allow ? kAllowKey : kDenyKey).size());
    const ServedState::Answered answered = m_store->answerPermission(
        id, allow ? ServedState::Answer::allow : ServedState::Answer::deny, m_store->hostName());
    qCInfo(lcUi) << (allow ? "allowed" : "denied") << "request" << id << "from its notification"
                 << (answered == ServedState::Answered::answered ? "" : "(already answered)");
}

void TrayApp::notificationClosed(DesktopNotifications::Handle handle)
{
    for (QHash<QString, Followed> *followed : {&m_here, &m_elsewhere}) {
        for (auto it = followed->begin(); it != followed->end(); ++it) {
            if (it->handle == handle) {
                followed->erase(it);
                return;
            }
        }
    }
}

void TrayApp::closeFollowed()
{
    for (QHash<QString, Followed> *followed : {&m_here, &m_elsewhere}) {
        for (const Followed &shown : std::as_const(*followed))
            m_notifications->close(shown.handle);
        followed->clear();
    }
}

void TrayApp::tellAnsweredElsewhere(
    const HeldPermission &request, ServedState::Answer answer, const QString &device)
{
    if (!m_store->notify() || device == m_store->hostName())
        return;
    QString summary;
    if (answer == ServedState::Answer::allow) {
        //: %1 is the device that answered (a phone, another computer), %2 the tool and what
        //: it would do, as "Bash npm test".
        summary = tr("Allowed from %1: %2").arg(device, answeredText(request));
    } else {
        //: %1 is the device that answered (a phone, another computer), %2 the tool and what
        //: it would do, as "Bash npm test".
        summary = tr("Denied from %1: %2").arg(device, answeredText(request));
    }
    QString body;
    for (const SessionInfo &session : m_store->snapshot().sessions) {
        if (session.id == request.sessionId) {
            body = translatedServedText(session.title);
            break;
        }
    }
    qCInfo(lcUi) << "telling that request" << request.id << "was answered from another device";
    // Only news: it replaces nothing and goes by itself.
    m_notifications->show({summary, body, {}});
}

void TrayApp::pairWith(const QString &address, const QString &name)
{
    const std::optional<QString> code = ComputerDialogs::askCode(m_panel, name, address);
    if (!code)
        return;
    // On an error the address form opens with the address and code just tried, so the user can
    // correct them. The name is not carried over: a retry from that form passes an empty one.
    m_store->followComputer(
        address, name, *code, this, [this, address, code](const std::optional<QString> &error) {
            if (error)
                addComputer(address, *code, *error);
        });
}

// Asks, checks and tries in a loop made of calls to itself: each failure reopens the form with the
// last answer and the message to show. It ends when the dialog gives no answer or following
// reports no error.
void TrayApp::addComputer(const QString &address, const QString &code, const QString &error)
{
    const std::optional<ComputerDialogs::Answer> answer
        = ComputerDialogs::askAddress(m_panel, {address, code}, error);
    if (!answer)
        return;
    const std::optional<QString> normalized = ComputerList::normalizedAddress(answer->address);
    if (!normalized) {
        // The text goes back as it was typed, since there is no normalised form to show.
        addComputer(answer->address, answer->code,
            tr("That is not an address: give HOST:PORT, such as 192.168.1.7:47823."));
        return;
    }
    m_store->followComputer(*normalized, QString(), answer->code, this,
        [this, answer](const std::optional<QString> &failed) {
            if (failed)
                addComputer(answer->address, answer->code, *failed);
        });
}

void TrayApp::updateLabel()
{
    TrayLabel label = TrayLabel::of(m_store->snapshot(), sessionsElsewhere());
    if (label == m_label)
        return;
    // setIcon() gets pixmaps rendered anew at every size, so this is done only when the drawing or
    // the badge count changes. A new tooltip alone, such as another number of running sessions,
    // leaves the icon untouched.
    if (label.iconName != m_label.iconName || label.count != m_label.count) {
        m_tray->setIcon(label.icon(qGuiApp->devicePixelRatio()));
    }
    if (label.toolTip != m_label.toolTip)
        m_tray->setToolTip(label.toolTip);
    qCDebug(lcUi) << "tray icon" << label.iconName << "counting" << label.count.value_or(0);
    // Stored last, because the comparisons above need the old label and the log line the new one;
    // label is empty after the move.
    m_label = std::move(label);
}
