#include "logdata/text/linewriter.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/filename.h"
#include "platform/replacingfile.h"

namespace rillview {

namespace {

// One buffer, filled and written out whole: a write per line, or a fresh block per megabyte,
// cost more than the writes themselves. It starts small and grows to its full size only for a
// file that needs it: most saved files are a few lines.
constexpr qsizetype kBufferSize = qsizetype(1) << 20;
constexpr qsizetype kFirstBufferSize = qsizetype(64) << 10;

} // namespace

Utf8LineFile::Utf8LineFile(const QString& path, Links links)
    : path_(path), buffer_(std::make_unique_for_overwrite<char[]>(std::size_t(kFirstBufferSize))),
      capacity_(kFirstBufferSize) {
    const QFileInfo target(path);
    const bool replacedLink = links == Links::Replaced && target.isSymLink();
    if (target.exists() && !target.isFile() && !replacedLink)
        throw FileError(
            QStringLiteral("Cannot save to \"%1\": it is not a regular file.").arg(path));
    bool opened = false;
    if (links == Links::Replaced) {
        auto file = std::make_unique<ReplacingFile>(path);
        opened = file->open();
        replacing_ = file.get();
        commit_ = [file = file.get()] { return file->commit(); };
        file_ = std::move(file);
    } else {
        // QSaveFile writes where a link at the name leads, as a chosen file should be.
        auto file = std::make_unique<QSaveFile>(path);
        opened = file->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        commit_ = [file = file.get()] { return file->commit(); };
        file_ = std::move(file);
    }
    if (!opened) {
        CheckFolderWritable(target.absolutePath());
        throw FileError(QStringLiteral("Cannot create \"%1\". %2").arg(path, file_->errorString()));
    }
    Append("\xEF\xBB\xBF", 3);
}

Utf8LineFile::~Utf8LineFile() = default;

void Utf8LineFile::WriteLine(QStringView line) {
    AppendText(line);
    Append("\r\n", 2);
}

void Utf8LineFile::WriteEncodedLines(QByteArrayView lines) {
    if (used_ + lines.size() <= kBufferSize)
        return Append(lines.constData(), lines.size());
    Flush();
    if (file_->write(lines.data(), lines.size()) != lines.size())
        ThrowWriteError();
}

void Utf8LineFile::Commit() {
    Flush();
    if (!commit_())
        ThrowWriteError();
}

void Utf8LineFile::Grow(qsizetype size) {
    if (used_ + size <= capacity_ || capacity_ == kBufferSize)
        return;
    const qsizetype grown = std::min(kBufferSize, std::max(2 * capacity_, used_ + size));
    auto bigger = std::make_unique_for_overwrite<char[]>(std::size_t(grown));
    std::memcpy(bigger.get(), buffer_.get(), std::size_t(used_));
    buffer_ = std::move(bigger);
    capacity_ = grown;
}

void Utf8LineFile::Append(const char* bytes, qsizetype size) {
    // An empty piece may come with no buffer at all; memcpy must not see it.
    if (size <= 0)
        return;
    Grow(size);
    if (used_ + size > capacity_)
        Flush();
    std::memcpy(buffer_.get() + used_, bytes, std::size_t(size));
    used_ += size;
}

void Utf8LineFile::AppendText(QStringView text) {
    while (!text.isEmpty()) {
        // One UTF-16 unit never takes more than three bytes of UTF-8.
        Grow(3 * text.size());
        qsizetype take = std::min((capacity_ - used_) / 3, text.size());
        // Keep surrogate pairs together: the encoder sees each piece on its own.
        if (take < text.size() && take > 0 && text[take - 1].isHighSurrogate())
            --take;
        if (take == 0) {
            Flush();
            continue;
        }
        char* end = encoder_.appendToBuffer(buffer_.get() + used_, text.first(take));
        used_ = end - buffer_.get();
        text = text.sliced(take);
    }
}

void Utf8LineFile::Flush() {
    // A write cut short (a full disk) sets no error on the file, so every write is checked:
    // an uncommitted file is discarded.
    if (used_ > 0 && file_->write(buffer_.get(), used_) != used_)
        ThrowWriteError();
    used_ = 0;
}

void Utf8LineFile::ThrowWriteError() {
    QString reason = file_->error() == QFileDevice::NoError
                         ? QStringLiteral("The disk may be full.")
                         : file_->errorString();
    if (replacing_ && !replacing_->failure().isEmpty())
        reason = replacing_->failure();
    used_ = 0;
    throw FileError(QStringLiteral("Cannot write \"%1\". %2").arg(path_, reason));
}

} // namespace rillview
