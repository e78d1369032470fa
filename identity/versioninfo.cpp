/*
 * Reads a program file's version block and turns it into display strings and a "major.minor"
 * number. The strings and the number each load the block afresh through ReadBlock, and they differ
 * in how they fail. ReadVersionStrings lets the VersionInfoError reach its caller, while
 * ReadFileVersionMS turns it into an all-ones value that FormatAppVersion prints like any other.
 */
#include "identity/versioninfo.h"

#include <array>
#include <vector>

#include <QDir>

#include "platform/versionresource.h"

namespace rillview {
namespace {

[[noreturn]] void ThrowLastVersionError(const QString& fileName) {
    // Fetched once, before the message is built, so that the text and the exception carry the same
    // code.
    const quint32 code = VersionLastError();
    throw VersionInfoError(QStringLiteral("Cannot read the version information of \"%1\". %2 "
                                          "(Error code %3.)")
                               .arg(QDir::toNativeSeparators(fileName), VersionErrorMessage(code))
                               .arg(code),
                           code);
}

// The whole version block of fileName, in a buffer aligned for the fixed info.
std::vector<quint32> ReadBlock(const QString& fileName) {
    const quint32 size = GetFileVersionInfoSizeW(fileName);
    if (size == 0)
        ThrowLastVersionError(fileName);
    // Rounded up to whole 32-bit words: 10 bytes take (10 + 3) / 4 = 3 words, room for 12.
    std::vector<quint32> block((size + 3) / 4);
    if (!GetFileVersionInfoW(fileName, 0, size, block.data()))
        ThrowLastVersionError(fileName);
    return block;
}

} // namespace

quint32 ReadFileVersionMS(const QString& fileName) {
    constexpr quint32 kNoVersion = 0xFFFFFFFF;
    try {
        const auto block = ReadBlock(fileName);
        const void* value = nullptr;
        quint32 length = 0;
        // The length is checked before the cast below, since a shorter value would be read past
        // its end.
        if (!VerQueryValueW(block.data(), QStringLiteral("\\"), &value, &length) ||
            length < sizeof(FixedVersionInfo))
            return kNoVersion;
        // The number is copied out while the block still exists; `value` is of no use after the
        // return.
        return static_cast<const FixedVersionInfo*>(value)->fileVersionMS;
    } catch (const VersionInfoError&) {
        // A program file without a readable block shows the all-ones version, not an error.
        return kNoVersion;
    }
}

QString FormatAppVersion(quint32 versionMS) {
    // The high half is the major part: 0x00020005 gives "2.5".
    return QStringLiteral("%1.%2").arg(versionMS >> 16).arg(versionMS & 0xFFFF);
}

QString StringTableKey(quint16 language, quint16 codePage) {
    // The hex digits come out in lower case, hence the toUpper; the zero padding keeps the key at
    // eight characters.
    return QStringLiteral("%1%2")
        .arg(language, 4, 16, QLatin1Char('0'))
        .arg(codePage, 4, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace rillview

using namespace rillview;

TEXEVersionData ReadVersionStrings(const QString& FileName) {
    const auto block = ReadBlock(FileName);

    const void* value = nullptr;
    quint32 length = 0;
    if (!VerQueryValueW(block.data(), QStringLiteral("\\VarFileInfo\\Translation\\"), &value,
                        &length) ||
        length < sizeof(quint32))
        ThrowLastVersionError(FileName);
    // Only the first translation listed is used. Its low half is the language and its high half
    // the code page, so 0x04E40409 gives the key "040904E4".
    const quint32 translation = *static_cast<const quint32*>(value);
    const QString key = StringTableKey(quint16(translation & 0xFFFF), quint16(translation >> 16));

    TEXEVersionData data;
    const std::array<std::pair<const char*, QString TEXEVersionData::*>, 12> fields{{
        {"CompanyName", &TEXEVersionData::CompanyName},
        {"FileDescription", &TEXEVersionData::FileDescription},
        {"FileVersion", &TEXEVersionData::FileVersion},
        {"InternalName", &TEXEVersionData::InternalName},
        {"LegalCopyright", &TEXEVersionData::LegalCopyright},
        {"LegalTrademarks", &TEXEVersionData::LegalTrademarks},
        {"OriginalFileName", &TEXEVersionData::OriginalFileName},
        {"ProductName", &TEXEVersionData::ProductName},
        {"ProductVersion", &TEXEVersionData::ProductVersion},
        {"Comments", &TEXEVersionData::Comments},
        {"PrivateBuild", &TEXEVersionData::PrivateBuild},
        {"SpecialBuild", &TEXEVersionData::SpecialBuild},
    }};
    // A name the block lacks is skipped and its field stays empty; unlike a missing translation,
    // that is no error.
    for (const auto& [name, field] : fields) {
        const QString path =
            QStringLiteral("\\StringFileInfo\\") + key + u'\\' + QLatin1String(name);
        if (VerQueryValueW(block.data(), path, &value, &length))
            data.*field = QString::fromUtf16(static_cast<const char16_t*>(value));
    }
    return data;
}

QString rillview::ReadAppVersion(const QString& FileName) {
    return FormatAppVersion(ReadFileVersionMS(FileName));
}
