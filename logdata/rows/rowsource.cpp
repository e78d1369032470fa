/*
 * Builds lists and copy text on top of the virtual methods of RowSource, so it works for whichever
 * source is given. The numbered copy fetches text in stretches, cuts it back into rows, and passes
 * each one to a joiner that applies the limit to the result.
 */
#include "logdata/rows/rowsource.h"

#include <algorithm>

namespace rillview {

QStringList RowSource::Texts() const {
    QStringList texts;
    texts.reserve(qsizetype(Count()));
    ForEachLine([&](const QString& text) { texts.append(text); });
    return texts;
}

QStringList RowSource::RowTexts() const {
    QStringList texts;
    texts.reserve(qsizetype(Count()));
    ForEachRow([&](const Row& row) { texts.append(DisplayText(row)); });
    return texts;
}

QString SelectedTextWithNumbers(const RowSource& rows, const RowRanges& selection, qint64 byteLimit,
                                bool finalBreak) {
    constexpr qint64 kRowsAtOnce = 4096;
    RowTextJoiner joiner(byteLimit);
    for (const auto& [first, last] : selection) {
        const qint64 to = std::min(last, rows.Count() - 1);
        // Both ends are clipped to the rows there are. A selection of 0..9999 is taken as 0..4095,
        // 4096..8191 and 8192..9999.
        for (qint64 from = std::max<qint64>(first, 0); from <= to; from += kRowsAtOnce) {
            const qint64 end = std::min(to, from + kRowsAtOnce - 1);
            // Rows hold no line break, so the stretch's text splits back into its rows.
            const QString text = rows.SelectedText({{from, end}}, byteLimit, true);
            qsizetype at = 0;
            // The final break requested above makes an empty last row visible as its own CR LF, so
            // it still gets its number.
            for (qint64 row = from; row <= end && at < text.size(); ++row) {
                qsizetype next = text.indexOf(QLatin1StringView("\r\n"), at);
                if (next < 0)
                    next = text.size();
                const LineNumber line = rows.LineNumberOf(row);
                const QStringView shown = QStringView(text).mid(at, next - at);
                at = next + 2;
                if (line.value() < 0) {
                    joiner.Append(shown);
                    continue;
                }
                QString numbered = QString::number(line.value() + 1);
                numbered += u'\t';
                numbered += shown;
                joiner.Append(numbered);
            }
        }
    }
    return joiner.Take(finalBreak);
}

} // namespace rillview
