/*
 * Builds count and time texts with a QLocale made at each call, so they follow the default locale
 * of that moment.
 */
#include "logdata/displayformat.h"

#include <QLocale>

QString FormatCount(qint64 value) {
    return QLocale().toString(static_cast<qlonglong>(value));
}

namespace rillview {

QString LineCountStatus(qint64 lineCount) {
    QString text = QStringLiteral("Lines: ") + FormatCount(lineCount);
    if (lineCount > kMaxListRows)
        text += QStringLiteral(" (") + FormatCount(kMaxListRows) + QStringLiteral(" shown)");
    return text;
}

QString FormatSeconds(double seconds) {
    QLocale locale;
    // Without this, 1234.5 would be "1,234.500" in English instead of "1234.500".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(seconds, 'f', 3);
}

} // namespace rillview
