#include "ui/menuview.h"

#include "store/store.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MenuView::MenuView(Store *store, QWidget *parent)
    : QWidget(parent, Qt::Popup)
    , m_store(store)
    , m_serverStatus(new QLabel(this))
    , m_pairCode(new QLabel(this))
{
    setFixedWidth(360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Tolvane"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_serverStatus);
    layout->addLayout(header);

    auto *pairing = new QHBoxLayout;
    pairing->addWidget(new QLabel(QStringLiteral("iPad pairing code"), this));
    pairing->addStretch();
    m_pairCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pairing->addWidget(m_pairCode);
    layout->addLayout(pairing);

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    auto *quit = new QPushButton(QStringLiteral("Quit"), this);
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    footer->addWidget(quit);
    layout->addLayout(footer);

    for (auto signal : {&Store::serverStatusChanged, &Store::pairCodeChanged})
        connect(store, signal, this, &MenuView::render);
    render();
}

void MenuView::render()
{
    m_serverStatus->setText(m_store->serverStatus());
    m_pairCode->setText(m_store->pairCode());
}
