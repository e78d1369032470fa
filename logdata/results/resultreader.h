#pragma once

#include <QString>

#include <cstddef>
#include <memory>

#include "logdata/results/resultstore.h"
#include "logdata/row.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// Reads result lines at their offsets, front to back, through one window of the log. A line
// longer than the window is read past it in blocks, so memory stays flat in its length. A line
// that no longer decodes throws StaleResultsError: the search decoded it, so the bytes changed.
class ResultReader {
public:
    // Reads no further than `limit` bytes, when that is not negative. Throws FileError.
    ResultReader(const SourceOpener& opener, const ReadMode& mode,
                 ByteOffset limit = ByteOffset(-1));
    ~ResultReader();

    // The line of `ref` as a list shows it: cut past the row limit.
    Row ReadRow(const LineRef& ref);
    // The whole line at `offset`; past `byteLimit` (when not negative) an error naming it.
    QString ReadWhole(ByteOffset offset, qint64 byteLimit);

private:
    // Up to keepUnits of the line at `offset`, its whole length in fullUnits.
    QString Read(ByteOffset offset, qint64 keepUnits, qint64& fullUnits);
    QString ReadLong(ByteOffset offset, qint64 keepUnits, qint64& fullUnits);
    bool HasBreak(const char* begin, const char* end) const;
    bool LineInWindow(qint64 offset);

    static constexpr std::size_t kMaxWindow = 4 * 1024 * 1024;

    std::unique_ptr<ByteSource> source_;
    ReadMode mode_;
    int unitWidth_;
    std::unique_ptr<char[]> window_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    qint64 windowOffset_ = 0;
    bool windowAtEnd_ = false;
};

} // namespace rillview
