#include "platform/translations.h"

#include "platform/logcategories.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

const QString kResourceFolder = QStringLiteral(":/i18n");
const QString kSourceLanguage = QStringLiteral("en");

// Qt's catalogue also translates the error texts of its network and JSON classes, which end up
// in the usage report the tablet reads in English. Only the contexts of the widgets the panel
// shows (the selectable code's context menu, a scroll bar's menu, accessible actions) pass.
class WidgetTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
        int n) const override
    {
        static const char *const kWidgetContexts[]
            = {"QWidgetTextControl", "QScrollBar", "QAccessibleActionInterface"};
        for (const char *allowed : kWidgetContexts) {
            if (qstrcmp(context, allowed) == 0)
                return QTranslator::translate(context, sourceText, disambiguation, n);
        }
        return {};
    }
};

struct Installed
{
    std::unique_ptr<QTranslator> own;
    std::unique_ptr<QTranslator> qt;
};

Installed &installed()
{
    static Installed catalogues;
    return catalogues;
}

} // namespace

namespace Translations {

QString install(const QLocale &locale)
{
    Installed &current = installed();
    for (const std::unique_ptr<QTranslator> *old : {&current.own, &current.qt}) {
        if (*old)
            QCoreApplication::removeTranslator(old->get());
    }

    auto own = std::make_unique<QTranslator>();
    if (!own->load(locale, QStringLiteral("tolvane"), QStringLiteral("_"), kResourceFolder)
        && !own->load(QStringLiteral("tolvane_") + kSourceLanguage, kResourceFolder)) {
        qCWarning(lcPlatform) << "the built-in English catalogue is missing";
    }
    const QString language = own->language().section(QLatin1Char('_'), 0, 0);
    QCoreApplication::installTranslator(own.get());
    current.own = std::move(own);

    auto qt = std::make_unique<WidgetTranslator>();
    if (language != kSourceLanguage
        && qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        current.qt = std::move(qt);
    } else {
        current.qt.reset();
    }
    qCDebug(lcPlatform) << "texts in" << (language.isEmpty() ? kSourceLanguage : language)
                        << "for the languages" << locale.uiLanguages();
    return language.isEmpty() ? kSourceLanguage : language;
}

} // namespace Translations
