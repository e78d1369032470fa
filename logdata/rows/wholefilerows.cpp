/*
 * Serves the lines of a loaded log through its own row cache, and guards them with a check that
 * the file is still the one loaded. Whole-text and streaming reads call ThrowIfStale first, while
 * painting relies on the flag that IsStale sets. Prefetch is where a view learns of a change, and
 * it also fills the cache the first time. The stale flag is atomic because a streaming job may
 * share it; the cache and filled_ have no such protection.
 */
#include "logdata/rows/wholefilerows.h"

#include "logdata/row.h"
#include "logdata/text/rangereader.h"

namespace rillview {

namespace {

std::shared_ptr<const LoadedLog> CopyOf(const LoadedLog& log) {
    std::shared_ptr<LoadedLog> copy = log.Copy();
    // Set on the copy, so the caller's log keeps its own readLimit.
    copy->readLimit = ByteOffset(-1);
    return copy;
}

} // namespace

WholeFileRows::WholeFileRows(const LoadedLog& log) : WholeFileRows(CopyOf(log), false) {}

WholeFileRows::WholeFileRows(std::shared_ptr<const LoadedLog> log, bool stale)
    : log_(std::move(log)), rows_(*log_, cache_), stale_(stale) {}

bool WholeFileRows::IsStale() const {
    if (stale_.load(std::memory_order_relaxed))
        return true;
    // Without a path or a valid identity there is nothing to compare, and the log counts as
    // unchanged.
    if (log_->path.isEmpty() || !log_->marks.identity.valid())
        return false;
    if (log_->Opener()->Identity() == log_->marks.identity)
        return false;
    stale_.store(true, std::memory_order_relaxed);
    return true;
}

void WholeFileRows::ThrowIfStale() const {
    if (IsStale())
        throw StaleResultsError(FileChangedSinceLoadText());
}

void WholeFileRows::FillOnce() const {
    if (filled_ || log_->path.isEmpty())
        return;
    // Set before the read, so a failed first fill is not tried again; the exception leaves cache_
    // as it was.
    filled_ = true;
    cache_ = InitialRowCache(
        log_->lineCount, [this](qint64 first, qint64 last) { return rows_.ReadRows(first, last); });
}

Row WholeFileRows::RowAt(qint64 index) const {
    if (index < 0 || index >= Count())
        return Row{};
    // Looks at the flag alone, which spares a file check for each painted row.
    if (stale_.load(std::memory_order_relaxed))
        return StaleRow(LineNumber(index), true);
    return rows_.RowAt(index);
}

PrefetchResult WholeFileRows::Prefetch(qint64 first, qint64 last) const {
    // Tested before IsStale so that RowsMarked comes from the call that discovers the change, not
    // from each later one.
    if (stale_.load(std::memory_order_relaxed) || Count() == 0)
        return PrefetchResult::NoRefill;
    if (IsStale())
        return PrefetchResult::RowsMarked;
    try {
        FillOnce();
    } catch (const Error&) {
        return PrefetchResult::RefillFailed;
    }
    return rows_.Prefetch(first, last);
}

QString WholeFileRows::WholeText(qint64 index, qint64 byteLimit) const {
    if (index < 0 || index >= Count())
        return QString();
    ThrowIfStale();
    // A cut entry holds just the start of its line, so that line has to be read from the log
    // again.
    if (const TMyListCacheItem* item = FindCachedRow(cache_, index); item && !item->cut)
        return item->rowtext;
    return ReadLineRange(*log_->Opener()->Open(), log_->mode, index, index, &log_->checkpoints,
                         RowTextLimits{.byteLimit = byteLimit});
}

void WholeFileRows::ForEachRow(const RowVisitor& visit, JobControl* control) const {
    ThrowIfStale();
    rows_.ForEachRow(visit, control);
    // A change while streaming would mix old and new lines.
    ThrowIfStale();
}

void WholeFileRows::ForEachLine(const LineVisitor& visit, qint64 byteLimit,
                                JobControl* control) const {
    ThrowIfStale();
    rows_.ForEachLine(visit, byteLimit, control);
    // The visitor has already seen the lines when this throws, so its results must then be
    // discarded.
    ThrowIfStale();
}

QString WholeFileRows::SelectedText(const RowRanges& selection, qint64 byteLimit,
                                    bool finalBreak) const {
    ThrowIfStale();
    FillOnce();
    return rows_.SelectedText(selection, byteLimit, finalBreak);
}

std::shared_ptr<const RowSource> WholeFileRows::Snapshot() const {
    // The flag is handed on, so a snapshot of a stale source starts stale.
    return std::make_shared<WholeFileRows>(log_, stale_.load(std::memory_order_relaxed));
}

} // namespace rillview
