#include "logdata/rowlimit.h"

#include <QLocale>

namespace rillview {

QString RowContinuesMarker(qint64 fullLength) {
    return QStringLiteral(" \u2026 [line continues: %1 characters in all]")
        .arg(QLocale().toString(fullLength));
}

QString CappedRow(QString kept, qint64 fullLength) {
    if (fullLength <= kRowCharLimit)
        return kept;
    if (kept.size() > kRowCharLimit) {
        kept.truncate(qsizetype(kRowCharLimit));
        DropCutSurrogate(kept);
    }
    return kept + RowContinuesMarker(fullLength);
}

QString PaintedPart(const QString& row, qsizetype maxChars) {
    if (row.size() <= maxChars)
        return row;
    QString part = row.left(maxChars);
    if (!IsCappedRow(row))
        return part;
    // The marker starts at the cut: at the limit, or one unit before where a pair was split.
    const qsizetype cut = row.at(qsizetype(kRowCharLimit) - 1) == QChar(u' ') &&
                                  row.at(qsizetype(kRowCharLimit)) == QChar(u'\u2026')
                              ? qsizetype(kRowCharLimit) - 1
                              : qsizetype(kRowCharLimit);
    const QStringView marker = QStringView(row).mid(cut);
    if (marker.size() >= maxChars)
        return part;
    part.truncate(maxChars - marker.size());
    DropCutSurrogate(part);
    return part.append(marker);
}

Error TextTooLargeError(qint64 byteLimit) {
    return Error(QStringLiteral("The text asked for is larger than %1, the most Rillview copies, "
                                "shows or saves at once. Nothing was taken.")
                     .arg(QLocale().formattedDataSize(byteLimit, 0)));
}

qint64 Utf8UnitCount(const char* data, std::size_t size) {
    // Every byte but a continuation byte starts a character; four-byte ones take two units.
    qint64 units = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        units += int((bytes[i] & 0xC0) != 0x80) + int(bytes[i] >= 0xF0);
    return units;
}

void DropCutSurrogate(QString& text) {
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
}

} // namespace rillview
