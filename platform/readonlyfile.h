#pragma once

#include <QString>

#include <cstddef>

namespace rillview {

// What tells one state of a file from another: a file replaced at its path has another device
// or inode, one written to has another size or modification time. Invalid (size -1) when the
// file cannot be examined. For a log read through a decompressor, size is that of the text and
// packedSize that of the compressed file.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0; // nanoseconds since the epoch
    qint64 packedSize = 0; // 0 for a file read as it is
    bool valid() const { return size >= 0; }
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` now, without opening it; invalid when there is no
// regular file there.
FileIdentity FileIdentityOf(const QString& path);
// The identity of the file open as `fd`; invalid when it cannot be examined.
FileIdentity FileIdentityOfDescriptor(int fd);
// Reads up to `size` bytes at `offset` of the file open as `fd`; fewer only at its end. Throws
// FileError "Cannot read <what>: <reason>.".
std::size_t ReadDescriptorAt(int fd, qint64 offset, char* buffer, std::size_t size,
                             const QString& what);

// A regular file opened read-only by name, closed when it goes out of scope. The open never
// blocks: a FIFO, socket or device is refused by name.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path); // throws FileError
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Reads up to `size` bytes at `offset`; fewer only at the end of the file. Throws FileError.
    std::size_t ReadAt(qint64 offset, char* buffer, std::size_t size);
    // The identity of the open file now. Throws FileError.
    FileIdentity Identity() const;
    qint64 CurrentSize() const { return Identity().size; }
    void AdviseSequential();
    const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};

} // namespace rillview
