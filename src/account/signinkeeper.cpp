#include "account/signinkeeper.h"

#include "base/later.h"
#include "platform/childprocess.h"
#include "platform/logcategories.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

namespace {

QStringList statusQueryArguments()
{
    return {QStringLiteral("auth"), QStringLiteral("status")};
}

// A prompt as cheap as a prompt gets: the smallest model, no tools, no slash commands, no MCP
// servers, no saved session and only project settings, so the user's own setup cannot make it
// slow or interactive.
QStringList promptArguments()
{
    return {QStringLiteral("-p"), QStringLiteral("Reply with OK."), QStringLiteral("--model"),
        QStringLiteral("haiku"), QStringLiteral("--tools"), QString(),
        QStringLiteral("--disable-slash-commands"), QStringLiteral("--strict-mcp-config"),
        QStringLiteral("--no-session-persistence"), QStringLiteral("--setting-sources"),
        QStringLiteral("project"), QStringLiteral("--output-format"), QStringLiteral("text")};
}

// Creates `path` and its missing parents owner-only: the CLI may leave files about the user's
// account in it. Folders that exist are left as they are.
void createPrivateFolder(const QString &path)
{
    QStringList missing;
    QString folder = QDir::cleanPath(path);
    while (!QFileInfo::exists(folder)) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    const QFileDevice::Permissions ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &each : std::as_const(missing)) {
        if (!QDir().mkdir(each, ownerOnly)) {
            qCWarning(lcAccount) << "Could not create the sign-in work folder" << each;
            return;
        }
    }
}

} // namespace

SignInKeeper::SignInKeeper(
    const ClaudePaths &paths, Clock clock, const QString &searchPath, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_clock(std::move(clock))
    , m_searchPath(searchPath)
{
    m_thread.setObjectName(QStringLiteral("sign-in keeper"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SignInKeeper::~SignInKeeper()
{
    // A run in progress ends its child at once; operations still queued do nothing. Their
    // replies, posted to this object, die with it.
    m_quitting = true;
    m_thread.quit();
    m_thread.wait();
}

void SignInKeeper::setLimits(const Limits &limits)
{
    m_limits = limits;
}

void SignInKeeper::ensureFresh(QObject *context, std::function<void(bool fresh)> done)
{
    schedule(context, [this, done] {
        const bool fresh = ensureFreshNow();
        return std::function<void()>([done, fresh] { done(fresh); });
    });
}

void SignInKeeper::lastProblem(QObject *context, std::function<void(std::optional<QString>)> done)
{
    schedule(context, [this, done] {
        const std::optional<QString> problem = m_lastProblem;
        return std::function<void()>([done, problem] { done(problem); });
    });
}

void SignInKeeper::allowPromptNow(QObject *context, std::function<void()> done)
{
    schedule(context, [this, done] {
        m_lastPromptRun = Time::distantPast();
        return done;
    });
}

void SignInKeeper::schedule(QObject *context, std::function<std::function<void()>()> work)
{
    // A keeper on its way out answers nobody, whoever asked.
    const std::function<void(std::function<void()>)> runReply
        = [keeper = QPointer<SignInKeeper>(this)](const std::function<void()> &reply) {
              if (keeper)
                  reply();
          };
    const auto answer = Later::answer(context ? context : this, runReply);
    QMetaObject::invokeMethod(
        m_worker,
        [this, answer, work] {
            if (!m_quitting)
                answer(work());
        },
        Qt::QueuedConnection);
}

std::optional<SignInStatus> SignInKeeper::readStatus(const ClaudePaths &paths)
{
    return ClaudeCredentials::readStatus(paths.credentialsFile());
}

std::optional<QString> SignInKeeper::claudePath(const ClaudePaths &paths, const QString &searchPath)
{
    const QStringList candidates = paths.cliCandidates(searchPath);
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

bool SignInKeeper::isFresh(const std::optional<SignInStatus> &status, const QDateTime &now)
{
    if (!status)
        return false;
    if (!status->tokenExpiresAt)
        return true;
    return Time::secondsBetween(now, *status->tokenExpiresAt) > margin;
}

// These texts travel in the snapshot, which the tablet reads in English: they are marked for the
// catalogue, and the panel translates them when it shows them.
QString SignInKeeper::notInstalledMessage()
{
    return QString::fromUtf8(QT_TRANSLATE_NOOP(
        "SignInKeeper", "Claude Code isn't installed where Tolvane can find it."));
}

QString SignInKeeper::renewalFailedMessage()
{
    return QString::fromUtf8(QT_TRANSLATE_NOOP("SignInKeeper",
        "Claude Code couldn't renew its sign-in. Run `claude` in a terminal and sign in again."));
}

std::optional<QByteArray> SignInKeeper::run(
    const QString &program, const QStringList &arguments, double timeout) const
{
    ChildProcess::Command command;
    command.program = program;
    command.arguments = arguments;
    command.workingDirectory = workDir();
    // The account to renew is the one of this folder, whatever Tolvane was started with. A
    // claude installed with npm is a node script: node is found beside it (nvm keeps the two
    // in one folder) before the fixed places.
    command.environment
        = {{QStringLiteral("CLAUDE_CONFIG_DIR"),
               m_paths.isDefaultAccount() ? std::nullopt : std::optional(m_paths.claudeDir())},
            {QStringLiteral("PATH"),
                QFileInfo(program).absolutePath() + QLatin1Char(':')
                    + QString::fromLatin1(ChildProcess::fixedPath)}};
    command.timeout = timeout;
    command.killGrace = m_limits.killGrace;
    command.abort = &m_quitting;
    return ChildProcess::run(command);
}

QString SignInKeeper::workDir() const
{
    const QString path = m_paths.signInWorkDir();
    std::call_once(m_workDirCreated, [&path] { createPrivateFolder(path); });
    return path;
}

bool SignInKeeper::ensureFreshNow()
{
    const auto freshNow = [this] {
        const std::optional<SignInStatus> status = readStatus(m_paths);
        if (!isFresh(status, m_clock()))
            return false;
        qCDebug(lcAccount) << "Sign-in is fresh; token expires"
                           << (status->tokenExpiresAt
                                      ? status->tokenExpiresAt->toString(Qt::ISODate)
                                      : QStringLiteral("(not given)"));
        m_lastProblem.reset();
        return true;
    };

    if (freshNow())
        return true;

    const std::optional<QString> cli = claudePath(m_paths, m_searchPath);
    if (!cli) {
        qCInfo(lcAccount) << "Sign-in needs renewing but no claude executable was found in"
                          << m_paths.cliCandidates(m_searchPath);
        m_lastProblem = notInstalledMessage();
        return false;
    }

    qCDebug(lcAccount) << "Sign-in needs renewing; asking" << *cli << "for its status";
    run(*cli, statusQueryArguments(), m_limits.statusQuery);
    if (m_quitting)
        return false;
    if (freshNow())
        return true;

    const QDateTime now = m_clock();
    // A clock set back must not hold the prompt back until it passes the last run again.
    if (m_lastPromptRun > now)
        m_lastPromptRun = now;
    const double sincePrompt = Time::secondsBetween(m_lastPromptRun, now);
    if (sincePrompt <= promptSpacing) {
        qCDebug(lcAccount) << "Renewal prompt ran" << sincePrompt << "s ago; not again yet";
        return false;
    }
    // Counted before the run, so a run that fails or hangs still waits its turn.
    m_lastPromptRun = now;
    qCDebug(lcAccount) << "Running the renewal prompt";
    run(*cli, promptArguments(), m_limits.prompt);
    if (freshNow())
        return true;

    qCInfo(lcAccount) << "The renewal prompt did not renew the sign-in";
    m_lastProblem = renewalFailedMessage();
    return false;
}
