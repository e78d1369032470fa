#include "platform/localecode.h"

#include <QLocale>

namespace rillview {

QString ThreadLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString LocaleCodeFor(const QString& localeName) {
    static const QString unknown = QStringLiteral("xx");
    if (localeName.isEmpty())
        return QStringLiteral("en-US");
    // Strip the codeset and the modifier: language[_TERRITORY][.codeset][@modifier].
    QString base = localeName.section('@', 0, 0).section('.', 0, 0);
    if (base.isEmpty() || base == "C" || base == "POSIX")
        return unknown;
    const QLocale locale(base);
    if (locale.language() == QLocale::C)
        return unknown;
    const QString language = QLocale::languageToCode(locale.language());
    const QString territory = QLocale::territoryToCode(locale.territory());
    if (language.isEmpty() || territory.isEmpty())
        return unknown;
    // Qt falls back to a default territory for a pair it does not know; that pair is unknown.
    const QString requestedTerritory = base.section('_', 1, 1);
    if (!requestedTerritory.isEmpty() && requestedTerritory != territory)
        return unknown;
    if (base.section('_', 0, 0) != language)
        return unknown;
    return language + '-' + territory;
}

} // namespace rillview
