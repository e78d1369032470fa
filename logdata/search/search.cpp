#include "logdata/search/search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "logdata/search/longlinematcher.h"
#include "logdata/simd/patternscan.h"
#include "logdata/stretches.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "platform/cores.h"
#include "platform/errors.h"

namespace rillview {

qint64 DefaultSearchMemoryBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return qint64(1) << 30;
    return qint64(pages) * pageSize / 2;
}

void CheckPattern(const SearchRequest& request) {
    if (request.regex && !request.text.isEmpty())
        LinePattern(request.text, request.caseSensitive);
}

void RunSearchPass(SearchOutcome& outcome, const std::function<void()>& pass) {
    try {
        pass();
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    } catch (const MatchLimitError& error) {
        outcome.tooComplex = true;
        outcome.message = error.message();
    }
}

LineCollector::LineCollector(const SearchRequest& request, SearchResultList& results)
    : results_(results.store()), text_(request.text), locale_(QLocale()),
      caseSensitive_(request.caseSensitive), exclude_(request.exclude) {
    if (request.regex && !text_.isEmpty())
        pattern_ = std::make_unique<LinePattern>(text_, caseSensitive_);
    upperText_ = caseSensitive_ || pattern_ ? text_ : locale_.toUpper(text_);
    results_.SetBudget(request.memoryBudget);
}

bool LineCollector::Matches(QStringView line) const {
    if (text_.isEmpty())
        return true;
    if (pattern_)
        return pattern_->Matches(line);
    if (caseSensitive_)
        return line.contains(QStringView(text_));
    return locale_.toUpper(line.toString()).contains(upperText_);
}

void LineCollector::CollectMatched(const LineRef& where, QStringView line) {
    if (stopped_ || where.lineNumber <= skipThrough_)
        return;
    if (only_) {
        while (onlyAt_ < only_->size() && (*only_)[onlyAt_] < where.lineNumber)
            ++onlyAt_;
        if (onlyAt_ == only_->size()) {
            stopped_ = true;
            return;
        }
        if ((*only_)[onlyAt_] != where.lineNumber)
            return;
    }
    const bool taken = results_.keepsTexts()
                           ? results_.AppendText(line.toString(), where.lineNumber)
                           : results_.Append(where);
    if (!taken) {
        stopped_ = true;
        return;
    }
    ++count_;
    if (count_ == stopAfter_ || (only_ && ++onlyAt_ == only_->size()))
        stopped_ = true;
}

void LineCollector::CollectFound(const ResultStore& found, qint64 lineShift) {
    if (stopped_)
        return;
    if (results_.keepsTexts() || skipThrough_.value() >= 0 || stopAfter_ >= 0) {
        for (qint64 i = 0; i < found.size() && !stopped_; ++i)
            CollectMatched({found.ref(i).lineNumber + lineShift, found.ref(i).byteOffset});
        return;
    }
    const qint64 taken = results_.AppendShifted(found, lineShift);
    count_ += taken;
    if (taken < found.size())
        stopped_ = true;
}

void LineCollector::CollectIfMatch(QStringView line, const LineRef& where) {
    if (stopped_ || Matches(line) == exclude_)
        return;
    CollectMatched(where, line);
}

namespace {

// Pieces in which an over-long line is tested, so that testing it never needs its whole text.
constexpr size_t LongLinePiece = size_t(1) << 20;

// A raw line's text: bytes as U+0000..U+00FF with every carriage return left out.
QString DecodeRawLine(const uchar* bytes, size_t size) {
    const char* text = reinterpret_cast<const char*>(bytes);
    QString line;
    AppendRawText(line, text, text + size);
    return line;
}

size_t DecodedRawLength(const uchar* bytes, size_t size) {
    return size - size_t(std::count(bytes, bytes + size, uchar('\r')));
}

// Lines longer than this are tested in pieces rather than held whole, so that the search's
// memory stays flat in the length of a line.
constexpr size_t kLongLineBytes = LongLinePiece;

// The line loop of the encoded search. A line that fails to decode counts as empty. Lines come
// in pieces, and a long one is tested piece by piece; only UTF-7, whose results keep their
// texts, reads lines whole.
bool SearchWithLineReader(ByteSource& source, const ReadMode& mode, LineCollector& collector,
                          JobControl* control, ByteOffset start = ByteOffset(0),
                          LineNumber firstLine = LineNumber(0)) {
    bool mismatch = false;
    collector.SetControl(control);
    const TextEncoding encoding = mode.encoding;
    LineReader reader(source, encoding, LineReader::BomRule::SkipOwnMarkOnly, start,
                      mode.invalidUtf8);
    if (control) {
        control->SetTotal(source.ProgressTotal());
        reader.SetReadSink([control, &collector, &source](ByteOffset bytesRead) {
            control->SetFound(collector.count());
            ReportStep(control, source.ProgressAt(bytesRead));
        });
    }
    const bool whole = encoding == TextEncoding::Utf7;
    for (qint64 lineNumber = firstLine.value(); !collector.stopped(); ++lineNumber) {
        QString line;
        LineRef where{LineNumber(lineNumber), kUndecodableLine};
        std::optional<LongLineMatcher> matcher;
        try {
            if (reader.AtEnd())
                break;
            if (whole) {
                line = reader.ReadLine();
            } else {
                bool first = true;
                reader.ReadLineInPieces([&](QString piece) {
                    if (first) {
                        first = false;
                        line = std::move(piece);
                        return;
                    }
                    if (!matcher) {
                        matcher.emplace(collector, where);
                        matcher->Feed(std::move(line));
                        line.clear();
                    }
                    matcher->Feed(std::move(piece));
                });
            }
            if (matcher)
                matcher->Finish();
            where.byteOffset = reader.lastLineStart();
        } catch (const DecodeError&) {
            // The reader resumes after the bytes it could not decode.
            mismatch = true;
            line.clear();
            matcher.reset();
        }
        if (!matcher)
            collector.CollectIfMatch(line, where);
        else if (matcher->matched() != collector.excludes())
            collector.CollectMatched(where);
    }
    return mismatch;
}

bool HasHighByte(const uchar* bytes, size_t size) {
    return AsciiPrefix(bytes, size) < size;
}

// The search on bytes: blocks read in turn, complete lines scanned in place, the unfinished
// last line carried to the front of the buffer for the next block. Raw mode, or text in an
// encoding whose bytes below 0x80 are ASCII (ANSI, ASCII, UTF-8), where only lines that may
// match are looked at, and only lines holding other bytes are decoded, exactly as the line
// reader would. Each line found goes to the results as its line number and byte offset. The
// search starts at a line start of a known number (0 and 0 for the whole log).
class ByteSearch {
public:
    ByteSearch(ByteSource& source, const ReadMode& mode, LineCollector& collector,
               JobControl* control, ByteOffset start = ByteOffset(0),
               LineNumber firstLine = LineNumber(0))
        : source_(source), encoding_(mode.encoding), text_(!mode.raw),
          replacing_(text_ && mode.encoding == TextEncoding::Utf8 &&
                     mode.invalidUtf8 == InvalidUtf8::Replace),
          excluding_(collector.excludes()), collector_(collector), control_(control),
          pattern_(MakeBytePattern(collector.upperText(), collector.caseSensitive(),
                                   collector.locale(), text_)),
          next_(ChooseNext(pattern_)), literals_(LiteralPatterns(collector, text_)),
          required_(RequiredPattern(collector, text_)), padding_(pattern_.needle.size() + 64),
          bufferOffset_(start.value()), countedLines_(firstLine.value()) {
        collector.SetControl(control);
    }

    // Returns whether some text could not be decoded.
    bool Run() {
        source_.AdviseSequential();
        if (control_)
            control_->SetTotal(source_.ProgressTotal());
        Reserve(kRawBlockSize); // one block; a line carried past it grows the buffer
        qint64 readOffset = bufferOffset_;
        while (!collector_.stopped()) {
            MakeRoomForBlock();
            const size_t got =
                source_.ReadAt(ByteOffset(readOffset),
                               reinterpret_cast<char*>(buffer_.get() + filled_), kRawBlockSize);
            if (got == 0)
                break;
            TakeBlock(got, readOffset == 0);
            readOffset += qint64(got);
            if (control_) {
                control_->SetFound(collector_.count());
                ReportStep(control_, source_.ProgressAt(ByteOffset(readOffset)));
            }
        }
        if (collector_.stopped())
            return mismatch_;
        if (longLine_)
            FinishLongLine(true);
        else if (filled_ > 0)
            ScanLines(filled_, true);
        return mismatch_;
    }

    // After a Run that was not stopped: the line ends it passed (from its start line on).
    qint64 LinesPassed() { return LineNumberAt(filled_); }

private:
    // A byte scanner for each word of a pattern that is only words and alternatives. Upper case
    // is ASCII's, as the engine folds the ASCII lines the scanner is used on.
    static std::vector<BytePattern> LiteralPatterns(const LineCollector& collector, bool text) {
        std::vector<BytePattern> patterns;
        if (!collector.pattern())
            return patterns;
        const QLocale c = QLocale::c();
        const bool caseSensitive = collector.caseSensitive();
        for (const QString& word : collector.pattern()->Literals())
            patterns.push_back(
                MakeBytePattern(caseSensitive ? word : c.toUpper(word), caseSensitive, c, text));
        return patterns;
    }

    // A byte scanner for the text every match of the pattern holds, when it has such text.
    static std::optional<BytePattern> RequiredPattern(const LineCollector& collector, bool text) {
        if (!collector.pattern() || collector.pattern()->RequiredLiteral().isEmpty())
            return std::nullopt;
        const QLocale c = QLocale::c();
        const bool caseSensitive = collector.caseSensitive();
        const QString& required = collector.pattern()->RequiredLiteral();
        return MakeBytePattern(caseSensitive ? required : c.toUpper(required), caseSensitive, c,
                               text);
    }

    void Reserve(size_t bytes) {
        const size_t wanted = bytes + padding_;
        if (wanted <= capacity_)
            return;
        auto grown = std::make_unique<uchar[]>(wanted);
        if (filled_ > 0)
            memcpy(grown.get(), buffer_.get(), filled_);
        buffer_ = std::move(grown);
        capacity_ = wanted;
    }

    // Only an unfinished line is ever carried, so running out of room means one long line. One
    // past kLongLineBytes is tested in pieces from then on, never held whole.
    void MakeRoomForBlock() {
        if (filled_ + kRawBlockSize + padding_ <= capacity_)
            return;
        if (filled_ >= kLongLineBytes) {
            longLine_ = std::make_unique<LongLineMatcher>(
                collector_, LineRef{LineNumber(LineNumberAt(0)), ByteOffset(bufferOffset_)});
            FeedLongLine(buffer_.get(), filled_);
            bufferOffset_ += qint64(filled_);
            filled_ = 0;
            return;
        }
        Reserve(std::max(2 * (capacity_ - padding_), filled_ + kRawBlockSize));
    }

    void FeedLongLine(const uchar* bytes, size_t size) {
        for (size_t done = 0; done < size; done += LongLinePiece)
            FeedLongPiece(bytes + done, std::min(LongLinePiece, size - done));
    }

    void FeedLongPiece(const uchar* bytes, size_t size) {
        LongLineMatcher& line = *longLine_;
        if (!text_) {
            line.nonEmpty = line.nonEmpty || DecodedRawLength(bytes, size) > 0;
            if (!line.matched())
                line.Feed(DecodeRawLine(bytes, size));
            return;
        }
        if (line.failed)
            return;
        if (replacing_) {
            // A sequence cut by the piece's end waits in `carry` for the next piece.
            std::string joined = std::move(line.carry);
            joined.append(reinterpret_cast<const char*>(bytes), size);
            const std::size_t cut = Utf8SafeCut(joined.data(), joined.size());
            if (!line.matched())
                line.Feed(DecodeUtf8Replacing(joined.data(), cut));
            line.carry.assign(joined, cut);
            return;
        }
        if (encoding_ != TextEncoding::Utf8) {
            if (!line.matched())
                line.Feed(DecodeUnits(reinterpret_cast<const char*>(bytes), size, encoding_, 0));
            return;
        }
        // UTF-8 is checked to the end of the line even after a match: a bad line counts as
        // empty. A character cut by the piece's end waits in `carry` for the next piece.
        if (!line.carry.empty()) {
            std::string joined = line.carry;
            joined.append(reinterpret_cast<const char*>(bytes), std::min<size_t>(size, 4));
            const Utf8Scan scan = ScanUtf8(joined.data(), joined.size());
            if (scan.invalid) {
                FailLongLine();
                return;
            }
            if (scan.validLength < line.carry.size()) {
                line.carry = joined;
                return;
            }
            if (!line.matched())
                line.Feed(DecodeUnits(joined.data(), scan.validLength, encoding_, 0));
            const size_t used = scan.validLength - line.carry.size();
            line.carry.clear();
            bytes += used;
            size -= used;
        }
        const char* data = reinterpret_cast<const char*>(bytes);
        const Utf8Scan scan = ScanUtf8(data, size);
        if (scan.invalid) {
            FailLongLine();
            return;
        }
        if (!line.matched())
            line.Feed(DecodeUnits(data, scan.validLength, encoding_, 0));
        line.carry.assign(data + scan.validLength, size - scan.validLength);
    }

    void FailLongLine() {
        longLine_->failed = true;
        mismatch_ = true;
    }

    // The long line has ended (at a break, or at the end of the file): collect it if it matched.
    void FinishLongLine(bool atEof) {
        LongLineMatcher& line = *longLine_;
        if (!line.carry.empty() && replacing_ && !line.matched())
            line.Feed(DecodeUtf8Replacing(line.carry.data(), line.carry.size()));
        else if (!line.carry.empty() && !replacing_)
            FailLongLine(); // a character cut by the line's end
        if (!line.failed)
            line.Finish();
        if (line.failed)
            collector_.CollectIfMatch(QString(), {line.where().lineNumber, kUndecodableLine});
        else if (line.matched() != excluding_ && !(atEof && !text_ && !line.nonEmpty))
            collector_.CollectMatched(line.where());
        longLine_.reset();
    }

    // Line breaks in buffer_[from, to), by the rules of the mode.
    qint64 BreaksIn(size_t from, size_t to) const {
        const char* data = reinterpret_cast<const char*>(buffer_.get());
        return qint64(text_ ? CountLineBreaks(data + from, to - from)
                            : CountByte(data + from, to - from, '\n'));
    }

    // The number of the line that starts at buffer_[lineStart]. Calls come in rising order
    // between two moves of the buffer.
    qint64 LineNumberAt(size_t lineStart) {
        if (countedTo_ == 0 && pendingCr_ && filled_ > 0 && buffer_[0] == '\n')
            countedTo_ = 1; // the LF of a CR LF pair whose CR was counted before the move
        if (lineStart > countedTo_) {
            countedLines_ += BreaksIn(countedTo_, lineStart);
            countedTo_ = lineStart;
        }
        return countedLines_;
    }

    void Consume(size_t bytes) {
        LineNumberAt(bytes);
        memmove(buffer_.get(), buffer_.get() + bytes, filled_ - bytes);
        filled_ -= bytes;
        bufferOffset_ += qint64(bytes);
        countedTo_ = 0;
    }

    void TakeBlock(size_t got, bool first) {
        uchar* const data = buffer_.get();
        size_t fresh = filled_;
        filled_ += got;
        if (first && text_) {
            const QByteArrayView mark = OwnMark(encoding_);
            if (!mark.isEmpty() && QByteArrayView(data, qsizetype(filled_)).startsWith(mark)) {
                memmove(data, data + mark.size(), filled_ - size_t(mark.size()));
                filled_ -= size_t(mark.size());
                bufferOffset_ += mark.size();
            }
        }
        if (longLine_) {
            const size_t lineEnd = LineEnd(fresh, filled_);
            FeedLongLine(data + fresh, lineEnd - fresh);
            if (lineEnd == filled_) {
                bufferOffset_ += qint64(filled_ - fresh);
                filled_ = fresh;
                return;
            }
            const bool endsAtCr = data[lineEnd] == '\r';
            FinishLongLine(false);
            countedLines_ += 1; // the long line's own break
            memmove(data, data + lineEnd + 1, filled_ - lineEnd - 1);
            bufferOffset_ += qint64(lineEnd + 1);
            filled_ -= lineEnd + 1;
            countedTo_ = 0;
            fresh = 0;
            pendingCr_ = endsAtCr; // an LF right after it belongs to that break
        }
        fresh = std::min(fresh, filled_);
        const size_t complete = LastBreak(fresh);
        if (complete == 0)
            return;
        ScanLines(complete, false);
        LineNumberAt(complete); // before pendingCr_ changes: it tells whether data[0] counts
        pendingCr_ = text_ && data[complete - 1] == '\r';
        Consume(complete);
    }

    // Bytes up to and including the last line break at or after `from`; 0 when there is none.
    size_t LastBreak(size_t from) const {
        const uchar* data = buffer_.get();
        const auto* lf = static_cast<const uchar*>(memrchr(data + from, '\n', filled_ - from));
        size_t end = lf ? size_t(lf - data) + 1 : 0;
        if (text_) {
            const auto* cr = static_cast<const uchar*>(
                memrchr(data + std::max(from, end), '\r', filled_ - std::max(from, end)));
            if (cr)
                end = size_t(cr - data) + 1;
        }
        return end;
    }

    bool IsBreak(uchar byte) const { return byte == '\n' || (text_ && byte == '\r'); }

    size_t LineEnd(size_t from, size_t end) const {
        const char* data = reinterpret_cast<const char*>(buffer_.get());
        if (text_)
            return from + FindLineBreak(data + from, end - from);
        const void* lf = memchr(data + from, '\n', end - from);
        return lf ? size_t(static_cast<const char*>(lf) - data) : end;
    }

    size_t LineStart(size_t at) const {
        const uchar* data = buffer_.get();
        if (!text_) {
            const void* lf = memrchr(data, '\n', at);
            return lf ? size_t(static_cast<const uchar*>(lf) - data) + 1 : 0;
        }
        while (at > 0 && !IsBreak(data[at - 1]))
            --at;
        return at;
    }

    // True when the text line decodes; a line that does not is taken as empty, with a mismatch.
    bool Decodes(size_t start, size_t end) {
        if (!text_ || encoding_ != TextEncoding::Utf8 || replacing_)
            return true;
        const uchar* bytes = buffer_.get() + start;
        const Utf8Scan scan = ScanUtf8(reinterpret_cast<const char*>(bytes), end - start);
        if (scan.validLength == end - start)
            return true;
        mismatch_ = true;
        return false;
    }

    // The line as the reader would give it, for the exact rule.
    QString LineText(size_t start, size_t end) const {
        const char* bytes = reinterpret_cast<const char*>(buffer_.get() + start);
        if (!text_)
            return DecodeRawLine(buffer_.get() + start, end - start);
        if (!HasHighByte(buffer_.get() + start, end - start))
            return QString::fromLatin1(bytes, qsizetype(end - start));
        return DecodeUnits(bytes, end - start, encoding_, bufferOffset_ + qint64(start),
                           replacing_ ? InvalidUtf8::Replace : InvalidUtf8::Refuse);
    }

    LineRef Where(size_t lineStart, bool decodes) {
        return {LineNumber(LineNumberAt(lineStart)),
                decodes ? ByteOffset(bufferOffset_ + qint64(lineStart)) : kUndecodableLine};
    }

    // Lines in buffer_[0, end): each ends with a break, except the last one when atEof.
    void ScanLines(size_t end, bool atEof) {
        scanEnd_ = end;
        scanAtEof_ = atEof;
        gapFrom_ = pendingCr_ && buffer_[0] == '\n' ? 1 : 0; // the LF of a CR LF pair
        if (collector_.text().isEmpty()) {
            if (!excluding_)
                CollectEveryLine(end, atEof);
            else // every line matches, so none is taken; what does not decode is still said
                Decodes(0, end);
            return;
        }
        if (collector_.pattern())
            CollectPatternLines(end);
        else
            CollectMatchingLines(end);
        if (excluding_)
            TakeGap(end, atEof);
    }

    // Where the scans hand over the lines they find. The lines they pass over do not match;
    // excluding, those are taken, from `gapFrom_` up to each line found, in line order.
    void Matched(size_t lineStart, size_t lineEnd) {
        if (!excluding_) {
            collector_.CollectMatched(Where(lineStart, true));
            return;
        }
        TakeGap(lineStart, false);
        gapFrom_ = NextLineStart(lineEnd, scanEnd_);
    }
    // A line judged by its text (empty for one that does not decode).
    void Judged(const QString& text, size_t lineStart, size_t lineEnd, bool decodes) {
        if (excluding_)
            TakeGap(lineStart, false);
        gapFrom_ = NextLineStart(lineEnd, scanEnd_);
        if (scanAtEof_ && lineEnd == scanEnd_ && !text_ && text.isEmpty())
            return; // an unfinished last raw line of CRs alone is no line
        collector_.CollectIfMatch(text, Where(lineStart, decodes));
    }
    // Excluding: the lines in buffer_[gapFrom_, to), none of which matches (a line that does
    // not decode reads as empty, which only the empty text, never scanned here, matches).
    void TakeGap(size_t to, bool atEof) {
        const uchar* data = buffer_.get();
        size_t start = gapFrom_;
        while (start < to && !collector_.stopped()) {
            const size_t lineEnd = LineEnd(start, to);
            const bool decodes = Decodes(start, lineEnd);
            // An empty unfinished last raw line (only CRs) is no line.
            if (!(atEof && !text_ && lineEnd == to &&
                  DecodedRawLength(data + start, lineEnd - start) == 0))
                collector_.CollectMatched(Where(start, decodes));
            start = NextLineStart(lineEnd, to);
            if (lineEnd == to)
                break;
        }
        gapFrom_ = to;
    }

    // Where a line's text ends: at its break, before the CR of a raw CR LF.
    size_t ContentEnd(size_t lineStart, size_t lineEnd) const {
        if (!text_ && lineEnd > lineStart && buffer_[lineEnd - 1] == '\r')
            return lineEnd - 1;
        return lineEnd;
    }

    size_t NextLineStart(size_t lineEnd, size_t end) const {
        size_t next = lineEnd + 1;
        if (text_ && next < end && buffer_[lineEnd] == '\r' && buffer_[next] == '\n')
            ++next;
        return std::min(next, end);
    }

    // The first byte at or after `from` whose line only the per-line rule decides: a byte above
    // 0x7F (in UTF-8 mode, the first of an ill-formed sequence), or a raw CR that does not end
    // its line. The pattern sees every other line's bytes as the line's text.
    size_t FirstSpecialByte(size_t from, size_t end) const {
        const uchar* data = buffer_.get();
        size_t special = from + AsciiPrefix(data + from, end - from);
        if (special < end && text_ && encoding_ == TextEncoding::Utf8)
            special +=
                ScanUtf8(reinterpret_cast<const char*>(data + special), end - special).validLength;
        if (text_)
            return special;
        for (const uchar* cr = data + from;
             (cr = static_cast<const uchar*>(memchr(cr, '\r', size_t(data + special - cr))));
             ++cr) {
            if (cr + 1 >= data + end || cr[1] != '\n')
                return size_t(cr - data);
        }
        return special;
    }

    // A regular-expression search over the complete lines in buffer_[0, end): runs of lines the
    // pattern can read as bytes are searched a block at a time, the others line by line.
    void CollectPatternLines(size_t end) {
        const uchar* data = buffer_.get();
        size_t pos = pendingCr_ && data[0] == '\n' ? 1 : 0; // the LF of a CR LF pair
        while (pos < end && !collector_.stopped()) {
            const size_t special = FirstSpecialByte(pos, end);
            const size_t cleanEnd = special < end ? LineStart(special) : end;
            if (cleanEnd > pos)
                CollectPatternBlock(pos, cleanEnd);
            if (special >= end || collector_.stopped())
                return;
            const size_t lineEnd = LineEnd(special, end);
            CollectByLineRule(cleanEnd, lineEnd);
            pos = NextLineStart(lineEnd, end);
        }
    }

    void ThrowIfCancelled() const {
        if (control_)
            control_->ThrowIfCancelled();
    }

    // Lines in buffer_[from, to), all ASCII or valid UTF-8 with no stray CR. A match found
    // across lines is taken as it stands when it lies within one line's text; one that runs
    // past its line's end only tells which line to try alone.
    // Where word `i` of the pattern occurs at or after `from`, or a byte that sends its line to
    // the engine; `to` when neither comes before it.
    size_t NextWordOrFlag(size_t i, size_t from, size_t to) const {
        return NextNeedleOrFlag(literals_[i], from, to);
    }

    // Where the scanner of `word` finds it, or a byte that sends its line to the engine.
    size_t NextNeedleOrFlag(const BytePattern& word, size_t from, size_t to) const {
        const NextFunction next = ChooseNext(word);
        const uchar* data = buffer_.get();
        while (from < to) {
            const size_t at = next(word, data, from, to);
            if (at >= to || FlaggedAt(word, data, at) || NeedleAt(word, data, at, to))
                return std::min(at, to);
            from = at + 1;
        }
        return to;
    }

    // The same lines as CollectPatternBlock for a pattern of words: the byte scanners find the
    // lines, and only a line with a flagged byte asks the engine.
    void CollectWordLines(size_t from, size_t to) {
        const LinePattern& pattern = *collector_.pattern();
        const char* data = reinterpret_cast<const char*>(buffer_.get());
        wordAt_.assign(literals_.size(), kNotSought);
        size_t pos = from;
        while (pos < to && !collector_.stopped()) {
            ThrowIfCancelled();
            size_t first = to;
            size_t which = 0;
            for (size_t i = 0; i < literals_.size(); ++i) {
                if (wordAt_[i] == kNotSought || wordAt_[i] < pos)
                    wordAt_[i] = NextWordOrFlag(i, pos, to);
                if (wordAt_[i] < first) {
                    first = wordAt_[i];
                    which = i;
                }
            }
            if (first >= to)
                return;
            const size_t lineStart = LineStart(first);
            const size_t lineEnd = LineEnd(first, to);
            const size_t contentEnd = ContentEnd(lineStart, lineEnd);
            const bool flagged = FlaggedAt(literals_[which], buffer_.get(), first);
            if (!flagged || pattern.MatchesBytes(data + lineStart, contentEnd - lineStart))
                Matched(lineStart, lineEnd);
            pos = NextLineStart(lineEnd, to);
        }
    }

    // The same lines as CollectPatternBlock for a pattern with text that every match holds: the
    // engine judges only the lines where the byte scanner finds that text or a flagged byte,
    // each line alone, as the line-by-line rule does.
    void CollectLinesHoldingRequired(size_t from, size_t to) {
        const LinePattern& pattern = *collector_.pattern();
        const char* data = reinterpret_cast<const char*>(buffer_.get());
        size_t pos = from;
        while (pos < to && !collector_.stopped()) {
            ThrowIfCancelled();
            const size_t at = NextNeedleOrFlag(*required_, pos, to);
            if (at >= to)
                return;
            const size_t lineStart = LineStart(at);
            const size_t lineEnd = LineEnd(at, to);
            const size_t contentEnd = ContentEnd(lineStart, lineEnd);
            if (pattern.MatchesBytes(data + lineStart, contentEnd - lineStart))
                Matched(lineStart, lineEnd);
            pos = NextLineStart(lineEnd, to);
        }
    }

    void CollectPatternBlock(size_t from, size_t to) {
        if (!literals_.empty()) {
            CollectWordLines(from, to);
            return;
        }
        if (required_) {
            CollectLinesHoldingRequired(from, to);
            return;
        }
        const LinePattern& pattern = *collector_.pattern();
        const char* data = reinterpret_cast<const char*>(buffer_.get());
        bool lineByLine = !pattern.BlockSafe();
        size_t pos = from;
        while (pos < to && !collector_.stopped()) {
            ThrowIfCancelled();
            if (lineByLine) {
                const size_t lineEnd = LineEnd(pos, to);
                const size_t contentEnd = ContentEnd(pos, lineEnd);
                if (pattern.MatchesBytes(data + pos, contentEnd - pos))
                    Matched(pos, lineEnd);
                pos = NextLineStart(lineEnd, to);
                continue;
            }
            size_t start = 0;
            size_t stop = 0;
            const LinePattern::BlockResult found = pattern.FindInBlock(data, to, pos, start, stop);
            if (found == LinePattern::BlockResult::NotFound)
                return;
            if (found == LinePattern::BlockResult::TooComplex) {
                // Each line alone then has the whole backtracking limit to itself.
                lineByLine = true;
                continue;
            }
            // An empty match between a CR and its LF, or at the end after a break, is at no
            // line's text.
            const bool betweenCrLf =
                start > 0 && start < to && data[start - 1] == '\r' && data[start] == '\n';
            if (start >= to && IsBreak(uchar(data[to - 1])))
                return;
            const size_t owner = betweenCrLf ? start - 1 : start;
            const size_t lineStart = LineStart(owner);
            const size_t lineEnd = LineEnd(owner, to);
            const size_t contentEnd = ContentEnd(lineStart, lineEnd);
            const bool withinLine = !betweenCrLf && stop <= contentEnd;
            if (withinLine || pattern.MatchesBytes(data + lineStart, contentEnd - lineStart))
                Matched(lineStart, lineEnd);
            pos = NextLineStart(lineEnd, to);
        }
    }

    // One line by the exact rule: its decoded text, or an empty one when it does not decode.
    void CollectByLineRule(size_t lineStart, size_t lineEnd) {
        ThrowIfCancelled();
        if (!Decodes(lineStart, lineEnd)) {
            Judged(QString(), lineStart, lineEnd, false);
            return;
        }
        Judged(LineText(lineStart, lineEnd), lineStart, lineEnd, true);
    }

    void CollectEveryLine(size_t end, bool atEof) {
        const uchar* data = buffer_.get();
        size_t start = pendingCr_ && data[0] == '\n' ? 1 : 0; // the LF of a CR LF pair
        // Every line is taken, so the numbers simply follow on; the counter is kept in step.
        qint64 number = LineNumberAt(start);
        while (start < end && !collector_.stopped()) {
            const size_t lineEnd = LineEnd(start, end);
            const bool decodes = Decodes(start, lineEnd);
            // An empty unfinished last raw line (only CRs) is no line.
            const bool onlyCrs = atEof && !text_ && lineEnd == end &&
                                 DecodedRawLength(data + start, lineEnd - start) == 0;
            if (!onlyCrs)
                collector_.CollectMatched(
                    {LineNumber(number),
                     decodes ? ByteOffset(bufferOffset_ + qint64(start)) : kUndecodableLine});
            start = lineEnd + 1;
            if (text_ && start < end && data[start - 1] == '\r' && data[start] == '\n')
                ++start;
            ++number;
            if (start <= end) {
                countedTo_ = start;
                countedLines_ = number;
            }
        }
    }

    void CollectMatchingLines(size_t end) {
        const uchar* data = buffer_.get();
        size_t from = 0;
        while (from < end && !collector_.stopped()) {
            const size_t at = next_(pattern_, data, from, end);
            if (at >= end)
                return;
            const bool flagged = FlaggedAt(pattern_, data, at);
            if (!flagged && !NeedleAt(pattern_, data, at, end)) {
                from = at + 1;
                continue;
            }
            const size_t lineStart = LineStart(at);
            const size_t lineEnd = LineEnd(at, end);
            const bool decodes = Decodes(lineStart, lineEnd);
            if (!decodes)
                Judged(QString(), lineStart, lineEnd, false);
            else if (flagged)
                Judged(LineText(lineStart, lineEnd), lineStart, lineEnd, true);
            else
                Matched(lineStart, lineEnd);
            from = lineEnd + 1;
        }
    }

    ByteSource& source_;
    const TextEncoding encoding_;
    const bool text_;
    const bool replacing_;   // UTF-8 read replacing invalid bytes: every line decodes
    const bool excluding_;   // the results are the lines that do not match
    size_t scanEnd_ = 0;     // end of the lines ScanLines is scanning
    bool scanAtEof_ = false; // ... and whether the log ends there
    size_t gapFrom_ = 0;     // excluding: the first line not yet taken or judged
    LineCollector& collector_;
    JobControl* const control_;
    const BytePattern pattern_;
    const NextFunction next_;
    const std::vector<BytePattern> literals_;
    const std::optional<BytePattern> required_;
    static constexpr size_t kNotSought = size_t(-1);
    std::vector<size_t> wordAt_; // where each word of literals_ was last found
    const size_t padding_;
    std::unique_ptr<uchar[]> buffer_;
    size_t capacity_ = 0;
    size_t filled_ = 0;
    qint64 bufferOffset_;    // file offset of buffer_[0]
    bool pendingCr_ = false; // the text before buffer_ ended with CR
    bool mismatch_ = false;
    size_t countedTo_ = 0; // line breaks before buffer_[countedTo_] are counted
    qint64 countedLines_;  // ... and number this many
    std::unique_ptr<LongLineMatcher> longLine_;
};

bool ReadableByBytes(const ReadMode& mode) {
    return mode.raw || mode.encoding == TextEncoding::Utf8 || mode.encoding == TextEncoding::Ansi ||
           mode.encoding == TextEncoding::Ascii;
}

// Workers of a search, at most.
constexpr int kMaxSearchWorkers = 16;

int SearchWorkers(const ByteSource& source, const ReadMode& mode) {
    if (!ReadableByBytes(mode) || !source.ConcurrentReads() ||
        source.Size() < 2 * MinStretchBytes())
        return 1;
    return WorkerCount(kMaxSearchWorkers);
}

// The first line start at or after `at`: just past the next line end (LF, or in a text mode CR,
// LF or CR LF), or the end of the log.
ByteOffset NextLineStartFrom(ByteSource& source, ByteOffset at, bool text) {
    char block[16 * 1024];
    for (;;) {
        const std::size_t got = source.ReadAt(at, block, sizeof block);
        if (got == 0)
            return at;
        const void* lf = text ? nullptr : memchr(block, '\n', got);
        const std::size_t brk = text ? FindLineBreak(block, got)
                                : lf ? std::size_t(static_cast<const char*>(lf) - block)
                                     : got;
        if (brk < got) {
            ByteOffset next = at + qint64(brk) + 1;
            if (text && block[brk] == '\r') {
                char after = 0;
                if (source.ReadAt(next, &after, 1) == 1 && after == '\n')
                    next += 1;
            }
            return next;
        }
        at += qint64(got);
    }
}

// A stretch's share of a job: it reports the bytes it read and the lines it found to the pass,
// and is stopped when the pass no longer wants its work.
class StretchControl : public JobControl {
public:
    StretchControl(StretchRun& run, std::size_t index, ByteOffset begin, const JobControl* job)
        : run_(run), index_(index), lastDone_(begin.value()), job_(job) {}

protected:
    void Stepped() override {
        run_.AddDone(done() - lastDone_);
        lastDone_ = done();
        if (run_.Abandoned(index_) || (job_ && job_->cancelled()))
            Cancel();
    }

private:
    StretchRun& run_;
    const std::size_t index_;
    qint64 lastDone_;
    const JobControl* job_;
};

// What the search of one stretch found: its lines, numbered from the stretch's first.
struct StretchFound {
    SearchResultList results;
    qint64 lines = 0;       // line ends in the stretch
    bool finished = false;  // searched to its end
    bool budgetOut = false; // stopped because the search's results took their whole budget
    bool mismatch = false;
};

// The search of bytes on several workers: the log cut into stretches at line starts, each
// searched on its own with line numbers from its start, the results then taken in order with
// the numbers moved on. A stretch stopped by the shared memory budget is searched on from its
// last result on one thread, so the results are exactly those of one pass. Cancel and a line too
// complex for the pattern keep what was found before them in the log's order.
bool SearchInParallel(ByteSource& source, const SharedOpener& opener, const SearchRequest& request,
                      LineCollector& collector, JobControl* control, int workers,
                      SearchOutcome& outcome) {
    const bool text = !request.mode.raw;
    std::vector<Stretch> stretches =
        SplitIntoStretches(ByteOffset(0), ByteOffset(source.Size()), workers);
    for (std::size_t i = 1; i < stretches.size(); ++i)
        stretches[i].begin = stretches[i - 1].end =
            std::max(stretches[i - 1].begin, NextLineStartFrom(source, stretches[i].begin, text));
    if (control)
        control->SetTotal(source.ProgressTotal());
    source.AdviseSequential();
    auto budgetUsed = std::make_shared<std::atomic<qint64>>(0);
    std::vector<StretchFound> found(stretches.size());
    std::vector<std::exception_ptr> errors;
    bool cancelled = false;
    try {
        RunStretches(
            stretches.size(), workers, control, 0,
            [&](std::size_t i, StretchRun& run) {
                StretchFound& part = found[i];
                if (stretches[i].end <= stretches[i].begin) {
                    part.finished = true;
                    return;
                }
                part.results.Start(opener, request.mode);
                LineCollector stretchCollector(request, part.results);
                part.results.store().ShareBudget(budgetUsed);
                StretchControl stretchControl(run, i, stretches[i].begin, control);
                LimitedSource limited(source, stretches[i].end);
                ByteSearch search(limited, request.mode, stretchCollector, &stretchControl,
                                  stretches[i].begin, LineNumber(0));
                part.mismatch = search.Run();
                part.budgetOut = stretchCollector.stopped();
                if (part.budgetOut)
                    run.EndAfter(i);
                else
                    part.lines = search.LinesPassed();
                part.finished = true;
            },
            errors);
    } catch (const CancelledError&) {
        cancelled = true;
    }
    bool mismatch = false;
    qint64 before = 0; // lines before the stretch
    for (std::size_t i = 0; i < found.size() && !collector.stopped(); ++i) {
        StretchFound& part = found[i];
        const ResultStore& store = part.results.store();
        collector.CollectFound(store, before);
        mismatch = mismatch || part.mismatch;
        if (errors[i] && !cancelled) {
            try {
                std::rethrow_exception(errors[i]);
            } catch (const CancelledError&) {
                cancelled = true; // the pass was stopped while this stretch ran
            }
        }
        if (cancelled && !part.finished)
            throw CancelledError();
        if (part.budgetOut && !collector.stopped()) {
            // Later stretches took some of the budget: go on from here as one pass would.
            LineCheckpoint from{stretches[i].begin, LineNumber(before)};
            if (store.size() > 0) {
                const LineRef last = store.ref(store.size() - 1);
                collector.SkipThrough(last.lineNumber + before);
                if (last.byteOffset != kUndecodableLine)
                    from = {last.byteOffset, last.lineNumber + before};
            }
            part.results.clear();
            found.clear();
            return ByteSearch(source, request.mode, collector, control, from.byteOffset,
                              from.lineNumber)
                       .Run() ||
                   mismatch;
        }
        part.results.clear();
        before += part.lines;
    }
    if (cancelled)
        throw CancelledError();
    (void)outcome;
    return mismatch;
}

} // namespace

namespace {

// Searches `source` from a line start of known number to its end.
bool SearchFrom(ByteSource& source, const SearchRequest& request, LineCollector& collector,
                JobControl* control, const LineCheckpoint& start) {
    if (ReadableByBytes(request.mode))
        return ByteSearch(source, request.mode, collector, control, start.byteOffset,
                          start.lineNumber)
            .Run();
    return SearchWithLineReader(source, request.mode, collector, control, start.byteOffset,
                                start.lineNumber);
}

// Where the checkpoints' stretch that holds line `line` ends: at the next checkpoint, or -1 (the
// end of the log) when there is none or the checkpoints were not usable from `start`.
std::optional<LineCheckpoint> StretchEndPoint(const LineCheckpoints* checkpoints,
                                              const LineCheckpoint& start, qint64 line) {
    if (!checkpoints)
        return std::nullopt;
    const auto& points = checkpoints->points;
    const bool usable =
        start.byteOffset.value() > 0 || points.empty() || points.front().lineNumber.value() > line;
    if (!usable)
        return std::nullopt;
    for (const LineCheckpoint& point : points)
        if (point.lineNumber.value() > line && point.byteOffset > start.byteOffset)
            return point;
    return std::nullopt;
}

ByteOffset StretchEnd(const LineCheckpoints* checkpoints, const LineCheckpoint& start,
                      qint64 line) {
    const std::optional<LineCheckpoint> end = StretchEndPoint(checkpoints, start, line);
    return end ? end->byteOffset : ByteOffset(-1);
}

} // namespace

LineNumber FindMatchingLine(SharedOpener opener, const SearchRequest& request,
                            const LineCheckpoints* checkpoints, LineNumber from, bool forward,
                            JobControl* control, ByteOffset limit) {
    CheckPattern(request);
    const std::unique_ptr<ByteSource> source = OpenUpTo(*opener, limit);
    const TextEncoding encoding = request.mode.encoding;
    if (control)
        control->SetTotal(source->Size());
    if (forward) {
        SearchResultList found;
        found.Start(opener, request.mode);
        LineCollector collector(request, found);
        collector.SkipThrough(from);
        collector.StopAfter(1);
        const LineCheckpoint start =
            UsableCheckpoint(*source, request.mode, encoding, from.value() + 1, checkpoints);
        SearchFrom(*source, request, collector, control, start);
        return found.size() > 0 ? found.ref(0).lineNumber : LineNumber(-1);
    }
    // Backward: each stretch between two checkpoints is searched forward, the last match
    // before `before` being the one wanted.
    for (qint64 before = from.value(); before > 0;) {
        const LineCheckpoint start =
            UsableCheckpoint(*source, request.mode, encoding, before - 1, checkpoints);
        const ByteOffset end = StretchEnd(checkpoints, start, before - 1);
        LimitedSource stretch(*source, end);
        SearchResultList found;
        found.Start(opener, request.mode);
        LineCollector collector(request, found);
        SearchFrom(end.value() >= 0 ? static_cast<ByteSource&>(stretch) : *source, request,
                   collector, control, start);
        for (qint64 i = found.size() - 1; i >= 0; --i)
            if (found.ref(i).lineNumber.value() < before)
                return found.ref(i).lineNumber;
        before = start.lineNumber.value();
    }
    return LineNumber(-1);
}

SearchOutcome LinesAsResults(SharedOpener opener, const ReadMode& mode,
                             const LineCheckpoints* checkpoints,
                             const std::vector<LineNumber>& lines, SearchResultList& results,
                             JobControl* control) {
    SearchRequest every; // the empty text: every line
    every.mode = mode;
    results.Start(opener, mode);
    const std::unique_ptr<ByteSource> source = opener->Open();
    SearchOutcome outcome;
    for (std::size_t next = 0; next < lines.size();) {
        // The lines that lie before the next checkpoint are taken in one pass from this one.
        const LineCheckpoint start =
            UsableCheckpoint(*source, mode, mode.encoding, lines[next].value(), checkpoints);
        const std::optional<LineCheckpoint> end =
            StretchEndPoint(checkpoints, start, lines[next].value());
        std::size_t last = next + 1;
        while (last < lines.size() && (!end || lines[last] < end->lineNumber))
            ++last;
        LineCollector collector(every, results);
        collector.TakeOnly(std::vector<LineNumber>(lines.begin() + std::ptrdiff_t(next),
                                                   lines.begin() + std::ptrdiff_t(last)));
        LimitedSource stretch(*source, end ? end->byteOffset : ByteOffset(-1));
        SearchFrom(end ? static_cast<ByteSource&>(stretch) : *source, every, collector, control,
                   start);
        outcome.count += collector.count();
        next = last;
    }
    results.Seal();
    return outcome;
}

SearchOutcome SearchFile(SharedOpener opener, const SearchRequest& request,
                         SearchResultList& results, JobControl* control, ByteOffset limit) {
    if (request.engine)
        return request.engine->Search(std::move(opener), request, results, control, limit);
    CheckPattern(request); // before the previous results are dropped
    results.Start(opener, request.mode);
    if (limit.value() >= 0)
        results.store().SetAcceptsAppends(true);
    LineCollector collector(request, results);
    SearchOutcome outcome;
    try {
        const std::unique_ptr<ByteSource> source = OpenUpTo(*opener, limit);
        if (const int workers = SearchWorkers(*source, request.mode); workers > 1)
            outcome.encodingMismatch =
                SearchInParallel(*source, opener, request, collector, control, workers, outcome);
        else if (ReadableByBytes(request.mode))
            outcome.encodingMismatch = ByteSearch(*source, request.mode, collector, control).Run();
        else
            outcome.encodingMismatch =
                SearchWithLineReader(*source, request.mode, collector, control);
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    } catch (const MatchLimitError& error) {
        outcome.tooComplex = true;
        outcome.message = error.message();
    }
    results.Seal();
    outcome.count = collector.count();
    if (control)
        control->SetFound(outcome.count);
    outcome.stopped = collector.stopped();
    return outcome;
}

SearchOutcome SearchAppended(const SearchRequest& request, SearchResultList& results,
                             const SearchSpan& span, JobControl* control, ByteSource* held) {
    if (request.engine)
        return request.engine->Appended(request, results, span, control, held);
    ResultStore& store = results.store();
    store.DropTextsFrom(span.firstLine);
    LineCollector collector(request, results);
    if (store.size() > 0)
        collector.SkipThrough(store.lineNumber(store.size() - 1));
    SearchOutcome outcome;
    try {
        LimitedSource source =
            held ? LimitedSource(*held, span.to) : LimitedSource(store.opener()->Open(), span.to);
        if (ReadableByBytes(request.mode))
            outcome.encodingMismatch =
                ByteSearch(source, request.mode, collector, control, span.from, span.firstLine)
                    .Run();
        else
            outcome.encodingMismatch = SearchWithLineReader(source, request.mode, collector,
                                                            control, span.from, span.firstLine);
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    } catch (const MatchLimitError& error) {
        outcome.tooComplex = true;
        outcome.message = error.message();
    }
    results.NoteAppended(span.firstLine);
    outcome.count = collector.count();
    outcome.stopped = collector.stopped();
    return outcome;
}

SearchOutcome SearchFile(const QString& path, const SearchRequest& request,
                         SearchResultList& results, JobControl* control) {
    return SearchFile(OpenerFor(path), request, results, control);
}

SearchOutcome SearchFile(const QString& path, const SearchRequest& request, QStringList& results) {
    SearchResultList found;
    const SearchOutcome outcome = SearchFile(path, request, found);
    results = found.Texts();
    return outcome;
}

} // namespace rillview
