#pragma once

#include <QString>

#include <memory>

namespace rillview {

// An advisory lock (flock) on a file, held while the object lives and let go with the process
// however it ends, so a lock that nobody holds belongs to a process that is gone.
class FileLock {
public:
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file at `path`, creating the file (never through a link) when it is
    // missing; nullptr when another holds it or the file cannot be made. The lock is on the file
    // that stands at the path once taken: one removed meanwhile by a process that cleaned up
    // after its dead owner is not taken.
    static std::unique_ptr<FileLock> TryTake(const QString& path);
    // Takes the lock on the file at `path` only when it exists already; nullptr otherwise.
    static std::unique_ptr<FileLock> TryTakeExisting(const QString& path);

    const QString& path() const { return path_; }
    // Removes the file while the lock is still held (after its owner's files are gone).
    void RemoveFile();

private:
    FileLock(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
    static std::unique_ptr<FileLock> Take(const QString& path, bool create);

    QString path_;
    int fd_;
};

} // namespace rillview
