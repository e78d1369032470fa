#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <mutex>

#include "logdata/sources/bytesource.h"

namespace rillview {

// A log held in memory, for tests and fuzzers: bytes can be appended, cut and rewritten while
// sources opened on it read them, from any thread. Every change moves the modification time on,
// and Replace gives the log a new identity as a file created anew at the path would have.
class MemoryLog {
public:
    explicit MemoryLog(QString name, QByteArray bytes = {});

    void Append(QByteArrayView bytes);
    void Truncate(qint64 size);
    // Rewrites the contents in place (same identity, new modification time).
    void Rewrite(QByteArrayView bytes);
    // Stands in for a new file created at the same name.
    void Replace(QByteArrayView bytes);
    // Sets the modification time back, as a writer that restores it after an edit would.
    void SetModifiedNs(qint64 modifiedNs);
    // Stands in for deleting the file: it no longer exists, and opening or reading it fails.
    void Remove();
    bool Exists() const;
    QByteArray Bytes() const;

    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) const; // throws FileError
    FileIdentity Identity() const;
    const QString& Name() const { return name_; }

    // Opens sources on this log; the opener keeps it alive.
    static SharedOpener Opener(std::shared_ptr<MemoryLog> log);

private:
    void Touch();

    const QString name_;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    quint64 inode_;
    qint64 modifiedNs_ = 1;
    bool removed_ = false;
};

} // namespace rillview
