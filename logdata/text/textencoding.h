#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <string>

struct UConverter;

namespace rillview {

// The encodings of the Encoding menu. Raw mode is not one of them: it is a separate switch.
enum class TextEncoding { Ansi, Ascii, Utf7, Utf8, BigEndianUnicode, Unicode };

// What reading UTF-8 does with an ill-formed sequence: refuse the log (strict "UTF-8"), or read
// each maximal ill-formed subsequence as one U+FFFD ("UTF-8, Replacing Invalid Bytes"). Lines
// end where they end in strict UTF-8 either way.
enum class InvalidUtf8 { Refuse, Replace };

struct ReadMode {
    bool raw = true;
    TextEncoding encoding = TextEncoding::Ansi;
    // For text read as UTF-8 (chosen, or named by a byte-order mark); other encodings ignore it.
    InvalidUtf8 invalidUtf8 = InvalidUtf8::Refuse;
};

// The menu caption of the encoding: "ANSI", "ASCII", "UTF-7", "UTF-8", "BigEndianUnicode",
// "Unicode".
QString EncodingName(TextEncoding encoding);

// Bytes per code unit as the line rules see them: 2 for UTF-16, else 1.
int UnitWidth(TextEncoding encoding);

// The byte-order mark that belongs to the encoding itself; empty when it has none.
QByteArrayView OwnMark(TextEncoding encoding);

// One character per byte for "ANSI" (Windows-1252, the five undefined bytes as C1 controls) and
// "ASCII" (bytes above 0x7F as U+FFFD).
const std::array<char16_t, 256>& SingleByteTable(TextEncoding encoding);

struct Utf8Scan {
    std::size_t validLength; // bytes that form complete, well-formed sequences
    bool invalid;            // the byte at validLength starts an ill-formed sequence
};
// Strict UTF-8 (no overlongs, surrogates or code points above U+10FFFF). When `invalid` is false
// and validLength < size, the rest is the start of a sequence cut by the end of the data.
Utf8Scan ScanUtf8(const char* data, std::size_t size);

// UTF-8 with each maximal ill-formed subsequence as one U+FFFD: the longest start of a
// well-formed sequence that the next byte does not continue, or else a single byte (as Unicode
// recommends; "a\xE2\x82b" is "a\uFFFDb"). A sequence cut by the end of the data is one such.
QString DecodeUtf8Replacing(const char* data, std::size_t size);
// The UTF-16 units that decoding gives.
qint64 Utf8ReplacedUnitCount(const char* data, std::size_t size);
// The largest cut at or before `size` (at most three bytes before it) at which no sequence,
// well-formed or ill-formed, is split, `data` itself starting at such a place: the two sides
// then decode to the whole's text.
std::size_t Utf8SafeCut(const char* data, std::size_t size);

// The error for an ill-formed UTF-8 sequence at a byte offset of the file.
[[noreturn]] void ThrowInvalidUtf8(qint64 byteOffset);

// Decodes bytes that hold no partial character: single-byte encodings, UTF-8 (strict: throws
// DecodeError at baseOffset + the offending index; or replacing) and UTF-16 (an odd last byte
// gives U+FFFD). A U+FEFF inside the text is kept as a character. Not for UTF-7, which needs a
// stream decoder.
QString DecodeUnits(const char* data, std::size_t size, TextEncoding encoding, qint64 baseOffset,
                    InvalidUtf8 invalid = InvalidUtf8::Refuse);

// UTF-7 through ICU, fed block by block; bytes it cannot decode become U+FFFD.
class Utf7Decoder {
public:
    Utf7Decoder();
    ~Utf7Decoder();
    Utf7Decoder(const Utf7Decoder&) = delete;
    Utf7Decoder& operator=(const Utf7Decoder&) = delete;

    // Appends the characters of `size` bytes to `out`; `last` flushes a pending sequence.
    void Decode(const char* data, std::size_t size, bool last, std::u16string& out);
    // The same into `out`, which has room for MaxUnits(size); returns the units written.
    std::size_t Decode(const char* data, std::size_t size, bool last, char16_t* out);
    // UTF-7 never yields more characters than bytes, plus a few for a flushed substitute.
    static constexpr std::size_t MaxUnits(std::size_t size) { return size + 4; }

private:
    ::UConverter* converter_ = nullptr;
};

} // namespace rillview
