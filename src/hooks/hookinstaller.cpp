#include "hooks/hookinstaller.h"

#include "platform/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

namespace {

const QString kHooks = QStringLiteral("hooks");
const QString kCommand = QStringLiteral("command");
const QString kUrl = QStringLiteral("url");

QString leftUnchanged(const QString &what)
{
    //: %1 says what is wrong with the settings file.
    return HookInstaller::tr("%1, so Tolvane left it unchanged.").arg(what);
}

// Where a parser error lies, as an editor shows it: line and column, both from 1.
QString position(const QByteArray &bytes, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, bytes.size());
    int line = 1;
    int column = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column; // continuation bytes belong to the character before them
        }
    }
    return HookInstaller::tr("line %1, column %2").arg(line).arg(column);
}

QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Array:
        return HookInstaller::tr("a list");
    case QJsonValue::String:
        return HookInstaller::tr("a string");
    case QJsonValue::Double:
        return HookInstaller::tr("a number");
    case QJsonValue::Bool:
        return HookInstaller::tr("true or false");
    default:
        return HookInstaller::tr("null");
    }
}

// QJsonDocument reports a lone number, string or literal as a syntax error, though it is valid
// JSON; seen inside a list it parses, and then the true reason can be told.
std::optional<QJsonValue> topLevelScalar(const QByteArray &bytes)
{
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']');
    if (!wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

// Indented output sorts the keys at every level and leaves "/" unescaped. The parser refuses
// numbers out of range, so nothing non-finite can reach the writer and come out as null.
QByteArray serialised(const QJsonObject &settings)
{
    return QJsonDocument(settings).toJson(QJsonDocument::Indented);
}

} // namespace

HookInstaller::HookInstaller(const ClaudePaths &paths, quint16 port)
    : m_paths(paths)
    , m_command(ClaudeCode::hookCommand(port))
    , m_permissionUrl(ClaudeCode::permissionUrl(port))
{
}

QList<HookInstaller::Event> HookInstaller::events()
{
    const QString any = QStringLiteral("*");
    return {
        {QStringLiteral("UserPromptSubmit"), std::nullopt},
        {QStringLiteral("PreToolUse"), any},
        {QStringLiteral("PostToolUse"), any},
        {QStringLiteral("Notification"), std::nullopt},
        {QStringLiteral("Stop"), std::nullopt},
        {QStringLiteral("SessionEnd"), std::nullopt},
    };
}

HookInstaller::Event HookInstaller::permissionEvent()
{
    return {QStringLiteral("PermissionRequest"), QStringLiteral("*")};
}

std::optional<QString> HookInstaller::install() const
{
    return apply(&HookInstaller::installedInto, tr("Couldn't install the hooks"));
}

std::optional<QString> HookInstaller::uninstall() const
{
    return apply(&HookInstaller::uninstalledFrom, tr("Couldn't remove the hooks"));
}

bool HookInstaller::hasOwnHooks() const
{
    return !ownCommands().isEmpty();
}

bool HookInstaller::postsElsewhere() const
{
    const QStringList commands = ownCommands();
    return std::any_of(commands.cbegin(), commands.cend(), [this](const QString &command) {
        return command != m_command && command != m_permissionUrl;
    });
}

QStringList HookInstaller::ownCommands() const
{
    Source source;
    QJsonObject settings;
    if (read(source) || parse(source.content, settings))
        return {};
    QStringList commands;
    const QJsonObject hooks = settings.value(kHooks).toObject();
    for (const QJsonValue &entries : hooks) {
        for (const QJsonValue &entry : entries.toArray()) {
            for (const QJsonValue &hook : entry.toObject().value(kHooks).toArray()) {
                if (isOwnHook(hook)) {
                    const QJsonObject own = hook.toObject();
                    commands.append(own.contains(kUrl) ? own.value(kUrl).toString()
                                                       : own.value(kCommand).toString());
                }
            }
        }
    }
    return commands;
}

HookInstaller::Edit HookInstaller::installedInto(const QByteArray &content) const
{
    QJsonObject settings;
    if (auto error = parse(content, settings))
        return {std::nullopt, error};

    const QString file = m_paths.settingsFile();
    const QJsonValue current = settings.value(kHooks);
    // A value we cannot add to is the user's to mend: replacing it would lose it once the backup
    // is refreshed by the next write.
    if (!current.isUndefined() && !current.isNull() && !current.isObject())
        return {std::nullopt,
            leftUnchanged(tr("%1 has a \"hooks\" setting that is not a JSON object").arg(file))};
    QJsonObject hooks = current.toObject();

    for (const Event &event : events() + QList<Event> {permissionEvent()}) {
        const QJsonValue entries = hooks.value(event.name);
        if (!entries.isUndefined() && !entries.isNull() && !entries.isArray())
            return {std::nullopt,
                leftUnchanged(
                    tr("%1 has a \"%2\" hook setting that is not a list").arg(file, event.name))};
        QJsonArray kept = stripped(entries.toArray());
        kept.append(entryFor(event));
        hooks.insert(event.name, kept);
    }
    settings.insert(kHooks, hooks);
    return {serialised(settings), std::nullopt};
}

HookInstaller::Edit HookInstaller::uninstalledFrom(const QByteArray &content) const
{
    QJsonObject settings;
    if (auto error = parse(content, settings))
        return {std::nullopt, error};

    const QJsonValue current = settings.value(kHooks);
    if (!current.isObject())
        return {};
    const QJsonObject before = current.toObject();

    QJsonObject hooks = before;
    for (auto it = before.begin(); it != before.end(); ++it) {
        // Anything but a list is left as the user wrote it.
        if (!it.value().isArray())
            continue;
        const QJsonArray kept = stripped(it.value().toArray());
        if (kept.isEmpty())
            hooks.remove(it.key());
        else
            hooks.insert(it.key(), kept);
    }
    // Rewriting an unchanged file would only reformat it and replace the backup.
    if (hooks == before)
        return {};

    if (hooks.isEmpty())
        settings.remove(kHooks);
    else
        settings.insert(kHooks, hooks);
    return {serialised(settings), std::nullopt};
}

std::optional<QString> HookInstaller::apply(
    Edit (HookInstaller::*edit)(const QByteArray &) const, const QString &failure) const
{
    Source source;
    if (auto error = read(source))
        return error;
    const Edit result = (this->*edit)(source.content);
    if (result.error)
        return result.error;
    if (!result.content)
        return std::nullopt;
    return write(source, *result.content, failure);
}

std::optional<QString> HookInstaller::read(Source &source) const
{
    const QString file = m_paths.settingsFile();
    const auto target = SafeFile::followLinks(file);
    if (!target)
        return leftUnchanged(tr("Cannot read %1 (too many levels of symbolic links)").arg(file));
    source.target = *target;

    // Only a file that is not there is empty. Anything there that cannot be read is kept from
    // being overwritten with nothing but the hooks.
    const QFileInfo info(source.target);
    if (!info.exists()) {
        source.exists = false;
        source.content.clear();
        return std::nullopt;
    }
    source.exists = true;
    if (info.isDir())
        return leftUnchanged(tr("%1 is a folder, not a file").arg(file));
    // A pipe or a device would block the read or never end it.
    if (!info.isFile())
        return leftUnchanged(tr("%1 is not a regular file").arg(file));

    QFile input(source.target);
    if (!input.open(QIODevice::ReadOnly))
        return leftUnchanged(tr("Cannot read %1 (%2)").arg(file, input.errorString()));
    source.content = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return leftUnchanged(tr("Cannot read %1 (%2)").arg(file, input.errorString()));
    return std::nullopt;
}

std::optional<QString> HookInstaller::parse(const QByteArray &content, QJsonObject &settings) const
{
    const QString file = m_paths.settingsFile();
    if (content.isEmpty()) {
        settings = {};
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (const auto scalar = topLevelScalar(content))
            return leftUnchanged(
                tr("%1 does not hold a JSON object (it holds %2)").arg(file, kindOf(*scalar)));
        //: %2 is the parser's reason, %3 where it stopped: "line 3, column 5".
        return leftUnchanged(
            tr("%1 is not valid JSON (%2 at %3)")
                .arg(file, parseError.errorString(), position(content, parseError.offset)));
    }
    if (!document.isObject())
        return leftUnchanged(tr("%1 does not hold a JSON object (it holds %2)")
                                 .arg(file, kindOf(QJsonValue(document.array()))));
    settings = document.object();
    return std::nullopt;
}

std::optional<QString> HookInstaller::write(
    const Source &source, const QByteArray &content, const QString &failure) const
{
    const QString file = m_paths.settingsFile();
    const QString folder = QFileInfo(source.target).absolutePath();
    if (!QFileInfo(folder).isDir())
        return tr("Cannot write %1: the folder %2 does not exist.").arg(file, folder);
    const QString unchanged = tr("%1 was left unchanged.").arg(QFileInfo(file).fileName());

    if (source.exists) {
        // The backup is the bytes just read, as a plain file even when the settings file is a
        // link, and no more readable than the settings file: it may hold keys of the user's.
        const QString backup = m_paths.settingsBackup();
        if (const auto reason = SafeFile::write(
                backup, source.content, SafeFile::permissions(source.target).value_or(0600)))
            //: %1 is "Couldn't install the hooks" or "Couldn't remove the hooks", %3 the reason,
            //: %4 "settings.json was left unchanged."
            return tr("%1: the backup %2 could not be written (%3). %4")
                .arg(failure, QFileInfo(backup).fileName(), *reason, unchanged);
    }

    // A reader, Claude Code included, sees the old file or the new one, never a part.
    if (const auto reason = SafeFile::write(source.target, content))
        return tr("%1: %2. %3").arg(failure, *reason, unchanged);
    return std::nullopt;
}

QJsonArray HookInstaller::stripped(const QJsonArray &entries)
{
    QJsonArray result;
    for (const QJsonValue &entry : entries) {
        const QJsonValue hooks = entry.toObject().value(kHooks);
        // Entries we do not understand are the user's and stay as they are.
        if (!hooks.isArray()) {
            result.append(entry);
            continue;
        }
        QJsonArray kept;
        for (const QJsonValue &hook : hooks.toArray()) {
            if (!isOwnHook(hook))
                kept.append(hook);
        }
        if (kept.isEmpty())
            continue;
        QJsonObject changed = entry.toObject();
        changed.insert(kHooks, kept);
        result.append(changed);
    }
    return result;
}

bool HookInstaller::isOwnHook(const QJsonValue &hook)
{
    const QJsonObject object = hook.toObject();
    const QLatin1StringView marker(ClaudeCode::hookMarker);
    return object.value(kCommand).toString().contains(marker, Qt::CaseSensitive)
        || object.value(kUrl).toString().contains(marker, Qt::CaseSensitive);
}

QJsonObject HookInstaller::entryFor(const Event &event) const
{
    QJsonObject hook;
    if (event.name == permissionEvent().name) {
        // Held until the user answers, wherever: Claude Code's dialog stays usable meanwhile,
        // and the first answer wins.
        hook.insert(QStringLiteral("type"), QStringLiteral("http"));
        hook.insert(kUrl, m_permissionUrl);
        hook.insert(QStringLiteral("timeout"), ClaudeCode::permissionTimeout);
    } else {
        hook.insert(QStringLiteral("type"), QStringLiteral("command"));
        hook.insert(kCommand, m_command);
        hook.insert(QStringLiteral("timeout"), 5);
    }
    QJsonObject entry;
    entry.insert(kHooks, QJsonArray {hook});
    if (event.matcher)
        entry.insert(QStringLiteral("matcher"), *event.matcher);
    return entry;
}
