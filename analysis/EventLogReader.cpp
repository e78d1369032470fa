#include "analysis/EventLogReader.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "analysis/eventcsv.h"
#include "logdata/text/linewriter.h"
#include "platform/cores.h"
#include "platform/errors.h"
#include "platform/eventfile.h"
#include "platform/evtx/unitscan.h"
#include "platform/keptthreads.h"

namespace rillview {
namespace {

constexpr std::uint32_t kBatchSize = 101;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// Parts (chunks of 64 KiB, a hundred-odd events) a worker converts at a time: one, so that the
// workers share even a log of a few chunks; and how many slices beyond the one being written may
// wait converted: enough to keep every worker busy, few enough that memory stays a few megabytes.
constexpr std::int64_t kPartsPerSlice = 1;
constexpr unsigned kSlicesAheadPerWorker = 8;
constexpr unsigned kMaxWorkers = 8;

// The event handles of one EvtNext batch; those not yet taken are closed on destruction.
class EventBatch {
public:
    EventBatch() = default;
    ~EventBatch() {
        for (; taken_ < count_; ++taken_)
            EvtClose(handles_[taken_]);
    }
    EventBatch(const EventBatch&) = delete;
    EventBatch& operator=(const EventBatch&) = delete;

    bool fetch(EVT_HANDLE query) {
        std::uint32_t returned = 0;
        if (!EvtNext(query, kBatchSize, handles_.data(), 0, 0, &returned))
            return false;
        count_ = std::min(returned, kBatchSize);
        taken_ = 0;
        return true;
    }
    bool hasNext() const { return taken_ < count_; }
    EVT_HANDLE takeNext() { return handles_[taken_++]; }

private:
    std::array<EVT_HANDLE, kBatchSize> handles_{};
    std::uint32_t count_ = 0;
    std::uint32_t taken_ = 0;
};

// The text before the first NUL of `text`.
QStringView upToNul(QStringView text) {
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    return text.first(evtx::FindUnit(units, units + text.size(), u'\0') - units);
}

// The CSV line of an event handle, through the Evt* calls.
void appendHandleLine(EVT_HANDLE event, Utf16Buffer& line) {
    const QString xml = RenderEventXml(event);
    const QString message = FormatEventMessage(event);
    AppendEventCsvLine(xml, FindEventXmlMarks(xml), message, line);
}

// Appends a line encoded as UTF-8, with its CR LF.
void appendEncoded(QStringEncoder& encoder, const Utf16Buffer& line, QByteArray& out) {
    const qsizetype at = out.size();
    out.resize(at + 3 * qsizetype(line.size()) + 2); // a UTF-16 unit takes three bytes at most
    char* end = encoder.appendToBuffer(out.data() + at, QStringView(line.data(), line.size()));
    *end++ = '\r';
    *end++ = '\n';
    out.resize(end - out.constData());
}

// Progress in events written. A known total comes from the chunk headers, which a damaged chunk
// can understate: it grows to what was written.
void reportEvents(JobControl* control, qint64 written) {
    if (control && control->total() > 0 && written > control->total())
        control->SetTotal(written);
    ReportStep(control, written);
}

// Converts slices of a query's parts to encoded lines of the event CSV; each worker has its own.
class SliceConverter {
public:
    virtual ~SliceConverter() = default;
    // Appends the lines of parts [first, first + count) to `out`; returns how many.
    virtual qint64 convert(std::int64_t first, std::int64_t count, QByteArray& out) = 0;
};
using ConverterMaker = std::function<std::unique_ptr<SliceConverter>()>;

// Through the Evt* calls: a query over the slice's parts, a handle per event.
class HandleSlices final : public SliceConverter {
public:
    explicit HandleSlices(EVT_HANDLE query) : query_(query) {}

    qint64 convert(std::int64_t first, std::int64_t count, QByteArray& out) override {
        const EvtHandleGuard slice(QueryParts(query_, first, count));
        if (!slice.get())
            throw std::bad_alloc(); // the API split the query itself, so only memory can lack
        EventBatch batch;
        qint64 events = 0;
        while (batch.fetch(slice.get())) {
            while (batch.hasNext()) {
                const EvtHandleGuard event(batch.takeNext());
                line_.clear();
                appendHandleLine(event.get(), line_);
                appendEncoded(encoder_, line_, out);
                ++events;
            }
        }
        return events;
    }

private:
    const EVT_HANDLE query_;
    QStringEncoder encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    Utf16Buffer line_;
};

// Straight from the parts of the query's file, each event rendered into the same buffer: the
// lines the Evt* calls give, without a handle, a copy or a string of each event.
class FileSlices final : public SliceConverter {
public:
    explicit FileSlices(std::shared_ptr<EventFile> file) : file_(std::move(file)) {}

    qint64 convert(std::int64_t first, std::int64_t count, QByteArray& out) override {
        qint64 events = 0;
        for (std::int64_t index = first; index < first + count; ++index) {
            const std::shared_ptr<EventPart> part = file_->readPart(index, memory_);
            if (!part)
                break; // the file can no longer be read, as a query finds it
            for (std::size_t i = 0, n = part->eventCount(); i < n; ++i) {
                line_.clear();
                appendLine(*part, i);
                appendEncoded(encoder_, line_, out);
                ++events;
            }
        }
        return events;
    }

private:
    // As FormatEventMessage and RenderEventXml take them: the message from the whole XML, the
    // fields from the XML up to its first NUL.
    void appendLine(EventPart& part, std::size_t index) {
        if (!part.renderXmlInto(index, xml_))
            xml_.clear();
        const QStringView whole(xml_.data(), qsizetype(xml_.size()));
        const EventXmlMarks marks = FindEventXmlMarks(whole);
        QString message;
        if (marks.renderingInfo >= 0 || (marks.length < whole.size() &&
                                         whole.sliced(marks.length).contains(u"<RenderingInfo"))) {
            message = CarriedEventMessage(whole.toString());
            message.truncate(upToNul(message).size());
        }
        AppendEventCsvLine(whole, marks, message, line_);
    }

    const std::shared_ptr<EventFile> file_;
    std::shared_ptr<PartMemory> memory_; // kept from one part to the next
    QStringEncoder encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    Utf16Buffer xml_;
    Utf16Buffer line_;
};

// The slices of a conversion, and the buffers their lines go in, used again once written.
struct SlicePlan {
    std::int64_t parts = 0;
    std::int64_t slices() const { return (parts + kPartsPerSlice - 1) / kPartsPerSlice; }
    std::int64_t first(std::int64_t slice) const { return slice * kPartsPerSlice; }
    std::int64_t count(std::int64_t slice) const {
        return std::min(kPartsPerSlice, parts - first(slice));
    }
};

// One worker: the slices in order, each written as it is converted.
void convertInOrder(const SlicePlan& plan, SliceConverter& converter, Utf8LineFile& writer,
                    JobControl* control) {
    QByteArray lines;
    qint64 written = 0;
    for (std::int64_t slice = 0; slice < plan.slices(); ++slice) {
        if (control)
            control->ThrowIfCancelled();
        lines.resize(0);
        written += converter.convert(plan.first(slice), plan.count(slice), lines);
        writer.WriteEncodedLines(lines);
        reportEvents(control, written);
    }
}

// Workers convert slices of a query's parts, taking the next slice as they finish one; the
// caller writes the slices in order as they come. Slices are taken no further ahead of the
// writing than a few per worker.
class ParallelConversion {
public:
    ParallelConversion(const SlicePlan& plan, unsigned workers, const ConverterMaker& make,
                       JobControl* control)
        : plan_(plan), slices_(plan.slices()), ahead_(workers * kSlicesAheadPerWorker),
          results_(ahead_), control_(control),
          finished_(std::make_shared<std::latch>(std::ptrdiff_t(workers))) {
        // Kept threads: a small log's conversion takes a few milliseconds, which starting
        // threads and touching their memory anew would make several more.
        for (unsigned i = 0; i < workers; ++i) {
            RunOnKeptThread([this, make, finished = finished_] {
                work(make);
                finished->count_down(); // the last this worker does with the conversion
            });
        }
    }

    // Stops the workers and waits for them, whatever the writing came to.
    ~ParallelConversion() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        finished_->wait();
    }

    ParallelConversion(const ParallelConversion&) = delete;
    ParallelConversion& operator=(const ParallelConversion&) = delete;

    void writeAll(Utf8LineFile& writer) {
        qint64 written = 0;
        for (std::int64_t slice = 0; slice < slices_; ++slice) {
            Result result;
            {
                std::unique_lock lock(mutex_);
                Result& slot = results_[std::size_t(slice % ahead_)];
                changed_.wait(lock, [&] { return slot.ready || error_; });
                if (error_)
                    std::rethrow_exception(error_);
                result = std::move(slot);
                slot = Result();
            }
            writer.WriteEncodedLines(result.lines);
            written += result.events;
            reportEvents(control_, written);
            {
                const std::lock_guard lock(mutex_);
                ++written_;
                result.lines.resize(0); // the room stays
                spare_.push_back(std::move(result.lines));
            }
            changed_.notify_all();
        }
    }

private:
    struct Result {
        bool ready = false;
        QByteArray lines;
        qint64 events = 0;
    };

    void work(const ConverterMaker& make) {
        std::unique_ptr<SliceConverter> converter;
        try {
            converter = make();
        } catch (...) {
            fail();
            return;
        }
        for (;;) {
            std::int64_t slice = 0;
            Result result;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= slices_ || next_ < written_ + std::int64_t(ahead_);
                });
                if (stop_ || next_ >= slices_)
                    return;
                slice = next_++;
                if (!spare_.empty()) {
                    result.lines = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            try {
                if (control_)
                    control_->ThrowIfCancelled();
                result.events =
                    converter->convert(plan_.first(slice), plan_.count(slice), result.lines);
                result.ready = true;
            } catch (...) {
                fail();
            }
            {
                const std::lock_guard lock(mutex_);
                if (result.ready)
                    results_[std::size_t(slice % ahead_)] = std::move(result);
            }
            changed_.notify_all();
        }
    }

    void fail() {
        {
            const std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            stop_ = true;
        }
        changed_.notify_all();
    }

    const SlicePlan plan_;
    const std::int64_t slices_;
    const unsigned ahead_;
    std::vector<Result> results_; // by slice, modulo `ahead_`
    JobControl* const control_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t next_ = 0;    // the next slice to take
    std::int64_t written_ = 0; // slices written
    bool stop_ = false;
    std::exception_ptr error_;
    std::vector<QByteArray> spare_;              // buffers written out, for the next slices
    const std::shared_ptr<std::latch> finished_; // by every worker, when it is done
};

unsigned workerCount(unsigned threads, std::int64_t parts) {
    if (threads == 0)
        threads = unsigned(WorkerCount(int(kMaxWorkers)));
    const std::int64_t slices = parts <= 0 ? 0 : SlicePlan{parts}.slices();
    return unsigned(std::min<std::int64_t>(threads, slices));
}

// Writes the line of every event of a query: from the parts of its file where the API gives the
// file, else through a handle per event; on several workers where the parts allow.
void convertQuery(EVT_HANDLE query, unsigned threads, Utf8LineFile& writer, JobControl* control) {
    if (const std::shared_ptr<EventFile> file = QueryFile(query)) {
        const SlicePlan plan{file->partCount()};
        const ConverterMaker make = [file] { return std::make_unique<FileSlices>(file); };
        if (const unsigned workers = workerCount(threads, plan.parts); workers > 1)
            ParallelConversion(plan, workers, make, control).writeAll(writer);
        else
            convertInOrder(plan, *make(), writer, control);
        return;
    }
    const SlicePlan plan{QueryPartCount(query)};
    if (const unsigned workers = workerCount(threads, plan.parts); workers > 1) {
        const ConverterMaker make = [query] { return std::make_unique<HandleSlices>(query); };
        ParallelConversion(plan, workers, make, control).writeAll(writer);
        return;
    }
    EventBatch batch;
    Utf16Buffer line;
    qint64 written = 0;
    while (batch.fetch(query)) {
        while (batch.hasNext()) {
            const EvtHandleGuard event(batch.takeNext());
            line.clear();
            appendHandleLine(event.get(), line);
            writer.WriteLine(QStringView(line.data(), qsizetype(line.size())));
            reportEvents(control, ++written);
        }
    }
}

bool isTrimmedAtEnd(QChar c) {
    return c == u'.' || c.isSpace() || c.category() == QChar::Other_Control;
}

// The UTF-16 text before the first NUL of `units` code units.
QString textUpToNul(const char16_t* data, size_t units) {
    const char16_t* end = std::find(data, data + units, u'\0');
    return QString::fromUtf16(data, end - data);
}

} // namespace

QString EvtxRejectionText(std::uint32_t code) {
    QString reason = SystemErrorMessage(code);
    qsizetype keep = reason.size();
    while (keep > 0 && isTrimmedAtEnd(reason[keep - 1]))
        --keep;
    reason.truncate(keep);
    return QStringLiteral("Windows rejected the file. Error Code: ") + QString::number(code) +
           QStringLiteral("\r\n") + reason;
}

} // namespace rillview

EvtxConversion ConvertEvtxFile(const QString& source, const QString& target,
                               rillview::JobControl* control, unsigned threads) {
    const rillview::EvtHandleGuard query(
        EvtQuery(nullptr, reinterpret_cast<const char16_t*>(source.utf16()), u"*",
                 EvtQueryFilePath | EvtQueryForwardDirection));
    if (!query.get()) {
        const std::uint32_t code = rillview::EvtGetLastError();
        return {false, code, rillview::EvtxRejectionText(code)};
    }
    // Declared after the query so that it is closed first on every path.
    // The target is a scratch file: a link at its name is replaced, never written through.
    rillview::Utf8LineFile writer(target, rillview::Utf8LineFile::Links::Replaced);
    if (control)
        control->SetTotal(std::max<std::int64_t>(0, rillview::QueryEventCount(query.get())));
    rillview::convertQuery(query.get(), threads, writer, control);
    writer.Commit();
    return {true, 0, {}};
}

QString RenderEventXml(EVT_HANDLE event) {
    std::uint32_t used = 0;
    std::uint32_t properties = 0;
    EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties);
    if (used == 0)
        return {};
    try {
        std::vector<char16_t> buffer((used + 1) / 2);
        if (!EvtRender(nullptr, event, EvtRenderEventXml, used, buffer.data(), &used, &properties))
            return {};
        return rillview::textUpToNul(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        return {}; // an event too large to hold renders as empty fields, like any failed call
    }
}

QString FormatEventMessage(EVT_HANDLE event) {
    std::uint32_t used = 0;
    if (EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used))
        return {};
    if (rillview::EvtGetLastError() != rillview::kErrorInsufficientBuffer || used == 0)
        return {};
    try {
        std::vector<char16_t> buffer(used);
        if (!EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageEvent, used,
                              buffer.data(), &used))
            return {};
        return rillview::textUpToNul(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        return {}; // an event too large to hold renders as empty fields, like any failed call
    }
}

QString JoinDataValues(const QString& xml) {
    QString result;
    rillview::ForEachDataValue(xml, xml.indexOf(u"<Data>"), [&](QStringView value) {
        if (!result.isEmpty())
            result += QStringLiteral(" | ");
        result += value;
    });
    return result;
}

QString GetElementText(const QString& xml, const QString& name) {
    return rillview::ElementTextAt(xml, xml.indexOf(u'<' + name),
                                   QStringLiteral("</") + name + u'>')
        .toString();
}

QString GetAttributeValue(const QString& xml, const QString& element, const QString& attribute) {
    return rillview::AttributeValueAt(xml, xml.indexOf(u'<' + element),
                                      attribute + QStringLiteral("=\""))
        .toString();
}

QString CsvQuote(const QString& text) {
    rillview::Utf16Buffer field;
    field.push_back(u'"');
    rillview::AppendCsvFieldText(text, field);
    field.push_back(u'"');
    return QString::fromUtf16(field.data(), qsizetype(field.size()));
}
