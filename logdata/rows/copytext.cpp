/*
 * Joins rows into one text with CR LF line ends, for the clipboard.
 */
#include "logdata/rows/copytext.h"

#include <QLocale>

#include "platform/errors.h"

namespace rillview {

void RowTextJoiner::Append(QStringView row) {
    // Counted before anything is added, so a row that throws leaves the text as it was. A row of
    // 10 units counts as 24 bytes.
    bytes_ += (row.size() + 2) * qint64(sizeof(QChar));
    if (byteLimit_ >= 0 && bytes_ > byteLimit_)
        throw Error(QStringLiteral("The selected rows hold more than %1 of text, too much for the "
                                   "clipboard. Select fewer rows and copy again.")
                        .arg(QLocale().formattedDataSize(byteLimit_, 0)));
    text_ += row;
    text_ += QLatin1StringView("\r\n");
}

QString RowTextJoiner::Take(bool finalBreak) {
    // Every Append ends in CR LF, so the last two units are that break.
    if (!finalBreak && !text_.isEmpty())
        text_.chop(2);
    return std::move(text_);
}

QString SelectedLinesText(const QStringList& rows, const RowRanges& selection) {
    RowTextJoiner joiner;
    ForEachSelected(selection, rows.size(), [&](qint64 i) { joiner.Append(rows[i]); });
    return joiner.Take(true);
}

} // namespace rillview
