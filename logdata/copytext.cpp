/*
 * Builds the text of selected rows for copying, from a list in memory or from the file list. Both
 * walk the selection in row order and hand each row to a RowTextJoiner, which adds the line ends
 * and keeps the byte count. For the file list, whole cached rows are used as they are, and missing
 * or cut ones go through `read`.
 */
#include "logdata/copytext.h"

#include <QLocale>

#include "logdata/rowlimit.h"
#include "platform/errors.h"

namespace rillview {

void RowTextJoiner::Append(QStringView row) {
    // Counted before the text grows, so a row that would pass the limit is never added. A row of
    // 10 characters counts (10 + 2) * 2 = 24 bytes; reaching the limit exactly is allowed.
    bytes_ += (row.size() + 2) * qint64(sizeof(QChar));
    if (byteLimit_ >= 0 && bytes_ > byteLimit_)
        throw Error(QStringLiteral("The selected rows hold more than %1 of text, too much for the "
                                   "clipboard. Select fewer rows and copy again.")
                        .arg(QLocale().formattedDataSize(byteLimit_, 0)));
    text_ += row;
    text_ += QLatin1StringView("\r\n");
}

QString RowTextJoiner::Take(bool finalBreak) {
    if (!finalBreak && !text_.isEmpty())
        text_.chop(2);
    // Hands the text over but leaves bytes_ as it was, so a joiner serves for one result.
    return std::move(text_);
}

QString SelectedLinesText(const QStringList& rows, const RowRanges& selection) {
    RowTextJoiner joiner;
    ForEachSelected(selection, rows.size(), [&](qsizetype i) { joiner.Append(rows[i]); });
    return joiner.Take(true);
}

QString SelectedFileRowsText(const RowCacheItems& cache, qint64 lineCount,
                             const RowRanges& selection, const LineRangeSource& read,
                             qint64 byteLimit) {
    if (lineCount <= kRowCacheSize) {
        // Every row sits in the cache at the position of its row number; a cut one is read whole
        // (`read` keeps that under its own limit).
        RowTextJoiner joiner;
        ForEachSelected(selection, qsizetype(cache.size()), [&](qsizetype i) {
            const QString& row = cache[size_t(i)].rowtext;
            if (!IsCappedRow(row)) {
                joiner.Append(row);
                return;
            }
            const QStringList lines = read(i, i);
            // A read that gives nothing still adds an empty row, which keeps the number of rows
            // copied equal to the number selected.
            joiner.Append(lines.isEmpty() ? QStringView() : QStringView(lines.front()));
        });
        return joiner.Take(true);
    }
    // Rows the cache lacks are read in runs, a bounded number at a time.
    constexpr qint64 kChunkRows = 20'000;
    RowTextJoiner joiner(byteLimit);
    for (const auto& [first, selectedLast] : selection) {
        const qint64 last = std::min<qint64>(selectedLast, lineCount - 1);
        qint64 row = first;
        while (row <= last) {
            QStringList lines;
            qint64 runLast = row;
            const TMyListCacheItem* item = FindCachedRow(cache, row);
            if (item && !IsCappedRow(item->rowtext)) {
                lines = {item->rowtext};
            } else {
                // Rows 0 to 49,999, none of them cached, are read as 0-19,999, 20,000-39,999 and
                // 40,000-49,999. The cache is looked at only at the start of a run, so cached rows
                // further in are read again.
                runLast = std::min(last, row + kChunkRows - 1);
                lines = read(row, runLast);
            }
            for (qint64 r = row; r <= runLast; ++r) {
                const qsizetype index = r - row;
                // Where `read` gives fewer lines than asked for, the rest become empty rows.
                joiner.Append(index < lines.size() ? QStringView(lines[index]) : QStringView());
            }
            row = runLast + 1;
        }
    }
    return joiner.Take(true);
}

} // namespace rillview
