#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "logdata/sources/bytesource.h"

namespace rillview {

// How densely the access points of a gzip log are taken: at least minSpacing bytes of text
// apart, and never more than bytesPerMiB of index memory per MiB of text read so far. With the
// line checkpoints (24 bytes per MiB) a log's checkpoints stay within 2 KiB per MiB.
struct GzipTuning {
    qint64 minSpacing = 1024 * 1024;
    qint64 bytesPerMiB = 2000;
};

// A place in a gzip log where inflating can start afresh: at a member's header, or at a deflate
// block boundary with the 32 KiB of text before it (kept compressed) as the inflater's window.
struct GzipAccessPoint {
    qint64 textOffset = 0; // uncompressed
    qint64 fileOffset = 0; // the member's header, or the first byte not wholly taken
    int bits = 0;          // unused bits of the byte before fileOffset, at a block boundary
    bool memberStart = true;
    QByteArray window; // compressed; empty at a member start
};

// What stopped a pass through a gzip log before the end of its file.
struct GzipDamage {
    enum class Kind { CutShort, Invalid, CheckFailed, TrailingBytes };
    Kind kind = Kind::CutShort;
    qint64 textEnd = 0;     // the text reads up to here, and no further
    qint64 suspectFrom = 0; // a failed check: the text from here to textEnd may be wrong
    QString detail;         // the decoder's own words, when it gave some
};

// What is known of one state of a gzip file: its access points, how much of its text a pass
// from the start has covered, and, once one reached the end, where the text ends and why.
// Published whole and never changed after, so readers share it without locks.
struct GzipIndex {
    FileIdentity file; // the compressed file it describes
    std::vector<GzipAccessPoint> points{GzipAccessPoint{}};
    qint64 covered = 0; // text read through from the start; the points lie before it
    bool complete = false;
    std::optional<GzipDamage> damage;
    qint64 memoryBytes = 0;
    // The text's first bytes, for the reads of a byte-order mark that come before any other.
    QByteArray head;
};

// What one pass learned beyond the index it started from.
struct GzipExtension {
    FileIdentity file;
    std::vector<GzipAccessPoint> points; // in text order
    qint64 memoryBytes = 0;
    qint64 covered = 0;
    bool complete = false;
    std::optional<GzipDamage> damage;
    QByteArray head;
};

// The index of one gzip log, shared by every source opened on it from any thread: a source
// takes the index as it is, and a pass that learned more adds it to a new one.
class GzipIndexCell {
public:
    // The index for the file in the state `file`; a file that changed starts an empty one.
    std::shared_ptr<const GzipIndex> IndexFor(const FileIdentity& file);
    std::shared_ptr<const GzipIndex> Current() const;
    // Publishes the index with what `extension` adds past its last point, when it still
    // describes the same file.
    void Extend(const GzipExtension& extension);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const GzipIndex> index_ = std::make_shared<GzipIndex>();
};

// The text of a gzip log (one member or several in a row) read in place: a pass from the start
// takes access points as it goes, and every later read starts inflating at the nearest one.
// Damaged data ends the text where the damage starts; Damage() then says where and why.
class GzipOpener : public SourceOpener {
public:
    explicit GzipOpener(SharedOpener compressed, GzipTuning tuning = {},
                        std::shared_ptr<GzipIndexCell> cell = nullptr);
    std::unique_ptr<ByteSource> Open() const override;
    // The compressed file's identity, its size replaced by the text's (as far as it is known).
    FileIdentity Identity() const override;
    QString Name() const override { return compressed_->Name(); }
    bool Exists() const override { return compressed_->Exists(); }
    QString Damage() const override;

    std::shared_ptr<const GzipIndex> Index() const { return cell_->Current(); }

private:
    SharedOpener compressed_;
    GzipTuning tuning_;
    std::shared_ptr<GzipIndexCell> cell_;
};

// The index cell kept for the file `name` in the state `file`: every opener of the same file
// finds the same one, and the last few stay while no opener holds them.
std::shared_ptr<GzipIndexCell> SharedGzipIndexCell(const QString& name, const FileIdentity& file);
// The message Damage() gives for `damage` of the log `name`.
QString GzipDamageText(const QString& name, const GzipDamage& damage);

} // namespace rillview
