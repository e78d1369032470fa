/*
 * Chooses how a log's bytes are opened: straight from the file, or through a GzipOpener laid over
 * the plain opener when the file is packed with gzip.
 */
#include "logdata/bytesource.h"

#include "logdata/gzipsource.h"
#include "logdata/packing.h"

namespace rillview {

namespace {

class PlainFileOpener : public SourceOpener {
public:
    explicit PlainFileOpener(QString path) : path_(std::move(path)) {}
    std::unique_ptr<ByteSource> Open() const override {
        // A new source for each call, so callers share the opener but not a source.
        return std::make_unique<PlainFileSource>(path_);
    }
    FileIdentity Identity() const override { return FileIdentityOf(path_); }
    QString Name() const override { return path_; }

private:
    QString path_;
};

} // namespace

SharedOpener OpenerFor(const QString& path) {
    auto plain = std::make_shared<PlainFileOpener>(path);
    if (PackingOfFile(path) != Packing::Gzip)
        return plain;
    // The index cell is asked for by path and identity together, not by path alone.
    const FileIdentity file = plain->Identity();
    return std::make_shared<GzipOpener>(plain, GzipTuning{}, SharedGzipIndexCell(path, file));
}

} // namespace rillview
