// The version-block reader over arbitrary bytes. An input that is not ELF is taken as the
// contents of a ".rillview_version" section and wrapped in a small ELF file, so most runs reach
// the block parser; ELF inputs exercise the section lookup as well.

#include <cstdint>
#include <cstring>
#include <vector>

#include <elf.h>

#include <QString>

#include "fuzz/memfile.h"
#include "identity/versioninfo.h"
#include "platform/versionresource.h"

namespace {

using namespace rillview;
using rillview::fuzz::FailCheck;

// The file is laid out as ELF header, data, section names, padding and three section headers. With
// 10 data bytes the names start at 64 + 10 = 74 and take 29 bytes; the end at 103 rounds up to 104
// for the header table, and the file is 104 + 3 * 64 = 296 bytes long.
std::vector<std::uint8_t> WrapInElf(const std::uint8_t* data, std::size_t size) {
    static const char names[] = "\0.rillview_version\0.shstrtab";
    const std::size_t namesOffset = sizeof(Elf64_Ehdr) + size;
    const std::size_t tableOffset = (namesOffset + sizeof names + 7) & ~std::size_t(7);
    // Zero-filled, so the padding before the table needs no write of its own.
    std::vector<std::uint8_t> file(tableOffset + 3 * sizeof(Elf64_Shdr), 0);

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_shoff = tableOffset;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    // Index of the section that holds the names; it must match the order of the sections array
    // below.
    header.e_shstrndx = 2;
    std::memcpy(file.data(), &header, sizeof header);
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(file.data() + sizeof(Elf64_Ehdr), data, size);
    std::memcpy(file.data() + namesOffset, names, sizeof names);

    // Entry 0 stays all zero, as ELF reserves it for the null section.
    Elf64_Shdr sections[3]{};
    // sh_name is an offset into names: 1 skips the leading zero byte, and 19 below skips that, the
    // 17 characters of the first name and its terminator.
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = sizeof(Elf64_Ehdr);
    sections[1].sh_size = size;
    sections[2].sh_name = 19;
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = namesOffset;
    sections[2].sh_size = sizeof names;
    std::memcpy(file.data() + tableOffset, sections, sizeof sections);
    return file;
}

// A value VerQueryValueW points at lies inside the block.
void CheckInside(const std::vector<quint32>& block, quint32 blockBytes, const void* value,
                 std::size_t bytes) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(block.data());
    const auto* at = static_cast<const std::uint8_t*>(value);
    // The bound is the reported size and not the vector's, which is larger, so a value that runs
    // into the spare words fails. One ending exactly at the bound passes.
    FUZZ_CHECK(at >= begin && at + bytes <= begin + blockBytes);
}

// A failed lookup must leave an error code behind. A successful one must give a length in UTF-16
// units that counts the terminator, hence the doubling for bytes.
void CheckString(const std::vector<quint32>& block, quint32 blockBytes, const QString& path) {
    const void* value = nullptr;
    quint32 length = 0;
    if (!VerQueryValueW(block.data(), path, &value, &length)) {
        FUZZ_CHECK(VersionLastError() != kVersionOk);
        return;
    }
    // Must come before the terminator check, where a length of 0 would wrap the index.
    FUZZ_CHECK(length >= 1);
    CheckInside(block, blockBytes, value, std::size_t(length) * 2);
    FUZZ_CHECK(static_cast<const char16_t*>(value)[length - 1] == u'\0');
}

// A path from the input may name the fixed info or the translations as well (a row of
// backslashes is the root), so of such a lookup only the bounds are checked.
void CheckBounds(const std::vector<quint32>& block, quint32 blockBytes, const QString& path) {
    const void* value = nullptr;
    quint32 length = 0;
    if (VerQueryValueW(block.data(), path, &value, &length))
        CheckInside(block, blockBytes, value, length);
}

// Holds the reader's calls to one another: whatever the size query says about the file, the string
// and version readers must agree with it.
void CheckBlock(const QString& path, const QString& extraPath) {
    // Starts non-zero so that the check below proves the call wrote it.
    quint32 handle = 1;
    const quint32 size = GetFileVersionInfoSizeW(path, &handle);
    FUZZ_CHECK(handle == 0);
    if (size == 0) {
        // Taken before the calls below, which may set another code, and compared with the thrown
        // one.
        const quint32 code = VersionLastError();
        FUZZ_CHECK(code != kVersionOk);
        FUZZ_CHECK(!VersionErrorMessage(code).isEmpty());
        try {
            ReadVersionStrings(path);
            // FailCheck aborts rather than throws, so the handler below cannot swallow it.
            FailCheck("a file without a block gave version strings", __FILE__, __LINE__);
        } catch (const VersionInfoError& error) {
            FUZZ_CHECK(error.code == code);
        }
        FUZZ_CHECK(ReadFileVersionMS(path) == 0xFFFFFFFF);
        return;
    }

    // Whole words keep the block aligned, and the two extra cover the division's remainder: a size
    // of 10 gives 4 words, 16 bytes.
    std::vector<quint32> block(size / 4 + 2, 0);
    // One byte too few must be refused with the matching code. Size is not 0 here, so the
    // subtraction cannot wrap.
    FUZZ_CHECK(!GetFileVersionInfoW(path, 0, size - 1, block.data()));
    FUZZ_CHECK(VersionLastError() == kVersionInsufficientBuffer);
    FUZZ_CHECK(GetFileVersionInfoW(path, 0, size, block.data()));

    const void* value = nullptr;
    quint32 length = 0;
    if (VerQueryValueW(block.data(), QStringLiteral("\\"), &value, &length))
        CheckInside(block, size, value, length);
    if (VerQueryValueW(block.data(), QStringLiteral("\\VarFileInfo\\Translation"), &value,
                       &length)) {
        CheckInside(block, size, value, length);
        const auto* entries = static_cast<const quint32*>(value);
        // Only whole four-byte entries are read, so a length of 10 gives two; the cap of 8 bounds
        // the work per input.
        for (quint32 i = 0; i < length / 4 && i < 8; ++i) {
            // The low half goes first: 0x04B00409 is passed as 0x0409, then 0x04B0.
            const QString key = StringTableKey(quint16(entries[i]), quint16(entries[i] >> 16));
            for (const char* name : {"CompanyName", "FileVersion", "ProductName", "Comments"})
                CheckString(block, size, QStringLiteral("\\StringFileInfo\\%1\\%2").arg(key, name));
            CheckBounds(block, size,
                        QStringLiteral("\\StringFileInfo\\%1\\%2").arg(key, extraPath));
        }
    }
    CheckBounds(block, size, extraPath);

    // A block may exist and still lack what the reader wants, so both outcomes are accepted, but
    // an error must carry a code.
    try {
        ReadVersionStrings(path);
    } catch (const VersionInfoError& error) {
        FUZZ_CHECK(error.code != kVersionOk);
    }
    ReadFileVersionMS(path);
}

} // namespace

// The file is static, so one descriptor serves every input, and it must be filled before
// CheckBlock opens it by path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rillview::fuzz::MemoryFile file;
    const bool elf = size >= SELFMAG && std::memcmp(data, ELFMAG, SELFMAG) == 0;
    if (elf) {
        file.Fill(data, size);
    } else {
        const std::vector<std::uint8_t> wrapped = WrapInElf(data, size);
        file.Fill(wrapped.data(), wrapped.size());
    }
    // A query path from the input's last bytes, for lookups the block does not expect.
    const std::size_t tail = size < 24 ? size : 24;
    // Latin-1 turns each byte into one character, so no input is rejected. An input of 100 bytes
    // gives bytes 76 to 99, a shorter one than 24 gives all of itself.
    const QString extraPath =
        QString::fromLatin1(reinterpret_cast<const char*>(data + size - tail), qsizetype(tail));
    CheckBlock(file.path(), extraPath);
    return 0;
}
