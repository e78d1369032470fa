/*
 * Searches several logs one after another and presents what was found as one list of rows.
 * SearchEach fills one result list per log; SearchMerged then places those lines by their rows in
 * an existing merged order, while SearchLogs orders them by the record times that MergeTimesOf
 * reads back from the logs, or log after log when times are not to be had. Both leave a
 * CombinedResults, whose words say where each result stands and whose lists hold the results
 * themselves. A word is a row of the merge while the results hold an order, and a packed log and
 * result index otherwise, so code that reads words has to go through EntryAt or check for the
 * order first.
 */
#include "analysis/merge/mergedsearch.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "analysis/logs/records.h"
#include "logdata/results/resultreader.h"
#include "logdata/rows/heldrows.h"
#include "logdata/stretches.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "platform/cores.h"

namespace rillview {

namespace {

// Stands for a line whose log has no timed record to take a time from. As the least value it sorts
// such lines before the others.
constexpr qint64 kLeastTime = std::numeric_limits<qint64>::min();
// Rows streamed between two progress reports.
constexpr qint64 kRowsPerStep = 4096;
// Results of one log between two that are read through rather than apart.
constexpr qint64 kGapResults = 16;

// One search of several logs, seen by its window as one job: each log's search reports into the
// whole (its progress moved on by what the logs before it took) and stops when the whole is
// asked to.
class PartOfJob : public JobControl {
public:
    PartOfJob(JobControl* whole, qint64 doneBefore, qint64 foundBefore, bool progress = true)
        : whole_(whole), doneBefore_(doneBefore), foundBefore_(foundBefore), progress_(progress) {}

protected:
    // Passes this part's numbers up and the whole's stop request down. With 1000 bytes done by
    // earlier logs and 200 by this one, the whole is set to 1200. A part without a whole does
    // nothing here.
    void Stepped() override {
        if (!whole_)
            return;
        if (progress_)
            whole_->SetDone(doneBefore_ + done());
        if (found() >= 0)
            whole_->SetFound(foundBefore_ + found());
        if (whole_->StopRequested())
            Cancel();
    }

private:
    JobControl* whole_;
    qint64 doneBefore_;
    qint64 foundBefore_;
    bool progress_;
};

// Takes the first error in the order of the vector, not the first to have happened, so the choice
// does not depend on how the threads ran.
void RethrowFirst(const std::vector<std::exception_ptr>& errors) {
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

bool StartsTimedRecord(const ParsedLine& parsed) {
    return parsed.head && parsed.hasTime;
}

TextEncoding EncodingInUse(ByteSource& source, const ReadMode& mode) {
    return mode.raw ? mode.encoding : ProbeMark(source, mode.encoding, true).encoding;
}

// A negative read limit means there is none. The size serves the progress total, and a log's share
// of it is counted as done once its search returns.
qint64 SizeToSearch(const LoadedLog& log) {
    const FileIdentity identity = log.Opener()->Identity();
    const qint64 size = std::max<qint64>(0, identity.size);
    return log.readLimit.value() >= 0 ? std::min(size, log.readLimit.value()) : size;
}

// Searches each log in turn into `lists` (those `wanted` says), sharing the request's budget
// and its job; each log in its own read mode.
SearchOutcome SearchEach(const MergeLogs& logs, const std::vector<bool>& wanted,
                         const SearchRequest& request, std::vector<SearchResultList>& lists,
                         JobControl* control) {
    // Checked before any log is opened, so a bad pattern fails even when no log is wanted.
    CheckPattern(request);
    lists.assign(logs.size(), SearchResultList());
    std::vector<qint64> sizes(logs.size(), 0);
    qint64 total = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (wanted[i]) {
            sizes[i] = SizeToSearch(*logs[i].log);
            total += sizes[i];
        }
    }
    if (control)
        control->SetTotal(total);
    SearchOutcome outcome;
    qint64 done = 0;
    qint64 found = 0;
    // References take 16 bytes and their places in the list 8 more.
    constexpr qint64 kResultBytes = SearchResultList::kBytesPerReference + 8;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (!wanted[i])
            continue;
        // After a stop the later logs are not searched and their lists stay empty, while what was
        // found so far is kept. An encoding mismatch is noted but does not end the loop.
        if (outcome.cancelled || outcome.stopped || outcome.tooComplex)
            break;
        const LoadedLog& log = *logs[i].log;
        SearchRequest own = request;
        own.mode = log.mode;
        const qint64 left = std::max<qint64>(0, request.memoryBudget - found * kResultBytes);
        // The budget covers the list's references and the 8-byte words made later, while the log's
        // own search is given the share for references. With a budget of 2400 bytes and 40 results
        // found, 1440 are left; that is room for 60 results at 24 bytes, so this log gets 60 times
        // 16, or 960.
        own.memoryBudget = left / kResultBytes * SearchResultList::kBytesPerReference;
        PartOfJob part(control, done, found);
        const SearchOutcome one = SearchFile(log.Opener(), own, lists[i], &part, log.readLimit);
        found += one.count;
        done += sizes[i];
        outcome.cancelled = outcome.cancelled || one.cancelled;
        outcome.stopped = outcome.stopped || one.stopped;
        outcome.encodingMismatch = outcome.encodingMismatch || one.encodingMismatch;
        if (one.tooComplex) {
            outcome.tooComplex = true;
            outcome.message = one.message;
        }
    }
    outcome.count = found;
    return outcome;
}

// Where a walk of a log may start for line `line`: a usable checkpoint at or before it.
LineCheckpoint StartFor(ByteSource& source, const LoadedLog& log, TextEncoding encoding,
                        qint64 line) {
    return UsableCheckpoint(source, log.mode, encoding, line, &log.checkpoints);
}

// Walks a log's lines from a checkpoint, parsing no more than their times. From byte 0 the walker
// gets the log's own mode encoding; from further on it gets the encoding already settled, since
// the mark at the log's start is not in its reach. The walker reads from `source`, which must
// outlive it.
std::unique_ptr<RecordWalker> WalkerFrom(ByteSource& source, const MergeLog& merged,
                                         TextEncoding encoding, const LineCheckpoint& start,
                                         ByteOffset to = ByteOffset(-1)) {
    const LoadedLog& log = *merged.log;
    return std::make_unique<RecordWalker>(
        source, log.mode, merged.format, LineParser::Parts::Time, start.byteOffset,
        start.lineNumber, to, start.byteOffset.value() > 0 ? encoding : log.mode.encoding);
}

// The time of the record in progress where `start` begins: the last timed head before it, read
// back a checkpoint's stretch at a time; none when the lines before it have none (they are the
// log's first lines) or the record began too far back.
std::optional<qint64> TimeBefore(ByteSource& source, const MergeLog& merged, TextEncoding encoding,
                                 LineCheckpoint start) {
    // Bounds the reading back through a very long record, or through a long run of lines without
    // times, to 64 stretches.
    constexpr int kStretches = 64;
    for (int step = 0; step < kStretches && start.lineNumber.value() > 0; ++step) {
        const LineCheckpoint before =
            StartFor(source, *merged.log, encoding, start.lineNumber.value() - 1);
        const auto walker = WalkerFrom(source, merged, encoding, before, start.byteOffset);
        std::optional<qint64> last;
        RecordLine line;
        while (walker->Next(line) && line.view.line < start.lineNumber) {
            // Each later head overwrites the earlier one, because the record in progress at
            // `start` is the one that began last.
            if (StartsTimedRecord(*line.parsed))
                last = line.parsed->time.value();
        }
        if (last)
            return last;
        if (before.lineNumber >= start.lineNumber)
            break; // no usable point before it
        start = before;
    }
    return std::nullopt;
}

} // namespace

// Gives one time per entry of `lines`, at the same index: that of the record the line belongs to.
// `lines` must be ascending, as each walk moves through them forwards only; equal lines are fine.
// A log without times, or a line the walk never reaches, leaves the least time in place.
std::vector<qint64> MergeTimesOf(const MergeLog& merged, const std::vector<LineNumber>& lines,
                                 JobControl* control, int workers) {
    std::vector<qint64> times(lines.size(), kLeastTime);
    if (lines.empty() || !CanMerge(merged))
        return times;
    const LoadedLog& log = *merged.log;
    workers = workers > 0 ? workers : WorkerCount(16);
    TextEncoding encoding;
    {
        // The encoding is settled once here, so that the walks starting in the middle of the log
        // need not look at its beginning.
        const std::unique_ptr<ByteSource> source = log.Open();
        encoding = EncodingInUse(*source, log.mode);
    }
    // The stretch each line falls in (between two checkpoints); lines of stretches next to each
    // other are read in one walk, a few stretches at most, so that the walks spread over the
    // workers.
    constexpr qint64 kStretchesPerWalk = 16;
    const std::vector<LineCheckpoint>& points = log.checkpoints.points;
    const auto stretchOf = [&](LineNumber line) {
        return qint64(std::upper_bound(points.begin(), points.end(), line,
                                       [](LineNumber l, const LineCheckpoint& point) {
                                           return l < point.lineNumber;
                                       }) -
                      points.begin());
    };
    std::vector<std::pair<std::size_t, std::size_t>> walks; // [first, end) of `lines`
    qint64 walkFirst = 0;
    qint64 previous = -2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const qint64 stretch = stretchOf(lines[i]);
        // Lines in stretches 1, 2, 2 and 5 make two walks, since 5 does not adjoin 2 and reading
        // through the stretches between would be wasted. Lines in every stretch from 1 on are cut
        // at 17, which is 16 past the walk's first.
        if (walks.empty() || stretch > previous + 1 || stretch - walkFirst >= kStretchesPerWalk) {
            if (!walks.empty())
                walks.back().second = i;
            // The end is provisional: the next walk to begin sets it to its own start, and the
            // last walk keeps the end of `lines`.
            walks.push_back({i, lines.size()});
            walkFirst = stretch;
        }
        previous = stretch;
    }
    std::vector<std::exception_ptr> errors;
    RunStretches(
        walks.size(), workers, control, 0,
        [&](std::size_t w, StretchRun& run) {
            // The walks run at the same time without a lock on `times`, because their index ranges
            // do not overlap and each opens a source of its own.
            const auto [begin, end] = walks[w];
            const std::unique_ptr<ByteSource> source = log.Open();
            const LineCheckpoint start = StartFor(*source, log, encoding, lines[begin].value());
            const auto walker = WalkerFrom(*source, merged, encoding, start);
            std::optional<qint64> current;
            std::optional<qint64> firstHead;
            std::vector<std::size_t> pending; // lines before the walk's first record
            std::size_t next = begin;
            RecordLine line;
            qint64 reported = 0;
            int sinceReport = 0;
            // When wanted lines came before any timed head, the walk goes on past the last of them
            // until it meets one, as its time may be needed below.
            while ((next < end || (!pending.empty() && !firstHead)) && walker->Next(line)) {
                // The head is looked at before the wanted lines are served, so a line that starts
                // a record gets its own time and not that of the record before.
                if (StartsTimedRecord(*line.parsed)) {
                    current = line.parsed->time.value();
                    if (!firstHead)
                        firstHead = current;
                }
                for (; next < end && lines[next] <= line.view.line; ++next) {
                    if (current)
                        times[next] = *current;
                    else
                        pending.push_back(next);
                }
                if (++sinceReport == 8192) {
                    sinceReport = 0;
                    // BytesRead is a running total, so just the part not yet reported is added.
                    run.AddDone(walker->BytesRead() - reported);
                    reported = walker->BytesRead();
                    if (run.Abandoned(w))
                        throw CancelledError();
                }
            }
            run.AddDone(walker->BytesRead() - reported);
            if (!pending.empty()) {
                // They continue the record in progress at the walk's start; before the log's first
                // record they go with it.
                std::optional<qint64> time = TimeBefore(*source, merged, encoding, start);
                if (!time)
                    time = firstHead;
                for (const std::size_t i : pending)
                    times[i] = time ? *time : kLeastTime;
            }
        },
        errors);
    RethrowFirst(errors);
    return times;
}

// The one place that tells the two meanings of a word apart. With an order, the word leads to a
// row, the row to a log and line, and the line to its index in that log's list. Without one, the
// word holds the log and the result index directly. An index out of range gives a default Entry,
// which callers recognise by its negative log.
CombinedResults::Entry CombinedResults::EntryAt(qint64 index) const {
    if (index < 0 || index >= Count())
        return {};
    const quint64 word = words_[std::size_t(index)];
    if (!order_) {
        const MergedPlace place = MergedOrder::Unpack(word);
        return {place.log, place.line.value()};
    }
    const MergedPlace place = order_->At(qint64(word));
    return {place.log, lists_[std::size_t(place.log)].IndexOfLine(place.line)};
}

qint64 CombinedResults::MergedRowOf(qint64 index) const {
    return order_ && index >= 0 && index < Count() ? qint64(words_[std::size_t(index)]) : -1;
}

// Finds the first result at or after `row`, relying on the words being ascending merge rows. With
// results at rows 3, 8 and 20, row 9 gives index 2 and row 21 gives -1. Without an order there are
// no merge rows to compare with.
qint64 CombinedResults::IndexOfMergedRow(qint64 row) const {
    if (!order_)
        return -1;
    const auto found =
        std::lower_bound(words_.begin(), words_.end(), quint64(std::max<qint64>(0, row)));
    return found == words_.end() ? -1 : qint64(found - words_.begin());
}

Row CombinedResults::RowAt(qint64 index) const {
    const Entry entry = EntryAt(index);
    return entry.log < 0 ? Row{} : lists_[std::size_t(entry.log)].RowAt(entry.result);
}

LineNumber CombinedResults::LineNumberOf(qint64 index) const {
    const Entry entry = EntryAt(index);
    return entry.log < 0 ? LineNumber(-1)
                         : lists_[std::size_t(entry.log)].LineNumberOf(entry.result);
}

// Results are addressed by their place here, because a line number alone could belong to several
// logs.
qint64 CombinedResults::IndexOfLine(LineNumber line) const {
    const qint64 index = std::max<qint64>(0, line.value());
    return index < Count() ? index : -1;
}

bool CombinedResults::IsStale() const {
    return std::any_of(lists_.begin(), lists_.end(),
                       [](const SearchResultList& list) { return list.IsStale(); });
}

// Each list caches its own rows, so the span is split by log and passed on as result indexes of
// those lists. If one list reports RowsMarked, so does the whole.
PrefetchResult CombinedResults::Prefetch(qint64 first, qint64 last) const {
    first = std::max<qint64>(first, 0);
    last = std::min(last, Count() - 1);
    // Per log, the results wanted, read in runs of results near each other.
    std::vector<std::vector<qint64>> wanted(lists_.size());
    for (qint64 i = first; i <= last; ++i) {
        const Entry entry = EntryAt(i);
        if (entry.log >= 0)
            wanted[std::size_t(entry.log)].push_back(entry.result);
    }
    PrefetchResult result = PrefetchResult::NoRefill;
    for (std::size_t l = 0; l < wanted.size(); ++l) {
        std::vector<qint64>& results = wanted[l];
        std::sort(results.begin(), results.end());
        for (std::size_t i = 0; i < results.size();) {
            std::size_t j = i + 1;
            while (j < results.size() && results[j] - results[j - 1] <= kGapResults)
                ++j;
            if (lists_[l].Prefetch(results[i], results[j - 1]) == PrefetchResult::RowsMarked)
                result = PrefetchResult::RowsMarked;
            i = j;
        }
    }
    return result;
}

QString CombinedResults::WholeText(qint64 index, qint64 byteLimit) const {
    const Entry entry = EntryAt(index);
    return entry.log < 0 ? QString()
                         : lists_[std::size_t(entry.log)].WholeText(entry.result, byteLimit);
}

// Visits all results in their combined order. Lists that keep texts serve them from memory; for
// the others the line is read again through its reference. A change in a log ends this with
// StaleResultsError, possibly after every row has been visited, so a caller can take its output as
// complete only once this returns.
void CombinedResults::Stream(bool asRows, qint64 byteLimit, const std::function<void(Row&&)>& visit,
                             JobControl* control) const {
    if (control)
        control->SetTotal(Count());
    if (Count() == 0)
        return;
    if (IsStale())
        throw StaleResultsError(FileChangedText());
    // A reader per log, each going front to back through its log as the results come.
    std::vector<std::unique_ptr<ResultReader>> readers(lists_.size());
    for (qint64 i = 0; i < Count(); ++i) {
        const Entry entry = EntryAt(i);
        const ResultStore& store = lists_[std::size_t(entry.log)].store();
        if (store.keepsTexts()) {
            const QString& text = store.text(entry.result);
            const LineNumber line = store.lineNumber(entry.result);
            visit(asRows ? RowOfText(text, line) : Row{text, line, text.size(), false, false});
        } else {
            std::unique_ptr<ResultReader>& reader = readers[std::size_t(entry.log)];
            // Made at the first result that needs it, so logs without results are not opened for
            // reading here.
            if (!reader)
                reader = std::make_unique<ResultReader>(*store.opener(), store.mode());
            const LineRef& ref = store.ref(entry.result);
            if (asRows) {
                visit(reader->ReadRow(ref));
            } else {
                QString text = reader->ReadWhole(ref.byteOffset, byteLimit);
                const qint64 length = text.size();
                visit(Row{std::move(text), ref.lineNumber, length, false, false});
            }
        }
        if ((i + 1) % kRowsPerStep == 0)
            ReportStep(control, i + 1);
    }
    // A change while streaming would mix old and new lines.
    if (IsStale())
        throw StaleResultsError(FileChangedText());
}

void CombinedResults::ForEachRow(const RowVisitor& visit, JobControl* control) const {
    Stream(
        true, -1, [&](Row&& row) { visit(row); }, control);
}

void CombinedResults::ForEachLine(const LineVisitor& visit, qint64 byteLimit,
                                  JobControl* control) const {
    Stream(
        false, byteLimit, [&](Row&& row) { visit(row.text); }, control);
}

QString CombinedResults::SelectedText(const RowRanges& selection, qint64 byteLimit,
                                      bool finalBreak) const {
    RowTextJoiner joiner(byteLimit);
    ForEachSelected(selection, Count(), [&](qint64 i) { joiner.Append(WholeText(i, byteLimit)); });
    return joiner.Take(finalBreak);
}

void CombinedResults::Followed(int log, ByteOffset end) {
    if (log >= 0 && log < LogCount())
        lists_[std::size_t(log)].SetFollowed(true, end);
}

// Turns each word from a merge row into a packed log and result index, in place. If row 7 of the
// merge is result 3 of log 1, its word goes from 7 to 1 in the top 8 bits and 3 in the rest.
// Afterwards MergedRowOf and IndexOfMergedRow give -1.
void CombinedResults::Unbind() {
    if (!order_)
        return;
    for (qint64 i = 0; i < Count(); ++i) {
        const Entry entry = EntryAt(i);
        words_[std::size_t(i)] = MergedOrder::Pack(entry.log, LineNumber(entry.result));
    }
    // Dropped last, because EntryAt reads the words not yet converted through the order.
    order_.reset();
}

std::shared_ptr<const RowSource> CombinedResults::Snapshot() const {
    // The lists are snapshots as copies; the order of a merge may change later, so the words
    // become the results' own places.
    auto copy = std::make_shared<CombinedResults>(*this);
    copy->Unbind();
    return copy;
}

// `logs` must be the logs the order was made of, in the same sequence, since the log index in each
// word picks an entry here. A search that was cancelled or stopped early still has its results
// placed, with the outcome telling so.
SearchOutcome SearchMerged(std::shared_ptr<const MergedOrder> order, const MergeLogs& logs,
                           const SearchRequest& request, CombinedResults& results,
                           JobControl* control) {
    std::vector<bool> wanted(logs.size(), false);
    // Logs the merge holds no lines of are not searched, as nothing found there could be given a
    // row.
    for (std::size_t i = 0; i < logs.size() && int(i) < order->LogCount(); ++i)
        wanted[i] = order->LinesOf(int(i)) > 0;
    std::vector<SearchResultList> lists;
    SearchOutcome outcome = SearchEach(logs, wanted, request, lists, control);

    // Each log's lines found as a set over its lines in the merge, then one pass over the
    // order's words, cut into stretches for the workers.
    std::vector<std::vector<quint64>> found(logs.size());
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const qint64 count = lists[l].Count();
        if (count == 0)
            continue;
        const qint64 lines = order->LinesOf(int(l));
        found[l].assign(std::size_t((lines + 63) / 64), 0);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 line = lists[l].store().lineNumber(i).value();
            // A log may have been searched further than the merge has lines of it. Lines past the
            // merge's have no row and are dropped, so the final count can be below what the
            // searches found.
            if (line >= 0 && line < lines)
                found[l][std::size_t(line >> 6)] |= quint64(1) << (line & 63);
        }
    }
    const std::vector<quint64>& words = order->words();
    const int workers = WorkerCount(16);
    // Short orders are scanned in one piece. At 1048576 rows and 16 workers there are 64 stretches
    // of 16384 rows each.
    const std::size_t stretches = words.size() >= (1 << 20) ? std::size_t(workers) * 4 : 1;
    std::vector<std::vector<quint64>> rows(stretches);
    std::vector<std::exception_ptr> errors;
    RunStretches(
        stretches, workers, nullptr, 0,
        [&](std::size_t s, StretchRun&) {
            // Each stretch ends where the next begins, even when the rows do not divide evenly, so
            // no row is skipped or taken twice.
            const std::size_t from = words.size() * s / stretches;
            const std::size_t to = words.size() * (s + 1) / stretches;
            std::vector<quint64>& out = rows[s];
            for (std::size_t r = from; r < to; ++r) {
                const quint64 word = words[r];
                const std::vector<quint64>& bits =
                    found[std::size_t(word >> MergedOrder::kLineBits)];
                const quint64 line = word & MergedOrder::kLineMask;
                if (!bits.empty() && (bits[std::size_t(line >> 6)] >> (line & 63)) & 1)
                    out.push_back(quint64(r));
            }
        },
        errors);
    RethrowFirst(errors);
    found.clear();

    results = CombinedResults();
    std::size_t total = 0;
    for (const std::vector<quint64>& part : rows)
        total += part.size();
    results.words_.reserve(total);
    for (std::vector<quint64>& part : rows) {
        // Joining the parts in stretch order keeps the words ascending, which the binary search in
        // IndexOfMergedRow needs.
        results.words_.insert(results.words_.end(), part.begin(), part.end());
        // The swap frees each part as soon as it is copied; clearing it would keep its memory.
        std::vector<quint64>().swap(part);
    }
    results.lists_ = std::move(lists);
    results.order_ = std::move(order);
    outcome.count = results.Count();
    if (control)
        control->SetFound(outcome.count);
    return outcome;
}

SearchOutcome SearchLogs(const MergeLogs& logs, const SearchRequest& request,
                         CombinedResults& results, JobControl* control) {
    // The log's index has to fit the 8 bits that a packed word has for it.
    if (logs.size() > std::size_t(MergedOrder::kMaxLogs))
        throw Error(
            QStringLiteral("At most %1 logs can be searched at once.").arg(MergedOrder::kMaxLogs));
    std::vector<SearchResultList> lists;
    SearchOutcome outcome =
        SearchEach(logs, std::vector<bool>(logs.size(), true), request, lists, control);
    // One log without times is enough to give up ordering by time, since its results could not be
    // placed among the others.
    const bool byTime = std::all_of(logs.begin(), logs.end(), CanMerge);
    results = CombinedResults();
    std::size_t total = 0;
    for (const SearchResultList& list : lists)
        total += std::size_t(list.Count());
    results.words_.reserve(total);
    if (!byTime) {
        for (std::size_t l = 0; l < lists.size(); ++l) {
            // The line part of the word holds the result's index in its list here, not a line
            // number of the log.
            for (qint64 i = 0; i < lists[l].Count(); ++i)
                results.words_.push_back(MergedOrder::Pack(int(l), LineNumber(i)));
        }
    } else {
        // Each result's time, then the lists merged by time, log and place, as a merge orders
        // their lines.
        struct Timed {
            qint64 time;
            qint64 result;
        };
        std::vector<std::vector<Timed>> timed(lists.size());
        for (std::size_t l = 0; l < lists.size(); ++l) {
            const qint64 count = lists[l].Count();
            if (count == 0)
                continue;
            std::vector<LineNumber> lines;
            lines.reserve(std::size_t(count));
            for (qint64 i = 0; i < count; ++i)
                lines.push_back(lists[l].store().lineNumber(i));
            // Progress is kept from the whole, whose total counts the bytes searched and not those
            // read again for times. A stop request still gets through.
            PartOfJob part(control, 0, -1, false);
            std::vector<qint64> times;
            try {
                times = MergeTimesOf(logs[l], lines, &part);
            } catch (const CancelledError&) {
                outcome.cancelled = true;
            }
            // Also true when the search itself was cancelled. The times read so far are thrown
            // away, so that the list is not ordered by time in one part and by log in another.
            if (outcome.cancelled) {
                // Stopped: what is not yet placed by time is listed log after log.
                timed.assign(lists.size(), {});
                break;
            }
            timed[l].reserve(std::size_t(count));
            for (qint64 i = 0; i < count; ++i)
                timed[l].push_back({times[std::size_t(i)], i});
            // Needed for logs out of time order. Being stable, it keeps results of equal time in
            // the order of their lines.
            std::stable_sort(timed[l].begin(), timed[l].end(),
                             [](const Timed& a, const Timed& b) { return a.time < b.time; });
        }
        if (outcome.cancelled) {
            for (std::size_t l = 0; l < lists.size(); ++l) {
                for (qint64 i = 0; i < lists[l].Count(); ++i)
                    results.words_.push_back(MergedOrder::Pack(int(l), LineNumber(i)));
            }
        } else {
            std::vector<std::size_t> at(lists.size(), 0);
            for (;;) {
                std::size_t best = lists.size();
                for (std::size_t l = 0; l < lists.size(); ++l) {
                    // The strict comparison lets the log named first win a tie. With times 10 and
                    // 20 in log 0 and 10 and 15 in log 1, the results come as log 0's 10, log 1's
                    // 10, log 1's 15, then log 0's 20. A `best` equal to the number of lists means
                    // none is chosen yet, and after the scan that all are used up.
                    if (at[l] < timed[l].size() &&
                        (best == lists.size() || timed[l][at[l]].time < timed[best][at[best]].time))
                        best = l;
                }
                if (best == lists.size())
                    break;
                results.words_.push_back(
                    MergedOrder::Pack(int(best), LineNumber(timed[best][at[best]].result)));
                ++at[best];
            }
        }
    }
    results.lists_ = std::move(lists);
    outcome.count = results.Count();
    if (control)
        control->SetFound(outcome.count);
    return outcome;
}

} // namespace rillview
