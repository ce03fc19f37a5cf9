#include "ui/menuview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MenuView::MenuView(const DatePhrases::Locale &, QWidget *parent)
    : QWidget(parent, Qt::Popup)
{
    setFixedWidth(360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    auto *header = new QLabel(QStringLiteral("Tolvane"), this);
    header->setObjectName(QStringLiteral("serverStatus"));
    layout->addWidget(header);
    auto *quit = new QPushButton(QStringLiteral("Quit"), this);
    connect(quit, &QPushButton::clicked, this, &MenuView::quitRequested);
    layout->addWidget(quit);
}

void MenuView::render(const PanelState &state)
{
    findChild<QLabel *>(QStringLiteral("serverStatus"))
        ->setText(
            QStringLiteral("Tolvane  ") + state.serverStatus + QLatin1Char(' ') + state.pairCode);
}
