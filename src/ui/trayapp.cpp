#include "ui/trayapp.h"

#include "store/store.h"
#include "ui/menuview.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>

TrayApp::TrayApp(Store *store, QObject *parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
    , m_store(store)
    , m_panel(new MenuView)
{
    connect(m_panel, &MenuView::quitRequested, qApp, &QCoreApplication::quit);
    for (auto signal : {&Store::serverStatusChanged, &Store::pairCodeChanged})
        connect(store, signal, this, [this] { m_panel->render(PanelState::of(*m_store)); });
    m_panel->render(PanelState::of(*store));
    Q_INIT_RESOURCE(icons);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context)
            togglePanel();
    });
    m_tray->setIcon(QIcon(QStringLiteral(":/icons/bubble.left.svg")));
    m_tray->setToolTip(QStringLiteral("Tolvane"));
    m_tray->show();
}

TrayApp::~TrayApp()
{
    delete m_panel;
}

void TrayApp::togglePanel()
{
    if (m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    // Open beside the icon; trays do not all report where they are, so fall back to the cursor.
    QRect anchor = m_tray->geometry();
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    m_panel->adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint topLeft(anchor.center().x() - m_panel->width() / 2, anchor.bottom() + 4);
    if (topLeft.y() + m_panel->height() > area.bottom())
        topLeft.setY(anchor.top() - m_panel->height() - 4);
    topLeft.setX(std::clamp(
        topLeft.x(), area.left(), std::max(area.left(), area.right() - m_panel->width())));
    topLeft.setY(std::clamp(
        topLeft.y(), area.top(), std::max(area.top(), area.bottom() - m_panel->height())));
    m_panel->move(topLeft);
    m_panel->show();
    m_panel->activateWindow();
}
