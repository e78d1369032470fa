// Counting, range reading and search over every read mode, each checked against a per-line split
// of the bytes worked out here without the engine.
//
// Input: six header bytes, then the file.
//   0  read mode: raw, or one of the six encodings (its seventh part: UTF-8 replaces invalid
//      bytes, when the file is read as UTF-8)
//   1  flags: 1 case-sensitive, 2 vector scan kernel, 4 exclude (the lines that do not match),
//      8 small search budget, 16 needle taken
//      from the raw bytes rather than from a line; all of 0xE4 here and 0x80 in byte 5 spread
//      copies of the file over the read blocks' edges (carried lines, line-start offers there),
//      which costs several times a plain input and so comes in one of 32
//   2-4 needle: line, start, length
//   5  search budget in 64-byte steps; its low six bits the spacing of line-start offers; 0x40
//      makes the filler between spread copies one line longer than a block

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include <unicode/ucnv.h>

#include "fuzz/memfile.h"
#include "logdata/search/search.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textencoding.h"
#include "platform/errors.h"

namespace {

using namespace rillview;

constexpr std::size_t kHeaderBytes = 6;

// The lines of a file as the line rules define them.
struct Reference {
    TextEncoding encoding = TextEncoding::Ansi; // in use after the byte-order mark
    std::vector<QString> lines;
    std::vector<qint64> starts; // byte offset of each line; empty for UTF-7
    std::vector<bool> valid;    // false: an ill-formed UTF-8 sequence in the line
    qint64 firstBadLine = -1;
    qint64 firstBadOffset = -1;
    qint64 firstReplaced = -1; // UTF-8 replacing invalid bytes: where the first bad one is
};

void AppendCodePoint(QString& text, char32_t cp) {
    if (cp >= 0x10000) {
        text += QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
        text += QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        text += QChar(char16_t(cp));
    }
}

// Strict UTF-8 (no overlongs, surrogates or code points above U+10FFFF). False with the index
// of the first ill-formed sequence in `bad`.
bool DecodeStrictUtf8(const unsigned char* p, std::size_t size, QString& out, std::size_t& bad) {
    out.reserve(qsizetype(size));
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            out += QChar(char16_t(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        unsigned low = 0x80, high = 0xBF; // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            bad = i;
            return false;
        }
        if (i + length > size) {
            bad = i;
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned byte = p[i + k];
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) {
                bad = i;
                return false;
            }
            cp = cp << 6 | (byte & 0x3F);
        }
        AppendCodePoint(out, cp);
        i += length;
    }
    return true;
}

// UTF-8 with each maximal ill-formed subsequence as one U+FFFD, as ICU's converter reads it.
QString DecodeReplacingUtf8(const unsigned char* p, std::size_t size) {
    static UConverter* const converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        return ucnv_open("UTF-8", &status);
    }();
    ucnv_reset(converter);
    std::u16string out(size + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(converter, out.data(), int32_t(out.size()),
                                        reinterpret_cast<const char*>(p), int32_t(size), &status);
    FUZZ_CHECK(U_SUCCESS(status));
    return QString(reinterpret_cast<const QChar*>(out.data()), units);
}

struct Span {
    std::size_t begin, end; // code units
};

// Lines of code units ended by CR, LF or CR LF; a break at the very end starts no line.
// `openEnd` tells whether the last span ends at the end of the units with no break.
std::vector<Span> SplitUnits(const char16_t* units, std::size_t count, bool& openEnd) {
    std::vector<Span> spans;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (units[i] != u'\r' && units[i] != u'\n')
            continue;
        spans.push_back({start, i});
        if (units[i] == u'\r' && i + 1 < count && units[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    openEnd = start < count;
    if (openEnd)
        spans.push_back({start, count});
    return spans;
}

TextEncoding EncodingInUse(const std::string& bytes, TextEncoding encoding, bool detect,
                           std::size_t& markLength) {
    const auto startsWith = [&](const char* mark, std::size_t length) {
        return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
    };
    struct Marked {
        TextEncoding encoding;
        const char* mark;
        std::size_t length;
    };
    const Marked marks[] = {{TextEncoding::Utf8, "\xEF\xBB\xBF", 3},
                            {TextEncoding::Unicode, "\xFF\xFE", 2},
                            {TextEncoding::BigEndianUnicode, "\xFE\xFF", 2}};
    markLength = 0;
    for (const Marked& marked : marks) {
        if ((detect || marked.encoding == encoding) && startsWith(marked.mark, marked.length)) {
            markLength = marked.length;
            return marked.encoding;
        }
    }
    return encoding;
}

void AddLine(Reference& ref, QString text, qint64 start, bool valid, qint64 badOffset) {
    if (!valid && ref.firstBadLine < 0) {
        ref.firstBadLine = qint64(ref.lines.size());
        ref.firstBadOffset = badOffset;
    }
    ref.lines.push_back(std::move(text));
    ref.starts.push_back(start);
    ref.valid.push_back(valid);
}

// Raw mode: lines end at LF alone, every CR is left out, bytes map to U+0000..U+00FF.
Reference RawReference(const std::string& bytes) {
    Reference ref;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t feed = bytes.find('\n', start);
        const std::size_t end = feed == std::string::npos ? bytes.size() : feed;
        std::string line = bytes.substr(start, end - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        AddLine(ref, QString::fromLatin1(line.data(), qsizetype(line.size())), qint64(start), true,
                -1);
        start = end + 1;
    }
    return ref;
}

Reference EncodedReference(const std::string& bytes, TextEncoding encoding, bool detect,
                           InvalidUtf8 invalid) {
    Reference ref;
    std::size_t mark = 0;
    ref.encoding = EncodingInUse(bytes, encoding, detect, mark);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + mark;
    const std::size_t size = bytes.size() - mark;
    bool openEnd = false;

    if (ref.encoding == TextEncoding::Utf7) {
        Utf7Decoder decoder;
        std::u16string units;
        decoder.Decode(reinterpret_cast<const char*>(data), size, true, units);
        for (const Span& span : SplitUnits(units.data(), units.size(), openEnd)) {
            ref.lines.push_back(QString(reinterpret_cast<const QChar*>(units.data() + span.begin),
                                        qsizetype(span.end - span.begin)));
            ref.valid.push_back(true);
        }
        return ref;
    }

    const int width = UnitWidth(ref.encoding);
    const bool littleEndian = ref.encoding == TextEncoding::Unicode;
    // Kept from input to input: a push per unit, or a new buffer of the file's size each time,
    // costs more than the whole read it checks.
    static std::vector<char16_t> store;
    const std::size_t count = size / std::size_t(width);
    if (store.size() < count)
        store.resize(count);
    char16_t* const units = store.data();
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned char* unit = data + k * std::size_t(width);
        units[k] = width == 1     ? char16_t(unit[0])
                   : littleEndian ? char16_t(unit[0] | unit[1] << 8)
                                  : char16_t(unit[0] << 8 | unit[1]);
    }
    const std::vector<Span> spans = SplitUnits(units, count, openEnd);
    for (const Span& span : spans) {
        const qint64 start = qint64(mark + span.begin * std::size_t(width));
        QString text;
        bool valid = true;
        qint64 badOffset = -1;
        if (width == 2) {
            text = QString(reinterpret_cast<const QChar*>(units + span.begin),
                           qsizetype(span.end - span.begin));
        } else if (ref.encoding == TextEncoding::Utf8 && invalid == InvalidUtf8::Replace) {
            text = DecodeReplacingUtf8(data + span.begin, span.end - span.begin);
            std::size_t bad = 0;
            QString strict;
            if (ref.firstReplaced < 0 &&
                !DecodeStrictUtf8(data + span.begin, span.end - span.begin, strict, bad))
                ref.firstReplaced = start + qint64(bad);
        } else if (ref.encoding == TextEncoding::Utf8) {
            std::size_t bad = 0;
            valid = DecodeStrictUtf8(data + span.begin, span.end - span.begin, text, bad);
            if (!valid) {
                text.clear();
                badOffset = start + qint64(bad);
            }
        } else {
            const auto& table = SingleByteTable(ref.encoding);
            text.resize(qsizetype(span.end - span.begin));
            char16_t* out = reinterpret_cast<char16_t*>(text.data());
            for (std::size_t i = span.begin; i < span.end; ++i)
                *out++ = table[data[i]];
        }
        AddLine(ref, text, start, valid, badOffset);
    }
    // A UTF-16 file of an odd length: its last byte is a replacement character at the end of
    // the last line, or a line of its own after a break.
    if (width == 2 && size % 2 == 1) {
        if (openEnd)
            ref.lines.back() += QChar(QChar::ReplacementCharacter);
        else
            AddLine(ref, QString(QChar(QChar::ReplacementCharacter)), qint64(mark + size - 1), true,
                    -1);
    }
    return ref;
}

QString JoinedLines(const Reference& ref, qint64 first, qint64 last) {
    first = std::max<qint64>(first, 0);
    last = std::min<qint64>(last, qint64(ref.lines.size()) - 1);
    qsizetype size = 0;
    for (qint64 i = first; i <= last; ++i)
        size += ref.lines[std::size_t(i)].size() + 2;
    QString text;
    text.reserve(size);
    for (qint64 i = first; i <= last; ++i) {
        if (i > first)
            text += QLatin1StringView("\r\n");
        text += ref.lines[std::size_t(i)];
    }
    return text;
}

// A small generator seeded by the input, so a replay picks the same ranges.
class Picker {
public:
    // Seeded by the input as given, not by the larger file it may be spread into.
    Picker(const uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            state_ = (state_ ^ data[i]) * 1099511628211ull;
    }
    qint64 Below(qint64 bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return bound <= 0 ? 0 : qint64((state_ >> 33) % quint64(bound));
    }

private:
    quint64 state_ = 14695981039346656037ull;
};

struct ReadOutcome {
    bool decodeError = false;
    QString text;
};

ReadOutcome ReadRange(const SourceOpener& log, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints) {
    try {
        return {false, ReadLineRange(*log.Open(), mode, first, last, checkpoints)};
    } catch (const DecodeError&) {
        return {true, {}};
    }
}

// Line starts that a count would record: those the line reader offers at a small spacing, and
// some taken from the reference.
LineCheckpoints MakeCheckpoints(const SourceOpener& log, const ReadMode& mode, const Reference& ref,
                                qint64 spacing, Picker& picker) {
    LineCheckpoints checkpoints;
    checkpoints.path = log.Name();
    checkpoints.mode = mode;
    checkpoints.encodingUsed = mode.raw ? mode.encoding : ref.encoding;
    std::vector<LineCheckpoint> points;
    if (!mode.raw) {
        LineReader reader(log.Open(), mode.encoding, LineReader::BomRule::Detect, ByteOffset(0),
                          mode.invalidUtf8);
        reader.SetLineStartSink(
            [&](ByteOffset byteOffset, LineNumber lineNumber) {
                const qint64 line = lineNumber.value();
                FUZZ_CHECK(line > 0 && line < qint64(ref.lines.size()));
                FUZZ_CHECK(ref.starts[std::size_t(line)] == byteOffset.value());
                points.push_back({byteOffset, lineNumber});
            },
            spacing);
        reader.SkipLines(std::numeric_limits<qint64>::max());
    }
    if (!ref.starts.empty()) {
        for (int i = 0; i < 4; ++i) {
            const qint64 line = 1 + picker.Below(qint64(ref.starts.size()) - 1);
            if (line < qint64(ref.starts.size()))
                points.push_back({ByteOffset(ref.starts[std::size_t(line)]), LineNumber(line)});
        }
    }
    std::sort(points.begin(), points.end(), [](const LineCheckpoint& a, const LineCheckpoint& b) {
        return a.lineNumber < b.lineNumber;
    });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const LineCheckpoint& a, const LineCheckpoint& b) {
                                 return a.lineNumber == b.lineNumber;
                             }),
                 points.end());
    const std::unique_ptr<ByteSource> file = log.Open();
    const FileIdentity identity = file->Identity();
    checkpoints.fileSize = identity.size;
    checkpoints.modifiedNs = identity.modifiedNs;
    for (LineCheckpoint& point : points)
        point.fingerprint = CheckpointFingerprint(*file, point.byteOffset);
    checkpoints.points = std::move(points);
    // Each one is a true line start of an unchanged file, so a read of its line starts there.
    for (const LineCheckpoint& point : checkpoints.points) {
        const LineCheckpoint start = UsableCheckpoint(*file, mode, checkpoints.encodingUsed,
                                                      point.lineNumber.value(), &checkpoints);
        FUZZ_CHECK(start.byteOffset == point.byteOffset && start.lineNumber == point.lineNumber);
    }
    return checkpoints;
}

void CheckCount(const SourceOpener& log, const ReadMode& mode, const Reference& ref) {
    qint64 count = 0;
    LineCheckpoints checkpoints;
    try {
        CountLines(*log.Open(), mode, count, &checkpoints);
        FUZZ_CHECK(ref.firstBadLine < 0);
        FUZZ_CHECK(count == qint64(ref.lines.size()));
        FUZZ_CHECK(checkpoints.firstReplaced.value() == ref.firstReplaced);
    } catch (const DecodeError& error) {
        FUZZ_CHECK(ref.firstBadLine >= 0);
        FUZZ_CHECK(error.offset == ref.firstBadOffset);
        FUZZ_CHECK(count == ref.firstBadLine); // the lines before the bad one
        FUZZ_CHECK(checkpoints.points.empty());
    }
}

void CheckRanges(const SourceOpener& log, const ReadMode& mode, const Reference& ref,
                 qint64 spacing, Picker& picker) {
    const qint64 lines = qint64(ref.lines.size());
    const bool damaged = ref.firstBadLine >= 0;
    const LineCheckpoints checkpoints = damaged || (!mode.raw && ref.encoding == TextEncoding::Utf7)
                                            ? LineCheckpoints{}
                                            : MakeCheckpoints(log, mode, ref, spacing, picker);
    // Every read opens a reader with a large buffer, which dominates the time of a run.
    std::vector<std::pair<qint64, qint64>> ranges = {
        {0, lines - 1}, {lines - 1, lines - 1}, {lines, lines + 2}};
    for (int i = 0; i < 3; ++i) {
        const qint64 first = picker.Below(lines + 1);
        ranges.emplace_back(first, first - 1 + picker.Below(lines - first + 3));
    }
    for (const auto& [first, last] : ranges) {
        const ReadOutcome plain = ReadRange(log, mode, first, last, nullptr);
        const qint64 from = std::max<qint64>(first, 0);
        const bool reachesBadLine = damaged && from <= last && ref.firstBadLine <= last;
        const bool skipsBadLine = damaged && from <= last && ref.firstBadLine < from;
        FUZZ_CHECK(plain.decodeError == (reachesBadLine || skipsBadLine));
        if (!plain.decodeError)
            FUZZ_CHECK(plain.text == JoinedLines(ref, first, last));
        if (!checkpoints.points.empty()) {
            const ReadOutcome resumed = ReadRange(log, mode, first, last, &checkpoints);
            FUZZ_CHECK(!resumed.decodeError && resumed.text == plain.text);
        }
    }
}

QString NeedleFrom(const std::string& bytes, const Reference& searchRef, const uint8_t* header) {
    const bool fromBytes = header[1] & 16;
    const qsizetype length = header[4] % 9;
    if (fromBytes || searchRef.lines.empty()) {
        const std::size_t start = bytes.empty() ? 0 : header[3] % bytes.size();
        const std::string piece = bytes.substr(start, std::size_t(length));
        return QString::fromLatin1(piece.data(), qsizetype(piece.size()));
    }
    const QString& line = searchRef.lines[header[2] % searchRef.lines.size()];
    return line.mid(header[3] % (line.size() + 1), length);
}

void CheckSearch(const SharedOpener& log, const ReadMode& mode, const std::string& bytes,
                 const Reference& readRef, const uint8_t* header) {
    // The search skips only the chosen encoding's own mark, so its lines differ from the reads'
    // where the file starts with another encoding's mark; a raw file's unfinished last line made
    // only of CRs is no line to it.
    std::size_t mark = 0;
    Reference ref = mode.raw || EncodingInUse(bytes, mode.encoding, false, mark) == readRef.encoding
                        ? readRef
                        : EncodedReference(bytes, mode.encoding, false, mode.invalidUtf8);
    if (mode.raw && !ref.lines.empty() && bytes.back() != '\n' && ref.lines.back().isEmpty())
        ref.lines.pop_back();

    SearchRequest request;
    request.text = NeedleFrom(bytes, ref, header);
    request.caseSensitive = header[1] & 1;
    request.exclude = header[1] & 4;
    request.mode = mode;
    request.memoryBudget = header[1] & 8 ? 64 * qint64(header[5]) : qint64(1) << 40;
    SelectScanKernel(header[1] & 2 ? ScanKernel::Avx2 : ScanKernel::Portable);

    SearchResultList found;
    const SearchOutcome outcome = SearchFile(log, request, found);
    const QStringList results = found.Texts();

    // The per-line rule, with results kept while their cost fits the budget: a reference each,
    // or the text's estimated cost where results keep texts (UTF-7).
    SearchResultList unused;
    const LineCollector rule(request, unused);
    const bool keepsTexts = !mode.raw && mode.encoding == TextEncoding::Utf7;
    QStringList expected;
    qint64 used = 0;
    bool stopped = false, mismatch = false;
    for (std::size_t i = 0; i < ref.lines.size() && !stopped; ++i) {
        mismatch = mismatch || !ref.valid[i];
        if (rule.Matches(ref.lines[i]) == request.exclude)
            continue;
        const qint64 cost = keepsTexts ? EstimatedLineCost(ref.lines[i].size())
                                       : SearchResultList::kBytesPerReference;
        if (cost > request.memoryBudget - used) {
            stopped = true;
            break;
        }
        used += cost;
        expected.append(ref.lines[i]);
    }
    FUZZ_CHECK(outcome.stopped == stopped);
    FUZZ_CHECK(results == expected);
    FUZZ_CHECK(outcome.count == qint64(expected.size()));
    if (!stopped)
        FUZZ_CHECK(outcome.encodingMismatch == mismatch);
}

// Copies of the file centred on the edges of the read blocks (64 and 128 KiB), joined by filler:
// lines carried over an edge are checked at the cost of a few lines, not of the thousands that
// repeating the file would make. The filler keeps UTF-16 units aligned. Unless `longLine`, it is
// broken into lines of a few kilobytes in every encoding (LF, then 00 00, then LF at an even
// offset end a UTF-16 LE and a UTF-16 BE line alike), so that no reader buffer or decoded line
// outgrows a block: under the sanitizers each allocation above that is mapped anew.
void SpreadOverBlockEdges(std::string& bytes, bool longLine) {
    constexpr std::size_t kFillerLine = 8192;
    const std::string once = bytes;
    for (const std::size_t edge : {kRawBlockSize, 2 * kRawBlockSize}) {
        const std::size_t at = edge - once.size() / 2;
        if (at > bytes.size()) {
            const std::size_t from = bytes.size();
            bytes.append((at - bytes.size()) & ~std::size_t(1), 'a');
            for (std::size_t brk = from - from % kFillerLine + kFillerLine;
                 !longLine && brk + 4 <= bytes.size(); brk += kFillerLine)
                bytes.replace(brk, 4, "\n\0\0\n", 4);
        }
        bytes += once;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes)
        return 0;
    // One log in memory for the whole run, given each input as a new file at the same name.
    static const auto log = std::make_shared<MemoryLog>(QStringLiteral("fuzz-input.log"));
    static const SharedOpener opener = MemoryLog::Opener(log);
    static std::string bytes;
    const uint8_t* header = data;
    bytes.assign(reinterpret_cast<const char*>(data + kHeaderBytes), size - kHeaderBytes);
    if ((header[1] & 0xE4) == 0xE4 && (header[5] & 0x80) && !bytes.empty())
        SpreadOverBlockEdges(bytes, header[5] & 0x40);
    log->Replace(QByteArrayView(bytes.data(), qsizetype(bytes.size())));

    ReadMode mode;
    const int modeIndex = header[0] % 7;
    mode.raw = modeIndex == 0;
    mode.encoding = TextEncoding(modeIndex == 0 ? header[0] / 7 % 6 : modeIndex - 1);
    if (!mode.raw && header[0] / 7 % 2)
        mode.invalidUtf8 = InvalidUtf8::Replace;

    const Reference ref = mode.raw ? RawReference(bytes)
                                   : EncodedReference(bytes, mode.encoding, true, mode.invalidUtf8);
    Picker picker(data, size);
    CheckCount(*opener, mode, ref);
    CheckRanges(*opener, mode, ref, 1 + header[5] % 64, picker);
    CheckSearch(opener, mode, bytes, ref, header);
    return 0;
}
