#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <cstddef>
#include <vector>

// The search's byte scanner: finds where a line may match, a vector kernel beside its portable
// twin.
namespace rillview {

// The raw byte scanner in use. The portable one serves processors without AVX2; tests switch
// between them to check that both give the same lines.
enum class ScanKernel { Portable, Avx2 };
ScanKernel ActiveScanKernel();
// Returns false (and changes nothing) when the processor lacks the kernel.
bool SelectScanKernel(ScanKernel kernel);

constexpr quint32 kNoSingleUpper = 0x10000; // no UTF-16 unit equals it

// What the byte scanner looks for. A line can match only where its bytes, folded one by one,
// spell the needle; lines whose bytes do not map one to one onto upper-case units (a carriage
// return inside a raw line, a byte whose upper case is several characters, any byte above 0x7F
// in decoded text) are "flagged" and judged by the exact rule.
struct BytePattern {
    bool text = false;                // decoded text: CR ends lines, bytes above 0x7F are flagged
    std::vector<quint32> needle;      // the units to find, as folded bytes give them
    std::array<quint32, 256> fold{};  // byte -> unit it matches, or kNoSingleUpper
    std::array<bool, 256> multi{};    // flagged bytes
    std::array<bool, 256> firstSet{}; // bytes that can start a match
    std::array<bool, 256> lastSet{};  // bytes that can end a match
    std::vector<uchar> firstBytes, lastBytes, multiBytes; // multiBytes: flagged bytes below 0x80
    bool candidates = false;     // false: no byte sequence can match, only flagged lines
    bool vectorFriendly = false; // fits the AVX2 kernel's fixed set sizes
};

// The pattern for the search text as lines are upper-cased for it (`target`), in raw mode or
// in decoded text.
BytePattern MakeBytePattern(const QString& target, bool caseSensitive, const QLocale& locale,
                            bool text);

// Whether the byte at `at` sends its line to the exact rule.
inline bool FlaggedAt(const BytePattern& pattern, const uchar* data, std::size_t at) {
    // In a raw line a CR directly before LF only ends the line; any other CR joins the text
    // around it.
    return pattern.multi[data[at]] || (!pattern.text && data[at] == '\r' && data[at + 1] != '\n');
}

// Whether the folded bytes at `at` spell the needle before `end`.
inline bool NeedleAt(const BytePattern& pattern, const uchar* data, std::size_t at,
                     std::size_t end) {
    const std::size_t length = pattern.needle.size();
    if (at + length > end)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (pattern.fold[data[at + i]] != pattern.needle[i])
            return false;
    }
    return true;
}

// The first position in [from, limit) that may start a match or is flagged, else limit.
// data must be readable up to limit + needle length + 32.
using NextFunction = std::size_t (*)(const BytePattern&, const uchar*, std::size_t, std::size_t);
// The scanner of the kernel in use that fits the pattern.
NextFunction ChooseNext(const BytePattern& pattern);

namespace portable {
std::size_t Next(const BytePattern& pattern, const uchar* data, std::size_t from,
                 std::size_t limit);
} // namespace portable

} // namespace rillview
