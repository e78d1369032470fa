// The regular-expression search over random patterns and lines, checked against a slow
// reference: the lines of the file one by one, each matched alone by Qt's own regular
// expressions.
//
// Input: three header bytes, the pattern, then the file.
//   0  read mode: raw, UTF-8, ANSI, ASCII or Unicode (UTF-16 LE)
//   1  flags: 1 case-sensitive; all of 0x1E the file repeated past 140,000 bytes (read blocks
//      cut lines), which costs many times a plain input and so comes in one of 16
//   2  the pattern's length in bytes (UTF-8)

#include <cstdint>
#include <memory>

#include <QRegularExpression>
#include <QString>

#include "fuzz/memfile.h"
#include "logdata/search/search.h"
#include "platform/errors.h"
#include "regexreference.h"

namespace {

using namespace rillview;

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kRepeatedSize = 140000;

ReadMode ModeOf(std::uint8_t byte) {
    switch (byte % 5) {
    case 0:
        return ReadMode{true, TextEncoding::Ansi};
    case 1:
        return ReadMode{false, TextEncoding::Utf8};
    case 2:
        return ReadMode{false, TextEncoding::Ansi};
    case 3:
        return ReadMode{false, TextEncoding::Ascii};
    default:
        return ReadMode{false, TextEncoding::Unicode};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static rillview::fuzz::MemoryFile file;
    if (size < kHeaderBytes)
        return 0;
    const ReadMode mode = ModeOf(data[0]);
    const bool caseSensitive = data[1] & 1;
    const std::size_t patternBytes = std::min<std::size_t>(data[2], size - kHeaderBytes);
    const QString pattern = QString::fromUtf8(reinterpret_cast<const char*>(data + kHeaderBytes),
                                              qsizetype(patternBytes));
    QByteArray bytes(reinterpret_cast<const char*>(data + kHeaderBytes + patternBytes),
                     qsizetype(size - kHeaderBytes - patternBytes));
    if ((data[1] & 0x1E) == 0x1E && !bytes.isEmpty()) {
        const QByteArray unit = bytes;
        while (std::size_t(bytes.size()) < kRepeatedSize)
            bytes += unit;
    }
    file.Fill(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));

    const QRegularExpression reference(pattern, caseSensitive
                                                    ? QRegularExpression::NoPatternOption
                                                    : QRegularExpression::CaseInsensitiveOption);
    const SearchRequest request = testref::RegexRequest(pattern, caseSensitive, mode);
    SearchResultList found;
    SearchOutcome outcome;
    try {
        outcome = SearchFile(file.path(), request, found);
    } catch (const PatternError& error) {
        // The byte form of a pattern may be refused where the UTF-16 form passes (characters
        // beyond ASCII inside a \p{} name); the search then refuses it too, saying so.
        FUZZ_CHECK(!reference.isValid() || error.message().contains(QLatin1String("byte offset")));
        return 0;
    }
    FUZZ_CHECK(reference.isValid());
    if (outcome.tooComplex)
        return 0; // the limit may fall on another line than the reference's

    const QList<QString> lines = testref::ReferenceLines(file.path(), mode);
    std::vector<bool> taken(std::size_t(lines.size()), false);
    for (qint64 i = 0; i < found.size(); ++i) {
        const qint64 line = found.ref(i).lineNumber.value();
        FUZZ_CHECK(line >= 0 && line < qint64(lines.size()));
        FUZZ_CHECK(i == 0 || line > found.ref(i - 1).lineNumber.value());
        taken[std::size_t(line)] = true;
    }
    for (qsizetype line = 0; line < lines.size(); ++line) {
        // Qt's expressions refuse a text with a lone surrogate (a UTF-16 file's broken pair),
        // where the search matches around it: such a line has no reference.
        if (!lines[line].isValidUtf16())
            continue;
        const bool expected = pattern.isEmpty() || reference.match(lines[line]).hasMatch();
        FUZZ_CHECK(taken[std::size_t(line)] == expected);
    }
    FUZZ_CHECK(outcome.count == found.size());
    return 0;
}
