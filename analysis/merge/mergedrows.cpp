/*
 * Reads the rows of a merge out of the logs they come from and keeps those a list shows in a cache
 * numbered by row of the merge. ReadRows is the base: filling and refreshing the cache, streaming,
 * copying a selection and FindMergedRow go through it, each with its own span and text limits.
 * RowAt, WholeText and Snapshot start from the cache instead, so a row has to be brought in before
 * its text can be had there. Places are looked up in the order at each call, so once the order has
 * grown, RefreshFrom must run before the cached texts agree with it again.
 */
#include "analysis/merge/mergedrows.h"

#include <algorithm>

#include "logdata/rows/filerows.h"
#include "logdata/rows/heldrows.h"

namespace rillview {

namespace {

// Lines of one log between two rows wanted that are read through rather than read apart.
constexpr qint64 kGapLines = 64;
// Rows a whole pass (Save, a whole copy) reads at a time.
constexpr qint64 kStreamRows = 32768;

} // namespace

// Neighbours in the merge may belong to different logs, so the wanted lines are gathered per log,
// read in runs, and moved to the slot remembered with them. The result has one entry for each row
// of the clipped range, in merge order. A row whose log gives fewer lines than the order expects
// keeps just its line number.
std::vector<Row> MergedRows::ReadRows(qint64 first, qint64 last,
                                      const RowTextLimits& limits) const {
    first = std::max<qint64>(first, 0);
    last = std::min(last, Count() - 1);
    if (last < first)
        return {};
    std::vector<Row> rows(std::size_t(last - first + 1));
    // Per log, the lines wanted and the rows they go to.
    std::vector<std::vector<std::pair<qint64, std::size_t>>> wanted(logs_.size());
    for (qint64 r = first; r <= last; ++r) {
        const MergedPlace place = order_.At(r);
        rows[std::size_t(r - first)].line = place.line;
        if (place.log >= 0 && std::size_t(place.log) < logs_.size())
            wanted[std::size_t(place.log)].push_back({place.line.value(), std::size_t(r - first)});
    }
    for (std::size_t l = 0; l < wanted.size(); ++l) {
        std::vector<std::pair<qint64, std::size_t>>& lines = wanted[l];
        if (lines.empty())
            continue;
        // The runs below need ascending lines. A log in time order gives them so already, and a
        // log out of time order may not.
        if (!std::is_sorted(lines.begin(), lines.end()))
            std::sort(lines.begin(), lines.end());
        const LoadedLog& log = *logs_[l].log;
        const std::unique_ptr<ByteSource> source = log.Open();
        for (std::size_t i = 0; i < lines.size();) {
            std::size_t j = i + 1;
            while (j < lines.size() && lines[j].first - lines[j - 1].first <= kGapLines)
                ++j;
            const qint64 runFirst = lines[i].first;
            std::vector<Row> read = rillview::ReadRows(
                *source, log.mode, runFirst, lines[j - 1].first, &log.checkpoints, limits);
            for (std::size_t k = i; k < j; ++k) {
                const qint64 at = lines[k].first - runFirst;
                if (at < qint64(read.size())) {
                    Row& row = rows[lines[k].second];
                    row = std::move(read[std::size_t(at)]);
                    row.line = LineNumber(lines[k].first);
                }
            }
            i = j;
        }
    }
    return rows;
}

void MergedRows::FillCache() const {
    cache_ = InitialRowCache(Count(),
                             [this](qint64 first, qint64 last) { return ReadRows(first, last); });
}

PrefetchResult MergedRows::Refill(qint64 first, qint64 last) const {
    return PrefetchResultOf(RefillRowCache(
        cache_, first, last, [this](qint64 from, qint64 to) { return ReadRows(from, to); }));
}

// Returns false instead of throwing when a read fails. Entries already replaced by then stay
// replaced.
bool MergedRows::RefreshFrom(qint64 firstChanged) const {
    try {
        // The patching below replaces entries and adds none, so a cache below its full size is
        // built anew to make room for the rows gained.
        if (Count() <= kRowCacheSize || qint64(cache_.size()) < kRowCacheSize) {
            FillCache(); // it held every row
            return true;
        }
        std::vector<qint64> stale;
        // Entries past the end are emptied, and their row number of -1 keeps them out of the later
        // steps. With firstChanged at -1 neither branch applies and nothing is read.
        for (TMyListCacheItem& item : cache_) {
            if (firstChanged >= 0 && item.rowno >= Count())
                item = TMyListCacheItem{-1, {}, 0, false};
            else if (firstChanged >= 0 && item.rowno >= firstChanged)
                stale.push_back(item.rowno);
        }
        std::sort(stale.begin(), stale.end());
        for (std::size_t i = 0; i < stale.size();) {
            std::size_t j = i + 1;
            while (j < stale.size() && stale[j] - stale[j - 1] <= kGapLines)
                ++j;
            const qint64 first = stale[i];
            const std::vector<Row> rows = ReadRows(first, stale[j - 1]);
            // The cache need not be in row order, so it is searched whole for the entries of this
            // run. Rows read merely to bridge a gap match no entry and are dropped.
            for (TMyListCacheItem& item : cache_) {
                const qint64 at = item.rowno - first;
                if (item.rowno >= stale[i] && item.rowno <= stale[j - 1] &&
                    at < qint64(rows.size()))
                    item = CacheItemOf(item.rowno, rows[std::size_t(at)]);
            }
            i = j;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

MergedPlace MergedRows::PlaceOf(qint64 index) const {
    return index >= 0 && index < Count() ? order_.At(index) : MergedPlace{};
}

int MergedRows::LogOf(qint64 index) const {
    return PlaceOf(index).log;
}

LineNumber MergedRows::LineNumberOf(qint64 index) const {
    return PlaceOf(index).line;
}

qint64 MergedRows::IndexOfLine(LineNumber line) const {
    const qint64 row = std::max<qint64>(0, line.value());
    return row < Count() ? row : -1;
}

// A row missing from the cache comes back without text but with its line number, which needs no
// file read.
Row MergedRows::RowAt(qint64 index) const {
    const TMyListCacheItem* item = FindCachedRow(cache_, index);
    Row row;
    if (item)
        row = RowOf(*item);
    row.line = LineNumberOf(index);
    return row;
}

PrefetchResult MergedRows::Prefetch(qint64 first, qint64 last) const {
    if (Count() <= kRowCacheSize)
        return PrefetchResult::NoRefill; // the merge cached every row
    return Refill(first, std::min(last, Count() - 1));
}

// A cached text that was not cut is already whole, so a log is opened just for the cut ones. A row
// outside the cache gives an empty string.
QString MergedRows::WholeText(qint64 index, qint64 byteLimit) const {
    const TMyListCacheItem* item = FindCachedRow(cache_, index);
    if (!item)
        return QString();
    if (!item->cut)
        return item->rowtext;
    const MergedPlace place = PlaceOf(index);
    const LoadedLog& log = *logs_[std::size_t(place.log)].log;
    return ReadLineRange(*log.Open(), log.mode, place.line.value(), place.line.value(),
                         &log.checkpoints, RowTextLimits{.byteLimit = byteLimit});
}

void MergedRows::Stream(const RowTextLimits& limits, const std::function<void(const Row&)>& visit,
                        JobControl* control) const {
    const qint64 count = Count();
    if (control)
        control->SetTotal(count);
    // Reading in blocks bounds the memory held at once: 40000 rows go as 0 to 32767, then 32768 to
    // 39999.
    for (qint64 first = 0; first < count; first += kStreamRows) {
        const qint64 last = std::min(count, first + kStreamRows) - 1;
        const std::vector<Row> rows = ReadRows(first, last, limits);
        for (const Row& row : rows)
            visit(row);
        ReportStep(control, last + 1);
    }
}

void MergedRows::ForEachRow(const RowVisitor& visit, JobControl* control) const {
    Stream(RowTextLimits{.capLongRows = true}, visit, control);
}

void MergedRows::ForEachLine(const LineVisitor& visit, qint64 byteLimit,
                             JobControl* control) const {
    Stream(
        RowTextLimits{.byteLimit = byteLimit, .limitEachLine = true},
        [&](const Row& row) { visit(row.text); }, control);
}

QString MergedRows::SelectedText(const RowRanges& selection, qint64 byteLimit,
                                 bool finalBreak) const {
    const LineRangeSource wholeRows = [&](qint64 first, qint64 last) {
        return ReadRows(first, last, RowTextLimits{.byteLimit = byteLimit});
    };
    return SelectedFileRowsText(cache_, Count(), selection, wholeRows, byteLimit, finalBreak);
}

std::shared_ptr<const RowSource> MergedRows::Snapshot() const {
    std::vector<Row> rows;
    rows.reserve(cache_.size());
    for (const TMyListCacheItem& item : cache_) {
        Row row = RowOf(item);
        row.line = LineNumberOf(item.rowno);
        rows.push_back(std::move(row));
    }
    return std::make_shared<HeldRows>(std::move(rows));
}

qint64 FindMergedRow(const MergedRows& rows, const SearchRequest& request, qint64 from,
                     bool forward, JobControl* control) {
    constexpr qint64 kBlockRows = 4096;
    SearchResultList unused;
    LineCollector collector(request, unused);
    collector.SetControl(control);
    const qint64 count = rows.Count();
    if (control)
        control->SetTotal(forward ? count - from - 1 : from);
    qint64 done = 0;
    // Row `from` itself is not tested. With 10000 rows, searching back from 5000 starts at 4999
    // and takes rows 904 to 4999 as its first block, then 0 to 903.
    qint64 at = forward ? std::max<qint64>(from + 1, 0) : std::min(from, count) - 1;
    while (forward ? at < count : at >= 0) {
        const qint64 first = forward ? at : std::max<qint64>(0, at - kBlockRows + 1);
        const qint64 last = forward ? std::min(count, at + kBlockRows) - 1 : at;
        const std::vector<Row> block = rows.ReadRows(first, last);
        for (qint64 i = 0; i < qint64(block.size()); ++i) {
            // Going back, the block is still read in ascending order but tested from its end, so
            // that the match nearest to `from` is found first.
            const qint64 k = forward ? i : qint64(block.size()) - 1 - i;
            // For an excluding request a row counts as found when its text does not match.
            if (collector.Matches(block[std::size_t(k)].text) != collector.excludes())
                return first + k;
        }
        done += last - first + 1;
        ReportStep(control, done);
        at = forward ? last + 1 : first - 1;
    }
    return -1;
}

} // namespace rillview
