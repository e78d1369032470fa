/*
 * Serves the lines of a loaded log as rows: from a row cache for painting, and from the log itself
 * for streaming and for text the cache lacks. Reads go through LoadedLog::Open, which prefers the
 * held file to the opener for the path and applies readLimit. A view calls Prefetch for the range
 * it will show, then RowAt, which does no reading. For rows held to their count, IsStale sets
 * stale_ once the log's identity differs; RowAt then gives marked rows, while WholeText, Stream
 * and SelectedText throw. LoadedLog's mutex guards the opener and the held file, but lineCount,
 * mode and checkpoints are read without it.
 */
#include "logdata/rows/filerows.h"

#include <algorithm>

#include "logdata/row.h"
#include "logdata/rows/heldrows.h"

namespace rillview {

namespace {

constexpr qint64 kRowsPerStep = 4096;

} // namespace

SharedOpener LoadedLog::Opener() const {
    const std::lock_guard lock(mutex_);
    // The path is a public field that can be assigned directly, so the opener is checked against
    // the path it was made for and replaced when they differ.
    if (!opener_ || openerPath_ != path) {
        opener_ = rillview::OpenerFor(path);
        openerPath_ = path;
    }
    return opener_;
}

std::shared_ptr<LoadedLog> LoadedLog::Copy() const {
    auto copy = std::make_shared<LoadedLog>();
    copy->mode = mode;
    copy->lineCount = lineCount;
    copy->checkpoints = checkpoints;
    copy->marks = marks;
    copy->readLimit = readLimit;
    // Opener() would make an opener even for an empty path, so a log without one is copied
    // without. Use also sets the copy's path, from the opener's name.
    if (!path.isEmpty())
        copy->Use(Opener());
    return copy;
}

void LoadedLog::Use(SharedOpener opener) {
    const std::lock_guard lock(mutex_);
    // The name has to be taken before the opener is moved away below.
    path = opener->Name();
    openerPath_ = path;
    opener_ = std::move(opener);
}

std::unique_ptr<ByteSource> LoadedLog::Open() const {
    std::shared_ptr<ByteSource> held = Held();
    if (!held)
        return OpenUpTo(*Opener(), readLimit);
    // The shared reference keeps the file open for this reader even if Hold replaces it in the
    // meantime.
    auto source = std::make_unique<SharedSource>(std::move(held));
    if (readLimit.value() < 0)
        return source;
    return std::make_unique<LimitedSource>(std::move(source), readLimit);
}

void LoadedLog::Hold(std::shared_ptr<ByteSource> file) {
    const std::lock_guard lock(mutex_);
    held_.swap(file); // the file held before closes as `file` goes, outside the lock
}

void LoadedLog::Swap(LoadedLog& other) {
    // Locking the same mutex twice below would be undefined behaviour, so a swap with itself has
    // to stop here.
    if (this == &other)
        return;
    const std::scoped_lock lock(mutex_, other.mutex_);
    std::swap(path, other.path);
    std::swap(mode, other.mode);
    std::swap(lineCount, other.lineCount);
    std::swap(checkpoints, other.checkpoints);
    std::swap(marks, other.marks);
    std::swap(readLimit, other.readLimit);
    held_.swap(other.held_);
    std::swap(openerPath_, other.openerPath_);
    opener_.swap(other.opener_);
}

std::shared_ptr<ByteSource> LoadedLog::Held() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

SharedOpener LoadedLog::OpenerFor(const QString& other) const {
    return other == path ? Opener() : rillview::OpenerFor(other);
}

std::vector<Row> FileRows::ReadRows(qint64 first, qint64 last) const {
    return rillview::ReadRows(*log_->Open(), log_->mode, first, last, &log_->checkpoints,
                              RowTextLimits{.capLongRows = true});
}

PrefetchResult PrefetchResultOf(RefillResult refill) {
    switch (refill) {
    case RefillResult::AlreadyCached:
        return PrefetchResult::NoRefill;
    case RefillResult::Filled:
        return PrefetchResult::Refilled;
    case RefillResult::ReadFailed:
        break;
    }
    // ReadFailed arrives here through its break, as would a value the switch does not list.
    return PrefetchResult::RefillFailed;
}

PrefetchResult FileRows::Refill(qint64 first, qint64 last) const {
    return PrefetchResultOf(RefillRowCache(
        *cache_, first, last, [this](qint64 from, qint64 to) { return ReadRows(from, to); }));
}

qint64 FileRows::IndexOfLine(LineNumber line) const {
    // In this list a line's number is its index. A negative line goes to row 0, a line past the
    // end gives -1, and so does any line of an empty log.
    const qint64 row = std::max<qint64>(0, line.value());
    return row < Count() ? row : -1;
}

void FileRows::HoldToCount(bool held) {
    held_ = held;
    // A new load starts with a clean flag; otherwise a change found under the old count would go
    // on marking the new rows.
    stale_.store(false, std::memory_order_relaxed);
}

bool FileRows::IsStale() const {
    if (!held_)
        return false;
    // A change once found stays found until HoldToCount clears it, even if the old file comes
    // back, and costs no further look at the log.
    if (stale_.load(std::memory_order_relaxed))
        return true;
    // Without a path or a valid identity from the count there is nothing to compare, so the rows
    // count as unchanged.
    if (log_->path.isEmpty() || !log_->marks.identity.valid() ||
        log_->Opener()->Identity() == log_->marks.identity)
        return false;
    stale_.store(true, std::memory_order_relaxed);
    return true;
}

void FileRows::ThrowIfChanged() const {
    if (IsStale())
        throw StaleResultsError(FileChangedSinceLoadText());
}

Row FileRows::RowAt(qint64 index) const {
    // Only the flag is looked at here, not the log, so painting a row costs no file access. A
    // change shows once Prefetch or another caller of IsStale has found it.
    if (stale_.load(std::memory_order_relaxed) && index >= 0 && index < Count())
        return StaleRow(LineNumber(index), true);
    const TMyListCacheItem* item = FindCachedRow(*cache_, index);
    if (!item) {
        Row empty;
        empty.line = LineNumber(index);
        return empty;
    }
    return RowOf(*item);
}

PrefetchResult FileRows::Prefetch(qint64 first, qint64 last) const {
    // Only the call that finds the change itself returns RowsMarked, which tells the view that
    // rows it already shows have changed. Later calls stop at the next test, so marked rows are
    // not read again.
    if (held_ && !stale_.load(std::memory_order_relaxed) && IsStale())
        return PrefetchResult::RowsMarked;
    if (stale_.load(std::memory_order_relaxed))
        return PrefetchResult::NoRefill;
    if (log_->lineCount <= kRowCacheSize)
        return PrefetchResult::NoRefill; // the load cached every row
    return Refill(first, std::min(last, log_->lineCount - 1));
}

QString FileRows::WholeText(qint64 index, qint64 byteLimit) const {
    ThrowIfChanged();
    const TMyListCacheItem* item = FindCachedRow(*cache_, index);
    if (!item)
        return QString();
    if (!item->cut)
        return item->rowtext;
    // The cache has only the start of a cut row, so the line is read again by its number, with no
    // cap on its length but byteLimit.
    return ReadLineRange(*log_->Open(), log_->mode, index, index, &log_->checkpoints,
                         RowTextLimits{.byteLimit = byteLimit});
}

void FileRows::Stream(const RowTextLimits& limits, const std::function<void(const Row&)>& visit,
                      JobControl* control) const {
    ThrowIfChanged();
    const qint64 count = Count();
    if (control)
        control->SetTotal(count);
    qint64 done = 0;
    // Both loops below go through this, so `done` counts real and padded rows alike and progress
    // runs on to the total.
    const auto take = [&](const Row& row) {
        visit(row);
        if (++done % kRowsPerStep == 0)
            ReportStep(control, done);
    };
    if (count > 0) {
        const std::unique_ptr<ByteSource> source = log_->Open();
        VisitRows(*source, log_->mode, 0, count - 1, nullptr, limits, [&](Row&& row) {
            take(row);
            return true;
        });
    }
    // Past a shortened end: empty rows, as the list shows them.
    while (done < count) {
        Row empty;
        // `done` is still this row's index here, as take raises it only after the visit. If the
        // log now gives 90 of 100 rows, rows 90 to 99 are made here.
        empty.line = LineNumber(done);
        take(empty);
    }
}

void FileRows::ForEachRow(const RowVisitor& visit, JobControl* control) const {
    Stream(RowTextLimits{.capLongRows = true}, visit, control);
}

void FileRows::ForEachLine(const LineVisitor& visit, qint64 byteLimit, JobControl* control) const {
    Stream(
        RowTextLimits{.byteLimit = byteLimit, .limitEachLine = true},
        [&](const Row& row) { visit(row.text); }, control);
}

QString FileRows::SelectedText(const RowRanges& selection, qint64 byteLimit,
                               bool finalBreak) const {
    ThrowIfChanged();
    // Cut rows, and rows the cache lacks, are read whole.
    const LineRangeSource wholeLines = [&](qint64 first, qint64 last) {
        // capLongRows is left off, so that long lines come whole and not cut again.
        return rillview::ReadRows(*log_->Open(), log_->mode, first, last, &log_->checkpoints,
                                  RowTextLimits{.byteLimit = byteLimit});
    };
    return SelectedFileRowsText(*cache_, log_->lineCount, selection, wholeLines, byteLimit,
                                finalBreak);
}

std::shared_ptr<const RowSource> FileRows::Snapshot() const {
    return HeldRows::OfCache(*cache_);
}

QString SelectedFileRowsText(const RowCacheItems& cache, qint64 lineCount,
                             const RowRanges& selection, const LineRangeSource& read,
                             qint64 byteLimit, bool finalBreak) {
    if (lineCount <= kRowCacheSize) {
        // Every row sits in the cache at the position of its row number; a cut one is read whole
        // (`read` keeps that under its own limit).
        RowTextJoiner joiner;
        ForEachSelected(selection, qint64(cache.size()), [&](qint64 i) {
            const TMyListCacheItem& item = cache[std::size_t(i)];
            if (!item.cut) {
                joiner.Append(item.rowtext);
                return;
            }
            const std::vector<Row> lines = read(i, i);
            // A line that can no longer be read at its place becomes an empty row, so that each
            // selected row still gets its CR LF.
            joiner.Append(lines.empty() ? QStringView() : QStringView(lines.front().text));
        });
        return joiner.Take(finalBreak);
    }
    // Rows the cache lacks are read in runs, a bounded number at a time.
    constexpr qint64 kChunkRows = 20'000;
    // One joiner serves all the ranges, so the limit holds for the selection as a whole and not
    // for each range.
    RowTextJoiner joiner(byteLimit);
    for (const auto& [first, selectedLast] : selection) {
        const qint64 last = std::min<qint64>(selectedLast, lineCount - 1);
        qint64 row = std::max<qint64>(first, 0);
        while (row <= last) {
            const TMyListCacheItem* item = FindCachedRow(cache, row);
            if (item && !item->cut) {
                joiner.Append(item->rowtext);
                ++row;
                continue;
            }
            // A run starts at a row that is cut or not cached and takes in cached rows after it
            // too, which saves opening the log again for each gap. From row 100 with last at
            // 50,000 it ends at 20,099, and the cache is asked again at 20,100.
            const qint64 runLast = std::min(last, row + kChunkRows - 1);
            const std::vector<Row> lines = read(row, runLast);
            for (qint64 r = row; r <= runLast; ++r) {
                const std::size_t index = std::size_t(r - row);
                // A read that gives fewer lines than asked leaves the rest of the run as empty
                // rows.
                joiner.Append(index < lines.size() ? QStringView(lines[index].text)
                                                   : QStringView());
            }
            row = runLast + 1;
        }
    }
    return joiner.Take(finalBreak);
}

} // namespace rillview
