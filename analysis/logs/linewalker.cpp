/*
 * Splits a log into lines and hands out their text as UTF-8, either straight from blocks of bytes
 * or through a decoding reader; the constructor settles which, and Next follows that choice. On
 * the byte path Fill loads a block, NextBytes looks for a break, Keep gathers the pieces of a line
 * that spans blocks, and Text turns the finished bytes into UTF-8. The two functions at the end
 * serve work on whole logs: one cuts a log into parts at line feeds, the other runs short walks to
 * gather sample lines.
 */
#include "analysis/logs/linewalker.h"

#include <algorithm>
#include <cstring>

#include "logdata/simd/bytescan.h"
#include "logdata/text/linereader.h"

namespace rillview {

namespace {

// A line that lies within one block can be handed out without a copy; one that crosses into the
// next block is gathered in carry_.
constexpr std::size_t kBlockBytes = 256 * 1024;

// Encodes one UTF-16 unit in one to three bytes: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC. Units
// are taken singly, so a surrogate pair would not be joined into one character.
void AppendUtf8(std::string& out, char16_t unit) {
    if (unit < 0x80) {
        out.push_back(char(unit));
    } else if (unit < 0x800) {
        out.push_back(char(0xC0 | (unit >> 6)));
        out.push_back(char(0x80 | (unit & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (unit >> 12)));
        out.push_back(char(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(char(0x80 | (unit & 0x3F)));
    }
}

// Bytes can be split without decoding here because a CR or LF byte is not part of a longer
// character in these encodings. In raw mode the encoding does not matter.
bool ReadsAsBytes(const ReadMode& mode, TextEncoding encoding) {
    return mode.raw || encoding == TextEncoding::Ansi || encoding == TextEncoding::Ascii ||
           encoding == TextEncoding::Utf8;
}

} // namespace

// A byte-order mark can be seen at offset 0 alone, so a walk that starts further in relies on the
// caller's encodingInUse.
LineWalker::LineWalker(ByteSource& source, const ReadMode& mode, ByteOffset from,
                       LineNumber firstLine, ByteOffset to, TextEncoding encodingInUse,
                       std::size_t keepBytes)
    : source_(source), mode_(mode), encoding_(from.value() > 0 ? encodingInUse : mode.encoding),
      from_(from.value()), to_(to.value()), keep_(std::max<std::size_t>(keepBytes, 16)),
      line_(firstLine), readOffset_(from.value()) {
    int markLength = 0;
    if (!mode.raw && from_ == 0) {
        const MarkChoice mark = ProbeMark(source, mode.encoding, true);
        encoding_ = mark.encoding;
        markLength = mark.markLength;
    }
    bytes_ = ReadsAsBytes(mode, encoding_);
    if (bytes_) {
        block_ = std::make_unique_for_overwrite<char[]>(kBlockBytes);
        // The mark is skipped so that it does not become text of the first line, whose offset is
        // then past it (3 after a three-byte mark). from_ stays 0, so BytesRead counts the mark.
        readOffset_ += markLength;
        blockOffset_ = readOffset_;
        lineStart_ = readOffset_;
    } else {
        reader_ = std::make_unique<LineReader>(source, encoding_,
                                               from_ == 0 ? LineReader::BomRule::Detect
                                                          : LineReader::BomRule::SkipOwnMarkOnly,
                                               from, mode.invalidUtf8);
    }
}

LineWalker::~LineWalker() = default;

bool LineWalker::Next(LineView& line) {
    return bytes_ ? NextBytes(line) : NextDecoded(line);
}

// The limit applies to where a line starts: one that begins before to_ is given whole even if it
// ends past it.
bool LineWalker::NextDecoded(LineView& line) {
    if (to_ >= 0 && reader_->bytesRead().value() >= to_ && reader_->AtEnd())
        return false;
    if (reader_->AtEnd())
        return false;
    qint64 full = 0;
    const QString text = reader_->ReadLineCapped(qint64(keep_), full);
    const qint64 start = reader_->lastLineStart().value();
    if (to_ >= 0 && start >= to_)
        return false;
    text_ = text.toStdString();
    line.text = text_;
    // Compared with the QString and not with text_, whose UTF-8 form can have more bytes than the
    // line has units.
    line.cut = full > text.size();
    line.ended = true;
    line.line = line_;
    line.offset = ByteOffset(start);
    ++line_;
    readOffset_ = reader_->bytesRead().value();
    return true;
}

// Overwrites the block, so it may run only when pos_ has reached end_. Once a read gives nothing,
// eof_ makes later calls fail without touching the source.
bool LineWalker::Fill() {
    if (eof_)
        return false;
    std::size_t want = kBlockBytes;
    // With to_ at 300000 and 262144 bytes read, 37856 are wanted. At the limit the count is 0,
    // which ends the walk like the end of the data, so a line crossing to_ comes out with ended
    // false.
    if (to_ >= 0)
        want = std::size_t(std::clamp<qint64>(to_ - readOffset_, 0, qint64(kBlockBytes)));
    const std::size_t got =
        want == 0 ? 0 : source_.ReadAt(ByteOffset(readOffset_), block_.get(), want);
    blockOffset_ = readOffset_;
    readOffset_ += qint64(got);
    pos_ = 0;
    end_ = got;
    if (got == 0)
        eof_ = true;
    return got > 0;
}

// Holds the start of a line that goes on into the next block.
void LineWalker::Keep(const char* p, std::size_t n) {
    // With keep_ at 16 and 10 bytes held, a piece of 9 adds 6 and sets carryCut_. An empty piece
    // changes nothing, so a line of exactly keep_ bytes is not marked cut when its break opens the
    // next block.
    if (carry_.size() < keep_) {
        const std::size_t room = keep_ - carry_.size();
        carry_.append(p, std::min(n, room));
        if (n > room)
            carryCut_ = true;
    } else if (n > 0) {
        carryCut_ = true;
    }
}

// The line's bytes as UTF-8 under the mode's rules.
std::string_view LineWalker::Text(const char* p, std::size_t n) {
    if (!mode_.raw && encoding_ == TextEncoding::Utf8) {
        // Read replacing invalid bytes, the text is that of the replacement characters.
        if (mode_.invalidUtf8 == InvalidUtf8::Replace && ScanUtf8(p, n).validLength != n) {
            text_ = DecodeUtf8Replacing(p, n).toStdString();
            return text_;
        }
        // Points into the caller's buffer. Unless the mode replaces them, invalid bytes pass
        // through as they are.
        return std::string_view(p, n);
    }
    if (verbatim_) {
        // Raw lines end at LF alone: the CR of a CR LF is no part of them.
        if (mode_.raw && n > 0 && p[n - 1] == '\r')
            --n;
        return std::string_view(p, n);
    }
    // ASCII bytes are the same in UTF-8, so such a line needs no copy unless a raw CR has to be
    // dropped from it.
    const bool hasCR = mode_.raw && std::memchr(p, '\r', n) != nullptr;
    const bool ascii = AsciiPrefix(reinterpret_cast<const unsigned char*>(p), n) == n;
    if (!hasCR && ascii)
        return std::string_view(p, n);
    text_.clear();
    if (mode_.raw) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(p[i]);
            if (byte == '\r')
                continue;
            AppendUtf8(text_, byte);
        }
    } else {
        const std::array<char16_t, 256>& table = SingleByteTable(encoding_);
        for (std::size_t i = 0; i < n; ++i)
            AppendUtf8(text_, table[static_cast<unsigned char>(p[i])]);
    }
    return text_;
}

// Loops until a break turns up or the data ends. lineStart_ moves only when a break has been
// passed, so the offset is that of the line's first byte however many blocks it spans.
bool LineWalker::NextBytes(LineView& line) {
    // The carried text was handed out with the last line; this one starts afresh.
    if (carryHanded_) {
        carry_.clear();
        carryCut_ = false;
        carryHanded_ = false;
    }
    for (;;) {
        if (pos_ >= end_ && !Fill()) {
            // The log ends: an unfinished last line is a line.
            if (!lineOpen_)
                return false;
            lineOpen_ = false;
            line.text = Text(carry_.data(), carry_.size());
            line.cut = carryCut_;
            line.ended = false;
            line.line = line_;
            line.offset = ByteOffset(lineStart_);
            ++line_;
            carryHanded_ = true;
            return true;
        }
        const char* block = block_.get();
        // The CR ended its line before the next byte was known. An LF that opens this block
        // belongs to the same break; left in place, it would give an extra empty line. The loop
        // starts over because that LF may be the block's last byte.
        if (pendingCR_) {
            pendingCR_ = false;
            if (block[pos_] == '\n') {
                ++pos_;
                lineStart_ = blockOffset_ + qint64(pos_);
                continue;
            }
        }
        const char* p = block + pos_;
        const std::size_t rest = end_ - pos_;
        const std::size_t at = mode_.raw ? [&] {
            const void* feed = std::memchr(p, '\n', rest);
            return feed ? std::size_t(static_cast<const char*>(feed) - p) : rest;
        }()
                                          : FindLineBreak(p, rest);
        if (at == rest) {
            Keep(p, rest);
            lineOpen_ = true;
            pos_ = end_;
            continue;
        }
        // A line ends at p[at].
        std::size_t after = at + 1;
        if (!mode_.raw && p[at] == '\r') {
            if (after < rest) {
                if (p[after] == '\n')
                    ++after;
            } else {
                pendingCR_ = true;
            }
        }
        // The line began in an earlier block, so its tail joins carry_, even when at is 0 and the
        // tail is empty.
        if (lineOpen_ || !carry_.empty()) {
            Keep(p, at);
            line.text = Text(carry_.data(), carry_.size());
            line.cut = carryCut_;
        } else {
            line.text = Text(p, std::min(at, keep_));
            line.cut = at > keep_;
        }
        line.ended = true;
        line.line = line_;
        line.offset = ByteOffset(lineStart_);
        ++line_;
        pos_ += after;
        lineStart_ = blockOffset_ + qint64(pos_);
        lineOpen_ = false;
        carryHanded_ = !carry_.empty();
        return true;
    }
}

std::vector<qint64> PartBoundaries(ByteSource& source, qint64 from, qint64 size, int parts) {
    std::vector<qint64> bounds{from};
    std::vector<char> window(64 * 1024);
    for (int i = 1; i < parts; ++i) {
        // Dividing first keeps the product within the size; the remainder falls to the last part.
        // From 0 to 1000 in 4 parts, the targets are 250, 500 and 750, and a line feed at 249
        // gives the boundary 250.
        const qint64 at = std::max(bounds.back(), from + (size - from) / parts * i);
        // The first line start at or after `at`: the byte after a line feed at or after at - 1.
        qint64 probe = std::max<qint64>(at - 1, from);
        // Stays at size when no line feed follows, which leaves the later parts empty.
        qint64 found = size;
        while (probe < size) {
            const std::size_t got = source.ReadAt(ByteOffset(probe), window.data(), window.size());
            if (got == 0)
                break;
            if (const void* feed = std::memchr(window.data(), '\n', got)) {
                found = probe + (static_cast<const char*>(feed) - window.data()) + 1;
                break;
            }
            probe += qint64(got);
        }
        // Keeps the bounds in order. Where one long line covers two targets, both find the same
        // line start and the part between them is empty.
        bounds.push_back(std::max(found, bounds.back()));
    }
    bounds.push_back(size);
    return bounds;
}

std::vector<std::string> SampleLines(ByteSource& source, const ReadMode& mode, bool further,
                                     int startLines, int linesPerPlace, std::size_t lineBytes) {
    std::vector<std::string> lines;
    const auto take = [&](LineWalker& walker, int count, bool skipFirst) {
        LineView view;
        bool first = true;
        while (count > 0 && walker.Next(view)) {
            // The exchange stands first so that the flag is cleared by the first line, whether or
            // not that line is skipped.
            if (std::exchange(first, false) && skipFirst)
                continue; // begun mid-line
            if (view.cut && view.text.size() < lineBytes)
                continue;
            // Trimmed again because recoding can lengthen the text: a raw byte above 0x7F takes
            // two bytes in UTF-8.
            lines.emplace_back(view.text.substr(0, std::min(view.text.size(), lineBytes)));
            --count;
        }
    };
    const qint64 size = source.Size();
    constexpr qint64 kHeadBytes = 256 * 1024;
    {
        LineWalker walker(source, mode, ByteOffset(0), LineNumber(0),
                          ByteOffset(std::min(size, kHeadBytes)), mode.encoding, lineBytes);
        take(walker, startLines, false);
    }
    // Further in only where bytes are lines by themselves: UTF-16 offsets would need aligning
    // and UTF-7 has none.
    const bool asBytes = mode.raw || UnitWidth(mode.encoding) == 1;
    if (!further || !asBytes || mode.encoding == TextEncoding::Utf7 || size <= 4 * kHeadBytes)
        return lines;
    constexpr qint64 kPlaceBytes = 32 * 1024;
    // The size is over 1 MiB here, so these places lie past the head and do not overlap: for 2 MiB
    // they start at 512, 1024, 1536 and 2016 KiB.
    for (const qint64 at : {size / 4, size / 2, size / 4 * 3, size - kPlaceBytes}) {
        LineWalker walker(source, mode, ByteOffset(at), LineNumber(0),
                          ByteOffset(std::min(size, at + kPlaceBytes)), mode.encoding, lineBytes);
        take(walker, linesPerPlace, true);
    }
    return lines;
}

} // namespace rillview
