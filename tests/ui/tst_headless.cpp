#include "headlessapp.h"
#include "testhome.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>

class TestHeadless : public QObject
{
    Q_OBJECT
private:
    // Starts tolvane, waits for its pairing code, ends it with `signal`, returns the code.
    QString runUntilCode(const TestHome &home, const QStringList &args, int signal)
    {
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path(), args);
        if (!app.waitForOutput(QStringLiteral("Pairing code: "))
            || !app.waitForOutput(QStringLiteral("\n"))) {
            qWarning("no pairing code in: %s", qPrintable(app.output()));
            return {};
        }
        const QRegularExpression codeLine(
            QStringLiteral("^Pairing code: ([0-9]{6})$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = codeLine.match(app.output());
        if (!match.hasMatch() || app.stop(signal) != 0)
            return {};
        return match.captured(1);
    }

private Q_SLOTS:
    void printsTheCodeAndStopsCleanly()
    {
        TestHome home;
        const QString first = runUntilCode(home, {QStringLiteral("--headless")}, SIGTERM);
        QVERIFY(!first.isEmpty());
        // Without a display it runs headless even when not asked to.
        const QString second = runUntilCode(home, {}, SIGINT);
        QCOMPARE(second, first);
    }

    // A server without a desktop: the page's address and a QR code that opens it paired, for a
    // phone, printed after the server status (the code itself is read back in tst_qrpixmap).
    void printsThePageAndItsQrCode()
    {
        TestHome home;
        HeadlessApp app(QStringLiteral(TOLVANE_EXECUTABLE), home.path());
        if (!app.waitUntilServing())
            QSKIP("Port 47823 is taken by another program (a running Tolvane?)");
        QVERIFY2(
            app.waitForOutput(QStringLiteral("Scan this with a phone")), qPrintable(app.output()));
        // The code's lines follow in the same turn of the app's loop, before it can act on the
        // signal; stop() reads everything up to the end.
        QCOMPARE(app.stop(SIGTERM), 0);
        const QStringList lines = app.output().split(u'\n');
        const qsizetype page = lines.indexOf(QRegularExpression(
            QStringLiteral("^Page for phones and laptops: http://[0-9.]+:47823/ \\(or "
                           "http://.+\\.local:47823/\\)$")));
        QVERIFY2(page > 0, qPrintable(app.output()));
        // The code follows as lines of half blocks, all as wide as the code is high.
        const qsizetype first = page + 2;
        const QRegularExpression blocks(QStringLiteral("^[ \u2580\u2584\u2588]+$"));
        qsizetype last = first;
        while (last < lines.size() && blocks.match(lines.at(last)).hasMatch())
            ++last;
        QVERIFY2(last - first >= 10, qPrintable(app.output()));
        for (qsizetype i = first; i < last; ++i)
            QCOMPARE(lines.at(i).size(), lines.at(first).size());
    }

    void oneShotFlags_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("version") << QStringList {QStringLiteral("--version")} << 0
                                 << QStringLiteral("tolvane " TOLVANE_VERSION);
        QTest::newRow("help") << QStringList {QStringLiteral("--help")} << 0
                              << QStringLiteral("--headless");
        QTest::newRow("unknown") << QStringList {QStringLiteral("--frobnicate")} << 2
                                 << QStringLiteral("unknown option --frobnicate");
    }

    void oneShotFlags()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        TestHome home;
        QProcess app;
        app.setProcessEnvironment(HeadlessApp::environmentFor(home.path()));
        app.start(QStringLiteral(TOLVANE_EXECUTABLE), args);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), exitCode);
        const QString all
            = QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError());
        QVERIFY2(all.contains(output), qPrintable(all));
        // A one-shot answer never starts the app: no preferences are written.
        QVERIFY(home.read(QStringLiteral(".config/tolvane/tolvane.conf")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
