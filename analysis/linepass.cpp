#include "analysis/linepass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "logdata/simd/bytescan.h"
#include "logdata/text/linereader.h"
#include "platform/cores.h"

namespace rillview {

namespace {

// Blocks of the byte passes: large enough that a read costs little beside the work on the lines.
constexpr std::size_t kBlockSize = 256 * 1024;
// Below this a log is passed by one worker: a second would cost more than it saves.
constexpr qint64 kPartMinimum = 16 * 1024 * 1024;

// Checks UTF-8 block by block, a character cut by a block's end completed by the next block.
class Utf8Checker {
public:
    void Check(const char* data, std::size_t size, qint64 offset) {
        std::size_t from = 0;
        if (pendingSize_ > 0) {
            const auto lead = static_cast<unsigned char>(pending_[0]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            while (pendingSize_ < length && from < size)
                pending_[pendingSize_++] = data[from++];
            if (pendingSize_ < length)
                return; // a tiny block; the next completes it
            if (ScanUtf8(pending_, pendingSize_).validLength != pendingSize_)
                ThrowInvalidUtf8(pendingOffset_);
            pendingSize_ = 0;
        }
        const Utf8Scan scan = ScanUtf8(data + from, size - from);
        if (scan.invalid)
            ThrowInvalidUtf8(offset + qint64(from + scan.validLength));
        pendingSize_ = size - from - scan.validLength;
        pendingOffset_ = offset + qint64(from + scan.validLength);
        std::memcpy(pending_, data + from + scan.validLength, pendingSize_);
    }
    // The log ended: a character it cut is an error.
    void Finish() const {
        if (pendingSize_ > 0)
            ThrowInvalidUtf8(pendingOffset_);
    }

private:
    char pending_[4] = {};
    std::size_t pendingSize_ = 0;
    qint64 pendingOffset_ = 0;
};

// How a part of the log is read, and how it reports: `progress` takes the bytes read since its
// last call and may throw CancelledError.
struct PartJob {
    bool encodedBytes; // encoded lines passed as bytes: CR, LF and CR LF end a line
    bool checkUtf8;    // the bytes must be strict UTF-8
    int markLength;    // bytes of byte-order mark at the log's start, skipped
    std::function<void(qint64)> progress;
};

// Feeds the lines that start in [begin, end) (line starts, or the log's end) as bytes.
qint64 PassPart(ByteSource& source, const PartJob& job, qint64 begin, qint64 end, LineSink& sink) {
    Utf8Checker utf8;
    const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
    qint64 lines = 0;
    bool lineOpen = false;  // bytes of an unfinished line were fed
    bool pendingCR = false; // the last block ended at a CR, which an LF next would belong to
    const auto endLine = [&] {
        sink.EndLine();
        ++lines;
        lineOpen = false;
    };
    qint64 offset = begin;
    while (offset < end && !sink.Full()) {
        const std::size_t got =
            source.ReadAt(ByteOffset(offset), block.get(),
                          std::size_t(std::min<qint64>(qint64(kBlockSize), end - offset)));
        if (got == 0)
            break;
        const char* p = block.get();
        const char* e = p + got;
        if (job.checkUtf8)
            utf8.Check(p, got, offset);
        if (offset == 0)
            p += std::min<std::size_t>(std::size_t(job.markLength), got);
        if (!job.encodedBytes) {
            while (p < e) {
                const auto* feed =
                    static_cast<const char*>(std::memchr(p, '\n', std::size_t(e - p)));
                const char* stop = feed ? feed : e;
                if (stop > p) {
                    sink.Feed(p, std::size_t(stop - p));
                    lineOpen = true;
                }
                if (!feed)
                    break;
                endLine();
                p = feed + 1;
            }
        } else {
            if (pendingCR && p < e) {
                if (*p == '\n')
                    ++p;
                pendingCR = false;
            }
            while (p < e) {
                const char* stop = p + FindLineBreak(p, std::size_t(e - p));
                if (stop > p) {
                    sink.Feed(p, std::size_t(stop - p));
                    lineOpen = true;
                }
                if (stop == e)
                    break;
                endLine();
                if (*stop == '\r') {
                    if (stop + 1 < e)
                        stop += stop[1] == '\n' ? 1 : 0;
                    else
                        pendingCR = true;
                }
                p = stop + 1;
            }
        }
        offset += qint64(got);
        job.progress(qint64(got));
    }
    if (offset < end)
        return lines; // the sink is full: a line cut there is not a line
    if (job.checkUtf8)
        utf8.Finish();
    if (lineOpen)
        endLine();
    return lines;
}

// UTF-16 and UTF-7 lines are decoded first and fed as UTF-8.
qint64 PassDecoded(ByteSource& source, TextEncoding encoding, LineSink& sink,
                   const std::function<void(qint64)>& progress) {
    LineReader reader(source, encoding, LineReader::BomRule::Detect);
    qint64 reported = 0;
    reader.SetReadSink([&](ByteOffset read) {
        progress(read.value() - reported);
        reported = read.value();
    });
    qint64 lines = 0;
    while (!reader.AtEnd()) {
        if (lines % 1024 == 0 && sink.Full())
            break;
        const QByteArray line = reader.ReadLine().toUtf8();
        if (!line.isEmpty())
            sink.Feed(line.constData(), std::size_t(line.size()));
        sink.EndLine();
        ++lines;
    }
    return lines;
}

// Line starts that cut the log into `parts` parts of about the same size: 0 first, the log's
// size last.
std::vector<qint64> PartBoundaries(ByteSource& source, qint64 size, int parts) {
    std::vector<qint64> bounds{0};
    std::vector<char> window(64 * 1024);
    for (int i = 1; i < parts; ++i) {
        qint64 at = std::max(bounds.back(), size / parts * i);
        // The first line start at or after `at`: the byte after a line feed at or after at - 1.
        qint64 probe = std::max<qint64>(at - 1, 0);
        qint64 found = size;
        while (probe < size) {
            const std::size_t got = source.ReadAt(ByteOffset(probe), window.data(), window.size());
            if (got == 0)
                break;
            if (const void* feed = std::memchr(window.data(), '\n', got)) {
                found = probe + (static_cast<const char*>(feed) - window.data()) + 1;
                break;
            }
            probe += qint64(got);
        }
        bounds.push_back(std::max(found, bounds.back()));
    }
    bounds.push_back(size);
    return bounds;
}

} // namespace

int LinePassWorkers(qint64 size, int requested) {
    if (requested > 0)
        return requested;
    if (size < kPartMinimum)
        return 1;
    return WorkerCount(8);
}

qint64 RunParts(const SourceOpener& opener, ByteSource& source, int parts, JobControl* control,
                const PartWork& work) {
    const qint64 size = source.Size();
    // Progress of every part adds up here; the calling thread reports it and takes the user's
    // stop, which the other parts see through `stop`.
    std::atomic<qint64> done{0};
    std::atomic<bool> stop{false};
    const std::function<void(qint64)> reportHere = [&](qint64 bytes) {
        const qint64 now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        ReportStep(control, now);
        // A part that failed stops this one too.
        if (stop.load(std::memory_order_relaxed))
            throw CancelledError();
    };
    const std::function<void(qint64)> reportElsewhere = [&](qint64 bytes) {
        done.fetch_add(bytes, std::memory_order_relaxed);
        if (stop.load(std::memory_order_relaxed))
            throw CancelledError();
    };
    const std::vector<qint64> bounds = PartBoundaries(source, size, parts);
    std::vector<qint64> partLines(static_cast<std::size_t>(parts), 0);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    for (int i = 1; i < parts; ++i) {
        threads.emplace_back([&, i] {
            try {
                const std::unique_ptr<ByteSource> own = opener.Open();
                partLines[std::size_t(i)] = work(i, *own, bounds[std::size_t(i)],
                                                 bounds[std::size_t(i + 1)], reportElsewhere);
            } catch (...) {
                failures[std::size_t(i)] = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
            }
        });
    }
    try {
        partLines[0] = work(0, source, bounds[0], bounds[1], reportHere);
    } catch (...) {
        failures[0] = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
    }
    for (std::thread& thread : threads)
        thread.join();
    // A part's own failure tells more than the stop it caused elsewhere.
    std::exception_ptr stopped;
    for (const std::exception_ptr& failure : failures) {
        if (!failure)
            continue;
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError&) {
            stopped = failure;
        } catch (...) {
            throw;
        }
    }
    if (stopped)
        std::rethrow_exception(stopped);
    if (control)
        control->SetDone(done.load(std::memory_order_relaxed));
    qint64 lines = 0;
    for (const qint64 partLines : partLines)
        lines += partLines;
    return lines;
}

LinePass PassLines(const SourceOpener& opener, const ReadMode& mode,
                   const std::vector<LineSink*>& sinks, JobControl* control) {
    const std::unique_ptr<ByteSource> source = opener.Open();
    const qint64 size = source->Size();
    if (control)
        control->SetTotal(size);
    const MarkChoice mark =
        mode.raw ? MarkChoice{mode.encoding, 0} : ProbeMark(*source, mode.encoding, true);
    const bool asBytes = mode.raw || mark.encoding == TextEncoding::Ansi ||
                         mark.encoding == TextEncoding::Ascii ||
                         mark.encoding == TextEncoding::Utf8;
    LinePass pass;
    pass.form = ValueBytes::Utf8;
    if (mode.raw)
        pass.form = ValueBytes::Latin1;
    else if (mark.encoding == TextEncoding::Ansi)
        pass.form = ValueBytes::Ansi;
    else if (mark.encoding == TextEncoding::Ascii)
        pass.form = ValueBytes::Ascii;
    for (LineSink* sink : sinks)
        sink->Begin(pass.form);
    if (!asBytes) {
        pass.lines = RunParts(opener, *source, 1, control,
                              [&](int, ByteSource& part, qint64, qint64,
                                  const std::function<void(qint64)>& progress) {
                                  return PassDecoded(part, mark.encoding, *sinks.front(), progress);
                              });
        return pass;
    }
    const PartJob job{
        !mode.raw, !mode.raw && mark.encoding == TextEncoding::Utf8, mark.markLength, {}};
    pass.lines = RunParts(opener, *source, int(sinks.size()), control,
                          [&](int i, ByteSource& part, qint64 begin, qint64 end,
                              const std::function<void(qint64)>& progress) {
                              PartJob own = job;
                              own.progress = progress;
                              return PassPart(part, own, begin, end, *sinks[std::size_t(i)]);
                          });
    return pass;
}

} // namespace rillview
