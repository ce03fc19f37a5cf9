#include "xvfbdisplay.h"

#include "platform/x11windows.h"

#include <QCoreApplication>
#include <QTest>

// What the X11 side says when it cannot do what is asked: each failure a sentence, never a
// hang or a crash. Activation under a real window manager is tested with the places.
class TestX11Windows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unreachableDisplay()
    {
        const QString display = QStringLiteral(":4321");
        const std::variant<quint32, QString> found = X11Windows::findByPid(display, {1});
        QVERIFY(std::holds_alternative<QString>(found));
        QCOMPARE(
            std::get<QString>(found), QStringLiteral("The X display :4321 cannot be reached."));
        QCOMPARE(X11Windows::activate(display, 12345),
            std::optional<QString>(QStringLiteral("The X display :4321 cannot be reached.")));
        QCOMPARE(X11Windows::activeWindow(display), std::nullopt);
    }

    // A bare X server has no window manager to take the request, and no client list.
    void noWindowManager()
    {
        XvfbDisplay display;
        if (!display.isValid())
            QSKIP(qPrintable(display.error()));
        const QString noManager
            = QStringLiteral("The window manager does not let other programs activate windows.");
        const std::variant<quint32, QString> found
            = X11Windows::findByPid(display.name(), {qint32(QCoreApplication::applicationPid())});
        QVERIFY(std::holds_alternative<QString>(found));
        QCOMPARE(std::get<QString>(found), noManager);
        QCOMPARE(X11Windows::activate(display.name(), 12345), std::optional<QString>(noManager));
        QCOMPARE(X11Windows::activeWindow(display.name()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestX11Windows)
#include "tst_x11windows.moc"
