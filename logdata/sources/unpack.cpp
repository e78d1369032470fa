#include "logdata/sources/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diskspace.h"
#include "platform/filename.h"
#include "platform/replacingfile.h"

namespace rillview {

namespace {

constexpr std::size_t kReadBlockSize = 256 * 1024;
// Names a message lists of a zip that holds several files; the rest are counted.
constexpr qsizetype kListedNames = 20;

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

QString Quoted(const QString& path) {
    return '"' + DisplayFileName(path) + '"';
}

// The file's status by its bytes (all zero when it cannot be had).
struct stat StatOf(const QString& path) {
    struct stat info {};
    if (::stat(NativeFileName(path).constData(), &info) != 0)
        info = {};
    return info;
}

[[noreturn]] void ThrowArchiveError(archive* reader, const QString& source) {
    const char* text = archive_error_string(reader);
    throw UnpackError(QStringLiteral("%1 cannot be unpacked: %2.")
                          .arg(Quoted(source), text ? QString::fromUtf8(text)
                                                    : QStringLiteral("its data is damaged")));
}

ArchiveReader OpenArchive(const QString& source, bool zip) {
    ArchiveReader reader(archive_read_new());
    if (!reader)
        throw std::bad_alloc();
    if (zip) {
        // The central directory lists the members without reading their data.
        archive_read_support_format_zip_seekable(reader.get());
    } else {
        archive_read_support_filter_all(reader.get());
        archive_read_support_format_raw(reader.get());
    }
    if (!S_ISREG(StatOf(source).st_mode))
        throw FileError(QStringLiteral("%1 is not a file that can be read.").arg(Quoted(source)));
    // libarchive says "Failed to open" and no reason: the system's is asked first.
    if (const int probe = ::open(NativeFileName(source).constData(), O_RDONLY | O_CLOEXEC);
        probe < 0)
        throw FileError(QStringLiteral("Cannot open %1: %2")
                            .arg(Quoted(source), QString::fromLocal8Bit(strerror(errno))));
    else
        ::close(probe);
    if (archive_read_open_filename(reader.get(), NativeFileName(source).constData(),
                                   kReadBlockSize) != ARCHIVE_OK)
        ThrowArchiveError(reader.get(), source);
    return reader;
}

QString EntryName(archive_entry* entry) {
    if (const char* name = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(name);
    if (const char* name = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(name);
    return QString();
}

// Steps to the next regular file of the archive; false at its end.
bool NextFile(archive* reader, const QString& source, archive_entry*& entry) {
    for (;;) {
        const int result = archive_read_next_header(reader, &entry);
        if (result == ARCHIVE_EOF)
            return false;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            ThrowArchiveError(reader, source);
        if (archive_entry_filetype(entry) == AE_IFREG)
            return true;
    }
}

// Refuses a zip that does not hold exactly one file, naming what it holds.
void CheckSingleFile(const QString& source) {
    const ArchiveReader reader = OpenArchive(source, true);
    QStringList names;
    archive_entry* entry = nullptr;
    while (NextFile(reader.get(), source, entry))
        names.append(EntryName(entry));
    if (names.isEmpty())
        throw UnpackError(QStringLiteral("%1 holds no file to show.").arg(Quoted(source)));
    if (names.size() == 1)
        return;
    QStringList listed = names.mid(0, kListedNames);
    if (names.size() > kListedNames)
        listed.append(QStringLiteral("... and %1 more").arg(names.size() - kListedNames));
    throw UnpackError(
        QStringLiteral("%1 holds %2 files:\n%3\n\nRillview shows one log at a time: "
                       "unpack the one you want to see and open it.")
            .arg(Quoted(source), QString::number(names.size()), listed.join(QLatin1Char('\n'))));
}

// A file written beside `target` and renamed over it by Commit; removed unless committed.
class PartFile {
public:
    explicit PartFile(const QString& target) : target_(target), file_(target) {
        const QFileInfo existing(target);
        if (existing.exists() && !existing.isFile() && !existing.isSymLink())
            throw FileError(QStringLiteral("%1 is not a regular file: it cannot be replaced.")
                                .arg(Quoted(target)));
        if (!file_.open()) {
            CheckFolderWritable(existing.absolutePath());
            throw FileError(QStringLiteral("Cannot create a file beside %1: %2")
                                .arg(Quoted(target), file_.errorString()));
        }
    }

    void Write(const char* data, qint64 size) {
        // Straight to the descriptor, so that a failure keeps its reason (a full disk above all).
        while (size > 0) {
            const ssize_t put = ::write(file_.handle(), data, std::size_t(size));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                ThrowWriteError(put < 0 ? errno : ENOSPC);
            data += put;
            size -= put;
        }
    }

    void WriteZeros(qint64 size) {
        const QByteArray zeros(qsizetype(std::min<qint64>(size, kReadBlockSize)), '\0');
        for (qint64 left = size; left > 0; left -= zeros.size())
            Write(zeros.constData(), std::min<qint64>(left, zeros.size()));
    }

    void Commit() {
        // A plain rename: a temporary copy needs no flush to the disk.
        if (!file_.commit())
            throw FileError(
                QStringLiteral("Cannot write %1: %2").arg(Quoted(target_), file_.errorString()));
    }

private:
    [[noreturn]] void ThrowWriteError(int error) {
        const QString reason = QString::fromLocal8Bit(strerror(error));
        if (error == ENOSPC || error == EDQUOT)
            throw FileError(QStringLiteral("Cannot write %1: the disk is full (%2).")
                                .arg(Quoted(target_), reason));
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(Quoted(target_), reason));
    }

    QString target_;
    ReplacingFile file_;
};

// Why an unpack stops for want of space: the text's size where the archive states it, else
// what was written, and the space the file system has left.
QString NoRoomMessage(const QString& source, const SpaceReserve& reserve, qint64 stated,
                      qint64 written) {
    const QString size =
        stated >= 0 ? QStringLiteral("its text is %1").arg(ByteSizeText(stated))
                    : QStringLiteral("%1 of its text were written").arg(ByteSizeText(written));
    return QStringLiteral("Cannot unpack %1: %2, and the file system of %3 has %4 free, of which "
                          "Rillview leaves %5 unused (1 GiB or 5 %, whichever is less). Free some "
                          "space there, or unpack the log elsewhere and open it.")
        .arg(Quoted(source), size, Quoted(reserve.folder()),
             ByteSizeText(reserve.space().available), ByteSizeText(reserve.reserve()));
}

} // namespace

bool NeedsUnpacking(Packing packing) {
    return packing != Packing::None && packing != Packing::Gzip;
}

QString UnpackedLogPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("temp.log");
}

void UnpackLog(const QString& source, const QString& target, JobControl* control) {
    UnpackLog(source, PackingOfFile(source), target, control);
}

void UnpackLog(const QString& source, Packing packing, const QString& target, JobControl* control) {
    const bool zip = packing == Packing::Zip;
    if (zip)
        CheckSingleFile(source);
    const ArchiveReader reader = OpenArchive(source, zip);
    archive_entry* entry = nullptr;
    if (!NextFile(reader.get(), source, entry))
        throw UnpackError(QStringLiteral("%1 holds no file to show.").arg(Quoted(source)));
    if (control)
        control->SetTotal(qint64(StatOf(source).st_size));
    // The space of the target's file system keeps its reserve: checked against the size the
    // archive states before anything is written, and again as the text grows.
    SpaceReserve reserve(QFileInfo(target).absolutePath());
    const qint64 stated = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (!reserve.Allows(std::max<qint64>(stated, 0)))
        throw FileError(NoRoomMessage(source, reserve, stated, 0));
    PartFile part(target);
    qint64 written = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            ThrowArchiveError(reader.get(), source);
        // A hole in a sparse member reads as zeros.
        if (offset > written)
            part.WriteZeros(offset - written);
        part.Write(static_cast<const char*>(block), qint64(size));
        written = std::max<qint64>(written, offset) + qint64(size);
        if (!reserve.StillAllows(written))
            throw FileError(NoRoomMessage(source, reserve, stated, written));
        ReportStep(control, archive_filter_bytes(reader.get(), -1));
    }
    part.Commit();
}

} // namespace rillview
