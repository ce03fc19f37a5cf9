#include "headlessapp.h"
#include "heldrequest.h"
#include "lanpeer.h"
#include "testhome.h"

#include "platform/preferences.h"
#include "store/store.h"
#include "ui/elidedlabel.h"
#include "ui/menuview.h"
#include "ui/sessionrow.h"
#include "ui/trayapp.h"

#include <QDBusConnection>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <signal.h>
#include <unistd.h>

namespace {

const QByteArray kAllowed = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                            R"("hookEventName":"PermissionRequest"}})";
const QString kDenied = QStringLiteral("Denied from Tolvane on Test Host");
// What the captured request asks for, as its row shows it.
const QString kCommand = QStringLiteral("Bash: sleep 4 && touch realclaude-bash-marker.txt");

// The row of the panel's `section` (this computer's sessions, or a followed computer) that
// offers to answer a prompt, and its button `name`; none while no row does.
QPushButton *promptButton(const MenuView *panel, const QWidget *section, const char *name)
{
    for (const SessionRow *row : section->findChildren<SessionRow *>()) {
        auto *button = row->findChild<QPushButton *>(QLatin1String(name));
        if (row->isVisibleTo(panel) && button->isVisibleTo(panel) && button->isEnabled())
            return button;
    }
    return nullptr;
}

// The line a row with a prompt shows instead of buttons; empty when none shows.
QString promptNote(const MenuView *panel, const QWidget *section)
{
    for (const SessionRow *row : section->findChildren<SessionRow *>()) {
        const auto *note = row->findChild<ElidedLabel *>(QStringLiteral("answerNote"));
        if (row->isVisibleTo(panel) && note->isVisibleTo(panel))
            return note->fullText();
    }
    return {};
}

// A PermissionRequest held on the Tolvane in network namespace `ns`, by curl as Claude Code
// would post it; what it prints is the answer.
class RemoteRequest
{
public:
    explicit RemoteRequest(const QString &ns)
    {
        m_curl.start(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("curl"),
                QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("60"),
                QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"), QString::fromUtf8(HeldRequest::fixture()),
                QStringLiteral("http://127.0.0.1:47823/permission?sablewick-hook")});
    }
    ~RemoteRequest() { drop(); }
    // The body of the answer; none when curl did not end in time.
    std::optional<QByteArray> answer(int timeoutMs = 15000)
    {
        if (!QTest::qWaitFor([this] { return m_curl.state() == QProcess::NotRunning; }, timeoutMs))
            return std::nullopt;
        return m_curl.readAllStandardOutput();
    }
    bool waiting() const { return m_curl.state() == QProcess::Running; }
    // The terminal answers "No": Claude Code closes the connection.
    void drop()
    {
        if (m_curl.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_curl.processId()), SIGTERM);
            m_curl.waitForFinished(5000);
        }
    }

private:
    QProcess m_curl;
};

} // namespace

// The panel's Allow and Deny, in this process with a store of its own on a free port: for a
// prompt held here, and for one held by a real Tolvane on another computer (a network
// namespace) that this store follows.
class TestPanelPrompts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answeredFromThisComputer()
    {
        TestHome home;
        Store store(home.environment());
        QVERIFY(store.isServing());
        TrayApp tray(&store, QDBusConnection(QString()));
        const MenuView *panel = tray.panel();
        QVERIFY(panel->isVisible());
        const auto *sessions = panel->findChild<QWidget *>(QStringLiteral("sessions"));
        const auto button = [&](const char *name) { return promptButton(panel, sessions, name); };

        HeldRequest allowed(HeldRequest::fixture(), store.serverPort());
        QTRY_VERIFY(button("allowButton"));
        const auto *row
            = qobject_cast<SessionRow *>(button("allowButton")->parentWidget()->parentWidget());
        QVERIFY(row);
        QCOMPARE(
            row->findChild<ElidedLabel *>(QStringLiteral("sessionDetail"))->fullText(), kCommand);
        button("allowButton")->click();
        QCOMPARE(allowed.answer(), std::optional<QByteArray>(kAllowed));
        QTRY_VERIFY(!button("allowButton"));

        HeldRequest denied(HeldRequest::fixture(), store.serverPort());
        QTRY_VERIFY(button("denyButton"));
        button("denyButton")->click();
        const std::optional<QByteArray> no = denied.answer();
        QVERIFY(no);
        QVERIFY2(no->contains(R"("behavior":"deny")") && no->contains(kDenied.toUtf8()),
            no->constData());

        // Answered in the terminal: the buttons go at once.
        HeldRequest dropped(HeldRequest::fixture(), store.serverPort());
        QTRY_VERIFY(button("allowButton"));
        dropped.close();
        QTRY_VERIFY_WITH_TIMEOUT(!button("allowButton"), 1000);
    }

    void answeredFromAnotherComputer()
    {
        if (::geteuid() != 0)
            QSKIP("Network namespaces need root; run the suite as root to check this.");
        LanPeer peer;
        QVERIFY2(peer.isValid(), "could not set up the network namespace");
        TestHome homeB;
        const auto startB = [&] {
            auto b = std::make_unique<HeadlessApp>(QStringLiteral("ip"),
                HeadlessApp::environmentFor(homeB.path()),
                QStringList {QStringLiteral("netns"), QStringLiteral("exec"), peer.namespaceName(),
                    QStringLiteral(TOLVANE_EXECUTABLE), QStringLiteral("--headless")});
            return b->waitForCount(QStringLiteral("Server: Listening on port 47823"), 1, 15000)
                ? std::move(b)
                : nullptr;
        };
        std::unique_ptr<HeadlessApp> b = startB();
        QVERIFY2(b, "Tolvane B did not start in its namespace");
        const QString code = b->pairingCode();
        QCOMPARE(code.size(), 6);

        TestHome homeA;
        Store store(homeA.environment());
        TrayApp tray(&store, QDBusConnection(QString()));
        const MenuView *panel = tray.panel();
        std::optional<std::optional<QString>> paired;
        store.followComputer(peer.peerAddress + QStringLiteral(":47823"), QString(), code, &store,
            [&paired](std::optional<QString> error) { paired = error; });
        QTRY_VERIFY_WITH_TIMEOUT(paired.has_value(), 10000);
        QCOMPARE(*paired, std::nullopt);
        const auto section
            = [panel] { return panel->findChild<QWidget *>(QStringLiteral("otherComputer")); };
        QTRY_VERIFY(section() && section()->isVisibleTo(panel));
        const auto button = [&](const char *name) { return promptButton(panel, section(), name); };

        // B keeps answering to itself: A sees the prompt and says where to allow it.
        {
            RemoteRequest held(peer.namespaceName());
            QTRY_VERIFY_WITH_TIMEOUT(!promptNote(panel, section()).isEmpty(), 10000);
            QVERIFY2(promptNote(panel, section())
                         .contains(QStringLiteral("Let paired devices answer Claude Code")),
                qPrintable(promptNote(panel, section())));
            QVERIFY(!button("allowButton"));
            QVERIFY(held.waiting());
        }

        // B lets its paired devices answer: A's Allow reaches Claude Code on B.
        QCOMPARE(b->stop(SIGTERM), 0);
        QVERIFY(!Preferences(Preferences::standardPath(homeB.dirs().configHome))
                     .set(QStringLiteral("remoteAnswers"), true));
        b = startB();
        QVERIFY(b);
        {
            RemoteRequest held(peer.namespaceName());
            QTRY_VERIFY_WITH_TIMEOUT(button("allowButton"), 15000);
            button("allowButton")->click();
            QCOMPARE(held.answer(), std::optional<QByteArray>(kAllowed));
            QTRY_VERIFY_WITH_TIMEOUT(!button("allowButton"), 3000);
        }
        {
            RemoteRequest held(peer.namespaceName());
            QTRY_VERIFY_WITH_TIMEOUT(button("denyButton"), 10000);
            button("denyButton")->click();
            const std::optional<QByteArray> no = held.answer();
            QVERIFY(no);
            QVERIFY2(no->contains(R"("behavior":"deny")") && no->contains(kDenied.toUtf8()),
                no->constData());
        }
        // Answered in B's terminal: gone from A's panel within its quick polls.
        {
            RemoteRequest held(peer.namespaceName());
            QTRY_VERIFY_WITH_TIMEOUT(button("allowButton"), 10000);
            held.drop();
            QTRY_VERIFY_WITH_TIMEOUT(!button("allowButton"), 3000);
        }
        // B's log says who answered what.
        QVERIFY2(b->output().contains(QStringLiteral("allowed Bash of session")),
            qPrintable(b->output()));
        QVERIFY2(b->output().contains(QStringLiteral("from Test Host")), qPrintable(b->output()));
    }
};

QTEST_MAIN(TestPanelPrompts)
#include "tst_panelprompts.moc"
