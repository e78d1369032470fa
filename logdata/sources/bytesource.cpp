#include "logdata/sources/bytesource.h"

#include <sys/stat.h>

#include <algorithm>

#include "logdata/sources/gzipsource.h"
#include "logdata/sources/packing.h"
#include "platform/filename.h"

namespace rillview {

namespace {

class PlainFileOpener : public SourceOpener {
public:
    explicit PlainFileOpener(QString path) : path_(std::move(path)) {}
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
    return inner_->ReadAt(offset, buffer,
                          std::min<std::size_t>(size, std::size_t(limit_ - offset)));
}

std::unique_ptr<ByteSource> OpenUpTo(const SourceOpener& opener, ByteOffset limit) {
    std::unique_ptr<ByteSource> source = opener.Open();
    if (limit.value() < 0)
        return source;
    return std::make_unique<LimitedSource>(std::move(source), limit);
}

SharedOpener OpenerFor(const QString& path) {
    auto plain = std::make_shared<PlainFileOpener>(path);
    if (PackingOfFile(path) != Packing::Gzip)
        return plain;
    const FileIdentity file = plain->Identity();
    return std::make_shared<GzipOpener>(plain, GzipTuning{}, SharedGzipIndexCell(path, file));
}

} // namespace rillview
