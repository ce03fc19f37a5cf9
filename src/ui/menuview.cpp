/*
 * Builds the whole panel once as a column of blocks, then refreshes it in place from a PanelState
 * snapshot. The constructor calls the build methods, which create the widgets and forward clicks
 * as signals. From then on render() stores the snapshot, passes it to the render methods and
 * finishes with colours and height. Lists whose length varies keep their widgets and hide the
 * surplus, so a widget's position in its list is what ties it to an entry of the state. Errors
 * from the device and account actions are held beside the snapshot, not in it, and a new one draws
 * the stored snapshot again. Nothing is stored or changed by the panel itself: a click goes out as
 * a signal, and the result comes back with a later snapshot or a separate call.
 */
#include "ui/menuview.h"

#include "model/servedtext.h"
#include "model/signinwarning.h"
#include "ui/accountssection.h"
#include "ui/accountusageblock.h"
#include "ui/computersection.h"
#include "ui/devicesection.h"
#include "ui/elidedlabel.h"
#include "ui/noticebox.h"
#include "ui/panelicons.h"
#include "ui/qrpixmap.h"
#include "ui/sessionrow.h"
#include "ui/statecolors.h"
#include "ui/textstyles.h"
#include "ui/windowblock.h"
#include "ui/wraplabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 16;
constexpr int kSpacing = 14;
// The edge of the square an inline icon is drawn in. inlineIcon() makes its label two pixels
// wider, so the icon has a pixel free on each side.
constexpr int kInlineIcon = 14;
constexpr int kButtonIcon = 16;
// Past this the pairing code gives up width to the text beside it and is cut instead.
constexpr int kCodeWidthKept = 160;
// Kept free between the panel and the screen's edges when the panel is as tall as it can be.
constexpr int kScreenMargin = 8;
// How strongly a divider stands out from the window.
constexpr double kDividerOpacity = 0.16;

// Installs the layout on `owner`, which then owns it and must not have a layout yet. The margins
// are zeroed because blocks are nested several deep and the style's default margins would add up;
// the outer padding comes from the panel's own column alone.
QHBoxLayout *hbox(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The vertical twin of hbox(). Some callers ignore the result and reach the layout later through
// the widget's layout(), when render() adds blocks to it.
QVBoxLayout *vbox(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Plain text format keeps a label from guessing that its text is rich text, so markup in it is
// shown as typed. The label has no parent here; it gets one when it is added to a layout that
// belongs to a widget.
QLabel *plainLabel(const QString &text, TextStyle style, bool semibold = false)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    TextStyles::apply(label, style, semibold);
    return label;
}

// An icon beside the first line of a text in `style`, centred on that line.
QLabel *inlineIcon(TextStyle style)
{
    auto *icon = new QLabel;
    const QFontMetrics metrics(TextStyles::font(style, QApplication::font()));
    icon->setFixedSize(kInlineIcon + 2, metrics.height());
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

// Copies of one pixmap share a cache key, so an icon that is already on the label is recognised
// without comparing pixels. render() runs for any change of state, and this spares the label a
// repaint and a new layout pass when its icon stayed the same.
void setIcon(QLabel *label, const char *name, const QColor &color)
{
    const QPixmap pixmap
        = PanelIcons::tinted(QLatin1String(name), color, kInlineIcon, label->devicePixelRatioF());
    if (label->pixmap().cacheKey() != pixmap.cacheKey())
        label->setPixmap(pixmap);
}

} // namespace

// The order matters: all blocks are built first, then the scroll area is created around them, then
// the first render() runs. render() touches widgets from every build method, so it cannot run
// before the last of them has returned.
MenuView::MenuView(const DatePhrases::Locale &where, QWidget *parent)
    : QWidget(parent, Qt::Popup)
    , m_where(where)
{
    setObjectName(QStringLiteral("menuView"));
    setAccessibleName(QStringLiteral("Tolvane"));
    setFixedWidth(kWidth);

    // Created without a parent, since the scroll area takes ownership in setWidget() further down.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("panelContent"));
    auto *stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(kSpacing);
    stack->addWidget(buildHeader());
    stack->addWidget(buildUsage());
    // Starts empty. renderOtherAccounts() adds a block per account through this widget's layout
    // and hides the widget while there are none, so it leaves no gap in the column.
    m_otherUsage = new QWidget;
    m_otherUsage->setObjectName(QStringLiteral("otherAccountsUsage"));
    vbox(m_otherUsage, kSpacing);
    stack->addWidget(m_otherUsage);
    stack->addWidget(divider());
    stack->addWidget(buildSessions());
    stack->addWidget(buildOthers());
    stack->addWidget(divider());
    stack->addWidget(buildPairing());
    stack->addWidget(divider());
    stack->addWidget(buildHooks());
    stack->addWidget(buildFooter());
    stack->addWidget(buildPreferencesNotice());

    // Only a panel taller than the screen scrolls, which takes far more text than any real
    // state has; it keeps every control reachable whatever the texts from outside hold.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("panelScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the width of the viewport, so long texts wrap. With the horizontal bar
    // switched off, anything wider could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(m_content);
    auto *outer = vbox(this, 0);
    outer->addWidget(m_scroll);

    // Draws the default state, so that the blocks with nothing to show are hidden and the panel
    // has a height before the first real state arrives.
    render(m_state);
}

QWidget *MenuView::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto *layout = hbox(header, 8);
    layout->addWidget(plainLabel(QStringLiteral("Tolvane"), TextStyle::heading));
    // A failure such as "Server failed: port 47823 is already in use by another program" is
    // the one thing the user must read whole here, so it wraps instead of being cut.
    m_serverStatus = new WrapLabel;
    m_serverStatus->setObjectName(QStringLiteral("serverStatus"));
    m_serverStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    TextStyles::apply(m_serverStatus, TextStyle::small);
    // Labels in m_secondary get their colour from renderColors(), which runs in each render(). A
    // label added here needs no colour code of its own and follows a change of palette.
    m_secondary.append(m_serverStatus);
    layout->addWidget(m_serverStatus, 1);
    return header;
}

// Creates the fixed parts: the account label, the loading text, the sign-in warning and the error
// line. The usage windows are not made here; renderUsage() appends them to this same layout, which
// is why they come below the error line. Which parts show is decided there too.
QWidget *MenuView::buildUsage()
{
    m_usage = new QWidget;
    m_usage->setObjectName(QStringLiteral("usage"));
    auto *layout = vbox(m_usage, kSpacing);

    // With other accounts, the windows below are this one's.
    m_defaultAccount = new ElidedLabel;
    m_defaultAccount->setObjectName(QStringLiteral("defaultAccountLabel"));
    TextStyles::apply(m_defaultAccount, TextStyle::subheading);
    layout->addWidget(m_defaultAccount);

    m_loading = secondaryLabel(tr("Loading usage\u2026"));
    m_loading->setObjectName(QStringLiteral("loadingUsage"));
    layout->addWidget(m_loading);

    m_warning = new NoticeBox;
    m_warning->setObjectName(QStringLiteral("warningBox"));
    auto *box = vbox(m_warning, 6);
    // vbox() sets the margins to zero, but this box has a tinted background of its own and needs
    // room between its edge and the text.
    box->setContentsMargins(10, 10, 10, 10);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    m_warningIcon = inlineIcon(TextStyle::compact);
    m_warningTitle = new WrapLabel;
    m_warningTitle->setObjectName(QStringLiteral("warningTitle"));
    TextStyles::apply(m_warningTitle, TextStyle::compact, true);
    titleLine->addWidget(m_warningIcon, 0, Qt::AlignTop);
    titleLine->addWidget(m_warningTitle, 1);
    box->addLayout(titleLine);
    m_warningMessage = new WrapLabel;
    m_warningMessage->setObjectName(QStringLiteral("warningMessage"));
    TextStyles::apply(m_warningMessage, TextStyle::small);
    box->addWidget(m_warningMessage);
    m_renew = new QPushButton(tr("Renew Now"));
    m_renew->setObjectName(QStringLiteral("renewButton"));
    m_renew->setAccessibleName(m_renew->text());
    TextStyles::apply(m_renew, TextStyle::small);
    connect(m_renew, &QPushButton::clicked, this, &MenuView::renewRequested);
    box->addWidget(m_renew, 0, Qt::AlignLeft);
    layout->addWidget(m_warning);

    m_error = new QWidget;
    m_error->setObjectName(QStringLiteral("usageError"));
    auto *errorLine = hbox(m_error, 6);
    m_errorIcon = inlineIcon(TextStyle::small);
    m_errorText = new WrapLabel;
    m_errorText->setObjectName(QStringLiteral("usageErrorText"));
    TextStyles::apply(m_errorText, TextStyle::small);
    errorLine->addWidget(m_errorIcon, 0, Qt::AlignTop);
    errorLine->addWidget(m_errorText, 1);
    layout->addWidget(m_error);
    return m_usage;
}

// The rows are all made up front, hidden, and renderSessions() fills as many as there are
// sessions. Their signals are therefore connected exactly once, and no row is created or deleted
// while the panel is in use.
QWidget *MenuView::buildSessions()
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("sessions"));
    auto *layout = vbox(block, 6);
    layout->addWidget(plainLabel(tr("Sessions"), TextStyle::subheading));
    m_noSessions = secondaryLabel(tr("No recent sessions"));
    m_noSessions->setObjectName(QStringLiteral("noSessions"));
    layout->addWidget(m_noSessions);
    for (int i = 0; i < kMaxSessionRows; ++i) {
        auto *row = new SessionRow(block);
        row->hide();
        // The empty address stands for this computer. Rows of other computers send the same signal
        // through their ComputerSection, and forRowsOf() reads an empty address the same way when
        // an answer comes back.
        connect(row, &SessionRow::answerRequested, this,
            [this](const QString &id, bool allow) { Q_EMIT answerRequested({}, id, allow); });
        connect(row, &SessionRow::goRequested, this,
            [this](const QString &id) { Q_EMIT goRequested({}, id); });
        m_rows.append(row);
        layout->addWidget(row);
    }
    return block;
}

// Sets up empty containers for the followed computers and for those merely found on the network.
// renderOthers() adds the sections and rows when the state first needs them. The button for adding
// a computer sits outside both, so it stays visible when there is nothing to list.
QWidget *MenuView::buildOthers()
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("otherComputers"));
    auto *layout = vbox(block, kSpacing);
    m_othersList = new QWidget(block);
    vbox(m_othersList, kSpacing);
    layout->addWidget(m_othersList);

    m_othersProblem = new WrapLabel(block);
    m_othersProblem->setObjectName(QStringLiteral("othersProblem"));
    TextStyles::apply(m_othersProblem, TextStyle::small);
    layout->addWidget(m_othersProblem);

    // Found but not followed: listed quietly, in small type, never announced.
    m_found = new QWidget(block);
    m_found->setObjectName(QStringLiteral("foundComputers"));
    auto *found = vbox(m_found, 2);
    found->addWidget(secondaryLabel(tr("Also on this network")));
    layout->addWidget(m_found);

    m_addComputer = new QPushButton(tr("Add a computer\u2026"));
    m_addComputer->setObjectName(QStringLiteral("addComputer"));
    m_addComputer->setAccessibleName(tr("Add a computer by its address"));
    TextStyles::apply(m_addComputer, TextStyle::compact);
    connect(m_addComputer, &QPushButton::clicked, this, &MenuView::addComputerRequested);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_addComputer);
    line->addStretch(1);
    layout->addLayout(line);
    return block;
}

// Stacks three things: the code with its hint, the page with its QR code, and the list of paired
// devices. The texts take the spare width through their stretch of 1, while the code keeps a
// minimum that render() sets from its length.
QWidget *MenuView::buildPairing()
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("pairing"));
    auto *rows = vbox(block, 10);
    auto *pairing = new QWidget;
    rows->addWidget(pairing);
    auto *layout = hbox(pairing, 8);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(tr("Pairing code"), TextStyle::subheading));
    auto *hint = new WrapLabel;
    hint->setPlainText(tr("Enter this in Tolvane on your iPad."));
    TextStyles::apply(hint, TextStyle::small);
    m_secondary.append(hint);
    texts->addWidget(hint);
    // The same code opens the page on a phone and lets another computer follow this one.
    auto *others = new WrapLabel;
    others->setObjectName(QStringLiteral("pairingOthers"));
    others->setPlainText(tr("Phones, browsers and your other computers pair with it too."));
    TextStyles::apply(others, TextStyle::small);
    m_secondary.append(others);
    texts->addWidget(others);
    layout->addLayout(texts, 1);

    m_pairCode = new ElidedLabel;
    m_pairCode->setObjectName(QStringLiteral("pairCode"));
    m_pairCode->setAccessibleDescription(tr("Pairing code"));
    QFont code = TextStyles::font(TextStyle::large, QApplication::font(), true);
    // Replaces the families of the style's font but keeps its size and weight, so the code is set
    // in the system's fixed-width font. The style hint below guides the choice of a substitute if
    // that family cannot be matched.
    code.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    code.setStyleHint(QFont::Monospace);
    m_pairCode->setFont(code);
    m_pairCode->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pairCode->setCursor(Qt::IBeamCursor);
    layout->addWidget(m_pairCode);

    m_newCode = new QToolButton;
    m_newCode->setObjectName(QStringLiteral("newCodeButton"));
    m_newCode->setAutoRaise(true);
    m_newCode->setIconSize(QSize(kButtonIcon, kButtonIcon));
    // The tablet sends the code itself; paired devices hold tokens of their own.
    m_newCode->setToolTip(tr("New pairing code (the iPad pairs again; paired devices stay)"));
    m_newCode->setAccessibleName(tr("New pairing code"));
    m_newCode->setAccessibleDescription(tr("The iPad pairs again; paired devices stay"));
    connect(m_newCode, &QToolButton::clicked, this, &MenuView::newCodeRequested);
    layout->addWidget(m_newCode);
    rows->addWidget(buildPage());
    // Below the page that pairs them: what did pair, and what it may do.
    m_devices = new DeviceSection;
    // The section only reports what was clicked. These signals are passed on unchanged, and a
    // failure comes back through setDevicesError().
    connect(m_devices, &DeviceSection::forgetRequested, this, &MenuView::forgetDeviceRequested);
    connect(
        m_devices, &DeviceSection::forgetAllRequested, this, &MenuView::forgetAllDevicesRequested);
    connect(
        m_devices, &DeviceSection::remoteAnswersRequested, this, &MenuView::remoteAnswersRequested);
    rows->addWidget(m_devices);
    return block;
}

QWidget *MenuView::buildPage()
{
    // Kept as a member because renderPage() hides the whole block, the button included, while the
    // state has no page address.
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("page"));
    auto *layout = hbox(m_page, 10);

    m_pageQr = new QLabel;
    m_pageQr->setObjectName(QStringLiteral("pageQr"));
    m_pageQr->setAccessibleName(tr("QR code that opens the page on a phone, already paired"));
    layout->addWidget(m_pageQr, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(tr("On a phone or laptop"), TextStyle::subheading));
    auto *hint = new WrapLabel;
    hint->setPlainText(tr("Scan the code, or open this address on the same network:"));
    TextStyles::apply(hint, TextStyle::small);
    m_secondary.append(hint);
    texts->addWidget(hint);
    m_pageUrl = new ElidedLabel;
    m_pageUrl->setObjectName(QStringLiteral("pageUrl"));
    TextStyles::apply(m_pageUrl, TextStyle::small);
    m_pageUrl->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(m_pageUrl);
    m_localNameUrl = new ElidedLabel;
    m_localNameUrl->setObjectName(QStringLiteral("localNameUrl"));
    TextStyles::apply(m_localNameUrl, TextStyle::small);
    m_localNameUrl->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_secondary.append(m_localNameUrl);
    texts->addWidget(m_localNameUrl);
    auto *open = new QPushButton(tr("Open in browser"));
    open->setObjectName(QStringLiteral("openPageButton"));
    open->setAccessibleName(tr("Open the page in a browser"));
    TextStyles::apply(open, TextStyle::small);
    connect(open, &QPushButton::clicked, this, &MenuView::openPageRequested);
    texts->addSpacing(4);
    texts->addWidget(open, 0, Qt::AlignLeft);
    layout->addLayout(texts, 1);
    return m_page;
}

// Only the frame is made here: the icon, the status text, the button's caption and the colours
// depend on whether the hooks are installed and are set by renderHooks(). One button serves for
// both installing and removing, so its signal says no more than that a toggle was asked for.
QWidget *MenuView::buildHooks()
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("hooks"));
    auto *layout = vbox(block, 6);

    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    m_hooksIcon = inlineIcon(TextStyle::subheading);
    m_hooksStatus = plainLabel({}, TextStyle::subheading);
    m_hooksStatus->setObjectName(QStringLiteral("hooksStatus"));
    m_hooksButton = new QPushButton;
    m_hooksButton->setObjectName(QStringLiteral("hooksButton"));
    TextStyles::apply(m_hooksButton, TextStyle::compact);
    connect(m_hooksButton, &QPushButton::clicked, this, &MenuView::hooksToggleRequested);
    statusLine->addWidget(m_hooksIcon);
    statusLine->addWidget(m_hooksStatus);
    statusLine->addStretch(1);
    statusLine->addWidget(m_hooksButton);
    layout->addLayout(statusLine);

    m_hooksExplanation = new WrapLabel;
    m_hooksExplanation->setObjectName(QStringLiteral("hooksExplanation"));
    m_hooksExplanation->setPlainText(tr("Hooks in ~/.claude/settings.json tell Tolvane when a "
                                        "session is waiting on you. A backup is saved first."));
    TextStyles::apply(m_hooksExplanation, TextStyle::small);
    m_secondary.append(m_hooksExplanation);
    layout->addWidget(m_hooksExplanation);

    m_hookError = new WrapLabel;
    m_hookError->setObjectName(QStringLiteral("hookError"));
    TextStyles::apply(m_hookError, TextStyle::small);
    layout->addWidget(m_hookError);

    // Gets its contents in renderOtherAccounts(), along with the error last given to
    // setAccountsError().
    m_accounts = new AccountsSection;
    connect(m_accounts, &AccountsSection::addRequested, this, &MenuView::addAccountRequested);
    connect(m_accounts, &AccountsSection::removeRequested, this, &MenuView::removeAccountRequested);
    layout->addWidget(m_accounts);
    return block;
}

QWidget *MenuView::buildFooter()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("footer"));
    auto *layout = hbox(footer, 8);

    auto *checks = new QVBoxLayout;
    checks->setSpacing(4);
    m_launchAtLogin = new QCheckBox(tr("Open at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    m_launchAtLogin->setAccessibleName(m_launchAtLogin->text());
    m_notify = new QCheckBox(tr("Notify when a session needs me"));
    m_notify->setObjectName(QStringLiteral("notify"));
    m_notify->setAccessibleName(m_notify->text());
    // clicked, not toggled: render() sets the boxes too, and that must not ask for anything.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, &MenuView::launchAtLoginRequested);
    m_notifyPace = new QCheckBox(tr("Warn before usage runs out"));
    m_notifyPace->setObjectName(QStringLiteral("notifyPace"));
    m_notifyPace->setAccessibleName(m_notifyPace->text());
    connect(m_notify, &QCheckBox::clicked, this, &MenuView::notifyRequested);
    connect(m_notifyPace, &QCheckBox::clicked, this, &MenuView::notifyPaceRequested);
    checks->addWidget(m_launchAtLogin);
    checks->addWidget(m_notify);
    checks->addWidget(m_notifyPace);
    layout->addLayout(checks);
    layout->addStretch(1);

    m_quit = new QPushButton(tr("Quit"));
    m_quit->setObjectName(QStringLiteral("quitButton"));
    m_quit->setAccessibleName(tr("Quit Tolvane"));
    connect(m_quit, &QPushButton::clicked, this, &MenuView::quitRequested);
    layout->addWidget(m_quit);

    // The casts give the list one element type; a braced list of QCheckBox and QPushButton
    // pointers would not compile in a range-for.
    for (QWidget *w : {static_cast<QWidget *>(m_launchAtLogin), static_cast<QWidget *>(m_notify),
             static_cast<QWidget *>(m_notifyPace), static_cast<QWidget *>(m_quit)})
        TextStyles::apply(w, TextStyle::compact);
    return footer;
}

// Holds an icon and a wrapping text, both left empty. render() fills them when the state brings a
// preferences error and otherwise hides the widget.
QWidget *MenuView::buildPreferencesNotice()
{
    m_preferencesNotice = new QWidget;
    m_preferencesNotice->setObjectName(QStringLiteral("preferencesNotice"));
    auto *line = hbox(m_preferencesNotice, 6);
    m_preferencesIcon = inlineIcon(TextStyle::small);
    m_preferencesText = new WrapLabel;
    m_preferencesText->setObjectName(QStringLiteral("preferencesError"));
    TextStyles::apply(m_preferencesText, TextStyle::small);
    line->addWidget(m_preferencesIcon, 0, Qt::AlignTop);
    line->addWidget(m_preferencesText, 1);
    return m_preferencesNotice;
}

// A frame one pixel high, drawn purely as a filled background. The fill comes from the Window
// colour of the frame's own palette, which renderColors() sets for each frame in m_dividers.
QFrame *MenuView::divider()
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    m_dividers.append(line);
    return line;
}

QLabel *MenuView::secondaryLabel(const QString &text)
{
    QLabel *label = plainLabel(text, TextStyle::small);
    m_secondary.append(label);
    return label;
}

// Draws the entire panel from one state and may be called as often as needed. The state is stored
// first because later steps and click handlers read m_state: renderSessions() takes the home
// folder and the account labels from it. Several callers pass m_state itself, so `state` can be
// the same object as the member; do not clear or change m_state before the end of this method.
void MenuView::render(const PanelState &state)
{
    m_state = state;
    m_serverStatus->setPlainText(state.serverStatus);
    m_serverStatus->setVisible(!state.serverStatus.isEmpty());
    renderUsage(state);
    m_noSessions->setText(
        state.sessionsKnown ? tr("No recent sessions") : tr("Reading the sessions\u2026"));
    renderSessions(state.sessions, state.prompts);
    renderOthers(state);
    m_pairCode->setFullText(state.pairCode);
    renderPage(state);
    // The code's own width up to the limit: a code that wants 120 pixels gets a minimum of 120 and
    // is not cut, one that wants 240 gets 160 and may be shortened. This has to follow
    // setFullText(), since the hint depends on the text.
    m_pairCode->setMinimumWidth(std::min(m_pairCode->sizeHint().width(), kCodeWidthKept));
    m_devices->render(state, m_devicesError, m_where, palette());
    renderHooks(state);
    renderOtherAccounts(state);
    m_launchAtLogin->setChecked(state.launchAtLogin);
    m_notify->setChecked(state.notify);
    m_notifyPace->setChecked(state.notifyPace);
    m_preferencesNotice->setVisible(state.preferencesError.has_value());
    if (state.preferencesError) {
        const QColor orange = StateColors::color(StateColors::Tone::orange, palette());
        setIcon(m_preferencesIcon, "exclamationmark.triangle", orange);
        m_preferencesText->setPlainText(*state.preferencesError);
        StateColors::setTextColor(m_preferencesText, orange);
    }
    // These two come last. The height can only be measured once every text is set and every block
    // is shown or hidden.
    renderColors();
    fitHeight();
}

// The error is not part of PanelState, so it is kept here and survives new states until it is
// replaced or the panel is hidden. Passing no value clears it. An unchanged error returns early
// and saves a full render.
void MenuView::setDevicesError(const std::optional<QString> &error)
{
    if (error == m_devicesError)
        return;
    m_devicesError = error;
    render(m_state);
}

// Chooses between the parts of the usage block. Without a report only the loading text shows; with
// one, a sign-in warning takes precedence over the error line, and the windows are listed below
// either. For example, a report with an error and two windows but no warning shows the error line
// and two blocks.
void MenuView::renderUsage(const PanelState &state)
{
    const QPalette &palette = this->palette();
    const bool hasReport = state.usage.has_value();
    m_loading->setVisible(!hasReport);

    const std::optional<SignInWarning> warning
        = hasReport ? signInWarning(*state.usage, state.now, m_where) : std::nullopt;
    m_warning->setVisible(warning.has_value());
    if (warning) {
        const QColor tint = StateColors::color(
            warning->urgent ? StateColors::Tone::red : StateColors::Tone::orange, palette);
        m_warning->setTint(tint);
        setIcon(m_warningIcon, "exclamationmark.triangle.fill", tint);
        m_warningTitle->setPlainText(warning->title);
        m_warningMessage->setPlainText(warning->message);
        // The message lies on the tinted box, not on the window, so its secondary colour is worked
        // out against the box's fill. The tint must therefore be set before this line.
        StateColors::setTextColor(m_warningMessage,
            StateColors::secondary(palette, m_warning->fill(palette.color(QPalette::Window))));
        // The button is offered for an urgent warning only; a milder one is just text.
        m_renew->setVisible(warning->urgent);
    }

    // The error is held back while a warning shows, so the two never appear together.
    const bool showError = hasReport && !warning && state.usage->error.has_value();
    m_error->setVisible(showError);
    if (showError) {
        const QColor orange = StateColors::color(StateColors::Tone::orange, palette);
        setIcon(m_errorIcon, "exclamationmark.triangle", orange);
        m_errorText->setPlainText(translatedServedText(*state.usage->error));
        StateColors::setTextColor(m_errorText, orange);
    }

    const QList<UsageWindow> windows = hasReport ? state.usage->windows : QList<UsageWindow>();
    // Blocks are added when there are more windows than before and are never removed. After three
    // windows and then two, the third block stays in the list, hidden, and is used again when a
    // third window returns.
    while (m_windows.size() < windows.size()) {
        auto *block = new WindowBlock(m_usage);
        m_usage->layout()->addWidget(block);
        m_windows.append(block);
    }
    for (qsizetype i = 0; i < m_windows.size(); ++i) {
        if (i < windows.size()) {
            // A state made without the store (a test, a screenshot) may bring no outlook.
            WindowOutlook outlook;
            if (i < state.outlook.size())
                outlook = state.outlook[i];
            else
                outlook.window = windows[i];
            m_windows[i]->render(outlook, state.now, m_where, palette);
        }
        m_windows[i]->setVisible(i < windows.size());
    }
    // A report without a warning, an error or windows leaves nothing to show, so the whole block
    // is hidden, and the column then leaves out its spacing as well.
    m_usage->setVisible(!hasReport || warning || showError || !windows.isEmpty());
}

// Runs `act` on the rows of one computer, with an empty address for this one. Sections match the
// computers in m_state by position, and there can be more sections than computers because unused
// ones are only hidden, hence both bounds in the loop. An address that is no longer in the state
// reaches no row. The height is fitted afterwards because `act` may change what a row shows.
void MenuView::forRowsOf(const QString &address, const std::function<void(SessionRow *)> &act)
{
    if (address.isEmpty()) {
        for (SessionRow *row : std::as_const(m_rows))
            act(row);
    } else {
        for (qsizetype i = 0; i < m_otherSections.size() && i < m_state.others.size(); ++i) {
            if (m_state.others[i].address == address)
                m_otherSections[i]->forRows(act);
        }
    }
    fitHeight();
}

// The prompt's id goes to every row of that computer, as this method does not know which row shows
// the prompt.
void MenuView::showAnswerProblem(
    const QString &address, const QString &promptId, const QString &problem)
{
    forRowsOf(address, [&](SessionRow *row) { row->showAnswerProblem(promptId, problem); });
}

void MenuView::showWhere(const QString &address, const QString &sessionId, const QString &text)
{
    forRowsOf(address, [&](SessionRow *row) { row->showWhere(sessionId, text); });
}

// There is a fixed number of rows, so sessions beyond it are not drawn; the order of the list
// decides which ones are. Rows past the end of the list are hidden and keep their old contents.
void MenuView::renderSessions(const QList<SessionInfo> &sessions, const QList<PanelPrompt> &prompts)
{
    m_noSessions->setVisible(sessions.isEmpty());
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (i < sessions.size())
            m_rows[i]->render(sessions[i], palette(), SessionRow::promptOf(sessions[i], prompts),
                true, m_state.home, m_state.accountLabel(sessions[i].account));
        m_rows[i]->setVisible(i < sessions.size());
    }
}

void MenuView::renderOthers(const PanelState &state)
{
    const QPalette &palette = this->palette();
    // Each section is connected when it is made and then reused for whichever computer holds that
    // position. Connecting in the loop below instead would add another connection at every render,
    // and one click would then send several signals.
    while (m_otherSections.size() < state.others.size()) {
        auto *section = new ComputerSection(kMaxSessionRows, m_othersList);
        connect(section, &ComputerSection::pairRequested, this, &MenuView::pairRequested);
        connect(
            section, &ComputerSection::removeRequested, this, &MenuView::removeComputerRequested);
        connect(section, &ComputerSection::answerRequested, this, &MenuView::answerRequested);
        connect(section, &ComputerSection::goRequested, this, &MenuView::goRequested);
        m_othersList->layout()->addWidget(section);
        m_otherSections.append(section);
    }
    for (qsizetype i = 0; i < m_otherSections.size(); ++i) {
        if (i < state.others.size())
            m_otherSections[i]->render(state.others[i], m_where, palette);
        m_otherSections[i]->setVisible(i < state.others.size());
    }
    m_othersList->setVisible(!state.others.isEmpty());
    m_othersProblem->setPlainText(state.othersProblem.value_or(QString()));
    StateColors::setTextColor(
        m_othersProblem, StateColors::color(StateColors::Tone::orange, palette));
    m_othersProblem->setVisible(state.othersProblem.has_value());

    while (m_foundRows.size() < state.found.size()) {
        // The row's position, taken before it is appended. The click handler captures this number,
        // not the computer, and looks it up in m_state when clicked, so it pairs with whatever the
        // row shows at that moment. With index 2 and a list that has shrunk to two computers, the
        // check 2 < 2 fails and nothing is sent.
        const qsizetype index = m_foundRows.size();
        auto *row = new QWidget(m_found);
        row->setObjectName(QStringLiteral("foundComputer"));
        auto *line = hbox(row, 8);
        auto *name = new ElidedLabel(row);
        name->setObjectName(QStringLiteral("foundName"));
        TextStyles::apply(name, TextStyle::small);
        auto *pair = new QPushButton(tr("Pair\u2026"), row);
        pair->setObjectName(QStringLiteral("foundPair"));
        TextStyles::apply(pair, TextStyle::small);
        connect(pair, &QPushButton::clicked, this, [this, index] {
            if (index < m_state.found.size())
                Q_EMIT pairRequested(m_state.found[index].address, m_state.found[index].name);
        });
        line->addWidget(name, 1);
        line->addWidget(pair);
        m_found->layout()->addWidget(row);
        m_foundRows.append(row);
    }
    for (qsizetype i = 0; i < m_foundRows.size(); ++i) {
        QWidget *row = m_foundRows[i];
        if (i < state.found.size()) {
            const NearbyComputer &computer = state.found[i];
            // A row keeps no pointers to its parts, so they are found by the object names given
            // when it was made. Change a name in both places together.
            auto *name = row->findChild<ElidedLabel *>(QStringLiteral("foundName"));
            // Two computers may take the same name; the address tells them apart.
            name->setFullText(computer.name + QStringLiteral(" \u00B7 ") + computer.address);
            StateColors::setTextColor(name, StateColors::secondary(palette));
            auto *pair = row->findChild<QPushButton *>(QStringLiteral("foundPair"));
            // The button's caption is the same in every row; this name tells a screen reader which
            // computer it belongs to.
            pair->setAccessibleName(tr("Pair with %1").arg(computer.name));
        }
        row->setVisible(i < state.found.size());
    }
    m_found->setVisible(!state.found.isEmpty());
}

void MenuView::renderHooks(const PanelState &state)
{
    const QColor color = StateColors::color(
        state.hooksInstalled ? StateColors::Tone::green : StateColors::Tone::orange, palette());
    setIcon(m_hooksIcon, state.hooksInstalled ? "checkmark.seal.fill" : "exclamationmark.circle",
        color);
    m_hooksStatus->setText(
        state.hooksInstalled ? tr("Status hooks installed") : tr("Status hooks not installed"));
    StateColors::setTextColor(m_hooksStatus, color);
    m_hooksButton->setText(state.hooksInstalled ? tr("Remove") : tr("Install"));
    m_hooksButton->setAccessibleName(
        state.hooksInstalled ? tr("Remove status hooks") : tr("Install status hooks"));

    // The list of accounts includes the default one, so a single entry means there are no others
    // and the usual path can be named. From two entries on, the text speaks of each account's file
    // instead.
    m_hooksExplanation->setPlainText(state.accounts.size() > 1
            ? tr("Hooks in the settings.json of each Claude account tell Tolvane when a session "
                 "is waiting on you. A backup is saved first.")
            : tr("Hooks in ~/.claude/settings.json tell Tolvane when a session is waiting on "
                 "you. A backup is saved first."));
    m_hookError->setVisible(state.hookError.has_value());
    if (state.hookError) {
        m_hookError->setPlainText(*state.hookError);
        StateColors::setTextColor(
            m_hookError, StateColors::color(StateColors::Tone::red, palette()));
    }
}

// The first account in the list is the default one. Its label heads the usage block only when
// there are at least two accounts; with one or none there is nothing to tell apart and it stays
// hidden. The blocks of the others are added and hidden in the same way as the usage windows.
void MenuView::renderOtherAccounts(const PanelState &state)
{
    const QString ownLabel = state.accounts.isEmpty() ? QString() : state.accounts.first().label;
    m_defaultAccount->setVisible(state.accounts.size() > 1);
    m_defaultAccount->setFullText(ownLabel);
    while (m_otherUsageBlocks.size() < state.otherUsage.size()) {
        auto *block = new AccountUsageBlock(m_otherUsage);
        m_otherUsage->layout()->addWidget(block);
        m_otherUsageBlocks.append(block);
    }
    for (qsizetype i = 0; i < m_otherUsageBlocks.size(); ++i) {
        if (i < state.otherUsage.size())
            m_otherUsageBlocks[i]->render(state.otherUsage[i], state.now, m_where, palette());
        m_otherUsageBlocks[i]->setVisible(i < state.otherUsage.size());
    }
    m_otherUsage->setVisible(!state.otherUsage.isEmpty());
    m_accounts->render(state, m_accountsError, palette());
}

// Works as setDevicesError() does, for failures to add or remove an account.
void MenuView::setAccountsError(const std::optional<QString> &error)
{
    if (error == m_accountsError)
        return;
    m_accountsError = error;
    render(m_state);
}

void MenuView::renderPage(const PanelState &state)
{
    m_page->setVisible(state.pageUrl.has_value());
    // Leaves the addresses and the QR code as they were. If the page comes back with the same
    // pairing address, the code already drawn is simply shown again.
    if (!state.pageUrl)
        return;
    m_pageUrl->setFullText(*state.pageUrl);
    m_localNameUrl->setFullText(state.localNameUrl.value_or(QString()));
    // Drawn again only when the address or the code changed.
    const QString pairing = state.pairingUrl.value_or(QString());
    if (pairing == m_drawnPairingUrl)
        return;
    // Remembered so that the next render() can tell whether the QR code on the label is still
    // current; it has to change together with the pixmap below.
    m_drawnPairingUrl = pairing;
    m_pageQr->setPixmap(QrPixmap::of(pairing, devicePixelRatioF()));
}

// Applies the colours that depend on the palette alone, not on the state. Everything is derived
// afresh from the current palette, which is how a switch between light and dark reaches the
// secondary labels, the dividers and the icon of the new-code button.
void MenuView::renderColors()
{
    const QPalette &palette = this->palette();
    const QColor secondary = StateColors::secondary(palette);
    for (QLabel *label : std::as_const(m_secondary))
        StateColors::setTextColor(label, secondary);

    QColor line = palette.color(QPalette::WindowText);
    // The text colour at 16 percent, laid over the window colour to get one opaque tone. Black
    // text on a white window gives a grey near 214 of 255, and a dark theme gets a line slightly
    // lighter than its background.
    line.setAlphaF(float(kDividerOpacity));
    const QColor divider = StateColors::over(line, palette.color(QPalette::Window));
    for (QFrame *frame : std::as_const(m_dividers)) {
        // Setting a palette sends the frame a change event and repaints it, so it is done only
        // when the colour really differs.
        if (frame->palette().color(QPalette::Window) != divider) {
            QPalette p = frame->palette();
            p.setColor(QPalette::Window, divider);
            frame->setPalette(p);
        }
    }

    const QPixmap arrow = PanelIcons::tinted(QStringLiteral("arrow.clockwise"),
        palette.color(QPalette::ButtonText), kButtonIcon, devicePixelRatioF());
    // The button holds an icon rather than the pixmap it was made from, so the pixmap's key is
    // kept in a member to compare with next time.
    if (m_newCodeIcon != arrow.cacheKey()) {
        m_newCode->setIcon(QIcon(arrow));
        m_newCodeIcon = arrow.cacheKey();
    }
}

// Makes the panel exactly as tall as its content, up to the height of the screen. It must run
// after anything that changes a text or shows or hides a widget, because the height is fixed and
// would otherwise stay at the old value.
void MenuView::fitHeight()
{
    // Layouts of widgets that are not on screen yet keep the sizes they measured before this
    // render; measure afresh.
    for (QWidget *widget : m_content->findChildren<QWidget *>())
        widget->updateGeometry();
    for (QLayout *layout : m_content->findChildren<QLayout *>())
        layout->invalidate();
    m_content->layout()->invalidate();
    // Wrapped labels get taller as they get narrower, so the height is asked for at the panel's
    // real width. The plain size hint serves only if nothing in the content wraps.
    const int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(kWidth)
                                                      : m_content->sizeHint().height();
    // With 800 pixels available the limit is 800 - 2 * 8 = 784: content of 500 gets 500, content
    // of 900 gets 784 and scrolls. The lower bound of 1 below keeps the height positive even if
    // the screen reports almost no room.
    int height = wanted;
    if (const QScreen *shown = screen())
        height = std::min(height, shown->availableGeometry().height() - 2 * kScreenMargin);
    setFixedHeight(std::max(height, 1));
}

void MenuView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A failure answered a click; the panel opened again later starts from the store alone.
    m_devicesError.reset();
    m_accountsError.reset();
}

bool MenuView::event(QEvent *event)
{
    // As a popup the panel goes away when the user turns to something else; as a window of
    // its own (no tray) it stays.
    if (event->type() == QEvent::WindowDeactivate && windowType() == Qt::Popup)
        hide();
    // The event still goes to the base class after hide(), which does the ordinary handling and
    // calls handlers such as keyPressEvent() and changeEvent().
    return QWidget::event(event);
}

// Escape hides the panel both as a popup and as a window of its own, unlike the loss of focus
// handled in event(), which affects only a popup. Other keys go to the base class.
void MenuView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Icons are tinted pixmaps and text colours are set label by label, so neither follows a new
    // palette by itself and the stored state is drawn again. Such an event can arrive while the
    // constructor is still running; m_scroll is created after all the blocks, so once it is set,
    // every widget that render() uses exists. render() sets palettes on child widgets, not on the
    // panel, and so does not trigger itself through here.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        && m_scroll)
        render(m_state);
}
