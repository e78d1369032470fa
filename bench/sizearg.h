#pragma once

#include <QString>

// A size as the generators take it: bytes, or with K, M or G; -1 when it is none.
inline qint64 ParseSize(const QString& text) {
    const QString upper = text.trimmed().toUpper();
    qint64 unit = 1;
    QString digits = upper;
    if (upper.endsWith('G'))
        unit = 1LL << 30;
    else if (upper.endsWith('M'))
        unit = 1LL << 20;
    else if (upper.endsWith('K'))
        unit = 1LL << 10;
    if (unit != 1)
        digits.chop(1);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok && value > 0 ? value * unit : -1;
}
