/*
 * Tests reading the version block out of ELF files, from the raw block queries up to the decoded
 * strings and the short version text. initTestCase loads the block of the built executable once,
 * and later tests query that copy or embed it in small ELF images made by MinimalElf. Other inputs
 * are damaged or unrelated files written to a temporary folder, whose failures are compared by
 * code through FailureCode. The helpers for file access abort the run on error, so a broken
 * fixture can't pass for a test result.
 */
#include "testenv.h"

#include <cstddef>
#include <cstring>
#include <elf.h>
#include <random>
#include <vector>

#include "identity/versioninfo.h"
#include "platform/versionresource.h"

using namespace rillview;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    // A fresh file each time: rewriting a truncated one makes ext4 flush it to disk.
    QFile::remove(path);
    QFile file(path);
    // A short write counts as a failure too, since a truncated fixture would change what the test
    // measures.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The code ReadVersionStrings fails with, or 0 when it succeeds. Any other exception escapes.
quint32 FailureCode(const QString& path, QString* message = nullptr) {
    // On success the message is left as the caller set it; it is filled only from a caught
    // VersionInfoError.
    try {
        ReadVersionStrings(path);
        return 0;
    } catch (const rillview::VersionInfoError& error) {
        if (message)
            *message = error.message();
        return error.code;
    }
}

// A minimal ELF file with the null section, the section names and the version section, in the
// class and byte order asked for; the section header table comes last, as linkers place it.
QByteArray MinimalElf(const QByteArray& block, bool wide, bool bigEndian) {
    QByteArray image;
    // Writes the low width bytes of value in the file's byte order. For put(at, 3, 2) a
    // little-endian file gets 03 00 and a big-endian one 00 03, because byte i = 0, the lowest,
    // goes to at + 1. It captures image by reference, so image must have its final size before the
    // first call.
    const auto put = [&](qsizetype offset, quint64 value, int width) {
        for (int i = 0; i < width; ++i)
            image[offset + (bigEndian ? width - 1 - i : i)] = char((value >> (8 * i)) & 0xFF);
    };
    // Rounds up to a multiple of 8. In the 64-bit layout the names end at 64 + 29 = 93, so the
    // block starts at 96.
    const auto align8 = [](qsizetype n) { return (n + 7) & ~qsizetype(7); };
    const int addressWidth = wide ? 8 : 4;
    const qsizetype headerSize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const qsizetype entrySize = wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    // The length is given because the text holds NULs. The section names start at offsets 1 and
    // 11, the values passed as sh_name below; offset 0 is the empty name of the null section.
    const QByteArray names("\0.shstrtab\0.rillview_version\0", 29);
    const qsizetype namesAt = headerSize;
    const qsizetype blockAt = align8(namesAt + names.size());
    const qsizetype tableAt = align8(blockAt + block.size());
    // The zero fill also serves as the null section's table entry, index 0, and as the value of
    // each header field not set below.
    image = QByteArray(tableAt + 3 * entrySize, '\0');

    std::memcpy(image.data(), ELFMAG, SELFMAG);
    image[EI_CLASS] = char(wide ? ELFCLASS64 : ELFCLASS32);
    image[EI_DATA] = char(bigEndian ? ELFDATA2MSB : ELFDATA2LSB);
    image[EI_VERSION] = EV_CURRENT;
    image.replace(namesAt, names.size(), names);
    image.replace(blockAt, block.size(), block);
    // The table offset is 8 bytes wide in one class and 4 in the other, while the entry size,
    // count and name-table index take 2 bytes in both. Their positions differ as well, hence the
    // two sets of offsets.
    if (wide) {
        put(offsetof(Elf64_Ehdr, e_shoff), tableAt, 8);
        put(offsetof(Elf64_Ehdr, e_shentsize), entrySize, 2);
        put(offsetof(Elf64_Ehdr, e_shnum), 3, 2);
        put(offsetof(Elf64_Ehdr, e_shstrndx), 1, 2);
    } else {
        put(offsetof(Elf32_Ehdr, e_shoff), tableAt, 4);
        put(offsetof(Elf32_Ehdr, e_shentsize), entrySize, 2);
        put(offsetof(Elf32_Ehdr, e_shnum), 3, 2);
        put(offsetof(Elf32_Ehdr, e_shstrndx), 1, 2);
    }
    // Fills in one section header. The name and type are 4 bytes in both classes; the file offset
    // and size follow the address width.
    const auto section = [&](int index, quint32 name, quint32 type, qsizetype at, qsizetype size) {
        const qsizetype entry = tableAt + index * entrySize;
        put(entry + (wide ? offsetof(Elf64_Shdr, sh_name) : offsetof(Elf32_Shdr, sh_name)), name,
            4);
        put(entry + (wide ? offsetof(Elf64_Shdr, sh_type) : offsetof(Elf32_Shdr, sh_type)), type,
            4);
        put(entry + (wide ? offsetof(Elf64_Shdr, sh_offset) : offsetof(Elf32_Shdr, sh_offset)), at,
            addressWidth);
        put(entry + (wide ? offsetof(Elf64_Shdr, sh_size) : offsetof(Elf32_Shdr, sh_size)), size,
            addressWidth);
    };
    // This must stay at index 1, because e_shstrndx above names entry 1 as the holder of the
    // section names.
    section(1, 1, SHT_STRTAB, namesAt, names.size());
    section(2, 11, SHT_PROGBITS, blockAt, block.size());
    return image;
}

} // namespace

class TestVersionInfo : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    QByteArray shippedBlock; // the version block as GetFileVersionInfoW gives it
    // Held as 32-bit words so that the block starts on a 4-byte boundary when its values are read
    // through typed pointers. It can be up to 3 bytes longer than the block; shippedBlock has the
    // exact length.
    std::vector<quint32> alignedBlock;

    QString tempPath(const QString& name) const { return temp.filePath(name); }

private slots:
    // Qt Test runs this before the other slots, including the _data ones, so they can count on the
    // folder and both copies of the block.
    void initTestCase() {
        QVERIFY(temp.isValid());
        // A non-zero start value shows that the call itself sets the handle to 0.
        quint32 handle = 7;
        const quint32 size = GetFileVersionInfoSizeW(RILLVIEW_EXECUTABLE, &handle);
        QVERIFY2(size > 0, qPrintable(rillview::VersionErrorMessage(rillview::VersionLastError())));
        QCOMPARE(handle, 0u);
        // Rounds up to whole words: a block of 10 bytes would need (10 + 3) / 4 = 3 words.
        alignedBlock.resize((size + 3) / 4);
        QVERIFY(GetFileVersionInfoW(RILLVIEW_EXECUTABLE, 0, size, alignedBlock.data()));
        QCOMPARE(rillview::VersionLastError(), 0u);
        shippedBlock = QByteArray(reinterpret_cast<const char*>(alignedBlock.data()), size);
    }

    void shippedStrings_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("rillview executable") << QStringLiteral(RILLVIEW_EXECUTABLE);
        // The test program must therefore carry the same version strings as the shipped
        // executable.
        QTest::newRow("this test program") << QCoreApplication::applicationFilePath();
    }
    void shippedStrings() {
        QFETCH(QString, file);
        const TEXEVersionData data = ReadVersionStrings(file);
        QCOMPARE(data.CompanyName, QStringLiteral("ORBENTA"));
        QCOMPARE(data.FileDescription, QStringLiteral("Rillview log file viewer and analyser"));
        QCOMPARE(data.FileVersion, QStringLiteral("3.0.0.0"));
        QCOMPARE(data.InternalName, QStringLiteral("rillview"));
        // The one non-ASCII character checks the generator's UTF-8 to UTF-16 step.
        QCOMPARE(data.LegalCopyright,
                 QStringLiteral("Copyright \u00A9 ORBENTA. All rights reserved."));
        QCOMPARE(data.LegalTrademarks, QString()); // present and empty
        QCOMPARE(data.OriginalFileName, QStringLiteral("rillview"));
        QCOMPARE(data.ProductName, QStringLiteral("Rillview"));
        QCOMPARE(data.ProductVersion, QStringLiteral("3.0.0.0"));
        QCOMPARE(data.Comments, QString()); // absent
        QCOMPARE(data.PrivateBuild, QString());
        QCOMPARE(data.SpecialBuild, QString());
        QCOMPARE(ReadAppVersion(file), QStringLiteral("3.0"));
    }

    void fixedInfo() {
        const void* value = nullptr;
        quint32 length = 0;
        // The C++ literal is a single backslash, the root path, which selects the fixed binary
        // part of the block rather than a string.
        QVERIFY(VerQueryValueW(alignedBlock.data(), QStringLiteral("\\"), &value, &length));
        QCOMPARE(length, quint32(sizeof(rillview::FixedVersionInfo)));
        const auto* fixed = static_cast<const rillview::FixedVersionInfo*>(value);
        QCOMPARE(fixed->signature, rillview::kFixedVersionSignature);
        // The MS word packs the first version number in its high 16 bits and the second in its low
        // 16, so 3.0 is 0x00030000. The LS word holds the last two numbers.
        QCOMPARE(fixed->fileVersionMS, 0x00030000u);
        QCOMPARE(fixed->fileVersionLS, 0u);
        QCOMPARE(fixed->productVersionMS, 0x00030000u);
        QCOMPARE(rillview::ReadFileVersionMS(RILLVIEW_EXECUTABLE), 0x00030000u);
    }

    void queryPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("text"); // for string items
        QTest::newRow("translation, trailing backslash")
            << "\\VarFileInfo\\Translation\\" << true << QString();
        QTest::newRow("translation") << "\\VarFileInfo\\Translation" << true << QString();
        QTest::newRow("string") << "\\StringFileInfo\\040904E4\\ProductName" << true << "Rillview";
        QTest::newRow("any case") << "\\stringfileinfo\\040904e4\\COMPANYNAME" << true << "ORBENTA";
        QTest::newRow("empty string")
            << "\\StringFileInfo\\040904E4\\LegalTrademarks" << true << QString();
        QTest::newRow("absent string")
            << "\\StringFileInfo\\040904E4\\Comments" << false << QString();
        QTest::newRow("other table")
            << "\\StringFileInfo\\04070000\\CompanyName" << false << QString();
        // A path that ends on an inner node has no value to return and fails like an unknown one.
        QTest::newRow("branch only") << "\\VarFileInfo" << false << QString();
        QTest::newRow("unknown") << "\\Icons\\Main" << false << QString();
    }
    void queryPaths() {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QFETCH(QString, text);
        const void* value = nullptr;
        quint32 length = 0;
        QCOMPARE(VerQueryValueW(alignedBlock.data(), path, &value, &length), found);
        if (!found) {
            QCOMPARE(rillview::VersionLastError(), quint32(rillview::kVersionNoSuchItem));
            // value began as null, so a failed query must not leave it pointing into the block.
            QCOMPARE(value, nullptr);
            return;
        }
        if (path.contains(QStringLiteral("Translation"))) {
            QCOMPARE(length, 4u);
            // The low half 0x0409 and the high half 0x04E4, written language first, form the table
            // name 040904E4 used in the string paths.
            QCOMPARE(*static_cast<const quint32*>(value), 0x04E40409u); // language in the low half
        } else {
            const auto* chars = static_cast<const char16_t*>(value);
            // The length counts UTF-16 units with the closing NUL: 9 for Rillview and 1 for an
            // empty string, so length - 1 is 0 at the least.
            QCOMPARE(length, quint32(text.size() + 1));
            QCOMPARE(QString::fromUtf16(chars, length - 1), text);
            QCOMPARE(chars[length - 1], u'\0');
        }
    }

    void bufferTooSmall() {
        // The buffer really is large enough; only the size passed in is one byte short. The
        // refusal must come from that argument.
        std::vector<quint32> small(alignedBlock.size());
        QVERIFY(!GetFileVersionInfoW(RILLVIEW_EXECUTABLE, 0, quint32(shippedBlock.size() - 1),
                                     small.data()));
        QCOMPARE(rillview::VersionLastError(), quint32(rillview::kVersionInsufficientBuffer));
    }

    void formatAppVersion_data() {
        QTest::addColumn<quint32>("versionMS");
        QTest::addColumn<QString>("expected");
        QTest::newRow("3.0") << 0x00030000u << "3.0";
        QTest::newRow("12.34 (from 12.34.5.6)") << ((12u << 16) | 34u) << "12.34";
        // This is the text that ReadAppVersion gives for files it can't read, as filesWithoutBlock
        // checks.
        QTest::newRow("no version") << 0xFFFFFFFFu << "65535.65535";
        QTest::newRow("zero") << 0u << "0.0";
    }
    void formatAppVersion() {
        QFETCH(quint32, versionMS);
        QFETCH(QString, expected);
        QCOMPARE(rillview::FormatAppVersion(versionMS), expected);
    }

    void stringTableKey_data() {
        QTest::addColumn<quint16>("language");
        QTest::addColumn<quint16>("codePage");
        QTest::addColumn<QString>("expected");
        // The language comes first, then the code page, each as four upper-case hexadecimal digits
        // with leading zeros. A language of 0 with code page 1 still gives eight digits.
        QTest::newRow("shipped") << quint16(0x0409) << quint16(0x04E4) << "040904E4";
        QTest::newRow("upper-case digits") << quint16(0x0C0A) << quint16(0x04B0) << "0C0A04B0";
        QTest::newRow("zero padded") << quint16(0) << quint16(0x1) << "00000001";
        QTest::newRow("all ones") << quint16(0xFFFF) << quint16(0xFFFF) << "FFFFFFFF";
    }
    void stringTableKey() {
        QFETCH(quint16, language);
        QFETCH(quint16, codePage);
        QFETCH(QString, expected);
        QCOMPARE(rillview::StringTableKey(language, codePage), expected);
    }

    void filesWithoutBlock_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<quint32>("code");
        const QByteArray executable = ReadAll(RILLVIEW_EXECUTABLE);

        QTest::newRow("missing") << tempPath("missing") << quint32(rillview::kVersionFileNotFound);
        QTest::newRow("folder") << temp.path() << quint32(rillview::kVersionIsFolder);

        WriteAll(tempPath("text.txt"), "Not a program.\nJust text.\n");
        QTest::newRow("text file") << tempPath("text.txt") << quint32(rillview::kVersionBadFormat);

        WriteAll(tempPath("empty"), QByteArray());
        QTest::newRow("empty file") << tempPath("empty") << quint32(rillview::kVersionBadFormat);

        // The fixed seed gives the same noise on each run, so a failure can be repeated.
        std::mt19937 random(1234);
        QByteArray noise(8192, '\0');
        for (char& byte : noise)
            byte = char(random());
        WriteAll(tempPath("noise"), noise);
        QTest::newRow("random bytes") << tempPath("noise") << quint32(rillview::kVersionBadFormat);

        // The ELF header survives the cut, but the section header table it points to normally sits
        // at the end of the file and is lost.
        WriteAll(tempPath("half"), executable.left(executable.size() / 2));
        QTest::newRow("truncated executable")
            << tempPath("half") << quint32(rillview::kVersionBadFormat);

        // 40 bytes is less than either ELF header, which take 52 bytes for 32-bit files and 64 for
        // 64-bit ones.
        WriteAll(tempPath("header-only"), executable.left(40));
        QTest::newRow("ELF header cut short")
            << tempPath("header-only") << quint32(rillview::kVersionBadFormat);

        QByteArray renamed = executable;
        // The replacement has the same length, so the offsets in the file stay valid and the
        // lookup fails on the name alone.
        renamed.replace(".rillview_version", ".rillview_vXrsion");
        WriteAll(tempPath("renamed"), renamed);
        QTest::newRow("ELF without the section")
            << tempPath("renamed") << quint32(rillview::kVersionNoBlock);

        // A string-table count far beyond the block's end.
        QByteArray damaged = executable;
        const qsizetype at = damaged.indexOf(shippedBlock.left(64));
        QVERIFY(at >= 0);
        // The 64-byte prefix must occur just once, or the damage could land in a stray match and
        // leave the real block intact.
        QCOMPARE(damaged.indexOf(shippedBlock.left(64), at + 1), -1);
        const qsizetype tableCountAt = 8 + sizeof(rillview::FixedVersionInfo) + 4 + 4;
        // In little-endian order these bytes are 0x7FFFFFFF, the largest positive signed 32-bit
        // value. Overwriting in place keeps the file size and the ELF structure as they were, so
        // the error has to come from parsing the block.
        damaged.replace(at + tableCountAt, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
        WriteAll(tempPath("damaged"), damaged);
        QTest::newRow("damaged block")
            << tempPath("damaged") << quint32(rillview::kVersionInvalidData);
    }
    void filesWithoutBlock() {
        QFETCH(QString, file);
        QFETCH(quint32, code);
        QString message;
        // The same failure is checked through three routes: the exception carries the code and a
        // message with the path, ReadAppVersion falls back to a fixed text without throwing, and
        // the size query returns 0 and sets the last error.
        QCOMPARE(FailureCode(file, &message), code);
        QVERIFY2(message.contains(file), qPrintable(message));
        QVERIFY2(message.contains(rillview::VersionErrorMessage(code)), qPrintable(message));
        QCOMPARE(ReadAppVersion(file), QStringLiteral("65535.65535"));
        QCOMPARE(GetFileVersionInfoSizeW(file), 0u);
        QCOMPARE(rillview::VersionLastError(), code);
    }

    // Both ELF classes and byte orders are read through the section headers alone.
    void minimalElf_data() {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("bigEndian");
        // Two rows are enough to cover both classes and both byte orders once each.
        QTest::newRow("64-bit little-endian") << true << false;
        QTest::newRow("32-bit big-endian") << false << true;
    }
    void minimalElf() {
        QFETCH(bool, wide);
        QFETCH(bool, bigEndian);
        const QString path = tempPath("minimal");
        // The block is copied in byte for byte in both rows. Only the ELF fields change byte
        // order, so a reader that also swapped the block's contents would fail the big-endian row.
        WriteAll(path, MinimalElf(shippedBlock, wide, bigEndian));
        QCOMPARE(ReadVersionStrings(path).ProductName, QStringLiteral("Rillview"));
        QCOMPARE(ReadAppVersion(path), QStringLiteral("3.0"));
    }

    // FailureCode lets unexpected exceptions through, so damage must end either in a normal read
    // or in a VersionInfoError.
    void cutAndMutatedElfNeverCrash() {
        const QByteArray image = MinimalElf(shippedBlock, true, false);
        const QString path = tempPath("mutated");
        // The section headers come last, so every cut loses some of them.
        for (qsizetype length = 0; length < image.size(); length += 5) {
            WriteAll(path, image.left(length));
            QCOMPARE(FailureCode(path), quint32(rillview::kVersionBadFormat));
        }
        std::mt19937 random(42);
        int failures = 0;
        for (int round = 0; round < 1500; ++round) {
            QByteArray mutated = image;
            // Between 1 and 4 bytes are overwritten. The same position can come up twice, and a
            // new byte can equal the old one, so a round may leave the image readable.
            const int changes = 1 + int(random() % 4);
            for (int i = 0; i < changes; ++i)
                mutated[qsizetype(random() % mutated.size())] = char(random());
            WriteAll(path, mutated);
            if (FailureCode(path) != 0)
                ++failures;
        }
        // The number of failures isn't fixed, since many changes hit padding or text and still
        // read well. At least one shows that the mutations do reach the checks.
        QVERIFY(failures > 0);
    }
};

RILLVIEW_TEST_MAIN(TestVersionInfo)
#include "test_versioninfo.moc"
