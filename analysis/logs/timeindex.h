#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/logs/records.h"
#include "logdata/jobcontrol.h"

namespace rillview {

// Lines per time bucket and level: the timeline's counts. Buckets have one width from a ladder
// of widths each a multiple of the one before (1 ms, 10 ms, 100 ms, 1 s, 10 s, 1 min, 10 min,
// 1 h, 1 day, 10 days, 100 days, 1000 days); a time outside the buckets widens them (merging
// neighbours) so that there are never more than kMaxBuckets. Bucket edges fall on whole widths
// of local time (the zone's offset at the log's reference time), so days start at midnight.
class TimeHistogram {
public:
    static constexpr int kMaxBuckets = 8192;
    using Counts = std::array<qint64, kLevelCount>;

    explicit TimeHistogram(qint64 alignNanos = 0) : align_(alignNanos) {}
    qint64 align() const { return align_; }

    void Add(LogTime time, LogLevel level, qint64 count = 1);
    // Adds another histogram's counts (of the same alignment).
    void Absorb(const TimeHistogram& other);

    bool empty() const { return buckets_.empty(); }
    qint64 width() const { return width_; }
    int size() const { return int(buckets_.size()); }
    // Where bucket `index` starts.
    LogTime BucketStart(int index) const;
    const Counts& Bucket(int index) const { return buckets_[std::size_t(index)]; }
    qint64 total() const { return total_; }
    // The earliest and latest time added.
    LogTime first() const { return first_; }
    LogTime last() const { return last_; }

    // The counts regrouped into buckets of `width` (a whole multiple of width(), rounded up to
    // one) from the bucket edge at or before `from`, `count` of them: what a strip of a given
    // width shows. Returns their start in `start`.
    std::vector<Counts> Regroup(qint64 width, LogTime from, int count, LogTime& start) const;
    // The widths a view may choose from: nice spans (1, 2, 5, 10, 15, 30 of seconds and
    // minutes; 1, 2, 3, 6, 12 hours; days and weeks), each a multiple of width().
    std::vector<qint64> ViewWidths() const;

private:
    qint64 KeyOf(LogTime time) const;
    void Widen();

    qint64 align_;
    qint64 width_ = 1'000'000; // 1 ms
    qint64 firstKey_ = 0;
    std::vector<Counts> buckets_;
    qint64 total_ = 0;
    LogTime first_{0};
    LogTime last_{0};
    // The bucket the last time fell in: [lastStart_, lastEnd_).
    std::size_t lastIndex_ = 0;
    LogTime lastStart_{0};
    LogTime lastEnd_{0};
};

// A stretch of the log between two of the index's line checkpoints (about one per MiB), with
// the times of the records that start in it.
struct TimeStretch {
    LineNumber firstLine;
    ByteOffset offset;   // where its first line starts; -1 where the log's offsets are lost (UTF-7)
    RecordState carried; // the record in progress at its start
    bool hasHead = false; // a record with a time starts in it
    LogTime minHead{0};
    LogTime maxHead{0};
};

constexpr qint64 kTimeStretchBytes = 1 << 20;

// The time index of a log: one pass over every line (on the tab's worker, with progress and
// Cancel) keeps, per line checkpoint of its own, the earliest and latest record time that starts
// after it, and the lines per time bucket and level. It keeps nothing per line. Go to Time then
// reads one stretch from its checkpoint; a log out of time order is answered all the same,
// since a stretch is read only where its latest time says the answer may lie.
class TimeIndex {
public:
    TimeIndex() = default;
    TimeIndex(SharedFormat format, const ReadMode& mode);

    // Indexes the log up to `to` (its end when negative), going on from where the index ended:
    // the whole log the first time, what a followed log gained later. Throws FileError and
    // CancelledError (the index is then as it was). One worker reads `source`; the opener's
    // form cuts a large stretch into parts, one per worker (0: as many as there are cores).
    void Extend(ByteSource& source, JobControl* control = nullptr, ByteOffset to = ByteOffset(-1));
    void Extend(const SourceOpener& opener, JobControl* control = nullptr,
                ByteOffset to = ByteOffset(-1), int workers = 0, qint64 partBytes = kPartBytes);
    // Below this a part is not worth a worker of its own.
    static constexpr qint64 kPartBytes = 16 * 1024 * 1024;

    const SharedFormat& format() const { return format_; }
    bool HasTimes() const { return !histogram_.empty(); }
    const TimeHistogram& histogram() const { return histogram_; }
    const std::vector<TimeStretch>& stretches() const { return stretches_; }
    // Lines indexed, and where the index ends.
    qint64 lines() const { return endLine_.value(); }
    ByteOffset end() const { return end_; }
    // Bytes kept: the stretches and the histogram.
    std::size_t MemoryBytes() const;

    // Go to Time: the first line, in file order, of a record whose time is at or after `time`;
    // -1 when there is none. Reads one stretch (or a few, on a log out of order).
    LineNumber FirstLineAtOrAfter(ByteSource& source, LogTime time) const;
    // The first line of a record whose time is in [from, to); -1 when there is none.
    LineNumber FirstLineIn(ByteSource& source, LogTime from, LogTime to) const;
    // Every line whose record's time is in [from, to), in file order, to `visit` until it
    // returns false; reads only the stretches that may hold them. Throws FileError and
    // CancelledError.
    void ForEachLineIn(ByteSource& source, LogTime from, LogTime to,
                       const std::function<bool(const RecordLine&)>& visit,
                       JobControl* control = nullptr) const;

private:
    void ExtendFrom(ByteSource& source, const SourceOpener* opener, JobControl* control,
                    ByteOffset to, int workers, qint64 partBytes);
    // Reads [from, to) on from the index's end state, adding to it.
    void Walk(ByteSource& source, ByteOffset from, ByteOffset to,
              const std::function<void(qint64)>& progress);
    // Places an index of the part of the log that follows this one after it.
    void Append(TimeIndex&& part);
    // The first head line in `stretch` with from <= time < to, or -1.
    LineNumber FindInStretch(ByteSource& source, std::size_t stretch, LogTime from,
                             LogTime to) const;
    std::unique_ptr<RecordWalker> WalkerFor(ByteSource& source, std::size_t stretch,
                                            LineParser::Parts parts) const;

    SharedFormat format_;
    ReadMode mode_;
    TextEncoding encoding_ = TextEncoding::Ansi; // the encoding in use (a mark may choose it)
    std::vector<TimeStretch> stretches_;
    TimeHistogram histogram_;
    ByteOffset end_{0};
    LineNumber endLine_{0};
    RecordState endRecord_;
    qint64 leadLines_ = 0; // lines before the first record
    // A last line the log ended inside, indexed as it was: read again whole by the next
    // Extend, which first takes back what it added.
    struct Tail {
        bool open = false;
        ByteOffset offset{0};
        LineNumber line{0};
        RecordState record; // the record before it
        std::size_t stretches = 0;
        TimeStretch lastStretch;
        bool counted = false;
        LogTime time{0};
        LogLevel level = LogLevel::None;
    };
    Tail tail_;
};

} // namespace rillview
