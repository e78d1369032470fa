#pragma once

#include <QFile>
#include <QString>

namespace rillview {

// A file the program names itself (a scratch file), written beside its name and put in its place
// when whole. The part file is created new (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600), so nothing
// is ever written through a link; commit() renames it over the name, which replaces whatever stood
// there, a symbolic link included, without following it. A file never committed is removed.
class ReplacingFile : public QFile {
public:
    explicit ReplacingFile(const QString& target);
    ~ReplacingFile() override;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the part file and opens it for writing; false with errorString() set.
    bool open();
    // Flushes and renames the part file over the target; false with errorString() set.
    bool commit();
    const QString& target() const { return target_; }
    // Why open() or commit() failed, when the system said; empty otherwise.
    const QString& failure() const { return failure_; }

private:
    QString target_;
    QString part_;
    bool committed_ = false;
    QString failure_;
};

} // namespace rillview
