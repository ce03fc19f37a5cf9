#include "sessions/closingquestion.h"

#include "platform/boundedfile.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Long transcripts cost a bounded read: the last turn is always near the end.
constexpr qint64 tailBytes = 8'000'000;

enum class Verdict { keepLooking, none, found };

struct Step
{
    Verdict verdict = Verdict::keepLooking;
    QString question;
};

// The content as a list of block objects; none when it is not an array made only of objects.
std::optional<QJsonArray> blocks(const QJsonValue &content)
{
    if (!content.isArray())
        return std::nullopt;
    QJsonArray array = content.toArray();
    for (const QJsonValue &block : array) {
        if (!block.isObject())
            return std::nullopt;
    }
    return array;
}

bool isString(const QJsonValue &value, QLatin1StringView text)
{
    return value.isString() && value.toString() == text;
}

Step examine(QByteArrayView line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    const QJsonValue message = object.value(QLatin1StringView("message"));
    if (!message.isObject())
        return {};
    const QJsonValue content = message.toObject().value(QLatin1StringView("content"));
    const QJsonValue type = object.value(QLatin1StringView("type"));
    if (!type.isString())
        return {};

    if (isString(type, QLatin1StringView("user"))) {
        // The user has written since the question: it is no longer open.
        if (content.isString())
            return {Verdict::none, {}};
        if (const std::optional<QJsonArray> list = blocks(content)) {
            for (const QJsonValue &block : *list) {
                if (isString(block.toObject().value(QLatin1StringView("type")),
                        QLatin1StringView("text")))
                    return {Verdict::none, {}};
            }
        }
        return {};
    }
    if (isString(type, QLatin1StringView("assistant"))) {
        const QJsonArray list = blocks(content).value_or(QJsonArray());
        for (const QJsonValue &entry : list) {
            const QJsonObject block = entry.toObject();
            if (!isString(block.value(QLatin1StringView("type")), QLatin1StringView("tool_use")))
                continue;
            const QJsonValue name = block.value(QLatin1StringView("name"));
            if (!name.isString() || !name.toString().endsWith(QLatin1StringView("wrap_up")))
                continue;
            const QJsonValue input = block.value(QLatin1StringView("input"));
            if (!input.isObject())
                return {Verdict::none, {}};
            const QJsonValue ask = input.toObject().value(QLatin1StringView("ask"));
            if (!ask.isString() || ask.toString().isEmpty())
                return {Verdict::none, {}};
            return {Verdict::found, ask.toString()};
        }
    }
    return {};
}

} // namespace

namespace Transcript {

std::optional<QString> closingQuestion(const QString &transcriptPath)
{
    const std::optional<QByteArray> bytes = BoundedFile::tail(transcriptPath, tailBytes);
    // A cut inside a multi-byte character makes the whole tail unusable, as does any other
    // byte sequence that is not UTF-8.
    if (!bytes || !QByteArrayView(*bytes).isValidUtf8())
        return std::nullopt;

    // Lines from the last to the first, without splitting the whole tail up front.
    const QByteArrayView text(*bytes);
    qsizetype end = text.size();
    while (end > 0) {
        const qsizetype feed = text.lastIndexOf('\n', end - 1);
        const qsizetype start = feed + 1;
        if (end > start) {
            const Step step = examine(text.sliced(start, end - start));
            if (step.verdict == Verdict::found)
                return step.question;
            if (step.verdict == Verdict::none)
                return std::nullopt;
        }
        if (feed < 0)
            break;
        end = feed;
    }
    return std::nullopt;
}

} // namespace Transcript
