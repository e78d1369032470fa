/*
 * Supplies the plain-file opener and the read limit that other sources are wrapped in. OpenerFor
 * probes a path's first bytes to pick an opener, whose Open makes a new source each time; OpenUpTo
 * puts a LimitedSource around that source when given a limit.
 */
#include "logdata/sources/bytesource.h"

#include <sys/stat.h>

#include <algorithm>

#include "logdata/sources/probe.h"
#include "platform/filename.h"

namespace rillview {

namespace {

class PlainOpener : public SourceOpener {
public:
    explicit PlainOpener(QString path) : path_(std::move(path)) {}
    std::unique_ptr<ByteSource> Open() const override {
        return std::make_unique<PlainFileSource>(path_);
    }
    FileIdentity Identity() const override { return FileIdentityOf(path_); }
    QString Name() const override { return path_; }
    bool Exists() const override {
        struct stat info {};
        return ::stat(NativeFileName(path_).constData(), &info) == 0;
    }

private:
    QString path_;
};

} // namespace

std::size_t LimitedSource::ReadAt(ByteOffset offset, char* buffer, std::size_t size) {
    if (offset >= limit_)
        return 0;
    // With a limit of 100, 20 bytes asked for at 90 become 10.
    return inner_->ReadAt(offset, buffer,
                          std::min<std::size_t>(size, std::size_t(limit_ - offset)));
}

std::unique_ptr<ByteSource> OpenUpTo(const SourceOpener& opener, ByteOffset limit) {
    std::unique_ptr<ByteSource> source = opener.Open();
    // Only a negative limit means none; 0 gives a source that reads as empty.
    if (limit.value() < 0)
        return source;
    return std::make_unique<LimitedSource>(std::move(source), limit);
}

SharedOpener PlainFileOpener(const QString& path) {
    return std::make_shared<PlainOpener>(path);
}

SharedOpener OpenerFor(const QString& path) {
    // Six bytes tell every packing.
    return OpenerFor(path, ProbeLog(path, 6));
}

} // namespace rillview
