#pragma once

#include <QString>
#include <QtGlobal>

#include "platform/errors.h"

// The version strings of a program file, in the order the version block lists them. A string
// the block lacks is empty.
struct TEXEVersionData {
    QString CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,
        LegalTrademarks, OriginalFileName, ProductName, ProductVersion, Comments, PrivateBuild,
        SpecialBuild;
};

// Throws rillview::VersionInfoError (a rillview::Error) naming the file and the system-style
// reason when the file has no readable version block or no translation.
TEXEVersionData ReadVersionStrings(const QString& FileName);

namespace rillview {

// "major.minor" of the numeric file version; "65535.65535" when the file has no version.
QString ReadAppVersion(const QString& FileName);

class VersionInfoError : public Error {
public:
    VersionInfoError(const QString& message, quint32 errorCode) : Error(message), code(errorCode) {}
    quint32 code;
};

// The most significant half of the numeric file version (major << 16 | minor); all ones when
// the file has no readable version.
quint32 ReadFileVersionMS(const QString& fileName);

// "%d.%d" of the two halves of versionMS.
QString FormatAppVersion(quint32 versionMS);

// The string-table key of a translation: language then code page, four upper-case hex digits
// each ("040904E4").
QString StringTableKey(quint16 language, quint16 codePage);

} // namespace rillview
