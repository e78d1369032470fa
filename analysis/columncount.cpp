#include "analysis/columncount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/linepass.h"
#include "analysis/logfields.h"
#include "analysis/logs/linewalker.h"
#include "analysis/splitters.h"
#include "logdata/simd/bytescan.h"
#include "logdata/text/linereader.h"

namespace rillview {

namespace {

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

// Counts the field of each line it is fed.
class FieldSink : public LineSink {
public:
    FieldSink(const ColumnRequest& request, ByteValueCounter& counter, SharedBudget& budget)
        : scanner_(UsesApacheSplitter(request.logType), request.mode.raw, request.field),
          counter_(counter), budget_(budget) {}
    void Begin(ValueBytes form) override { asciiKeys_ = form == ValueBytes::Ascii; }
    void Feed(const char* data, std::size_t size) override { scanner_.Feed(data, data + size); }
    void EndLine() override {
        std::string& value = scanner_.EndLine();
        // ASCII: every byte above 0x7F is one and the same character.
        if (asciiKeys_) {
            for (char& c : value)
                if (static_cast<unsigned char>(c) > 0x7F)
                    c = char(0x80);
        }
        counter_.Add(value.data(), value.size());
        value.clear();
    }
    bool Full() override { return budget_.Full(qint64(counter_.bytesWithTable()), told_); }

private:
    FieldScanner scanner_;
    ByteValueCounter& counter_;
    SharedBudget& budget_;
    qint64 told_ = 0;
    bool asciiKeys_ = false;
};

// Log Fields: each line read as text (UTF-8) and split by the log's format; values are UTF-8.
qint64 CountLogFieldsPart(ByteSource& source, const ColumnRequest& request, qint64 begin,
                          qint64 end, TextEncoding encodingInUse, ByteValueCounter& counter,
                          const std::function<void(qint64)>& progress, SharedBudget& budget) {
    LogFieldsSplitter splitter(request.logFormat);
    LineWalker walker(source, request.mode, ByteOffset(begin), LineNumber(0), ByteOffset(end),
                      encodingInUse);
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
    const int workers = LinePassWorkers(opener.Identity().size, request.workers);
    std::vector<ByteValueCounter> counters(static_cast<std::size_t>(workers));
    SharedBudget budget(request.memoryBudget);
    qint64 lines = 0;
    ValueBytes form = ValueBytes::Utf8;
    if (request.logFormat) {
        // Log Fields: lines are read as text, so values are UTF-8 whatever the mode.
        const std::unique_ptr<ByteSource> source = opener.Open();
        if (control)
            control->SetTotal(source->Size());
        const ReadMode& mode = request.mode;
        const MarkChoice mark =
            mode.raw ? MarkChoice{mode.encoding, 0} : ProbeMark(*source, mode.encoding, true);
        const bool asBytes = mode.raw || mark.encoding == TextEncoding::Ansi ||
                             mark.encoding == TextEncoding::Ascii ||
                             mark.encoding == TextEncoding::Utf8;
        lines =
            RunParts(opener, *source, asBytes ? workers : 1, control,
                     [&](int part, ByteSource& own, qint64 begin, qint64 end,
                         const std::function<void(qint64)>& progress) {
                         return CountLogFieldsPart(own, request, begin, end, mark.encoding,
                                                   counters[std::size_t(part)], progress, budget);
                     });
    } else {
        std::vector<std::unique_ptr<FieldSink>> sinks;
        std::vector<LineSink*> feeds;
        for (ByteValueCounter& counter : counters) {
            sinks.push_back(std::make_unique<FieldSink>(request, counter, budget));
            feeds.push_back(sinks.back().get());
        }
        const LinePass pass = PassLines(opener, request.mode, feeds, control);
        lines = pass.lines;
        form = pass.form;
    }
    ByteValueCounter& counter = counters.front();
    for (std::size_t i = 1; i < counters.size(); ++i)
        counter.Absorb(std::move(counters[i]));
    // Rows the load counted that hold no bytes (an empty log is one empty row).
    if (lines < request.rowCount && !budget.Reached())
        counter.Add("", 0, request.rowCount - lines);
    ValueTable table = ValueTable::FromCounter(std::move(counter), form);
    table.setCountStopped(budget.Reached());
    return table;
}

} // namespace rillview
