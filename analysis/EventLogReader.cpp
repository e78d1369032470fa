#include "analysis/EventLogReader.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "logdata/text/linewriter.h"
#include "platform/cores.h"
#include "platform/errors.h"

namespace rillview {
namespace {

constexpr std::uint32_t kBatchSize = 101;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// Parts (chunks of 64 KiB, a hundred-odd events) a worker converts at a time, and how many
// slices beyond the one being written may wait converted: enough to keep every worker busy, few
// enough that memory stays a few megabytes.
constexpr std::int64_t kPartsPerSlice = 2;
constexpr unsigned kSlicesAheadPerWorker = 4;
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

QString eventCsvLine(EVT_HANDLE event) {
    const QString xml = RenderEventXml(event);
    QString message = FormatEventMessage(event);
    if (message.isEmpty())
        message = JoinDataValues(xml);
    const QString fields[] = {
        GetElementText(xml, QStringLiteral("Level")),
        GetAttributeValue(xml, QStringLiteral("TimeCreated"), QStringLiteral("SystemTime")),
        GetAttributeValue(xml, QStringLiteral("Provider"), QStringLiteral("Name")),
        GetElementText(xml, QStringLiteral("EventID")),
        GetElementText(xml, QStringLiteral("Task")),
        GetAttributeValue(xml, QStringLiteral("Security"), QStringLiteral("UserID")),
        GetElementText(xml, QStringLiteral("Computer")),
        message,
    };
    QString line;
    for (const QString& field : fields) {
        if (!line.isEmpty())
            line += u',';
        line += CsvQuote(field);
    }
    return line;
}

// Progress in events written. A known total comes from the chunk headers, which a damaged chunk
// can understate: it grows to what was written.
void reportEvents(JobControl* control, qint64 written) {
    if (control && control->total() > 0 && written > control->total())
        control->SetTotal(written);
    ReportStep(control, written);
}

// The event CSV lines of parts [first, first + count) of a query, encoded.
qint64 convertSlice(EVT_HANDLE query, std::int64_t first, std::int64_t count, QByteArray& out) {
    const EvtHandleGuard slice(QueryParts(query, first, count));
    if (!slice.get())
        throw std::bad_alloc(); // the API split the query itself, so only memory can lack here
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    EventBatch batch;
    qint64 events = 0;
    while (batch.fetch(slice.get())) {
        while (batch.hasNext()) {
            const EvtHandleGuard event(batch.takeNext());
            out += encoder(eventCsvLine(event.get()));
            out += "\r\n";
            ++events;
        }
    }
    return events;
}

// Workers convert slices of a query's parts, taking the next slice as they finish one; the
// caller writes the slices in order as they come. Slices are taken no further ahead of the
// writing than a few per worker.
class ParallelConversion {
public:
    ParallelConversion(EVT_HANDLE query, std::int64_t parts, unsigned workers, JobControl* control)
        : query_(query), parts_(parts), slices_((parts + kPartsPerSlice - 1) / kPartsPerSlice),
          ahead_(workers * kSlicesAheadPerWorker), results_(ahead_), control_(control) {
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    }

    // Stops the workers and waits for them, whatever the writing came to.
    ~ParallelConversion() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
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

    void work() {
        for (;;) {
            std::int64_t slice = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= slices_ || next_ < written_ + std::int64_t(ahead_);
                });
                if (stop_ || next_ >= slices_)
                    return;
                slice = next_++;
            }
            Result result;
            try {
                if (control_)
                    control_->ThrowIfCancelled();
                const std::int64_t first = slice * kPartsPerSlice;
                result.events = convertSlice(
                    query_, first, std::min(kPartsPerSlice, parts_ - first), result.lines);
                result.ready = true;
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
                stop_ = true;
            }
            {
                const std::lock_guard lock(mutex_);
                if (result.ready)
                    results_[std::size_t(slice % ahead_)] = std::move(result);
            }
            changed_.notify_all();
        }
    }

    const EVT_HANDLE query_;
    const std::int64_t parts_;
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
    std::vector<std::thread> threads_;
};

unsigned workerCount(unsigned threads, std::int64_t parts) {
    if (threads == 0)
        threads = unsigned(WorkerCount(int(kMaxWorkers)));
    const std::int64_t slices = parts <= 0 ? 0 : (parts + kPartsPerSlice - 1) / kPartsPerSlice;
    return unsigned(std::min<std::int64_t>(threads, slices));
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
    rillview::Utf8LineFile writer(target);
    if (control)
        control->SetTotal(std::max<std::int64_t>(0, rillview::QueryEventCount(query.get())));
    const std::int64_t parts = rillview::QueryPartCount(query.get());
    if (const unsigned workers = rillview::workerCount(threads, parts); workers > 1) {
        rillview::ParallelConversion(query.get(), parts, workers, control).writeAll(writer);
    } else {
        rillview::EventBatch batch;
        qint64 written = 0;
        while (batch.fetch(query.get())) {
            while (batch.hasNext()) {
                const rillview::EvtHandleGuard event(batch.takeNext());
                writer.WriteLine(rillview::eventCsvLine(event.get()));
                rillview::reportEvents(control, ++written);
            }
        }
    }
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
    static const QString open = QStringLiteral("<Data>");
    static const QString close = QStringLiteral("</Data>");
    QString result;
    qsizetype start = xml.indexOf(open);
    while (start >= 0) {
        const qsizetype end = xml.indexOf(close, start + open.size());
        if (end < 0)
            break;
        if (!result.isEmpty())
            result += QStringLiteral(" | ");
        result += QStringView(xml).mid(start + open.size(), end - start - open.size());
        start = xml.indexOf(open, end);
    }
    return result;
}

QString GetElementText(const QString& xml, const QString& name) {
    const qsizetype start = xml.indexOf(u'<' + name);
    if (start < 0)
        return {};
    const qsizetype tagEnd = xml.indexOf(u'>', start);
    if (tagEnd < 0)
        return {};
    const qsizetype close = xml.indexOf(QStringLiteral("</") + name + u'>', tagEnd + 1);
    if (close < 0)
        return {};
    return xml.mid(tagEnd + 1, close - tagEnd - 1);
}

QString GetAttributeValue(const QString& xml, const QString& element, const QString& attribute) {
    const qsizetype start = xml.indexOf(u'<' + element);
    if (start < 0)
        return {};
    const QString marker = attribute + QStringLiteral("=\"");
    const qsizetype found = xml.indexOf(marker, start);
    if (found < 0)
        return {};
    const qsizetype valueStart = found + marker.size();
    const qsizetype valueEnd = xml.indexOf(u'"', valueStart);
    if (valueEnd < 0)
        return {};
    return xml.mid(valueStart, valueEnd - valueStart);
}

QString CsvQuote(const QString& text) {
    QString field = text;
    field.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    field.replace(u'\n', u' ');
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}
