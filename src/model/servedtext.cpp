#include "model/servedtext.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Where the account services and the session readers mark the texts they write.
const char *const kContexts[] = {"FetchError", "SignInKeeper", "UsageReply", "Sessions"};

// The texts with a part filled in.
const char *const kHttpFailure = "Usage request failed (HTTP %1).";
const char *const kUsingTool = "Using %1";
const char *const kWeeklyFor = "Weekly · %1";

} // namespace

QString translatedServedText(const QString &text)
{
    for (const char *context : kContexts) {
        const QString translated = QCoreApplication::translate(context, text.toUtf8().constData());
        if (translated != text)
            return translated;
    }
    static const QRegularExpression httpFailure(
        QStringLiteral("^Usage request failed \\(HTTP (\\d{1,3})\\)\\.$"));
    if (const QRegularExpressionMatch match = httpFailure.match(text); match.hasMatch())
        return QCoreApplication::translate("FetchError", kHttpFailure).arg(match.captured(1));
    // The tool's name is Claude Code's and stays as it is.
    if (text.startsWith(QLatin1String("Using ")))
        return QCoreApplication::translate("Sessions", kUsingTool).arg(text.mid(6));
    // A weekly window of one model; the model's name is the service's and stays as it is.
    static const QString weeklyFor = QString::fromUtf8(kWeeklyFor).chopped(2);
    if (text.startsWith(weeklyFor) && text.size() > weeklyFor.size())
        return QCoreApplication::translate("UsageReply", kWeeklyFor)
            .arg(text.mid(weeklyFor.size()));
    return text;
}
