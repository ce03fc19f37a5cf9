#pragma once

#include "model/snapshot.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

// What the tray icon shows: one of four drawings, the number of waiting sessions as a badge on
// the raised hand (tray hosts show no text beside an icon), and a tooltip that says it in words.
struct TrayLabel
{
    Q_DECLARE_TR_FUNCTIONS(TrayLabel)

public:
    // The drawing, by its symbol name: ":/icons/<iconName>.svg".
    QString iconName;
    // The waiting sessions, set only with the raised hand.
    std::optional<qint64> count;
    QString toolTip;

    bool operator==(const TrayLabel &) const = default;

    // A sign-in problem outranks waiting sessions, which outrank running ones. The counts
    // cover every session of the snapshot, not only those the panel lists, and the sessions of
    // the other computers followed (`elsewhere`).
    static TrayLabel of(const Snapshot &snapshot, const QList<SessionInfo> &elsewhere = {});
    // The badge text for `count` at `size` pixels: small icons have room for one digit.
    static QString badgeText(qint64 count, int size);

    // The drawing with its badge, `size` device-independent pixels square.
    QPixmap pixmap(int size, qreal devicePixelRatio = 1.0) const;
    // Pixmaps for the sizes tray hosts ask for, 16 to 64 pixels, at `devicePixelRatio` too.
    QIcon icon(qreal devicePixelRatio = 1.0) const;
};
