#pragma once

#include <QString>
#include <QtGlobal>

#include "platform/winerror.h"

// Stand-in for the version-resource functions. Every program we build carries a version block,
// generated from resources/version.txt by resources/versionblock.cmake, in the ELF section
// ".rillview_version". The functions find that section through the section headers of the
// NAMED file (never the running image), so any file can be asked, and a file that is not ELF,
// is truncated or lacks the section fails with a last-error code instead of crashing.
//
// Block layout. Integers are little-endian; every item starts on a 4-byte boundary, text is
// UTF-16 with a zero terminator, padded with zero bytes to the next boundary.
//
//   u8[4]   magic "RVVB"
//   u32     length of the whole block in bytes
//   u32 x5  FixedVersionInfo (below)                    -> VerQueryValueW "\"
//   u32     translation count T
//   u32 x T language | code page << 16                  -> "\VarFileInfo\Translation\"
//   u32     string table count S, then S tables:
//             u32 key length K (units, no terminator), key text (K + 1 units, padded)
//             u32 string count N, then N strings:
//               u32 name length, u32 value length, name text, value text
//                                                       -> "\StringFileInfo\<key>\<name>"

namespace rillview {

constexpr quint32 kFixedVersionSignature = 0xFEEF04BD;

// The numeric versions: most significant half major << 16 | minor, least significant half
// build << 16 | release.
struct FixedVersionInfo {
    quint32 signature;
    quint32 fileVersionMS;
    quint32 fileVersionLS;
    quint32 productVersionMS;
    quint32 productVersionLS;
};

// Last-error codes, numbered as the Windows codes of the same meaning.
enum VersionErrorCode : quint32 {
    kVersionOk = winerror::Success,
    kVersionFileNotFound = winerror::FileNotFound,
    kVersionPathNotFound = winerror::PathNotFound,
    kVersionTooManyOpenFiles = winerror::TooManyOpenFiles,
    kVersionAccessDenied = winerror::AccessDenied,
    kVersionOutOfMemory = winerror::NotEnoughMemory,
    kVersionBadFormat = winerror::BadFormat,     // not an ELF file, or a truncated one
    kVersionInvalidData = winerror::InvalidData, // the section is there but its block is damaged
    kVersionReadFault = winerror::ReadFault,
    kVersionInvalidParameter = winerror::InvalidParameter,
    kVersionInsufficientBuffer = winerror::InsufficientBuffer,
    kVersionFilenameTooLong = winerror::FilenameTooLong,
    kVersionIsFolder = winerror::Directory,
    kVersionNoBlock = winerror::ResourceTypeNotFound,   // a valid ELF file without the section
    kVersionNoSuchItem = winerror::ResourceNameNotFound // VerQueryValueW: no value under that path
};

// The code left by the last version call on this thread; 0 after a success.
quint32 VersionLastError();
// A system-style sentence for a code, ending with a full stop.
QString VersionErrorMessage(quint32 code);

} // namespace rillview

// Size in bytes of the version block of fileName, or 0 with the last error set. *handle, when
// given, is set to 0.
quint32 GetFileVersionInfoSizeW(const QString& fileName, quint32* handle = nullptr);

// Copies the block into data, which must hold the size reported above (a smaller length fails
// with kVersionInsufficientBuffer rather than giving a cut-off block).
bool GetFileVersionInfoW(const QString& fileName, quint32 handle, quint32 length, void* data);

// Looks up subBlock in a block filled by GetFileVersionInfoW. Paths are case-insensitive and
// may end with a backslash. On success *buffer points into block:
//   "\"                               FixedVersionInfo, *length = its size in bytes
//   "\VarFileInfo\Translation"        quint32 entries, *length = their size in bytes
//   "\StringFileInfo\<key>\<name>"    zero-terminated char16_t text, *length = its length in
//                                     characters including the terminator
bool VerQueryValueW(const void* block, const QString& subBlock, const void** buffer,
                    quint32* length);
