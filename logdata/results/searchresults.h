#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <optional>

#include "logdata/results/resultstore.h"
#include "logdata/rows/rowsource.h"

namespace rillview {

// The lines a search found, in log order, as rows: a row source over the references of a
// ResultStore, reading each line back from the log when it is shown, copied or saved. Before it
// reads, it checks that the log is still the one searched (same identity, and the same bytes
// before a sample of the lines); once it is not, the results are stale for good: every row is
// marked and every read refuses with StaleResultsError. A copy is a cheap, fixed snapshot.
class SearchResultList : public RowSource {
public:
    static constexpr qint64 kBytesPerReference = ResultStore::kBytesPerReference;

    SearchResultList() = default;
    SearchResultList(const SearchResultList& other);
    SearchResultList(SearchResultList&& other) noexcept;
    SearchResultList& operator=(const SearchResultList& other);
    SearchResultList& operator=(SearchResultList&& other) noexcept;

    // The search's side: a new set for a log, its results, and the log's state after the pass.
    void Start(SharedOpener opener, const ReadMode& mode);
    void Start(const QString& path, const ReadMode& mode) { Start(OpenerFor(path), mode); }
    ResultStore& store() { return store_; }
    const ResultStore& store() const { return store_; }
    void Seal() { store_.Seal(); }
    void clear();

    bool keepsTexts() const { return store_.keepsTexts(); }
    const LineRef& ref(qint64 index) const { return store_.ref(index); }
    // Whether the log still holds the lines the search found.
    bool IsCurrent() const { return !IsStale(); }
    // The row as the list shows it, when the display cache holds it.
    std::optional<QString> Cached(qint64 index) const;

    // While the log is followed: a log that only grew still holds the results, and lines are
    // read no further than `limit` (where the count of the log ends; -1: no limit).
    void SetFollowed(bool followed, ByteOffset limit);
    // The results gained the lines of a grown log from line `from` on (the first of them may
    // have been there, unfinished): rows from there are read again, and the log's state now is
    // what they are checked against.
    void NoteAppended(LineNumber from);

    qint64 Count() const override { return store_.size(); }
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override;
    qint64 IndexOfLine(LineNumber line) const override;
    bool IsStale() const override;
    PrefetchResult Prefetch(qint64 first, qint64 last) const override;
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override;
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override;
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    // Every result in order, as a row or whole (under `byteLimit`).
    void StreamLines(bool asRows, qint64 byteLimit, const std::function<void(Row&&)>& visit,
                     JobControl* control) const;
    void ThrowIfStale() const;
    void MarkStale() const { stale_.store(true, std::memory_order_relaxed); }
    void Remember(qint64 index, Row row) const;

    ResultStore store_;
    // The rows the list showed last, so that painting never reads the log.
    mutable std::map<qint64, Row> cache_;
    // Set once the log is found changed; read by a job streaming the rows too.
    mutable std::atomic<bool> stale_{false};
    ByteOffset readLimit_{-1};
};

} // namespace rillview
