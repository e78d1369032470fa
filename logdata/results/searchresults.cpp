/*
 * Serves search results as rows by reading each line back from the log through the references in
 * store_. Before a read, IsStale compares the log with the state the store noted; a mismatch sets
 * stale_, and from then on rows come out marked and reads throw until Start, clear or an
 * assignment replaces the flag. Prefetch fills cache_, which Cached and RowAt draw on. When the
 * store keeps texts, the log, the cache and the check are all bypassed.
 */
#include "logdata/results/searchresults.h"

#include <algorithm>

#include "logdata/results/resultreader.h"
#include "logdata/text/linecount.h"

namespace rillview {

namespace {

constexpr std::size_t kMaxCachedRows = 4096;
// Rows streamed between two progress reports.
constexpr qint64 kRowsPerStep = 4096;

} // namespace

// The atomic flag cannot be copied or moved, so these members are written out and carry its value
// across. Each list then has its own flag: marking one stale does not mark the other.
SearchResultList::SearchResultList(const SearchResultList& other)
    : RowSource(), store_(other.store_), cache_(other.cache_), stale_(other.stale_.load()),
      readLimit_(other.readLimit_) {}

SearchResultList::SearchResultList(SearchResultList&& other) noexcept
    : RowSource(), store_(std::move(other.store_)), cache_(std::move(other.cache_)),
      stale_(other.stale_.load()), readLimit_(other.readLimit_) {}

SearchResultList& SearchResultList::operator=(SearchResultList&& other) noexcept {
    store_ = std::move(other.store_);
    cache_ = std::move(other.cache_);
    stale_.store(other.stale_.load());
    readLimit_ = other.readLimit_;
    return *this;
}

SearchResultList& SearchResultList::operator=(const SearchResultList& other) {
    store_ = other.store_;
    cache_ = other.cache_;
    stale_.store(other.stale_.load());
    readLimit_ = other.readLimit_;
    return *this;
}

void SearchResultList::Start(SharedOpener opener, const ReadMode& mode) {
    clear();
    store_.Start(std::move(opener), mode);
}

void SearchResultList::clear() {
    store_.clear();
    cache_.clear();
    stale_.store(false);
    readLimit_ = ByteOffset(-1);
}

void SearchResultList::SetFollowed(bool followed, ByteOffset limit) {
    store_.SetAcceptsAppends(followed);
    readLimit_ = followed ? limit : ByteOffset(-1);
}

void SearchResultList::NoteAppended(LineNumber from) {
    store_.NoteGrown();
    const qint64 first = IndexOfLine(from);
    if (first >= 0)
        cache_.erase(cache_.lower_bound(first), cache_.end());
}

qint64 SearchResultList::IndexOfLine(LineNumber line) const {
    // Results stand in log order, so their line numbers never fall.
    qint64 low = 0, high = Count();
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (store_.lineNumber(middle) < line)
            low = middle + 1;
        else
            high = middle;
    }
    return low < Count() ? low : -1;
}

bool SearchResultList::IsStale() const {
    if (stale_.load(std::memory_order_relaxed))
        return true;
    // A list never started has no opener; its size of 0 returns here before the opener is used.
    if (store_.keepsTexts() || store_.size() == 0)
        return false;
    if (!store_.Holds(store_.opener()->Identity())) {
        MarkStale();
        return true;
    }
    try {
        const std::unique_ptr<ByteSource> source = store_.opener()->Open();
        // Identity alone would pass a followed log that was rewritten in place and is now larger;
        // the bytes before the samples can tell it apart. A compressed log has no samples, so
        // there identity decides alone.
        for (const ResultStore::Sample& sample : store_.samples()) {
            if (CheckpointFingerprint(*source, sample.offset) != sample.fingerprint) {
                MarkStale();
                return true;
            }
        }
    } catch (const Error&) {
        MarkStale();
        return true;
    }
    return false;
}

void SearchResultList::ThrowIfStale() const {
    if (IsStale())
        throw StaleResultsError(FileChangedText());
}

void SearchResultList::Remember(qint64 index, Row row) const {
    // Emptied whole, not trimmed, so the cache never passes 4096 rows but can lose ones just
    // added: prefetching 0 to 4999 into an empty cache leaves only 4096 to 4999.
    if (cache_.size() >= kMaxCachedRows)
        cache_.clear();
    cache_[index] = std::move(row);
}

std::optional<QString> SearchResultList::Cached(qint64 index) const {
    if (index < 0 || index >= Count())
        return std::nullopt;
    // Tested before the cache, so a row read before the change shows the notice too, not its old
    // text.
    if (stale_.load(std::memory_order_relaxed))
        return DisplayText(StaleRow(LineNumberOf(index)));
    if (store_.keepsTexts())
        return DisplayText(RowOfText(store_.text(index)));
    const auto found = cache_.find(index);
    if (found == cache_.end())
        return std::nullopt;
    return DisplayText(found->second);
}

LineNumber SearchResultList::LineNumberOf(qint64 index) const {
    return index >= 0 && index < Count() ? store_.lineNumber(index) : LineNumber(-1);
}

Row SearchResultList::RowAt(qint64 index) const {
    if (index < 0 || index >= Count())
        return Row{};
    if (store_.keepsTexts())
        return RowOfText(store_.text(index), store_.lineNumber(index));
    if (!stale_.load(std::memory_order_relaxed) && !cache_.count(index))
        Prefetch(index, index); // the data hint reads the rows on screen ahead; this is a stray
    // Loaded again because Prefetch may have just set the flag: it either caches the row or marks
    // the results stale.
    if (stale_.load(std::memory_order_relaxed))
        return StaleRow(store_.lineNumber(index));
    const auto found = cache_.find(index);
    return found != cache_.end() ? found->second : Row{};
}

PrefetchResult SearchResultList::Prefetch(qint64 first, qint64 last) const {
    first = std::max<qint64>(first, 0);
    last = std::min(last, Count() - 1);
    if (first > last || store_.keepsTexts() || stale_.load(std::memory_order_relaxed))
        return PrefetchResult::NoRefill;
    bool allCached = true;
    for (qint64 i = first; i <= last && allCached; ++i)
        allCached = cache_.count(i) > 0;
    // Rows already read stay as they are while the log keeps its identity; a stat is all that
    // costs. A range shown again after a change finds the results stale, and every row then
    // shows it, those on screen before the change too.
    if (allCached && store_.Holds(store_.opener()->Identity()))
        return PrefetchResult::NoRefill;
    try {
        ThrowIfStale();
        // One missing row has the whole range read again: for 10 to 40 with only 40 missing, all
        // 31 rows.
        ResultReader reader(*store_.opener(), store_.mode(), readLimit_);
        for (qint64 i = first; i <= last; ++i)
            Remember(i, reader.ReadRow(store_.ref(i)));
        return PrefetchResult::NoRefill;
    } catch (const Error&) {
        // Rows that cannot be trusted or read show why instead of text.
        MarkStale();
        return PrefetchResult::RowsMarked;
    }
}

QString SearchResultList::WholeText(qint64 index, qint64 byteLimit) const {
    if (index < 0 || index >= Count())
        return QString();
    if (store_.keepsTexts())
        return store_.text(index);
    // Comes before the cache lookup, so that a cached text is not handed out once the log is found
    // changed.
    ThrowIfStale();
    // A cut row in the cache is not the line.
    if (const auto cached = cache_.find(index); cached != cache_.end() && !cached->second.cut)
        return cached->second.text;
    ResultReader reader(*store_.opener(), store_.mode(), readLimit_);
    QString text = reader.ReadWhole(store_.ref(index).byteOffset, byteLimit);
    if (text.size() <= kRowCharLimit)
        Remember(index, Row{text, store_.lineNumber(index), text.size(), false, false});
    return text;
}

// Visitors receive lines before the closing staleness check, so a caller must hold back its
// outcome until this returns, as WriteResultLines does by committing last.
void SearchResultList::StreamLines(bool asRows, qint64 byteLimit,
                                   const std::function<void(Row&&)>& visit,
                                   JobControl* control) const {
    if (control)
        control->SetTotal(Count());
    const auto step = [&](qint64 done) {
        // 10,000 results report at 4096 and 8192; the last 1808 bring no report.
        if ((done % kRowsPerStep) == 0)
            ReportStep(control, done);
    };
    if (store_.keepsTexts()) {
        for (qint64 i = 0; i < Count(); ++i) {
            const QString& text = store_.text(i);
            visit(asRows ? RowOfText(text, store_.lineNumber(i))
                         : Row{text, store_.lineNumber(i), text.size(), false, false});
            step(i + 1);
        }
        return;
    }
    if (Count() == 0)
        return;
    ThrowIfStale();
    ResultReader reader(*store_.opener(), store_.mode(), readLimit_);
    for (qint64 i = 0; i < Count(); ++i) {
        const LineRef& ref = store_.ref(i);
        if (asRows) {
            visit(reader.ReadRow(ref));
        } else {
            QString text = reader.ReadWhole(ref.byteOffset, byteLimit);
            // Taken before the move: a braced list is evaluated left to right, so text.size()
            // inside it would read the moved-from string.
            const qint64 length = text.size();
            visit(Row{std::move(text), ref.lineNumber, length, false, false});
        }
        step(i + 1);
    }
    // A change while streaming would mix old and new lines.
    ThrowIfStale();
}

void SearchResultList::ForEachRow(const RowVisitor& visit, JobControl* control) const {
    StreamLines(
        true, -1, [&](Row&& row) { visit(row); }, control);
}

void SearchResultList::ForEachLine(const LineVisitor& visit, qint64 byteLimit,
                                   JobControl* control) const {
    StreamLines(
        false, byteLimit, [&](Row&& row) { visit(row.text); }, control);
}

QString SearchResultList::SelectedText(const RowRanges& selection, qint64 byteLimit,
                                       bool finalBreak) const {
    RowTextJoiner joiner(byteLimit);
    if (store_.keepsTexts()) {
        ForEachSelected(selection, Count(), [&](qint64 i) { joiner.Append(store_.text(i)); });
        return joiner.Take(finalBreak);
    }
    ThrowIfStale();
    ResultReader reader(*store_.opener(), store_.mode(), readLimit_);
    ForEachSelected(selection, Count(), [&](qint64 i) {
        joiner.Append(reader.ReadWhole(store_.ref(i).byteOffset, byteLimit));
    });
    return joiner.Take(finalBreak);
}

std::shared_ptr<const RowSource> SearchResultList::Snapshot() const {
    // The copy shares the reference chunks but has its own size, cache, flag and read limit, so
    // this list can take more results or be cleared while the snapshot still shows the same set.
    return std::make_shared<SearchResultList>(*this);
}

} // namespace rillview
