#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>

#include "platform/errors.h"

namespace rillview {

// Rows up to this many UTF-16 units are held whole; a longer one is held as its first
// kRowCharLimit units and a marker, and read whole from the file only when it is asked for.
constexpr qint64 kRowCharLimit = qint64(1) << 20;

// What follows a cut row: says that it goes on and how long it is in all.
QString RowContinuesMarker(qint64 fullLength);

// `kept` holds the row's first units (at most kRowCharLimit); the row as the cache holds it.
QString CappedRow(QString kept, qint64 fullLength);

// Only a cut row is longer than the limit: whole rows stop at it and the marker comes on top.
inline bool IsCappedRow(QStringView row) {
    return row.size() > kRowCharLimit;
}

// At most `maxChars` of a row for a view that paints no more: a cut row keeps its marker at
// the end, so that what is painted still says that the line goes on.
QString PaintedPart(const QString& row, qsizetype maxChars);

// The error for text that would pass `byteLimit` bytes (UTF-16) when taken whole.
Error TextTooLargeError(qint64 byteLimit);

// How many UTF-16 units well-formed UTF-8 bytes decode to.
qint64 Utf8UnitCount(const char* data, std::size_t size);

// Drops a high surrogate left alone at the end by a cut.
void DropCutSurrogate(QString& text);

} // namespace rillview
