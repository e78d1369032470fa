/*
 * Puts libevtx behind the program's EventFile and EventPart interfaces, so that tests can send the
 * same calls to it as to the program's reader. A call through LibevtxEventLogApi() reaches
 * openWithLibevtx, which opens a LibevtxFile, counts its records and wraps both in a
 * LibevtxEventFile with one LibevtxPart; that part renders a record to XML when asked. The second
 * API skips libevtx and opens files with the program's own evtx reader. A failed libevtx call ends
 * as an empty optional, a null pointer or -1, except that a handle that cannot be created throws.
 */
#include "oracle/libevtxapi.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include <unistd.h>

#include <QFile>

#include <libevtx.h>

#include "platform/eventfile.h"
#include "platform/evtx/logfile.h"

namespace oracle {
namespace {

// Owns one libevtx error report; we only need to know that a call failed.
class LibError {
public:
    LibError() = default;
    // The pointer stays null unless a call stored a report through out(), so after a successful
    // call there is nothing to free.
    ~LibError() {
        if (error_)
            libevtx_error_free(&error_);
    }
    LibError(const LibError&) = delete;
    LibError& operator=(const LibError&) = delete;
    libevtx_error_t** out() { return &error_; }

private:
    libevtx_error_t* error_ = nullptr;
};

class LibevtxFile {
public:
    LibevtxFile() {
        LibError error;
        // libevtx functions return 1 on success. A throw here leaves no object behind, so the
        // destructor never sees a handle that was not initialized.
        if (libevtx_file_initialize(&file_, error.out()) != 1)
            throw std::bad_alloc();
    }
    ~LibevtxFile() {
        // Only a successful open() is matched by a close; the handle itself is freed in either
        // case.
        if (opened_)
            libevtx_file_close(file_, nullptr);
        libevtx_file_free(&file_, nullptr);
    }
    LibevtxFile(const LibevtxFile&) = delete;
    LibevtxFile& operator=(const LibevtxFile&) = delete;

    bool open(const QByteArray& path) {
        LibError error;
        opened_ = libevtx_file_open(file_, path.constData(), LIBEVTX_OPEN_READ, error.out()) == 1;
        return opened_;
    }
    std::optional<int> recordCount() const {
        LibError error;
        int count = 0;
        // A negative count is treated as a failure, because eventCount() later converts the number
        // to an unsigned size, where -1 would become a huge count.
        if (libevtx_file_get_number_of_records(file_, &count, error.out()) != 1 || count < 0)
            return std::nullopt;
        return count;
    }
    libevtx_file_t* get() const { return file_; }

private:
    libevtx_file_t* file_ = nullptr;
    bool opened_ = false;
};

struct RecordDeleter {
    // libevtx takes the address of the pointer and clears it; here that is the by-value parameter,
    // so the unique_ptr's own pointer is not touched.
    void operator()(libevtx_record_t* record) const { libevtx_record_free(&record, nullptr); }
};
using RecordPtr = std::unique_ptr<libevtx_record_t, RecordDeleter>;

// All records of the file. libevtx records point into a cache that loading other records may
// evict, so a record is fetched only while its XML is rendered; libevtx is not thread-safe.
class LibevtxPart final : public rillview::EventPart {
public:
    LibevtxPart(std::shared_ptr<LibevtxFile> file, int count)
        : file_(std::move(file)), count_(count) {}
    std::size_t eventCount() const override { return std::size_t(count_); }
    // Works in three steps: fetch the record, ask for the size of its text, then fill a buffer of
    // that size. A failure in one of them gives nullopt.
    std::optional<std::u16string> renderXml(std::size_t index) override {
        libevtx_record_t* raw = nullptr;
        LibError recordError;
        if (libevtx_file_get_record_by_index(file_->get(), int(index), &raw, recordError.out()) !=
            1)
            return std::nullopt;
        // Takes ownership before the next call, so that each return below frees the record.
        const RecordPtr record(raw);
        LibError sizeError;
        size_t units = 0;
        if (libevtx_record_get_utf16_xml_string_size(record.get(), &units, sizeError.out()) != 1 ||
            units == 0)
            return std::nullopt;
        std::u16string text(units, u'\0');
        LibError textError;
        if (libevtx_record_get_utf16_xml_string(record.get(),
                                                reinterpret_cast<uint16_t*>(text.data()), units,
                                                textError.out()) != 1)
            return std::nullopt;
        // The size libevtx reports counts the terminating null, which must not stay in the string:
        // "<a/>" is reported as 5 units and is cut back to 4.
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        return text;
    }

private:
    // Shared, so that a part someone still holds keeps the libevtx handle open after its event
    // file is gone.
    std::shared_ptr<LibevtxFile> file_;
    int count_;
};

class LibevtxEventFile final : public rillview::EventFile {
public:
    LibevtxEventFile(std::shared_ptr<LibevtxFile> file, int count)
        : part_(std::make_shared<LibevtxPart>(std::move(file), count)), count_(count) {}
    std::int64_t partCount() const override { return 1; }
    std::shared_ptr<rillview::EventPart> part(std::int64_t index) override {
        return index == 0 ? part_ : nullptr;
    }
    std::int64_t eventCount(std::int64_t first, std::int64_t count) override {
        // Part 0 holds all the events, so the answer depends on whether the range from first up
        // to, but not including, first + count contains 0: (0, 1) gives count_, while (1, 5) and
        // (0, 0) give 0.
        return first <= 0 && first + count > 0 ? count_ : 0;
    }

private:
    std::shared_ptr<LibevtxPart> part_;
    int count_;
};

std::shared_ptr<rillview::EventFile> openWithLibevtx(int fd, const QString& path,
                                                     std::uint32_t& error) {
    // libevtx opens by name: the name of the checked descriptor, so that the path cannot have
    // been swapped for a FIFO since the check.
    const QByteArray checkedName = "/proc/self/fd/" + QByteArray::number(fd);
    auto file = std::make_shared<LibevtxFile>();
    // Set ahead of the steps that can fail, so both null returns below report it. It is also left
    // set on success, where the returned pointer tells the outcome.
    error = rillview::winerror::FileCorrupt;
    // Where the descriptor's name cannot be read, for instance without a mounted /proc, the file
    // is opened by its path instead.
    if (!file->open(::access(checkedName.constData(), R_OK) == 0 ? checkedName
                                                                 : QFile::encodeName(path)))
        return nullptr;
    const std::optional<int> count = file->recordCount();
    if (!count)
        return nullptr;
    return std::make_shared<LibevtxEventFile>(std::move(file), *count);
}

} // namespace

rillview::EventLogApi& LibevtxEventLogApi() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between tests.
    static const std::unique_ptr<rillview::EventLogApi> api =
        rillview::MakeFileEventLogApi(openWithLibevtx);
    return *api;
}

rillview::EventLogApi& ReferenceFaultsEventLogApi() {
    static const std::unique_ptr<rillview::EventLogApi> api =
        rillview::MakeFileEventLogApi([](int fd, const QString&, std::uint32_t& error) {
            return rillview::evtx::OpenEventFile(fd, rillview::evtx::Faults{true}, error);
        });
    return *api;
}

int LibevtxRecordCount(const QString& path) {
    LibevtxFile file;
    if (!file.open(QFile::encodeName(path)))
        return -1;
    // A file that opens but whose records cannot be counted gives -1 as well.
    return file.recordCount().value_or(-1);
}

} // namespace oracle
