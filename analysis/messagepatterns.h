#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/logs/logformat.h"
#include "analysis/messagetokens.h"
#include "analysis/valuetable.h" // ValueBytes
#include "logdata/jobcontrol.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// At most this many patterns are kept; past it the rarest are merged into one.
inline constexpr qint64 kMaxPatterns = 100000;
// An example keeps at most this many bytes of its line.
inline constexpr std::size_t kExampleBytes = 16 * 1024;

// The pattern id of each line, 4 bytes a line, in chunks that never move.
class LinePatternIds {
public:
    void push_back(quint32 id);
    qint64 size() const { return size_; }
    quint32 operator[](qint64 line) const {
        return chunks_[std::size_t(line >> kChunkShift)][std::size_t(line & kChunkMask)];
    }
    // Replaces each id by map[id].
    void Remap(const std::vector<quint32>& map);
    std::size_t bytes() const { return chunks_.size() * (std::size_t(1) << kChunkShift) * 4; }

private:
    static constexpr int kChunkShift = 16;
    static constexpr qint64 kChunkMask = (qint64(1) << kChunkShift) - 1;
    std::vector<std::unique_ptr<quint32[]>> chunks_;
    qint64 size_ = 0;
};

// The messages of consecutive lines, fed one at a time: a key per line, counted, and the key of
// each line. One collector serves one worker; collectors of consecutive parts of a log are
// joined by FinishPatterns.
class PatternCollector {
public:
    // Keys held before they are grouped in place (and aliases remembered at most).
    static constexpr std::size_t kKeyBudget = 1 << 16;
    explicit PatternCollector(std::size_t keyBudget = kKeyBudget);
    PatternCollector(PatternCollector&&) noexcept;
    PatternCollector& operator=(PatternCollector&&) noexcept;
    ~PatternCollector();

    // One line: `line` is what the example shows, `message` (inside it, or the whole line) what
    // is grouped.
    void Add(std::string_view line, std::string_view message);
    qint64 lines() const;
    // Keys held, aliases among them: memory grows with these (never far past the budget once
    // the lines are of fewer patterns than that), and 4 bytes a line.
    qint64 keys() const;

private:
    friend class PatternTable;
    struct State;
    std::unique_ptr<State> state_;
};

// One kind of message: its pattern, how many lines have it, and the first of them.
struct MessagePattern {
    QString pattern;      // constant words, "<*>" for each variable part
    qint64 count = 0;     // lines of this kind
    qint64 firstLine = 0; // ordinal of its first line among the lines fed
    QString example;      // that line (its first kExampleBytes bytes)
    bool exampleCut = false;
};

// The kinds of message of the lines fed, by falling count (then first line), and the kind of
// every line.
class PatternTable {
public:
    PatternTable() = default;
    // Joins the collectors of consecutive parts of the lines, first part first, and groups their
    // keys; `form` says how the bytes become text. The collectors are emptied.
    static PatternTable Finish(std::vector<PatternCollector>&& parts, ValueBytes form);

    qint64 size() const { return qint64(patterns_.size()); }
    bool isEmpty() const { return patterns_.empty(); }
    const MessagePattern& operator[](qint64 index) const { return patterns_[std::size_t(index)]; }
    // Lines grouped.
    qint64 lines() const { return lines_; }
    // The row of the pattern of a line, by its ordinal among the lines fed.
    quint32 PatternOfLine(qint64 line) const;
    // Ordinals of the lines of one row, rising.
    std::vector<qint64> LinesOf(qint64 index) const;
    // Patterns merged into the last row because there were more than kMaxPatterns; 0 if none.
    qint64 merged() const { return merged_; }
    std::size_t bytes() const;

private:
    std::vector<MessagePattern> patterns_;
    // The ids of each part's lines, as its collector took them, renumbered to rows.
    std::vector<LinePatternIds> partIds_;
    std::vector<qint64> partStarts_; // ordinal of each part's first line
    qint64 lines_ = 0;
    qint64 merged_ = 0;
};

// The patterns of every line of a log.
struct PatternRequest {
    ReadMode mode;
    // Rows the load counted: an empty log is one empty row, grouped as an empty message.
    qint64 rowCount = 0;
    // Workers to group with (a part of the log each); 0 chooses by the cores there are.
    int workers = 0;
    // The log's format as detection learnt it: each line's message part (after its time, level
    // and source; a structured line's message value) is grouped. Without one, or for a log
    // without times and levels, the whole line.
    SharedFormat format;
};

// Groups the message of every line of the log `opener` opens into patterns, on the workers,
// lines read as text (LineWalker: UTF-8 whatever the read mode, a raw byte above 0x7F as its
// character) and, with a format, parsed by it. At most kMessageBytes of a message are grouped.
// Memory grows with the patterns and 4 bytes a line. With a control it reports the bytes read
// and stops with CancelledError. Throws FileError, and DecodeError for bytes the strict UTF-8
// decoder refuses.
PatternTable FindMessagePatterns(const SourceOpener& opener, const PatternRequest& request,
                                 JobControl* control = nullptr);

// A line's bytes past this many are not grouped: a pattern is told by its start.
inline constexpr std::size_t kMessageBytes = 64 * 1024;

} // namespace rillview
