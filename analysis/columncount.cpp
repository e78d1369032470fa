#include "analysis/columncount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/logfields.h"
#include "analysis/logs/linewalker.h"
#include "analysis/partrun.h"
#include "analysis/splitters.h"
#include "logdata/text/linereader.h"

namespace rillview {

namespace {

// Blocks of the byte passes: large enough that a read costs little beside the splitting.
constexpr std::size_t kBlockSize = 256 * 1024;

enum ByteClass : quint8 { Plain, Blank, Quote, Open, Close, Comma, Drop };

// Field `wanted` of one line, fed in pieces, split by the splitters' rules on bytes: every byte
// the rules look at is ASCII, and no byte of a multi-byte UTF-8 character is, so the field's
// bytes are those of the field's characters. Only the wanted field's bytes are kept, and the
// bytes that matter are found a vector at a time.
class FieldScanner {
public:
    FieldScanner(bool apache, bool raw, int wanted) : apache_(apache), wanted_(wanted) {
        classes_.fill(Plain);
        if (apache) {
            classes_[' '] = Blank;
            classes_['"'] = Quote;
            classes_['['] = Open;
            classes_[']'] = Close;
            specials_ = raw ? ByteSet{' ', '"', '[', ']', '\r'} : ByteSet{' ', '"', '[', ']'};
        } else {
            classes_['"'] = Quote;
            classes_[','] = Comma;
            // Inside quotes a comma is text.
            stops_[0][0] = ByteSet{'"', ','};
            stops_[0][1] = ByteSet{'"'};
            stops_[1][0] = raw ? ByteSet{'"', ',', '\r'} : ByteSet{'"', ','};
            stops_[1][1] = raw ? ByteSet{'"', '\r'} : ByteSet{'"'};
        }
        // Raw lines drop every CR before they are split.
        if (raw)
            classes_['\r'] = Drop;
        value_.reserve(256);
    }

    void Feed(const char* p, const char* end) {
        if (apache_)
            FeedApache(p, end);
        else
            FeedCsv(p, end);
    }

    // The field of the line fed since the last EndLine.
    std::string& EndLine() {
        k_ = 0;
        inQuotes_ = inBrackets_ = quotePending_ = done_ = false;
        return value_;
    }

private:
    // The next byte that matters to a CSV line in the scanner's state, or `end`: inside quotes
    // only a quote does, so the runs between them are long.
    const char* NextStop(const char* p, const char* end) const {
        const ByteSet& set = stops_[k_ == wanted_][inQuotes_ || inBrackets_];
        return p + FindAnyOf(p, std::size_t(end - p), set);
    }

    // Access-log lines hold a byte that matters every few bytes: they are found 64 at a time
    // as a bit mask and taken in turn.
    void FeedApache(const char* p, const char* end) {
        if (done_)
            return;
        const char* run = p; // the wanted field's text not yet kept starts here
        while (p < end) {
            const std::size_t span = std::min<std::size_t>(64, std::size_t(end - p));
            for (quint64 mask = ByteSetMask(p, span, specials_); mask; mask &= mask - 1) {
                const char* at = p + std::countr_zero(mask);
                switch (classes_[static_cast<unsigned char>(*at)]) {
                case Blank:
                    if (inQuotes_ || inBrackets_)
                        continue; // text
                    if (k_ == wanted_) {
                        value_.append(run, std::size_t(at - run));
                        done_ = true;
                        return;
                    }
                    ++k_;
                    run = at + 1;
                    continue;
                case Quote:
                    inQuotes_ = !inQuotes_;
                    break;
                case Open:
                    inBrackets_ = true;
                    break;
                case Close:
                    inBrackets_ = false;
                    break;
                default:
                    break;
                }
                // Quotes, brackets and a raw CR are dropped from the text around them.
                if (k_ == wanted_)
                    value_.append(run, std::size_t(at - run));
                run = at + 1;
            }
            p += span;
        }
        if (k_ == wanted_)
            value_.append(run, std::size_t(end - run));
    }

    void FeedCsv(const char* p, const char* end) {
        while (p < end && !done_) {
            if (quotePending_) {
                // A quote inside quotes: a second one right after it stands for one quote.
                if (classes_[static_cast<unsigned char>(*p)] == Drop) {
                    ++p;
                    continue;
                }
                quotePending_ = false;
                if (*p == '"') {
                    if (k_ == wanted_)
                        value_.push_back('"');
                    ++p;
                } else {
                    inQuotes_ = false;
                }
                continue;
            }
            const char* run = p;
            p = NextStop(p, end);
            if (k_ == wanted_)
                value_.append(run, std::size_t(p - run));
            if (p == end)
                return;
            switch (classes_[static_cast<unsigned char>(*p)]) {
            case Quote:
                if (inQuotes_)
                    quotePending_ = true;
                else
                    inQuotes_ = true;
                break;
            case Comma:
                if (inQuotes_) {
                    if (k_ == wanted_)
                        value_.push_back(',');
                } else if (k_++ == wanted_) {
                    done_ = true;
                }
                break;
            default:
                break;
            }
            ++p;
        }
    }

    std::array<quint8, 256> classes_{};
    // The bytes that matter to a CSV line: [in the wanted field][inside quotes].
    ByteSet stops_[2][2];
    ByteSet specials_; // every byte that matters to an access-log line
    bool apache_;
    int wanted_;
    int k_ = 0;
    bool inQuotes_ = false;
    bool inBrackets_ = false;
    bool quotePending_ = false;
    bool done_ = false;
    std::string value_;
};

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

// The memory budget of a count over all its workers: each tells what its counter holds after
// every block, and all stop once the sum reaches the budget.
class SharedBudget {
public:
    explicit SharedBudget(qint64 budget) : budget_(budget) {}
    // `held` is what one counter holds now and `told` what it told last; true when counting
    // must stop.
    bool Full(qint64 held, qint64& told) {
        const qint64 now = total_.fetch_add(held - told, std::memory_order_relaxed) + held - told;
        told = held;
        if (now >= budget_)
            reached_.store(true, std::memory_order_relaxed);
        return reached_.load(std::memory_order_relaxed);
    }
    bool Reached() const { return reached_.load(std::memory_order_relaxed); }

private:
    const qint64 budget_;
    std::atomic<qint64> total_{0};
    std::atomic<bool> reached_{false};
};

// What a part of the log is counted with, and how it reports: `progress` takes the bytes read
// since its last call and may throw CancelledError.
struct PartJob {
    const ColumnRequest& request;
    bool encodedBytes; // encoded lines split as bytes: CR, LF and CR LF end a line
    bool checkUtf8;    // the bytes must be strict UTF-8
    bool replaceUtf8;  // UTF-8 replacing invalid bytes: keys hold U+FFFD for each bad sequence
    bool asciiKeys;    // ASCII: every byte above 0x7F is one and the same character
    int markLength;    // bytes of byte-order mark at the log's start, skipped
    std::function<void(qint64)> progress;
    SharedBudget* budget;
};

void AddValue(ByteValueCounter& counter, std::string& value, const PartJob& job) {
    if (job.asciiKeys) {
        for (char& c : value)
            if (static_cast<unsigned char>(c) > 0x7F)
                c = char(0x80);
    }
    // Values that read the same are one value. Fields end at ASCII bytes, where no sequence is
    // split, so the field's text is that of its bytes.
    if (job.replaceUtf8 && ScanUtf8(value.data(), value.size()).validLength != value.size())
        value = DecodeUtf8Replacing(value.data(), value.size()).toStdString();
    counter.Add(value.data(), value.size());
    value.clear();
}

// Counts the lines that start in [begin, end) (line starts, or the log's end), as bytes.
qint64 CountPart(ByteSource& source, const PartJob& job, qint64 begin, qint64 end,
                 ByteValueCounter& counter) {
    FieldScanner scanner(UsesApacheSplitter(job.request.logType), job.request.mode.raw,
                         job.request.field);
    Utf8Checker utf8;
    const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
    qint64 lines = 0;
    bool lineOpen = false;  // bytes of an unfinished line were fed
    bool pendingCR = false; // the last block ended at a CR, which an LF next would belong to
    const auto endLine = [&] {
        AddValue(counter, scanner.EndLine(), job);
        ++lines;
        lineOpen = false;
    };
    qint64 offset = begin;
    qint64 told = 0;
    while (offset < end && !job.budget->Full(qint64(counter.bytesWithTable()), told)) {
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
                    scanner.Feed(p, stop);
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
                    scanner.Feed(p, stop);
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
        return lines; // stopped at the budget: a line cut there is not a value
    if (job.checkUtf8)
        utf8.Finish();
    if (lineOpen)
        endLine();
    return lines;
}

// UTF-16 and UTF-7 lines are decoded first; their values are held as UTF-8.
qint64 CountDecoded(ByteSource& source, const ColumnRequest& request, ByteValueCounter& counter,
                    const std::function<void(qint64)>& progress, SharedBudget& budget) {
    LineReader reader(source, request.mode.encoding, LineReader::BomRule::Detect, ByteOffset(0),
                      request.mode.invalidUtf8);
    qint64 reported = 0;
    reader.SetReadSink([&](ByteOffset read) {
        progress(read.value() - reported);
        reported = read.value();
    });
    qint64 lines = 0;
    qint64 told = 0;
    while (!reader.AtEnd()) {
        if (lines % 1024 == 0 && budget.Full(qint64(counter.bytesWithTable()), told))
            break;
        const QByteArray value =
            SplitField(request.logType, reader.ReadLine(), request.field).toUtf8();
        counter.Add(value.constData(), std::size_t(value.size()));
        ++lines;
    }
    return lines;
}

} // namespace

namespace {

// Counts the parts of a log on workers, one part each: `count` counts the lines that start in
// [begin, end) of its own source into its own counter, reporting bytes read through `progress`,
// and returns the lines it counted. The counters are merged into `counter`; returns the lines.
// The job's own thread counts the first part, reports progress and takes the user's stop,
// which the other workers see through a shared flag; a worker's own failure is rethrown first.
using PartCount =
    std::function<qint64(ByteSource& source, qint64 begin, qint64 end, ByteValueCounter& counter,
                         const std::function<void(qint64)>& progress)>;

qint64 CountParts(const SourceOpener& opener, ByteSource& source, int workers, JobControl* control,
                  ByteValueCounter& counter, const PartCount& count) {
    std::vector<ByteValueCounter> counters(static_cast<std::size_t>(workers - 1));
    const qint64 lines =
        RunParts(opener, source, workers, control,
                 [&](int part, ByteSource& own, qint64 begin, qint64 end,
                     const std::function<void(qint64)>& progress) {
                     return count(own, begin, end,
                                  part == 0 ? counter : counters[std::size_t(part - 1)], progress);
                 });
    for (ByteValueCounter& other : counters)
        counter.Absorb(std::move(other));
    return lines;
}

// Log Fields: each line read as text (UTF-8) and split by the log's format; values are UTF-8.
qint64 CountLogFieldsPart(ByteSource& source, const ColumnRequest& request, qint64 begin,
                          qint64 end, TextEncoding encodingInUse, ByteValueCounter& counter,
                          const std::function<void(qint64)>& progress, SharedBudget& budget) {
    LogFieldsSplitter splitter(request.logFormat);
    LineWalker walker(source, request.mode, ByteOffset(begin), LineNumber(0), ByteOffset(end),
                      encodingInUse);
    walker.SetVerbatim(splitter.ReadsAsciiOnly(request.field));
    std::string value;
    LineView line;
    qint64 lines = 0;
    qint64 reported = 0;
    qint64 told = 0;
    while (walker.Next(line)) {
        value.clear();
        splitter.AppendField(line.text, request.field, value);
        counter.Add(value.data(), value.size());
        if ((++lines & 4095) == 0) {
            progress(walker.BytesRead() - reported);
            reported = walker.BytesRead();
            if (budget.Full(qint64(counter.bytesWithTable()), told))
                break;
        }
    }
    progress(walker.BytesRead() - reported);
    return lines;
}

} // namespace

ValueTable CountColumn(const SourceOpener& opener, const ColumnRequest& request,
                       JobControl* control) {
    const std::unique_ptr<ByteSource> source = opener.Open();
    const qint64 size = source->Size();
    if (control)
        control->SetTotal(size);
    const ReadMode& mode = request.mode;
    const MarkChoice mark =
        mode.raw ? MarkChoice{mode.encoding, 0} : ProbeMark(*source, mode.encoding, true);
    const bool asBytes = mode.raw || mark.encoding == TextEncoding::Ansi ||
                         mark.encoding == TextEncoding::Ascii ||
                         mark.encoding == TextEncoding::Utf8;
    ValueBytes form = ValueBytes::Utf8;
    if (mode.raw)
        form = ValueBytes::Latin1;
    else if (mark.encoding == TextEncoding::Ansi)
        form = ValueBytes::Ansi;
    else if (mark.encoding == TextEncoding::Ascii)
        form = ValueBytes::Ascii;

    ByteValueCounter counter;
    SharedBudget budget(request.memoryBudget);
    qint64 lines = 0;
    const int workers = asBytes ? PartWorkers(size, request.workers) : 1;
    if (request.logFormat) {
        // Lines are read as text, so values are UTF-8 whatever the mode.
        form = ValueBytes::Utf8;
        lines = CountParts(opener, *source, workers, control, counter,
                           [&](ByteSource& part, qint64 begin, qint64 end, ByteValueCounter& into,
                               const std::function<void(qint64)>& progress) {
                               return CountLogFieldsPart(part, request, begin, end, mark.encoding,
                                                         into, progress, budget);
                           });
    } else if (!asBytes) {
        lines = CountParts(opener, *source, 1, control, counter,
                           [&](ByteSource& part, qint64, qint64, ByteValueCounter& into,
                               const std::function<void(qint64)>& progress) {
                               return CountDecoded(part, request, into, progress, budget);
                           });
    } else {
        const bool utf8 = !mode.raw && mark.encoding == TextEncoding::Utf8;
        const bool replacing = mode.invalidUtf8 == InvalidUtf8::Replace;
        const PartJob job{request,
                          !mode.raw,
                          utf8 && !replacing,
                          utf8 && replacing,
                          !mode.raw && mark.encoding == TextEncoding::Ascii,
                          mark.markLength,
                          {},
                          &budget};
        lines = CountParts(opener, *source, workers, control, counter,
                           [&](ByteSource& part, qint64 begin, qint64 end, ByteValueCounter& into,
                               const std::function<void(qint64)>& progress) {
                               PartJob own = job;
                               own.progress = progress;
                               return CountPart(part, own, begin, end, into);
                           });
    }
    // Rows the load counted that hold no bytes (an empty log is one empty row).
    if (lines < request.rowCount && !budget.Reached())
        counter.Add("", 0, request.rowCount - lines);
    ValueTable table = ValueTable::FromCounter(std::move(counter), form);
    table.setCountStopped(budget.Reached());
    return table;
}

} // namespace rillview
