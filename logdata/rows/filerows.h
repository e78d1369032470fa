#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

#include "logdata/rows/rowcache.h"
#include "logdata/rows/rowsource.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/growth.h"
#include "logdata/text/linecount.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// The log the viewer shows, and what its load learned: enough to read any of its lines again.
class LoadedLog {
public:
    QString path;  // CurrentLogFile
    ReadMode mode; // the raw switch and TextEncoding
    qint64 lineCount = 0;
    LineCheckpoints checkpoints;
    // Where the count ended, to go on from when the log grows.
    LogMarks marks;
    // Rows are read no further than this while the log is followed, so that they end where the
    // count ended (never inside a character still being written); -1: the log as it is.
    ByteOffset readLimit{-1};

    // What opens the log at `path`: one opener per path, kept while the path stays, so that
    // what an opener learns serves every later read of the same log. Safe to ask from a job's
    // worker while the window's thread reads rows.
    SharedOpener Opener() const;
    // The same for any path: the log's own opener for its own path.
    SharedOpener OpenerFor(const QString& other) const;
    // Shows the log `opener` opens (a log held in memory, say), named by it.
    void Use(SharedOpener opener);
    // The log opened for reading rows (up to readLimit): the held file while there is one.
    // Throws FileError.
    std::unique_ptr<ByteSource> Open() const;
    // While the log is followed, the file counted is held open (nullptr: none), so that its rows
    // and what was written to it before a rename are read from it, whatever stands at the name
    // by then. Its reads must be safe from several threads at once.
    void Hold(std::shared_ptr<ByteSource> file);
    std::shared_ptr<ByteSource> Held() const;

    // A log of its own with the same state, reading through the same opener (not the held
    // file): what reads the log apart from the window, and may extend its count.
    std::shared_ptr<LoadedLog> Copy() const;

    // Exchanges the whole state with another log's (a window moving the log it shows in or out
    // of its own place), on one thread while no job reads either.
    void Swap(LoadedLog& other);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ByteSource> held_;
    mutable QString openerPath_;
    mutable SharedOpener opener_;
};

// What a refill of a row cache means to a view: nothing read, rows read, or a read that failed.
PrefetchResult PrefetchResultOf(RefillResult refill);

// Every line of the loaded log, as the main list shows it: rows come from a row cache of at most
// kRowCacheSize entries, refilled with the range a view is about to show, and are read from the
// log as it is at that moment. Several views may each have a FileRows over the same log, each
// with its own cache. Held to its count (a scratch file the program wrote, which only it writes),
// the rows are marked as changed once the log's identity is not the count's, and never read
// from another file as if it were the log.
class FileRows : public RowSource {
public:
    // Both outlive the source (or the next Rebind).
    FileRows(const LoadedLog& log, RowCacheItems& cache) : log_(&log), cache_(&cache) {}
    void Rebind(const LoadedLog& log, RowCacheItems& cache) {
        log_ = &log;
        cache_ = &cache;
    }
    // Holds the rows to the log as counted (from a load to the next), or lets them read it as it
    // is; either way they are not marked until they find a change.
    void HoldToCount(bool held);
    // Throws StaleResultsError once the rows are held and the log is not the one counted.
    void ThrowIfChanged() const;

    // Lines first..last of the log as rows (a long one cut, with its whole length). Throws
    // FileError and DecodeError.
    std::vector<Row> ReadRows(qint64 first, qint64 last) const;
    // Makes sure rows first..last are in the cache, reading them when one is missing.
    PrefetchResult Refill(qint64 first, qint64 last) const;

    qint64 Count() const override { return log_->lineCount; }
    // From the cache; a row it does not hold is empty.
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override { return LineNumber(index); }
    qint64 IndexOfLine(LineNumber line) const override;
    // Rows are read from the log as it is now, whatever changed since the load, unless they are
    // held to the count: then once its identity differs (one look).
    bool IsStale() const override;
    // Nothing to read while the cache holds every line; else the range, clipped, refilled.
    PrefetchResult Prefetch(qint64 first, qint64 last) const override;
    // The cached row, read whole when it was cut; empty when it is not cached.
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    // Every row, read front to back: Count() of them, empty past a shortened end.
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override;
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override;
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    // The cache's rows, in its order.
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    void Stream(const RowTextLimits& limits, const std::function<void(const Row&)>& visit,
                JobControl* control) const;

    const LoadedLog* log_;
    RowCacheItems* cache_;
    bool held_ = false;
    // Set once held rows find the log changed; a job streaming the rows reads it too.
    mutable std::atomic<bool> stale_{false};
};

// The selected rows of the file list, each followed by CR LF (the last one only with
// `finalBreak`). Rows come from the cache when it holds them whole and otherwise from `read`
// (which must give whole lines), in bounded runs; past `byteLimit` it throws. For a file of at
// most kRowCacheSize lines every row sits in the cache at the position of its number.
QString SelectedFileRowsText(const RowCacheItems& cache, qint64 lineCount,
                             const RowRanges& selection, const LineRangeSource& read,
                             qint64 byteLimit, bool finalBreak = true);

} // namespace rillview
