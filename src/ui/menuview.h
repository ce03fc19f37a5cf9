#pragma once

#include "platform/datephrases.h"
#include "ui/panelstate.h"

#include <QList>
#include <QWidget>

class ComputerSection;
class AccountUsageBlock;
class AccountsSection;
class DeviceSection;
class ElidedLabel;
class NoticeBox;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class SessionRow;
class WindowBlock;
class WrapLabel;

// The panel that opens from the tray icon, or stands as a window where no tray exists. It holds
// no state of its own but a failed removal of devices: render() draws a PanelState (the last
// one is kept only to draw it again when the theme changes), and every control only asks for an
// action through its signal, which the tray connects to the store. Its height follows its content
// up to the screen's; beyond that it scrolls.
class MenuView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    // The panel lists this many sessions at most; the tray icon counts them all.
    static constexpr int kMaxSessionRows = 8;

    explicit MenuView(const DatePhrases::Locale &where = {}, QWidget *parent = nullptr);

    void render(const PanelState &state);
    // Why the user's last removal of paired devices failed, or none once one succeeds. The
    // store answers a removal rather than keeping its failure, so the panel keeps it until the
    // next one or until it closes.
    void setDevicesError(const std::optional<QString> &error);
    // Why adding or removing a Claude account failed, under the accounts, until the next try or
    // until the panel closes.
    void setAccountsError(const std::optional<QString> &error);
    // Why the answer to a prompt was not taken, in the prompt's row: this computer's when
    // `address` is empty, else that followed computer's.
    void showAnswerProblem(const QString &address, const QString &promptId, const QString &problem);
    // Where a session runs, or why going there failed, under its row: this computer's when
    // `address` is empty, else that followed computer's.
    void showWhere(const QString &address, const QString &sessionId, const QString &text);

Q_SIGNALS:
    void renewRequested();
    void newCodeRequested();
    // "Open in browser": the page on this computer.
    void openPageRequested();
    void hooksToggleRequested();
    void launchAtLoginRequested(bool enabled);
    void notifyRequested(bool enabled);
    void notifyPaceRequested(bool enabled);
    // Another computer: follow it with its code (found on the network, or again after a
    // refused code), stop following it, or add one by address.
    void pairRequested(const QString &address, const QString &name);
    void removeComputerRequested(const QString &address);
    void addComputerRequested();
    // Paired devices: remove one by its id, or all; let them answer Claude Code, or not.
    void forgetDeviceRequested(const QString &id);
    void forgetAllDevicesRequested();
    void remoteAnswersRequested(bool enabled);
    // "Allow" or "Deny" in a session's row: for this computer when `address` is empty, else
    // for that followed computer.
    void answerRequested(const QString &address, const QString &promptId, bool allow);
    // A session's row was clicked or Enter pressed on it: this computer's when `address` is
    // empty, else that followed computer's.
    void goRequested(const QString &address, const QString &sessionId);
    // "Add folder…" under the Claude accounts, and "Remove" of one.
    void addAccountRequested();
    void removeAccountRequested(const QString &path);
    void quitRequested();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildUsage();
    QWidget *buildSessions();
    QWidget *buildOthers();
    QWidget *buildPairing();
    QWidget *buildPage();
    QWidget *buildHooks();
    QWidget *buildFooter();
    QWidget *buildPreferencesNotice();
    QFrame *divider();
    QLabel *secondaryLabel(const QString &text);
    // Does `act` to each session row of this computer (`address` empty) or of that followed one.
    void forRowsOf(const QString &address, const std::function<void(SessionRow *)> &act);

    void renderUsage(const PanelState &state);
    void renderSessions(const QList<SessionInfo> &sessions, const QList<PanelPrompt> &prompts);
    void renderHooks(const PanelState &state);
    void renderOtherAccounts(const PanelState &state);
    void renderOthers(const PanelState &state);
    void renderPage(const PanelState &state);
    void renderColors();
    void fitHeight();

    DatePhrases::Locale m_where;
    // The last state drawn, to draw again in the new colours when the theme changes.
    PanelState m_state;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;

    WrapLabel *m_serverStatus = nullptr;

    QWidget *m_usage = nullptr;
    QLabel *m_loading = nullptr;
    NoticeBox *m_warning = nullptr;
    QLabel *m_warningIcon = nullptr;
    WrapLabel *m_warningTitle = nullptr;
    WrapLabel *m_warningMessage = nullptr;
    QPushButton *m_renew = nullptr;
    QWidget *m_error = nullptr;
    QLabel *m_errorIcon = nullptr;
    WrapLabel *m_errorText = nullptr;
    QList<WindowBlock *> m_windows;

    QLabel *m_noSessions = nullptr;
    QList<SessionRow *> m_rows;

    QList<ComputerSection *> m_otherSections;
    QWidget *m_othersList = nullptr;
    WrapLabel *m_othersProblem = nullptr;
    QWidget *m_found = nullptr;
    QList<QWidget *> m_foundRows;
    QPushButton *m_addComputer = nullptr;

    ElidedLabel *m_pairCode = nullptr;
    QWidget *m_page = nullptr;
    QLabel *m_pageQr = nullptr;
    ElidedLabel *m_pageUrl = nullptr;
    ElidedLabel *m_localNameUrl = nullptr;
    QString m_drawnPairingUrl;
    QToolButton *m_newCode = nullptr;
    qint64 m_newCodeIcon = 0;

    DeviceSection *m_devices = nullptr;
    std::optional<QString> m_devicesError;
    // The default account's label over its windows, the other accounts' usage below them, and
    // the list of accounts under the hooks.
    ElidedLabel *m_defaultAccount = nullptr;
    QWidget *m_otherUsage = nullptr;
    QList<AccountUsageBlock *> m_otherUsageBlocks;
    AccountsSection *m_accounts = nullptr;
    std::optional<QString> m_accountsError;

    QLabel *m_hooksIcon = nullptr;
    QLabel *m_hooksStatus = nullptr;
    QPushButton *m_hooksButton = nullptr;
    WrapLabel *m_hooksExplanation = nullptr;
    WrapLabel *m_hookError = nullptr;

    QCheckBox *m_launchAtLogin = nullptr;
    QCheckBox *m_notify = nullptr;
    QCheckBox *m_notifyPace = nullptr;
    QPushButton *m_quit = nullptr;

    QWidget *m_preferencesNotice = nullptr;
    QLabel *m_preferencesIcon = nullptr;
    WrapLabel *m_preferencesText = nullptr;

    QList<QLabel *> m_secondary;
    QList<QFrame *> m_dividers;
};
