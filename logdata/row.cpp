/*
 * Builds rows from line text and turns them into what is shown. A row keeps at most kRowCharLimit
 * characters beside the line's full length, so DisplayText and PaintedText can tell how long a cut
 * line really is; a stale row holds no text and shows a notice instead.
 */
#include "logdata/row.h"

#include <QLocale>

#include <algorithm>

namespace rillview {

Row RowOfText(QString text, LineNumber line) {
    // Read before the move, since the order in which call arguments are evaluated is not fixed.
    const qint64 length = text.size();
    return RowOfRead(std::move(text), length, line);
}

Row RowOfRead(QString kept, qint64 fullLength, LineNumber line) {
    Row row{std::move(kept), line, fullLength, fullLength > kRowCharLimit, false};
    // `cut` follows the full length, not the kept text: a reader may pass only the start of a long
    // line, which then needs no truncating but is still marked.
    if (row.cut && row.text.size() > kRowCharLimit) {
        row.text.truncate(qsizetype(kRowCharLimit));
        DropCutSurrogate(row.text);
    }
    return row;
}

Row StaleRow(LineNumber line, bool sinceLoad) {
    Row row;
    row.line = line;
    row.stale = true;
    row.sinceLoad = sinceLoad;
    return row;
}

QString RowContinuesMarker(qint64 fullLength) {
    return QStringLiteral(" \u2026 [line continues: %1 characters in all]")
        .arg(QLocale().toString(fullLength));
}

QString FileChangedText() {
    return QStringLiteral("The file changed since the search. Search again to see its lines.");
}

QString FileChangedSinceLoadText() {
    return QStringLiteral("The file changed since it was loaded. Reload it to see its lines.");
}

QString DisplayText(const Row& row) {
    if (row.stale)
        return u'[' + (row.sinceLoad ? FileChangedSinceLoadText() : FileChangedText()) + u']';
    if (row.cut)
        return row.text + RowContinuesMarker(row.fullLength);
    return row.text;
}

QString PaintedText(const Row& row, qsizetype maxChars) {
    // A row longer than the view paints goes on past its end too, cut by the reader or not.
    if (row.stale || (!row.cut && row.text.size() <= maxChars))
        return DisplayText(row).left(maxChars);
    const QString marker = RowContinuesMarker(row.fullLength);
    if (row.text.size() + marker.size() <= maxChars)
        return row.text + marker;
    if (marker.size() >= maxChars)
        return (row.text + marker).left(maxChars);
    // The marker's room comes out of the text: with maxChars 1000 and a marker of 45, at most 955
    // characters of the line remain.
    QString part = row.text.left(maxChars - marker.size());
    DropCutSurrogate(part);
    return part + marker;
}

Error TextTooLargeError(qint64 byteLimit) {
    return Error(QStringLiteral("The text asked for is larger than %1, the most Rillview copies, "
                                "shows or saves at once. Nothing was taken.")
                     .arg(QLocale().formattedDataSize(byteLimit, 0)));
}

qsizetype PaintedTextChars(const Row& row, qsizetype maxChars) {
    const qsizetype painted = PaintedText(row, maxChars).size();
    // Must stay the same test as in PaintedText, as it tells whether a marker was added.
    if (row.stale || (!row.cut && row.text.size() <= maxChars))
        return painted;
    // Where the marker alone fills the width, the difference can fall below zero: 30 painted less
    // a marker of 45 counts as 0.
    return std::max<qsizetype>(painted - RowContinuesMarker(row.fullLength).size(), 0);
}

void DropCutSurrogate(QString& text) {
    // A cut between the two halves of a UTF-16 pair leaves a high surrogate last, which is no
    // character by itself.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
}

} // namespace rillview
