/*
 * Turns session states and the sign-in state into a tray label, and a label into pixmaps.
 * TrayLabel::of() picks the drawing, the tooltip and the optional count by precedence. icon()
 * calls pixmap() for each size, which renders the SVG resource and paints the badge over it when
 * there is a count. A label holds plain values, so two can be compared to skip needless redraws.
 */
#include "ui/traylabel.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kSignInProblem = QStringLiteral("exclamationmark.bubble.fill");
const QString kNeedsYou = QStringLiteral("hand.raised.fill");
const QString kRunning = QStringLiteral("ellipsis.bubble.fill");
const QString kIdle = QStringLiteral("bubble.left");

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// Red with a white ring and white digits reads on light and dark panels alike.
const QColor kBadgeFill(0xd9, 0x2d, 0x20);
const QColor kBadgeText(Qt::white);

// Counts past an int's range are not real; the tooltip then says the largest.
int countOf(qint64 count)
{
    // tr() takes its plural number as an int, while the sessions are counted in 64 bits.
    return int(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

// A pill in the lower right corner, where the drawings leave the most room, about half the
// icon high: large enough for a digit at 16 pixels, small enough to leave the drawing readable.
void drawBadge(QPainter &painter, const QString &text, int size)
{
    // The lower limits matter at small sizes: 16 gives a height of 9 instead of 8, a font of 8
    // pixels and a ring of 1. At 64 the values are 32, 26 and 2.
    const qreal height = std::max(9.0, std::round(size * 0.5));
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(8, int(std::round(height * 0.82))));
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // Never narrower than high, so a narrow digit sits in a circle and longer text stretches it
    // into a pill.
    const qreal width = std::max(height, textWidth + height * 0.35);
    const qreal ring = std::max(1.0, size / 32.0);
    // Inside the icon, ring included, so no host clips it.
    const QRectF pill(size - width - ring / 2, size - height - ring / 2, width, height);

    QPainterPath shape;
    shape.addRoundedRect(pill, height / 2, height / 2);
    // The pen is centred on the outline, so half the ring falls outside the pill; the ring / 2
    // offsets above leave room for it.
    painter.setPen(QPen(QColor(255, 255, 255, 230), ring));
    painter.setBrush(kBadgeFill);
    painter.drawPath(shape);
    painter.setFont(font);
    painter.setPen(kBadgeText);
    painter.drawText(pill, Qt::AlignCenter, text);
}

} // namespace

// Outside any namespace, as Qt's resource registration requires.
static void registerIcons()
{
    Q_INIT_RESOURCE(icons);
}

TrayLabel TrayLabel::of(const Snapshot &snapshot, const QList<SessionInfo> &elsewhere)
{
    qint64 waiting = 0;
    qint64 running = 0;
    // Walks both lists by pointer, without copying them. A session in neither of the two states is
    // not counted.
    for (const QList<SessionInfo> *sessions : {&snapshot.sessions, &elsewhere}) {
        for (const SessionInfo &session : *sessions) {
            if (session.state == SessionState::needsInput)
                ++waiting;
            else if (session.state == SessionState::running)
                ++running;
        }
    }

    if (snapshot.usage && snapshot.usage->signInProblem) {
        // This drawing carries no badge, so the tooltip is where the waiting sessions are still
        // mentioned.
        if (waiting > 0) {
            return {kSignInProblem, std::nullopt,
                tr("Tolvane: the Claude sign-in needs attention (%n session(s) need you)", nullptr,
                    countOf(waiting))};
        }
        return {kSignInProblem, std::nullopt, tr("Tolvane: the Claude sign-in needs attention")};
    }
    if (waiting > 0)
        return {
            kNeedsYou, waiting, tr("Tolvane: %n session(s) need you", nullptr, countOf(waiting))};
    if (running > 0) {
        return {kRunning, std::nullopt,
            tr("Tolvane: %n session(s) running", nullptr, countOf(running))};
    }
    return {kIdle, std::nullopt, QStringLiteral("Tolvane")};
}

QString TrayLabel::badgeText(qint64 count, int size)
{
    // A count of 12 reads 9+ at 22 pixels but 12 at 32, where only counts from 100 on become 99+.
    const qint64 limit = size < 32 ? 9 : 99;
    return count > limit ? QString::number(limit) + QLatin1Char('+') : QString::number(count);
}

QPixmap TrayLabel::pixmap(int size, qreal devicePixelRatio) const
{
    // Must run before the resource path below is read, as resources linked in from a static
    // library do not register themselves.
    registerIcons();
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        QSvgRenderer drawing(QStringLiteral(":/icons/%1.svg").arg(iconName));
        drawing.render(&painter, QRectF(0, 0, pixels, pixels));
        if (count) {
            // The drawing was rendered in raw pixels. From here on the painter works in
            // device-independent ones, so the badge keeps the same proportions and digit limit at
            // each ratio.
            painter.scale(devicePixelRatio, devicePixelRatio);
            drawBadge(painter, badgeText(*count, size), size);
        }
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    // Marks the pixels as denser: 44 of them at a ratio of 2 count as 22.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon TrayLabel::icon(qreal devicePixelRatio) const
{
    QIcon icon;
    for (const int size : kIconSizes) {
        // The plain pixmap is added in any case; a ratio above 1 adds a denser one beside it.
        icon.addPixmap(pixmap(size));
        if (devicePixelRatio > 1.0)
            icon.addPixmap(pixmap(size, devicePixelRatio));
    }
    return icon;
}
