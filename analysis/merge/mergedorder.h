#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "analysis/logs/logformat.h"
#include "logdata/jobcontrol.h"
#include "logdata/rows/filerows.h"
#include "logdata/units.h"

// Several logs as one, ordered by their records' times (QtCore only):
//
// 1. BuildMergedOrder reads every line of the logs once, on every core, and keeps one 64-bit
//    word per line: which log, and which of its lines (MergedOrder). No text, no time is kept.
// 2. MergedRows (mergedrows.h) shows the order as rows, each read from its own log.
// 3. SearchMerged and SearchLogs (mergedsearch.h) search the logs with the search engine and
//    place the lines found in the merged order, or in the order of the logs' times.
// 4. MergedOrder::Grow takes what a followed log gained.
//
// A line's time in the order is its record's: the time of the nearest line at or before it that
// starts a record with a time (a line with a time where its log's lines have theirs, in UTC);
// the lines before a log's first such line go with it. Lines of equal time keep their log's
// order, and of two logs the one named first in the merge comes first. A log out of time order
// is ordered by its records' times all the same, each record's lines together.

namespace rillview {

// One log of a merge: its load (what reading any of its lines again needs: opener, read mode,
// checkpoints, read limit) and its format, whose record times order its lines.
struct MergeLog {
    std::shared_ptr<const LoadedLog> log;
    SharedFormat format; // null, or without times: the log cannot be merged
};
using MergeLogs = std::vector<MergeLog>;

// Where a row of a merge comes from: the log (its index among the merge's logs) and its line.
struct MergedPlace {
    int log = -1;
    LineNumber line{-1};
};

// What a followed log of a merge gained, as one step of its count found it: lines from
// `firstChanged` on (the first may be the old last line, unfinished before) start at `from`,
// and the count reached `to`.
struct MergeGrowth {
    int log = 0;
    LineNumber firstChanged{0};
    ByteOffset from{0};
    ByteOffset to{-1};
};

// What a growth did to the rows: from `firstRow` on they may read otherwise (-1: none changed).
struct MergeChange {
    qint64 firstRow = -1;
    qint64 rowsBefore = 0;
    qint64 rowsAfter = 0;
};

// The merged order of several logs: one word per row, the log's index in its top 8 bits and the
// line's number in the other 56. Rows of one record stand together.
class MergedOrder {
public:
    static constexpr int kMaxLogs = 255;
    static constexpr int kLineBits = 56;
    static constexpr quint64 kLineMask = (quint64(1) << kLineBits) - 1;

    static quint64 Pack(int log, LineNumber line) {
        return quint64(log) << kLineBits | (quint64(line.value()) & kLineMask);
    }
    static MergedPlace Unpack(quint64 word) {
        return {int(word >> kLineBits), LineNumber(qint64(word & kLineMask))};
    }

    MergedOrder() = default;
    // Rows as words, and how many lines of each log they hold.
    MergedOrder(std::vector<quint64> words, std::vector<qint64> linesOfLogs);

    qint64 size() const { return qint64(words_.size()); }
    bool empty() const { return words_.empty(); }
    MergedPlace At(qint64 row) const { return Unpack(words_[std::size_t(row)]); }
    quint64 Word(qint64 row) const { return words_[std::size_t(row)]; }
    const std::vector<quint64>& words() const { return words_; }
    // The logs the order was made of (those left out included, with no lines).
    int LogCount() const { return int(lines_.size()); }
    qint64 LinesOf(int log) const { return lines_[std::size_t(log)]; }
    // Bytes kept: the words (with the room kept for growth) and the per-log counts.
    std::size_t MemoryBytes() const;

    // Takes what log growth.log gained (its load counted it: line count, checkpoints): its rows
    // from growth.firstChanged on are read again, and every line from there placed at its
    // record's time. Lines that continue the record the log ended with go right after it; a new
    // record is placed by reading back from the last row, a few rows' times at most when it is
    // the latest (as a followed log's records usually are), a binary search otherwise. A log
    // left out stays out. Throws FileError; the order is then as it was.
    MergeChange Grow(const MergeLogs& logs, const MergeGrowth& growth);

private:
    std::vector<quint64> words_;
    std::vector<qint64> lines_;
};

// How a merge came out: the order, and the logs it left out because they have no times.
struct MergeOutcome {
    MergedOrder order;
    std::vector<int> leftOut;
};

// Reads every line of `logs` (at most kMaxLogs; each up to its read limit, or where its count
// ended) with its record's time, on up to `workers` threads (0: WorkerCount), and orders them.
// With a control it reports the bytes read and stops with CancelledError when asked to. Throws
// FileError, and Error for too many logs.
MergeOutcome BuildMergedOrder(const MergeLogs& logs, JobControl* control = nullptr,
                              int workers = 0);

// Whether a log can be merged: its format knows times.
bool CanMerge(const MergeLog& log);

// The bytes of `log` that a merge reads: up to its read limit, or where its count ended, or all.
ByteOffset MergeEnd(const LoadedLog& log, ByteSource& source);

} // namespace rillview
