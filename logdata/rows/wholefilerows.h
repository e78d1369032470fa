#pragma once

#include <atomic>
#include <memory>

#include "logdata/rows/filerows.h"

namespace rillview {

// Every line of the loaded log for a window of its own (the Analyze window over the whole
// file): a row cache of its own, read through the load's line checkpoints, and nothing else held.
// It holds the lines to the log as the load counted them: once the log's identity differs, the
// source is stale for good, every row is marked and every read refuses with StaleResultsError,
// so that nothing counts a mix of old and new lines.
class WholeFileRows : public RowSource {
public:
    // Takes the log's name, mode, count, checkpoints and identity now; reads nothing yet.
    explicit WholeFileRows(const LoadedLog& log);
    // Over a log another source took already, stale from the start or not.
    WholeFileRows(std::shared_ptr<const LoadedLog> log, bool stale);

    const LoadedLog& Log() const { return *log_; }
    // Throws StaleResultsError once the log is not the one loaded.
    void ThrowIfStale() const;

    qint64 Count() const override { return log_->lineCount; }
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override { return LineNumber(index); }
    qint64 IndexOfLine(LineNumber line) const override {
        return line.value() < Count() ? std::max<qint64>(0, line.value()) : -1;
    }
    // Compares the log's identity now with the load's (one stat).
    bool IsStale() const override;
    PrefetchResult Prefetch(qint64 first, qint64 last) const override;
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override;
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override;
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    // The same lines with a cache of its own.
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    // The first rows, read as a load reads them, once something is first asked for.
    void FillOnce() const;

    std::shared_ptr<const LoadedLog> log_;
    mutable RowCacheItems cache_;
    mutable bool filled_ = false;
    FileRows rows_;
    // Set once the log is found changed; read by a job streaming the rows too.
    mutable std::atomic<bool> stale_{false};
};

} // namespace rillview
