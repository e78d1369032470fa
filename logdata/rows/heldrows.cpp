/*
 * Keeps a fixed list of rows in memory, taken from a row cache or from plain texts, and answers
 * for them without going back to the log. The rows sit in a shared constant vector, so a snapshot
 * shares them instead of copying them. Text is built from a row through DisplayText when asked
 * for, so a cut row gives its held part and marker, not the whole line.
 */
#include "logdata/rows/heldrows.h"

namespace rillview {

namespace {

constexpr qint64 kRowsPerStep = 4096;

} // namespace

HeldRows::HeldRows(std::vector<Row> rows)
    : rows_(std::make_shared<const std::vector<Row>>(std::move(rows))) {}

std::shared_ptr<HeldRows> HeldRows::OfCache(const RowCacheItems& cache) {
    std::vector<Row> rows;
    rows.reserve(cache.size());
    for (const TMyListCacheItem& item : cache)
        rows.push_back(RowOf(item));
    return std::make_shared<HeldRows>(std::move(rows));
}

std::shared_ptr<HeldRows> HeldRows::OfTexts(const QStringList& texts) {
    std::vector<Row> rows;
    rows.reserve(std::size_t(texts.size()));
    for (const QString& text : texts)
        rows.push_back(RowOfText(text));
    return std::make_shared<HeldRows>(std::move(rows));
}

Row HeldRows::RowAt(qint64 index) const {
    // An index out of range gives a default row, whose line is -1; LineNumberOf relies on this.
    return index >= 0 && index < Count() ? (*rows_)[std::size_t(index)] : Row{};
}

LineNumber HeldRows::LineNumberOf(qint64 index) const {
    return RowAt(index).line;
}

qint64 HeldRows::IndexOfLine(LineNumber line) const {
    // The cache's order is not the log's: the first row held of that line or a later one.
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        if ((*rows_)[i].line >= line)
            return qint64(i);
    }
    return -1;
}

QString HeldRows::WholeText(qint64 index, qint64 byteLimit) const {
    const QString text = DisplayText(RowAt(index));
    // The limit is in bytes and may be reached exactly: 10 units pass a limit of 20. A negative
    // limit means none.
    if (byteLimit >= 0 && qint64(text.size()) * qint64(sizeof(QChar)) > byteLimit)
        throw TextTooLargeError(byteLimit);
    return text;
}

void HeldRows::ForEachRow(const RowVisitor& visit, JobControl* control) const {
    if (control)
        control->SetTotal(Count());
    qint64 done = 0;
    for (const Row& row : *rows_) {
        visit(row);
        if (++done % kRowsPerStep == 0)
            ReportStep(control, done);
    }
}

void HeldRows::ForEachLine(const LineVisitor& visit, qint64 byteLimit, JobControl* control) const {
    if (control)
        control->SetTotal(Count());
    for (qint64 i = 0; i < Count(); ++i) {
        // Through WholeText the limit applies to each row by itself; in SelectedText the joiner
        // applies it to the sum of the rows, line breaks included.
        visit(WholeText(i, byteLimit));
        if ((i + 1) % kRowsPerStep == 0)
            ReportStep(control, i + 1);
    }
}

QString HeldRows::SelectedText(const RowRanges& selection, qint64 byteLimit,
                               bool finalBreak) const {
    RowTextJoiner joiner(byteLimit);
    ForEachSelected(selection, Count(),
                    [&](qint64 i) { joiner.Append(DisplayText((*rows_)[std::size_t(i)])); });
    return joiner.Take(finalBreak);
}

std::shared_ptr<const RowSource> HeldRows::Snapshot() const {
    return std::make_shared<HeldRows>(*this);
}

} // namespace rillview
