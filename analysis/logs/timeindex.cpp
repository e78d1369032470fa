/*
 * Builds and queries an index of a log by time: a histogram of lines per time bucket and level,
 * and a list of stretches, each with the time range of the records that start in it. Walk fills
 * both from a byte range; ExtendFrom runs it over the new bytes, split among threads when there
 * are enough, and Append joins the parts in file order. Queries skip stretches whose range cannot
 * match and read the others again from the source. Extending works on a copy that replaces the
 * index at the end, and a last line without a line end is recorded so that it can be undone.
 */
#include "analysis/logs/timeindex.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>

#include "logdata/text/linereader.h"
#include "platform/cores.h"

namespace rillview {

namespace {

// Times and widths are counted in nanoseconds.
constexpr qint64 kMs = 1'000'000;
constexpr qint64 kSecond = 1000 * kMs;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Each a whole multiple of the one before, so that widening only merges neighbours.
constexpr qint64 kLadder[] = {kMs,        10 * kMs,     100 * kMs,    kSecond,      10 * kSecond,
                              kMinute,    10 * kMinute, kHour,        kDay,         10 * kDay,
                              100 * kDay, 1000 * kDay,  10000 * kDay, 100000 * kDay};

// Widths offered for display. Unlike the ladder, neighbours need not divide each other, so
// ViewWidths filters them against the width in use.
constexpr qint64 kNiceWidths[] = {
    kMs,          2 * kMs,      5 * kMs,      10 * kMs,    20 * kMs,     50 * kMs,
    100 * kMs,    200 * kMs,    500 * kMs,    kSecond,     2 * kSecond,  5 * kSecond,
    10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,     2 * kMinute,  5 * kMinute,
    10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,       2 * kHour,    3 * kHour,
    6 * kHour,    12 * kHour,   kDay,         2 * kDay,    7 * kDay,     14 * kDay,
    30 * kDay,    90 * kDay,    365 * kDay,   1000 * kDay, 10000 * kDay, 100000 * kDay};

// C++ division rounds towards zero, which would put times just before and just after zero in the
// same bucket. FloorDiv(-1, 10) gives -1 where plain division gives 0; FloorDiv(-10, 10) is -1 as
// well.
qint64 FloorDiv(qint64 value, qint64 by) {
    const qint64 q = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? q - 1 : q;
}

// Lines between two progress reports.
constexpr int kReportLines = 8192;

} // namespace

// align_ moves the bucket edges off whole multiples of the width. With an align_ of one hour and
// day-wide buckets, 23:00 UTC on day 0 becomes 24 h / 24 h = key 1, and BucketStart turns that key
// back into 24 h - 1 h = 23:00, which is local midnight.
qint64 TimeHistogram::KeyOf(LogTime time) const {
    return FloorDiv(time.value() + align_, width_);
}

LogTime TimeHistogram::BucketStart(int index) const {
    return LogTime((firstKey_ + index) * width_ - align_);
}

// Goes up one step of the ladder and merges the counts by key, without needing the times. Going
// from 1 s to 10 s (factor 10), keys -3..1 become -1..0: the first three buckets join in -1, the
// last two in 0. This is exact because the wider width is a whole multiple of the old one.
void TimeHistogram::Widen() {
    qint64 next = width_ * 10;
    for (const qint64 step : kLadder) {
        if (step > width_) {
            next = step;
            break;
        }
    }
    const qint64 factor = next / width_;
    const qint64 newFirst = FloorDiv(firstKey_, factor);
    std::vector<Counts> merged;
    if (!buckets_.empty()) {
        const qint64 newLast = FloorDiv(firstKey_ + qint64(buckets_.size()) - 1, factor);
        merged.assign(std::size_t(newLast - newFirst + 1), Counts{});
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            Counts& into = merged[std::size_t(FloorDiv(firstKey_ + qint64(i), factor) - newFirst)];
            for (int l = 0; l < kLevelCount; ++l)
                into[std::size_t(l)] += buckets_[i][std::size_t(l)];
        }
    }
    buckets_ = std::move(merged);
    firstKey_ = newFirst;
    width_ = next;
    // The remembered index points into the old buckets. An empty time range makes the shortcut in
    // Add miss until a bucket is looked up again.
    lastEnd_ = lastStart_; // no bucket remembered
}

// Counts `count` lines at `time`. A negative count takes lines back, as ExtendFrom does for an
// unfinished last line; the first and last times do not shrink with it.
void TimeHistogram::Add(LogTime time, LogLevel level, qint64 count) {
    if (buckets_.empty()) {
        firstKey_ = KeyOf(time);
        buckets_.assign(1, Counts{});
        first_ = last_ = time;
    }
    // Most lines fall in the bucket of the line before.
    if (time >= lastStart_ && time < lastEnd_) {
        buckets_[lastIndex_][std::size_t(level)] += count;
        total_ += count;
        last_ = std::max(last_, time);
        first_ = std::min(first_, time);
        return;
    }
    // Each turn counts the line, widens the buckets or adds the missing ones. After growing, the
    // next turn finds the key in range and also refreshes the remembered bucket, whose index an
    // insertion at the front would have shifted.
    for (;;) {
        const qint64 key = KeyOf(time);
        const qint64 size = qint64(buckets_.size());
        if (key >= firstKey_ && key < firstKey_ + size) {
            lastIndex_ = std::size_t(key - firstKey_);
            lastStart_ = LogTime(key * width_ - align_);
            lastEnd_ = lastStart_ + width_;
            buckets_[lastIndex_][std::size_t(level)] += count;
            break;
        }
        // The number of buckets needed to reach the key. With keys 10..14 held, key 7 needs 10 + 5
        // - 7 = 8 and key 16 needs 16 - 10 + 1 = 7.
        const qint64 span = key < firstKey_ ? firstKey_ + size - key : key - firstKey_ + 1;
        // Widening instead of growing bounds the memory, however far apart the times lie. The key
        // is worked out anew afterwards because the width has changed.
        if (span > kMaxBuckets) {
            Widen();
            continue;
        }
        if (key < firstKey_) {
            buckets_.insert(buckets_.begin(), std::size_t(firstKey_ - key), Counts{});
            firstKey_ = key;
        } else {
            buckets_.resize(std::size_t(key - firstKey_ + 1), Counts{});
        }
    }
    total_ += count;
    first_ = std::min(first_, time);
    last_ = std::max(last_, time);
}

// Adds another histogram's counts bucket by bucket. Once this one is at least as wide, each bucket
// of the other falls whole into one of its own, so the bucket's start is enough to place it. That
// relies on both having the same alignment and widths from the same ladder.
void TimeHistogram::Absorb(const TimeHistogram& other) {
    if (other.empty())
        return;
    while (width_ < other.width_)
        Widen();
    for (int i = 0; i < other.size(); ++i) {
        const Counts& counts = other.Bucket(i);
        for (int l = 0; l < kLevelCount; ++l) {
            if (counts[std::size_t(l)] != 0)
                Add(other.BucketStart(i), LogLevel(l), counts[std::size_t(l)]);
        }
    }
    first_ = std::min(first_, other.first_);
    // Add was given bucket starts, which can lie before the times counted there, so the last time
    // comes from the other histogram itself.
    last_ = std::max(last_, other.last_);
}

// Sums the buckets into `count` wider ones for display. `start` receives the edge at or before
// `from`, which may be earlier than asked for, and buckets outside the range are left out.
std::vector<TimeHistogram::Counts> TimeHistogram::Regroup(qint64 width, LogTime from, int count,
                                                          LogTime& start) const {
    // Rounds the width up to a multiple of the stored one, since a stored bucket cannot be split:
    // with 10 stored, 25 becomes 30, and 0 becomes 10.
    const qint64 w = std::max<qint64>(width_, (width + width_ - 1) / width_ * width_);
    const qint64 startKey = FloorDiv(from.value() + align_, w);
    start = LogTime(startKey * w - align_);
    std::vector<Counts> out(std::size_t(std::max(count, 0)), Counts{});
    for (int i = 0; i < size(); ++i) {
        const qint64 k = FloorDiv(BucketStart(i).value() + align_, w) - startKey;
        if (k < 0 || k >= count)
            continue;
        for (int l = 0; l < kLevelCount; ++l)
            out[std::size_t(k)][std::size_t(l)] += buckets_[std::size_t(i)][std::size_t(l)];
    }
    return out;
}

// Offers the widths that stored buckets fill exactly. With 10 s stored, 15 s is left out while 10
// s, 30 s and 1 min stay.
std::vector<qint64> TimeHistogram::ViewWidths() const {
    std::vector<qint64> widths;
    for (const qint64 w : kNiceWidths) {
        if (w >= width_ && w % width_ == 0)
            widths.push_back(w);
    }
    return widths;
}

TimeIndex::TimeIndex(SharedFormat format, const ReadMode& mode)
    : format_(std::move(format)), mode_(mode), encoding_(mode.encoding) {
    // Bucket edges on local time: the zone's offset at the reference time.
    ZoneClock clock(format_->zone);
    // Floored to whole seconds for the clock. The one offset serves the whole histogram, so on
    // days when the zone has another offset, day buckets do not start at local midnight. Parts
    // made from the same format share it, as Absorb requires.
    const qint64 reference = FloorDiv(format_->reference.value(), kNanosPerSecond);
    histogram_ = TimeHistogram(qint64(clock.OffsetAt(reference)) * kNanosPerSecond);
}

std::size_t TimeIndex::MemoryBytes() const {
    return stretches_.capacity() * sizeof(TimeStretch) +
           std::size_t(histogram_.size()) * sizeof(TimeHistogram::Counts) + sizeof(*this);
}

// Indexes the lines from `from` up to `to`, going on from endLine_ and endRecord_. `progress` gets
// the bytes read since its last call and may throw to end the walk.
void TimeIndex::Walk(ByteSource& source, ByteOffset from, ByteOffset to,
                     const std::function<void(qint64)>& progress) {
    // At the start of the file the walker settles the encoding, which is then kept. Further in
    // there is no byte-order mark to see, so the encoding must be known already.
    RecordWalker walker(source, mode_, format_, LineParser::Parts::TimeAndLevel, from, endLine_, to,
                        from.value() > 0 ? encoding_ : mode_.encoding);
    if (from.value() == 0)
        encoding_ = walker.encoding();
    // Lines at the start that have no time of their own then belong to the record in progress.
    walker.Resume(endRecord_);
    RecordLine line;
    int sinceReport = 0;
    qint64 reported = 0;
    while (walker.Next(line)) {
        // Taken before endRecord_ moves on: both the tail and a new stretch need the record above
        // this line.
        const RecordState before = endRecord_;
        const ByteOffset offset = line.view.offset;
        // A last line without a line end may still grow. What is needed to undo it is saved before
        // the line touches the stretches: their number, and a copy of the last one, whose time
        // range the line may extend.
        if (!line.view.ended) {
            tail_.open = true;
            tail_.offset = offset;
            tail_.line = line.view.line;
            tail_.record = before;
            tail_.stretches = stretches_.size();
            if (!stretches_.empty())
                tail_.lastStretch = stretches_.back();
        }
        // A stretch begins at the first line and then at the first line kTimeStretchBytes or more
        // past the last one's start. Where offsets are unknown (negative), the whole walk stays in
        // one stretch.
        if (stretches_.empty() || (offset.value() >= 0 && stretches_.back().offset.value() >= 0 &&
                                   offset - stretches_.back().offset >= kTimeStretchBytes)) {
            TimeStretch stretch;
            stretch.firstLine = line.view.line;
            stretch.offset = offset;
            stretch.carried = before;
            stretches_.push_back(stretch);
        }
        const RecordState& record = line.record;
        // Lines above the first record have no time to count. Append later credits them to the
        // record that ends the part before.
        if (!record.inRecord)
            ++leadLines_;
        if (record.inRecord && record.hasTime) {
            // Heads alone set the time range, and by minimum and maximum, because times in a log
            // can run backwards.
            if (line.parsed->head) {
                TimeStretch& stretch = stretches_.back();
                if (!stretch.hasHead) {
                    stretch.hasHead = true;
                    stretch.minHead = stretch.maxHead = record.time;
                } else {
                    stretch.minHead = std::min(stretch.minHead, record.time);
                    stretch.maxHead = std::max(stretch.maxHead, record.time);
                }
            }
            // Continuing lines count too, at the time and level of their record, so the histogram
            // holds lines and not records.
            histogram_.Add(record.time, record.level);
            if (!line.view.ended) {
                tail_.counted = true;
                tail_.time = record.time;
                tail_.level = record.level;
            }
        }
        endRecord_ = record;
        endLine_ = line.view.line + 1;
        if (++sinceReport == kReportLines) {
            sinceReport = 0;
            progress(walker.BytesRead() - reported);
            reported = walker.BytesRead();
        }
    }
    const ByteOffset after = walker.NextLineStart();
    // Where the walker cannot tell the next line's start, the end of the source is taken as the
    // end of the index.
    end_ = after.value() >= 0 ? after : ByteOffset(source.Size());
    progress(walker.BytesRead() - reported);
}

namespace {

// A record of a part indexed on its own, whose lines were numbered from 0: numbered as in the
// log, or, when the part found no record before it, the record it continues.
RecordState Placed(const RecordState& record, qint64 base, const RecordState& carried) {
    if (!record.inRecord)
        return carried;
    RecordState placed = record;
    placed.start = record.start + base;
    return placed;
}

} // namespace

void TimeIndex::Append(TimeIndex&& part) {
    const qint64 base = endLine_.value();
    // Copied now, because endRecord_ is replaced further down while the part's first lines still
    // need the record that ran into them.
    const RecordState carried = endRecord_;
    if (part.tail_.open) {
        tail_ = part.tail_;
        tail_.line = part.tail_.line + base;
        tail_.record = Placed(part.tail_.record, base, carried);
        // Counts the stretches of both, and so has to be set before the part's own are added
        // below.
        tail_.stretches = stretches_.size() + part.tail_.stretches;
        // When the part had no stretch before its tail line, undoing the tail leads back to the
        // last stretch of this index.
        tail_.lastStretch = stretches_.empty() ? TimeStretch{} : stretches_.back();
        if (part.tail_.stretches > 0) {
            tail_.lastStretch = part.tail_.lastStretch;
            tail_.lastStretch.firstLine = part.tail_.lastStretch.firstLine + base;
            tail_.lastStretch.carried = Placed(part.tail_.lastStretch.carried, base, carried);
        }
        // A tail that continues the record before the part is counted with that record.
        if (!part.tail_.record.inRecord && !part.tail_.counted && carried.inRecord &&
            carried.hasTime) {
            tail_.counted = true;
            tail_.time = carried.time;
            tail_.level = carried.level;
        }
    }
    for (TimeStretch stretch : part.stretches_) {
        stretch.firstLine = stretch.firstLine + base;
        stretch.carried = Placed(stretch.carried, base, carried);
        stretches_.push_back(stretch);
    }
    // Lines before the part's first record continue the record before it.
    if (part.leadLines_ > 0 && carried.inRecord && carried.hasTime)
        histogram_.Add(carried.time, carried.level, part.leadLines_);
    else
        leadLines_ += part.leadLines_;
    histogram_.Absorb(part.histogram_);
    endRecord_ = Placed(part.endRecord_, base, carried);
    endLine_ = part.endLine_ + base;
    end_ = part.end_;
}

void TimeIndex::Extend(ByteSource& source, JobControl* control, ByteOffset to) {
    ExtendFrom(source, nullptr, control, to, 1, kPartBytes);
}

// A worker count of 0 or less lets the machine decide. The part size is kept at 1 or more because
// ExtendFrom divides by it.
void TimeIndex::Extend(const SourceOpener& opener, JobControl* control, ByteOffset to, int workers,
                       qint64 partBytes) {
    const std::unique_ptr<ByteSource> source = OpenUpTo(opener, to);
    ExtendFrom(*source, &opener, control, to, workers > 0 ? workers : WorkerCount(8),
               std::max<qint64>(partBytes, 1));
}

void TimeIndex::ExtendFrom(ByteSource& source, const SourceOpener* opener, JobControl* control,
                           ByteOffset to, int workers, qint64 partBytes) {
    // Work on a copy: a failure or a cancel leaves the index as it was.
    TimeIndex next = *this;
    // A last line that was still being written is read again whole.
    if (next.tail_.open) {
        // Drops a stretch that the unfinished line itself may have begun, then puts back the one
        // before it as it was, with its old time range.
        next.stretches_.resize(next.tail_.stretches);
        if (!next.stretches_.empty())
            next.stretches_.back() = next.tail_.lastStretch;
        if (next.tail_.counted)
            next.histogram_.Add(next.tail_.time, next.tail_.level, -1);
        next.end_ = next.tail_.offset;
        next.endLine_ = next.tail_.line;
        next.endRecord_ = next.tail_.record;
        next.tail_ = {};
    }
    // A negative `to` means the whole source, and one past its end is cut back.
    const qint64 size = to.value() >= 0 ? std::min(to.value(), source.Size()) : source.Size();
    if (control)
        control->SetTotal(size);
    // The encoding a byte-order mark chooses, read before any worker starts.
    if (next.end_.value() == 0 && !mode_.raw)
        next.encoding_ = ProbeMark(source, mode_.encoding, true).encoding;
    // UTF-16 and UTF-7 are read through the line reader, whose next line start is not known
    // after a walk: those are indexed again from the start, by one worker.
    const bool decoded =
        !mode_.raw && (next.encoding_ == TextEncoding::Utf7 || UnitWidth(next.encoding_) == 2);
    if (next.end_.value() > 0 && decoded)
        next = TimeIndex(format_, mode_);
    const qint64 from = next.end_.value();
    // Fewer bytes than two parts hold are not worth splitting, and without an opener the workers
    // have no sources of their own.
    if (decoded || !opener || size - from < partBytes * 2)
        workers = 1;
    // One worker per whole part at most: 10 bytes left with parts of 4 allow 2.
    workers = int(std::min<qint64>(workers, std::max<qint64>(1, (size - from) / partBytes)));

    std::atomic<qint64> done{from};
    std::atomic<bool> stop{false};
    // Runs on the calling thread, the one place where `control` is used while workers run.
    // fetch_add returns the old value, so the bytes are added again to get the new total.
    const auto reportHere = [&](qint64 bytes) {
        ReportStep(control, done.fetch_add(bytes, std::memory_order_relaxed) + bytes);
        if (stop.load(std::memory_order_relaxed))
            throw CancelledError();
    };
    if (workers <= 1) {
        next.Walk(source, next.end_, ByteOffset(size), reportHere);
        *this = std::move(next);
        return;
    }
    // The first part goes on from where the index ended; each later part is indexed on its own
    // worker as if it were a log of its own, then placed after the parts before it.
    const std::vector<qint64> starts = PartBoundaries(source, from, size, workers);
    // Counted from the boundaries that came back, not from the number of workers asked for.
    const int parts = int(starts.size()) - 1;
    std::vector<TimeIndex> later;
    for (int i = 1; i < parts; ++i) {
        later.emplace_back(format_, mode_);
        // A part that starts inside the file cannot see the byte-order mark, so it is told the
        // encoding. All parts are created before the first thread starts, because a growing vector
        // would move the ones already in use.
        later.back().encoding_ = next.encoding_;
    }
    // One slot per part, written by its own thread and read after the joins, so no lock is needed.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    const auto reportElsewhere = [&](qint64 bytes) {
        done.fetch_add(bytes, std::memory_order_relaxed);
        if (stop.load(std::memory_order_relaxed))
            throw CancelledError();
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < parts; ++i) {
        threads.emplace_back([&, i] {
            try {
                // Each worker reads through its own source, as the position in a shared one would
                // be disturbed by the others.
                const std::unique_ptr<ByteSource> own = OpenUpTo(*opener, ByteOffset(size));
                TimeIndex& part = later[std::size_t(i - 1)];
                part.Walk(*own, ByteOffset(starts[std::size_t(i)]),
                          ByteOffset(starts[std::size_t(i + 1)]), reportElsewhere);
            } catch (...) {
                // An exception leaving a thread's function would end the program. It is stored
                // here instead, and `stop` makes the other parts give up at their next report.
                failures[std::size_t(i)] = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
            }
        });
    }
    try {
        next.Walk(source, next.end_, ByteOffset(starts[1]), reportHere);
    } catch (...) {
        // Caught for the sake of the threads as well: they refer to locals of this function and
        // must be joined before it is left.
        failures[0] = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
    }
    for (std::thread& thread : threads)
        thread.join();
    // Looks for the failure to report, in part order. Cancels are passed over, since a part may
    // have been cancelled merely because another one failed.
    for (const std::exception_ptr& failure : failures) {
        if (!failure)
            continue;
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError&) {
        }
    }
    // Just cancels remain here. Workers see one through `stop`, so the cancel that set it off is
    // the calling thread's, in slot 0.
    if (failures[0])
        std::rethrow_exception(failures[0]);
    for (TimeIndex& part : later)
        next.Append(std::move(part));
    ReportStep(control, size);
    *this = std::move(next);
}

// Opens a walker on one stretch, with the record that runs into it, so its lines get the same
// records as when they were indexed.
std::unique_ptr<RecordWalker> TimeIndex::WalkerFor(ByteSource& source, std::size_t stretch,
                                                   LineParser::Parts parts) const {
    const TimeStretch& s = stretches_[stretch];
    const ByteOffset to = stretch + 1 < stretches_.size() ? stretches_[stretch + 1].offset : end_;
    // This walker begins at the first line and is not bounded by the stretch, so callers have to
    // check line numbers at both ends.
    if (s.offset.value() < 0) {
        // No offsets (UTF-7): from the start, the lines before the stretch passed over.
        return std::make_unique<RecordWalker>(source, mode_, format_, parts);
    }
    auto walker = std::make_unique<RecordWalker>(source, mode_, format_, parts, s.offset,
                                                 s.firstLine, to, encoding_);
    walker->Resume(s.carried);
    return walker;
}

// Reads the stretch line by line and returns the first record start with from <= time < to, or -1
// if there is none.
LineNumber TimeIndex::FindInStretch(ByteSource& source, std::size_t stretch, LogTime from,
                                    LogTime to) const {
    const auto walker = WalkerFor(source, stretch, LineParser::Parts::TimeAndLevel);
    const LineNumber first = stretches_[stretch].firstLine;
    const LineNumber last =
        stretch + 1 < stretches_.size() ? stretches_[stretch + 1].firstLine : endLine_;
    RecordLine line;
    while (walker->Next(line)) {
        if (line.view.line >= last)
            break;
        if (line.view.line < first || !line.parsed->head || !line.parsed->hasTime)
            continue;
        if (line.parsed->time >= from && line.parsed->time < to)
            return line.view.line;
    }
    return LineNumber(-1);
}

// The first such line in file order, which is not the earliest time when a log's times run
// backwards.
LineNumber TimeIndex::FirstLineAtOrAfter(ByteSource& source, LogTime time) const {
    return FirstLineIn(source, time, LogTime(std::numeric_limits<qint64>::max()));
}

LineNumber TimeIndex::FirstLineIn(ByteSource& source, LogTime from, LogTime to) const {
    for (std::size_t i = 0; i < stretches_.size(); ++i) {
        const TimeStretch& s = stretches_[i];
        // Overlap is a necessary test, not a sufficient one: a stretch with heads at 10 and 50
        // passes for 20 to 30 yet may hold nothing there, and then the search moves on.
        if (!s.hasHead || s.maxHead < from || s.minHead >= to)
            continue;
        const LineNumber found = FindInStretch(source, i, from, to);
        if (found.value() >= 0)
            return found;
    }
    return LineNumber(-1);
}

// Visits whole records, continuing lines included, in file order. Returning false from `visit`
// ends the walk at once, without the final progress report.
void TimeIndex::ForEachLineIn(ByteSource& source, LogTime from, LogTime to,
                              const std::function<bool(const RecordLine&)>& visit,
                              JobControl* control) const {
    const auto inRange = [&](const RecordState& r) {
        return r.inRecord && r.hasTime && r.time >= from && r.time < to;
    };
    if (control)
        control->SetTotal(end_.value());
    int sinceReport = 0;
    for (std::size_t i = 0; i < stretches_.size(); ++i) {
        const TimeStretch& s = stretches_[i];
        // A stretch matters for two reasons: a record in range may start in it, or one that
        // started earlier may run into it. Testing heads alone would cut such a record off at the
        // stretch's edge.
        const bool heads = s.hasHead && s.maxHead >= from && s.minHead < to;
        if (!heads && !inRange(s.carried))
            continue;
        const auto walker = WalkerFor(source, i, LineParser::Parts::TimeAndLevel);
        const LineNumber last = i + 1 < stretches_.size() ? stretches_[i + 1].firstLine : endLine_;
        RecordLine line;
        while (walker->Next(line)) {
            if (line.view.line >= last)
                break;
            if (line.view.line < s.firstLine)
                continue;
            // Past the lines carried in, a stretch without heads in range holds none.
            if (!heads && line.parsed->head)
                break;
            // Tests the record's time and not the line's own, so lines without a time go along
            // with their head.
            if (inRange(line.record) && !visit(line))
                return;
            if (++sinceReport == kReportLines) {
                sinceReport = 0;
                ReportStep(control, line.view.offset.value());
            }
        }
    }
    ReportStep(control, end_.value());
}

} // namespace rillview
