/*
 * Finds the version block in an ELF file on disk and answers queries on a copy of it in memory.
 * Both functions that take a file name go through ReadVersionBlock, which checks the file's
 * identity, decodes its section headers for its class and byte order, picks the section by name
 * and validates the block. VerQueryValueW does not touch the file: it walks the caller's copy and
 * returns pointers into it. Inner code signals failure by throwing, and RecordOutcome turns that
 * into a bool and the thread's last error. Nothing is cached, so each call reads or walks the
 * block again.
 */
#include "platform/versionresource.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QFile>
#include <QStringList>
#include <QStringView>

#include "platform/winerror.h"

static_assert(std::endian::native == std::endian::little,
              "the version block is written little-endian and read in place");

namespace rillview {
namespace {

// One per thread, so a failure in one thread does not disturb the code another is about to read.
// RecordOutcome is what changes it.
thread_local quint32 lastError = kVersionOk;

constexpr char kSectionName[] = ".rillview_version";
constexpr unsigned char kMagic[4] = {'R', 'V', 'V', 'B'};
// Four bytes of magic and four of length.
constexpr quint64 kHeaderBytes = 8;
// Real programs have a few dozen sections; the caps keep a forged header from asking for
// gigabytes.
constexpr quint64 kMaxTableBytes = 16 << 20;
// 1 MiB, compared with the section size before memory is taken for the block.
constexpr quint64 kMaxBlockBytes = 1 << 20;

// Thrown inside this unit only; the public functions turn it into the last error.
struct Failure {
    quint32 code;
};

// Being noreturn, it can end a function such as ReadVersionBlock that has no value left to return.
[[noreturn]] void Fail(quint32 code) {
    throw Failure{code};
}

// Runs body and records its outcome as the thread's last error.
bool RecordOutcome(const std::function<void()>& body) {
    try {
        body();
        // Success resets the code as well, so an earlier failure does not linger.
        lastError = kVersionOk;
        return true;
    } catch (const Failure& failure) {
        lastError = failure.code;
    } catch (const std::bad_alloc&) {
        lastError = kVersionOutOfMemory;
    }
    return false;
}

// Sole owner of the descriptor; a copy would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Bounded positioned reads from one regular file.
class FileReader {
public:
    explicit FileReader(const QString& path) : path_(path), fd_(OpenForReading(path)) {
        struct stat info {};
        // fd_ is already fully built here, so its destructor closes the file when a Fail below
        // leaves the constructor.
        if (::fstat(fd_.get(), &info) != 0)
            Fail(WinErrorFromErrno(errno, path_));
        // A folder opens read-only without an error: told apart here, with a code of its own.
        if (S_ISDIR(info.st_mode))
            Fail(kVersionIsFolder);
        // Pipes, devices and sockets have no fixed size to check offsets against.
        if (!S_ISREG(info.st_mode))
            Fail(kVersionBadFormat);
        size_ = static_cast<quint64>(info.st_size);
    }

    // The bytes [offset, offset + length); failureCode when they are not all in the file.
    std::vector<unsigned char> read(quint64 offset, quint64 length, quint32 failureCode) const {
        // Written as a subtraction because offset + length could wrap. With a size of 100 and an
        // offset of 90, any length above 10 fails; the first test keeps the subtraction from going
        // below zero.
        if (offset > size_ || length > size_ - offset)
            Fail(failureCode);
        std::vector<unsigned char> bytes(length);
        quint64 done = 0;
        // pread may deliver less than was asked for, so it is repeated from where it stopped until
        // the range is full.
        while (done < length) {
            const ssize_t got = ::pread(fd_.get(), bytes.data() + done, length - done,
                                        static_cast<off_t>(offset + done));
            // A signal interrupted the call before any byte came; the same read is tried again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                Fail(WinErrorFromErrno(errno, path_));
            if (got == 0)
                Fail(failureCode); // shrank while we read
            done += static_cast<quint64>(got);
        }
        return bytes;
    }

private:
    static int OpenForReading(const QString& path) {
        // O_NONBLOCK so that a FIFO given by name cannot hang us before the type check.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            Fail(WinErrorFromErrno(errno, path));
        return fd;
    }

    QString path_;
    FileDescriptor fd_;
    quint64 size_ = 0;
};

// Where the fields we need sit in one ELF class, and how wide the offsets are.
struct ElfShape {
    bool wide;
    // Byte positions within the header, which let one code path serve both classes: e_shoff is at
    // 40 in ELF64 and at 32 in ELF32.
    std::size_t headerSize, shoff, shentsize, shnum, shstrndx;
    std::size_t sectionSize, shName, shType, shOffset, shSize, shLink;
};

constexpr ElfShape kElf64{true,
                          sizeof(Elf64_Ehdr),
                          offsetof(Elf64_Ehdr, e_shoff),
                          offsetof(Elf64_Ehdr, e_shentsize),
                          offsetof(Elf64_Ehdr, e_shnum),
                          offsetof(Elf64_Ehdr, e_shstrndx),
                          sizeof(Elf64_Shdr),
                          offsetof(Elf64_Shdr, sh_name),
                          offsetof(Elf64_Shdr, sh_type),
                          offsetof(Elf64_Shdr, sh_offset),
                          offsetof(Elf64_Shdr, sh_size),
                          offsetof(Elf64_Shdr, sh_link)};

constexpr ElfShape kElf32{false,
                          sizeof(Elf32_Ehdr),
                          offsetof(Elf32_Ehdr, e_shoff),
                          offsetof(Elf32_Ehdr, e_shentsize),
                          offsetof(Elf32_Ehdr, e_shnum),
                          offsetof(Elf32_Ehdr, e_shstrndx),
                          sizeof(Elf32_Shdr),
                          offsetof(Elf32_Shdr, sh_name),
                          offsetof(Elf32_Shdr, sh_type),
                          offsetof(Elf32_Shdr, sh_offset),
                          offsetof(Elf32_Shdr, sh_size),
                          offsetof(Elf32_Shdr, sh_link)};

// A section header freed from its class: offset and size are widened to 64 bits even when the file
// stores 32.
struct SectionHeader {
    quint32 name, type;
    quint64 offset, size;
    quint32 link;
};

// Integers of the file's own byte order, read from a buffer the caller has sized.
class ElfDecoder {
public:
    ElfDecoder(const ElfShape& shape, bool bigEndian) : shape_(shape), big_(bigEndian) {}

    // Adds the bytes from the least significant up, whichever end they start at. The bytes 01 02
    // give 0x0102 (258) in a big-endian file and 0x0201 (513) in a little-endian one. The width
    // may be at most 8.
    quint64 unsignedAt(const unsigned char* p, std::size_t width) const {
        quint64 value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= quint64(p[big_ ? width - 1 - i : i]) << (8 * i);
        return value;
    }
    quint64 addressAt(const unsigned char* p) const { return unsignedAt(p, shape_.wide ? 8 : 4); }

    SectionHeader sectionAt(const unsigned char* p) const {
        return {quint32(unsignedAt(p + shape_.shName, 4)),
                quint32(unsignedAt(p + shape_.shType, 4)), addressAt(p + shape_.shOffset),
                addressAt(p + shape_.shSize), quint32(unsignedAt(p + shape_.shLink, 4))};
    }

private:
    // A reference, so the shape must outlive the decoder; kElf32 and kElf64 last as long as the
    // program.
    const ElfShape& shape_;
    bool big_;
};

bool SectionNameIs(const std::vector<unsigned char>& names, quint32 offset, const char* wanted) {
    const std::size_t length = std::strlen(wanted);
    // There must be room for the terminator too: the 17 characters of ".rillview_version" need 18
    // bytes from the offset on. Checking for the zero rules out longer names that merely start the
    // same way.
    return offset < names.size() && names.size() - offset > length &&
           std::memcmp(names.data() + offset, wanted, length) == 0 && names[offset + length] == 0;
}

// Views into the block, not copies: they are valid only as long as the block's memory is.
struct StringEntry {
    QStringView key, name, value;
};

// The pointers lead into the walked block and own nothing.
struct BlockContents {
    const FixedVersionInfo* fixed = nullptr;
    const quint32* translations = nullptr;
    quint32 translationCount = 0;
    // The position where the walk ended: the end of the last item after a full walk, or just past
    // the matching string when it stopped early.
    quint64 bytesWalked = 0;
};

// Reads a block item by item and refuses anything that runs past its end.
class BlockCursor {
public:
    BlockCursor(const unsigned char* data, quint64 length) : data_(data), length_(length) {}

    quint32 word() {
        need(4);
        quint32 value;
        std::memcpy(&value, data_ + pos_, 4);
        pos_ += 4;
        return value;
    }
    const unsigned char* skip(quint64 bytes) {
        need(bytes);
        const unsigned char* start = data_ + pos_;
        pos_ += bytes;
        return start;
    }
    QStringView text(quint32 units) {
        // Terminator included, then rounded up to a multiple of 4: 4 units take 10 bytes and fill
        // 12, while 3 units take exactly 8. The sum is done in 64 bits because a length of
        // 0xFFFFFFFF would wrap to 0 in 32.
        const quint64 bytes = (quint64(units) + 1) * 2;
        const auto* start = reinterpret_cast<const char16_t*>(skip((bytes + 3) & ~quint64(3)));
        // VerQueryValueW hands out this pointer as zero-terminated text, so the terminator has to
        // be there.
        if (start[units] != 0)
            Fail(kVersionInvalidData);
        return QStringView(start, qsizetype(units));
    }
    quint64 position() const { return pos_; }

private:
    void need(quint64 bytes) const {
        // pos_ moves only after this check and so stays at or below length_, which keeps the
        // subtraction from wrapping.
        if (bytes > length_ - pos_)
            Fail(kVersionInvalidData);
    }

    const unsigned char* data_;
    quint64 length_;
    quint64 pos_ = 0;
};

// Reads the first 8 bytes unchecked, so the caller must know they exist. The result is only what
// the block says of itself; ReadVersionBlock compares it with the section's size.
quint64 DeclaredLength(const unsigned char* data) {
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
        Fail(kVersionInvalidData);
    quint32 length;
    std::memcpy(&length, data + 4, 4);
    return length;
}

// Walks the block; stops early at the first string for which stopAt returns true.
BlockContents WalkBlock(const unsigned char* data, quint64 length,
                        const std::function<bool(const StringEntry&)>& stopAt) {
    // An empty stopAt means a full walk, which checks each item's bounds.
    BlockCursor cursor(data, length);
    cursor.skip(kHeaderBytes);
    BlockContents contents;
    // The structs are read in place, which relies on each item starting at a multiple of 4: the
    // header ends at 8, the fixed part at 28 and the translation count at 32. The start of the
    // block must be aligned to 4 as well.
    contents.fixed =
        reinterpret_cast<const FixedVersionInfo*>(cursor.skip(sizeof(FixedVersionInfo)));
    if (contents.fixed->signature != kFixedVersionSignature)
        Fail(kVersionInvalidData);
    contents.translationCount = cursor.word();
    // Multiplied in 64 bits: a count of 0x40000000 would come out as 0 bytes in 32.
    contents.translations =
        reinterpret_cast<const quint32*>(cursor.skip(quint64(contents.translationCount) * 4));
    const quint32 tableCount = cursor.word();
    // The counts need no limit of their own. A table takes at least 12 bytes and a string at least
    // 16, so a count that is too large soon runs into the end of the block and fails.
    for (quint32 table = 0; table < tableCount; ++table) {
        const QStringView key = cursor.text(cursor.word());
        const quint32 stringCount = cursor.word();
        for (quint32 i = 0; i < stringCount; ++i) {
            // Both lengths are stored ahead of both texts, so they are read first; then the name
            // must be taken before the value, as each call moves the cursor.
            const quint32 nameLength = cursor.word();
            const quint32 valueLength = cursor.word();
            const QStringView name = cursor.text(nameLength);
            const StringEntry entry{key, name, cursor.text(valueLength)};
            if (stopAt && stopAt(entry)) {
                contents.bytesWalked = cursor.position();
                return contents;
            }
        }
    }
    contents.bytesWalked = cursor.position();
    return contents;
}

// Requires three sizes to agree: the vector's, the one declared in the header and the one the walk
// arrives at. Left-over bytes after the last string therefore count as damage.
void ValidateBlock(const std::vector<unsigned char>& block) {
    // The size test comes first because DeclaredLength reads 8 bytes.
    if (block.size() < kHeaderBytes || DeclaredLength(block.data()) != block.size())
        Fail(kVersionInvalidData);
    if (WalkBlock(block.data(), block.size(), nullptr).bytesWalked != block.size())
        Fail(kVersionInvalidData);
}

// The validated version block of the named file.
std::vector<unsigned char> ReadVersionBlock(const QString& path) {
    // The file is closed when this goes out of scope, on failure as well.
    const FileReader file(path);
    // Class and byte order stand in these first 16 bytes, whose layout is the same for all ELF
    // files; only they tell how large the full header is and how to decode it.
    const auto ident = file.read(0, EI_NIDENT, kVersionBadFormat);
    if (std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0)
        Fail(kVersionBadFormat);
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
        Fail(kVersionBadFormat);
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
        Fail(kVersionBadFormat);
    const ElfShape& shape = ident[EI_CLASS] == ELFCLASS64 ? kElf64 : kElf32;
    const ElfDecoder decode(shape, ident[EI_DATA] == ELFDATA2MSB);

    const auto header = file.read(0, shape.headerSize, kVersionBadFormat);
    const quint64 tableOffset = decode.addressAt(header.data() + shape.shoff);
    const quint64 entrySize = decode.unsignedAt(header.data() + shape.shentsize, 2);
    quint64 sectionCount = decode.unsignedAt(header.data() + shape.shnum, 2);
    quint64 namesIndex = decode.unsignedAt(header.data() + shape.shstrndx, 2);
    if (tableOffset == 0)
        Fail(kVersionNoBlock); // no section headers at all
    // Entries may be larger than the known struct, as entrySize serves as the stride, but not
    // smaller, or decoding would read past the entry. This also rules out 0 before the division
    // below.
    if (entrySize < shape.sectionSize)
        Fail(kVersionBadFormat);

    // Counts too large for the header live in the first section header.
    const auto first =
        decode.sectionAt(file.read(tableOffset, entrySize, kVersionBadFormat).data());
    // By the ELF rules a count of 0 means the real one is in the size field of section 0, and an
    // index of SHN_XINDEX means the real one is in its link field.
    if (sectionCount == 0)
        sectionCount = first.size;
    if (namesIndex == SHN_XINDEX)
        namesIndex = first.link;
    // Dividing avoids a product that could overflow. With 64-byte entries, 16 MiB allow 262144
    // sections.
    if (sectionCount > kMaxTableBytes / entrySize)
        Fail(kVersionBadFormat);
    // The upper limit also protects the table lookup below, which does no check of its own. A
    // count still 0 after the step above ends here too.
    if (namesIndex == SHN_UNDEF || namesIndex >= sectionCount)
        Fail(kVersionNoBlock); // sections without names cannot be told apart

    const auto table = file.read(tableOffset, sectionCount * entrySize, kVersionBadFormat);
    const auto sectionAt = [&](quint64 index) {
        return decode.sectionAt(table.data() + index * entrySize);
    };
    const SectionHeader namesSection = sectionAt(namesIndex);
    // A NOBITS section takes up no room in the file, so its offset and size describe no bytes that
    // could be read.
    if (namesSection.type == SHT_NOBITS || namesSection.size > kMaxTableBytes)
        Fail(kVersionBadFormat);
    const auto names = file.read(namesSection.offset, namesSection.size, kVersionBadFormat);

    // Entry 0 is reserved in ELF and names no real section.
    for (quint64 index = 1; index < sectionCount; ++index) {
        const SectionHeader section = sectionAt(index);
        if (!SectionNameIs(names, section.name, kSectionName))
            continue;
        // The first section with the name decides: if it is damaged, the call fails without
        // looking for another. At least 8 bytes are required so that DeclaredLength can read its
        // fields.
        if (section.type == SHT_NOBITS || section.size < kHeaderBytes ||
            section.size > kMaxBlockBytes)
            Fail(kVersionInvalidData);
        auto block = file.read(section.offset, section.size, kVersionBadFormat);
        // The section may carry alignment padding after the block.
        const quint64 length = DeclaredLength(block.data());
        // The declared length may be less than the section but not more: with 128 bytes in the
        // section and 120 declared, the last 8 are dropped as padding.
        if (length < kHeaderBytes || length > block.size())
            Fail(kVersionInvalidData);
        // Cut to the declared length first, since ValidateBlock accepts no extra bytes.
        block.resize(length);
        ValidateBlock(block);
        return block;
    }
    Fail(kVersionNoBlock);
}

} // namespace

quint32 VersionLastError() {
    return lastError;
}

QString VersionErrorMessage(quint32 code) {
    switch (code) {
    case kVersionOk:
        return QStringLiteral("The operation completed successfully.");
    case kVersionFileNotFound:
        return QStringLiteral("The file does not exist.");
    case kVersionPathNotFound:
        return QStringLiteral("A folder in the path does not exist.");
    case kVersionTooManyOpenFiles:
        return QStringLiteral("Too many files are open.");
    case kVersionAccessDenied:
        return QStringLiteral("Access to the file is denied.");
    case kVersionOutOfMemory:
        return QStringLiteral("There is not enough memory.");
    case kVersionBadFormat:
        return QStringLiteral("The file is not a complete ELF program file; it may be a text "
                              "file, damaged or cut short.");
    case kVersionInvalidData:
        return QStringLiteral("The version information in the file is damaged.");
    case kVersionReadFault:
        return QStringLiteral("The file could not be read.");
    case kVersionInvalidParameter:
        return QStringLiteral("A parameter is incorrect.");
    case kVersionInsufficientBuffer:
        return QStringLiteral("The buffer is too small for the version information.");
    case kVersionFilenameTooLong:
        return QStringLiteral("The file name is too long.");
    case kVersionIsFolder:
        return QStringLiteral("The name is that of a folder, not a file.");
    case kVersionNoBlock:
        return QStringLiteral("The file carries no version information.");
    case kVersionNoSuchItem:
        return QStringLiteral("The version information has no such item.");
    default:
        // A code outside the list still gives a sentence, with its number in it.
        return QStringLiteral("Unknown error %1.").arg(code);
    }
}

} // namespace rillview

using namespace rillview;

quint32 GetFileVersionInfoSizeW(const QString& fileName, quint32* handle) {
    if (handle)
        *handle = 0;
    // Stays 0 when the read throws, which is how the caller sees the failure. The cast below loses
    // nothing, as a block is at most 1 MiB.
    quint32 size = 0;
    RecordOutcome([&] { size = quint32(ReadVersionBlock(fileName).size()); });
    return size;
}

bool GetFileVersionInfoW(const QString& fileName, quint32 /*handle*/, quint32 length, void* data) {
    return RecordOutcome([&] {
        // Tested before the file is opened, so a null buffer is reported even when the file is
        // missing as well.
        if (!data)
            Fail(kVersionInvalidParameter);
        const auto block = ReadVersionBlock(fileName);
        // The file is read afresh here and may have changed since its size was asked for, so the
        // length is compared with the block as it is now. Nothing is copied when it does not fit.
        if (length < block.size())
            Fail(kVersionInsufficientBuffer);
        std::memcpy(data, block.data(), block.size());
    });
}

bool VerQueryValueW(const void* block, const QString& subBlock, const void** buffer,
                    quint32* length) {
    return RecordOutcome([&] {
        // The results are pointers to integers and UTF-16 text inside the block, hence the
        // alignment test. A bad parameter leaves the outputs untouched; later failures leave them
        // null and 0.
        if (!block || !buffer || !length || reinterpret_cast<quintptr>(block) % 4 != 0)
            Fail(kVersionInvalidParameter);
        *buffer = nullptr;
        *length = 0;
        const auto* data = static_cast<const unsigned char*>(block);
        // The block's own length is the only bound for the walk, so the caller's buffer must hold
        // the whole block.
        const quint64 blockLength = DeclaredLength(data);
        // Empty parts are skipped, so "\" gives no parts at all, and a backslash at the end makes
        // no difference.
        const QStringList parts = subBlock.split(u'\\', Qt::SkipEmptyParts);
        const auto partIs = [&](qsizetype index, QStringView text) {
            return parts[index].compare(text, Qt::CaseInsensitive) == 0;
        };

        // The whole block is walked even for the fixed part, so damage further on makes this query
        // fail too.
        if (parts.isEmpty()) {
            *buffer = WalkBlock(data, blockLength, nullptr).fixed;
            *length = sizeof(FixedVersionInfo);
            return;
        }
        // The length is given in bytes, not entries: two translations give 8.
        if (parts.size() == 2 && partIs(0, u"VarFileInfo") && partIs(1, u"Translation")) {
            const BlockContents contents = WalkBlock(data, blockLength, nullptr);
            if (contents.translationCount == 0)
                Fail(kVersionNoSuchItem);
            *buffer = contents.translations;
            *length = contents.translationCount * 4;
            return;
        }
        if (parts.size() == 3 && partIs(0, u"StringFileInfo")) {
            const char16_t* found = nullptr;
            qsizetype foundLength = 0;
            // The first match wins and ends the walk, so items after it are not checked. The entry
            // itself is gone once the walk returns, but its text lies in the caller's block, so
            // the saved pointer stays good.
            WalkBlock(data, blockLength, [&](const StringEntry& entry) {
                if (entry.key.compare(parts[1], Qt::CaseInsensitive) != 0 ||
                    entry.name.compare(parts[2], Qt::CaseInsensitive) != 0)
                    return false;
                found = entry.value.utf16();
                // Counted without the terminator, which is added below: "1.2" has 3 units and is
                // reported as 4.
                foundLength = entry.value.size();
                return true;
            });
            // An empty value still has its terminator and so a non-null pointer; null can only
            // mean that no string matched.
            if (!found)
                Fail(kVersionNoSuchItem);
            *buffer = found;
            *length = quint32(foundLength + 1);
            return;
        }
        // Paths of another form, such as "\StringFileInfo" without key and name, are reported like
        // a missing item.
        Fail(kVersionNoSuchItem);
    });
}
