#include "analysis/messagepatterns.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "analysis/logs/lineparser.h"
#include "analysis/logs/linewalker.h"
#include "analysis/partrun.h"
#include "analysis/patterngrouping.h"
#include "logdata/text/linereader.h"

namespace rillview {

void LinePatternIds::push_back(quint32 id) {
    if ((size_ & kChunkMask) == 0)
        chunks_.push_back(std::make_unique_for_overwrite<quint32[]>(std::size_t(1) << kChunkShift));
    chunks_.back()[std::size_t(size_ & kChunkMask)] = id;
    ++size_;
}

void LinePatternIds::Remap(const std::vector<quint32>& map) {
    for (qint64 line = 0; line < size_; line += kChunkMask + 1) {
        quint32* chunk = chunks_[std::size_t(line >> kChunkShift)].get();
        const std::size_t n = std::size_t(std::min<qint64>(kChunkMask + 1, size_ - line));
        for (std::size_t i = 0; i < n; ++i)
            chunk[i] = map[chunk[i]];
    }
}

namespace {

// Keys and the entry each stands for, in a hash index (4 bytes a slot, at most half full) over
// records in the order added, the keys' bytes in chunks that never move.
class KeyIndex {
public:
    static constexpr quint32 kAbsent = ~quint32(0);
    explicit KeyIndex(quint64 seed) : seed_(seed) {}

    quint32 Hash(std::string_view key) const { return HashBytes(key.data(), key.size(), seed_); }
    quint32 Find(std::string_view key, quint32 hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const quint32 taken = slots_[slot];
            if (taken == 0)
                return kAbsent;
            const Record& record = records_[taken - 1];
            if (record.hash == hash && record.length == key.size() &&
                (key.empty() || std::memcmp(text_.At(record.place), key.data(), key.size()) == 0))
                return record.value;
        }
    }
    // Adds a key that is not there.
    void Add(std::string_view key, quint32 hash, quint32 value) {
        records_.push_back(
            Record{text_.Append(key.data(), key.size()), quint32(key.size()), hash, value});
        Place(slots_, records_.size() - 1);
        if (records_.size() * 2 > slots_.size())
            Grow();
    }
    std::size_t size() const { return records_.size(); }
    std::string_view KeyAt(std::size_t i) const {
        return {text_.At(records_[i].place), records_[i].length};
    }
    void Clear() {
        slots_.assign(1024, 0);
        records_.clear();
        text_.clear();
    }
    std::size_t bytes() const {
        return slots_.capacity() * 4 + records_.capacity() * sizeof(Record) + text_.bytes();
    }

private:
    struct Record {
        ChunkedText<char>::Place place;
        quint32 length;
        quint32 hash;
        quint32 value;
    };
    void Place(std::vector<quint32>& table, std::size_t i) const {
        const std::size_t mask = table.size() - 1;
        std::size_t slot = records_[i].hash & mask;
        while (table[slot] != 0)
            slot = (slot + 1) & mask;
        table[slot] = quint32(i + 1);
    }
    void Grow() {
        std::vector<quint32> grown(slots_.size() * 2, 0);
        for (std::size_t i = 0; i < records_.size(); ++i)
            Place(grown, i);
        slots_ = std::move(grown);
    }

    std::vector<quint32> slots_ = std::vector<quint32>(1024, 0);
    std::vector<Record> records_;
    ChunkedText<char> text_;
    quint64 seed_;
};

// The tokens of a key, as views into it.
struct KeyTokens {
    std::vector<std::string_view> texts; // a wildcard as its one byte
    std::vector<bool> glued;
    void Split(std::string_view key) {
        texts.clear();
        glued.clear();
        std::size_t at = 0;
        bool isGlued = false;
        while (!key.empty()) {
            std::size_t next = at;
            while (next < key.size() && key[next] != kSpaced && key[next] != kGlued)
                ++next;
            texts.push_back(key.substr(at, next - at));
            glued.push_back(isGlued);
            if (next == key.size())
                break;
            isGlued = key[next] == kGlued;
            at = next + 1;
        }
    }
    static bool IsWildcard(std::string_view text) {
        return text.size() == 1 && text[0] == kWildcard;
    }
};

// Patterns with wildcards of one token count and one set of wildcard places, indexed by their
// constant tokens: a key of that count whose tokens there are the same is of that pattern.
struct Shape {
    std::vector<bool> wild;
    qint64 lines = 0;
    std::unordered_map<std::string, quint32> byConstants;
    // The key's constant tokens at this shape's places, each after its blank or glue byte.
    void Constants(const KeyTokens& tokens, std::string& out) const {
        out.clear();
        for (std::size_t i = 0; i < wild.size(); ++i) {
            if (wild[i])
                continue;
            out.push_back(tokens.glued[i] ? kGlued : kSpaced);
            out.append(tokens.texts[i]);
        }
    }
};

// Shapes tried for one token count: the ones that hold the most lines.
constexpr std::size_t kShapesPerLength = 64;

// The key of an entry that holds the rarest patterns past the cap: the tokenizer makes no key
// with this byte (it is a blank to it).
constexpr std::string_view kRestKey = "\x03";

} // namespace

// The keys seen and the lines of each, and the key of every line. Once the keys reach the
// budget they are grouped in place: each group becomes one entry under its pattern, and later
// keys are looked for among the patterns (through their shapes, then remembered as aliases)
// before they become entries of their own. So memory grows with the patterns, not the keys.
struct PatternCollector::State {
    struct Entry {
        qint64 count;
        qint64 first; // the ordinal of its first line in this part
        ChunkedText<char>::Place example;
        quint32 exampleLength;
        bool exampleCut;
    };

    explicit State(std::size_t budget) : budget(budget), next(budget), exact(seed), aliases(seed) {}

    const std::size_t budget;
    std::size_t next;  // entries at which they are grouped
    qint64 merged = 0; // rare patterns merged into one entry when grouped in place
    quint64 seed = QRandomGenerator::system()->generate64();
    MessageTokenizer tokenizer;
    KeyIndex exact;   // the key of each entry, entry i the i-th
    KeyIndex aliases; // keys found to be of an entry's pattern
    std::vector<Entry> entries;
    ChunkedText<char> examples;
    LinePatternIds ids;
    std::map<std::size_t, std::vector<Shape>> shapes; // by token count, most lines first
    KeyTokens split;
    std::string constants;
    // The entry of a recently seen message fingerprint (DigitRunFingerprint), one a slot.
    struct Memo {
        quint64 fingerprint = 0;
        quint32 id = 0;
        bool taken = false;
    };
    static constexpr std::size_t kMemoSlots = std::size_t(1) << 14;
    std::vector<Memo> memo = std::vector<Memo>(kMemoSlots);

    std::string_view KeyOf(std::size_t entry) const { return exact.KeyAt(entry); }

    quint32 Find(std::string_view key, std::string_view line) {
        const quint32 hash = exact.Hash(key);
        quint32 id = exact.Find(key, hash);
        if (id != KeyIndex::kAbsent)
            return id;
        if (!shapes.empty()) {
            id = aliases.Find(key, hash);
            if (id != KeyIndex::kAbsent)
                return id;
            id = Match(key);
            if (id != KeyIndex::kAbsent) {
                if (aliases.size() >= budget)
                    aliases.Clear();
                aliases.Add(key, hash, id);
                return id;
            }
        }
        id = quint32(entries.size());
        const std::size_t kept = std::min(line.size(), kExampleBytes);
        entries.push_back(Entry{0, ids.size(), examples.Append(line.data(), kept), quint32(kept),
                                kept < line.size()});
        exact.Add(key, hash, id);
        return id;
    }

    // The entry whose pattern the key fits, through the shapes of its token count.
    quint32 Match(std::string_view key) {
        split.Split(key);
        const auto of = shapes.find(split.texts.size());
        if (of == shapes.end())
            return KeyIndex::kAbsent;
        for (const Shape& shape : of->second) {
            shape.Constants(split, constants);
            const auto found = shape.byConstants.find(constants);
            if (found != shape.byConstants.end())
                return found->second;
        }
        return KeyIndex::kAbsent;
    }

    // Groups the entries into their patterns, one entry each, and renumbers the lines. The
    // entry of merged rare patterns, if any, stays one and takes more past the cap.
    void Consolidate() {
        std::vector<KeyCount> list;
        std::vector<quint32> listed; // the entry of each key listed
        list.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (KeyOf(i) != kRestKey) {
                list.push_back(KeyCount{KeyOf(i), entries[i].count, entries[i].first});
                listed.push_back(quint32(i));
            }
        }
        const KeyGrouping grouping = GroupKeys(list);
        KeyIndex grouped(seed);
        std::vector<Entry> kept;
        ChunkedText<char> keptExamples;
        const auto add = [&](std::string_view key, const Entry& from, qint64 count, qint64 first) {
            const quint32 hash = grouped.Hash(key);
            quint32 id = grouped.Find(key, hash);
            if (id == KeyIndex::kAbsent) {
                id = quint32(kept.size());
                kept.push_back(Entry{0, first, {}, 0, false});
                grouped.Add(key, hash, id);
            }
            Entry& entry = kept[id];
            // The example is the entry's first line.
            if (entry.count == 0 || first < entry.first) {
                entry.first = first;
                entry.example = keptExamples.Append(examples.At(from.example), from.exampleLength);
                entry.exampleLength = from.exampleLength;
                entry.exampleCut = from.exampleCut;
            }
            entry.count += count;
            return id;
        };
        std::vector<quint32> map(entries.size());
        std::vector<quint32> rowOf(grouping.groups.size());
        for (std::size_t g = 0; g < grouping.groups.size(); ++g) {
            const KeyGrouping::Group& group = grouping.groups[g];
            // Past the cap the rarest are one entry, which no key matches.
            const bool rare = qint64(g) >= kMaxPatterns - 1;
            if (rare)
                ++merged;
            rowOf[g] = add(rare ? kRestKey : std::string_view(group.key),
                           entries[listed[group.firstKey]], group.count, group.first);
        }
        for (std::size_t k = 0; k < listed.size(); ++k)
            map[listed[k]] = rowOf[grouping.groupOfKey[k]];
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (KeyOf(i) == kRestKey)
                map[i] = add(kRestKey, entries[i], entries[i].count, entries[i].first);
        }
        ids.Remap(map);
        std::fill(memo.begin(), memo.end(), Memo{});
        entries = std::move(kept);
        examples = std::move(keptExamples);
        exact = std::move(grouped);
        aliases.Clear();
        BuildShapes();
        next = std::max(budget, 2 * entries.size());
    }

    void BuildShapes() {
        shapes.clear();
        std::map<std::pair<std::size_t, std::vector<bool>>, std::size_t> index;
        std::vector<Shape> all;
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            split.Split(KeyOf(i));
            std::vector<bool> wild(split.texts.size());
            bool any = false;
            for (std::size_t t = 0; t < wild.size(); ++t)
                any = any || (wild[t] = KeyTokens::IsWildcard(split.texts[t]));
            if (!any)
                continue;
            const auto [at, added] = index.try_emplace({wild.size(), wild}, all.size());
            if (added) {
                all.emplace_back().wild = wild;
                lengths.push_back(wild.size());
            }
            Shape& shape = all[at->second];
            shape.lines += entries[i].count;
            shape.Constants(split, constants);
            shape.byConstants.try_emplace(constants, quint32(i));
        }
        for (std::size_t i = 0; i < all.size(); ++i)
            shapes[lengths[i]].push_back(std::move(all[i]));
        for (auto& [length, list] : shapes) {
            std::stable_sort(list.begin(), list.end(),
                             [](const Shape& a, const Shape& b) { return a.lines > b.lines; });
            if (list.size() > kShapesPerLength)
                list.resize(kShapesPerLength);
        }
    }
};

PatternCollector::PatternCollector(std::size_t keyBudget)
    : state_(std::make_unique<State>(keyBudget)) {}
PatternCollector::PatternCollector(PatternCollector&&) noexcept = default;
PatternCollector& PatternCollector::operator=(PatternCollector&&) noexcept = default;
PatternCollector::~PatternCollector() = default;

void PatternCollector::Add(std::string_view line, std::string_view message) {
    State& s = *state_;
    // Most lines are of a kind seen, with other numbers: their key is remembered.
    const quint64 fingerprint = DigitRunFingerprint(message.data(), message.size(), s.seed);
    State::Memo& memo = s.memo[fingerprint & (State::kMemoSlots - 1)];
    quint32 id;
    if (memo.taken && memo.fingerprint == fingerprint) {
        id = memo.id;
    } else {
        id = s.Find(s.tokenizer.Tokenize(message.data(), message.size()), line);
        memo = State::Memo{fingerprint, id, true};
    }
    ++s.entries[id].count;
    s.ids.push_back(id);
    if (s.entries.size() >= s.next)
        s.Consolidate();
}

qint64 PatternCollector::lines() const {
    return state_->ids.size();
}

qint64 PatternCollector::keys() const {
    return qint64(state_->entries.size() + state_->aliases.size());
}

PatternTable PatternTable::Finish(std::vector<PatternCollector>&& parts, ValueBytes form) {
    PatternTable table;
    // Every part's keys in one list, each key once, in the order of the lines; the parts' own
    // rows of merged rare patterns apart.
    struct Source {
        std::size_t part;
        std::size_t entry;
    };
    constexpr quint32 kRest = ~quint32(0);
    std::vector<KeyCount> keys;
    std::vector<Source> sources;
    std::vector<std::vector<quint32>> globalOf(parts.size());
    std::unordered_map<std::string_view, quint32> index;
    qint64 restCount = 0, restFirst = -1;
    Source restSource{0, 0};
    qint64 base = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const PatternCollector::State& s = *parts[p].state_;
        table.partStarts_.push_back(base);
        table.merged_ += s.merged;
        globalOf[p].reserve(s.entries.size());
        for (std::size_t e = 0; e < s.entries.size(); ++e) {
            const auto& entry = s.entries[e];
            const std::string_view key = s.KeyOf(e);
            if (key == kRestKey) {
                restCount += entry.count;
                if (restFirst < 0 || base + entry.first < restFirst)
                    restFirst = base + entry.first, restSource = Source{p, e};
                globalOf[p].push_back(kRest);
                continue;
            }
            const auto [at, added] = index.try_emplace(key, quint32(keys.size()));
            if (added) {
                keys.push_back(KeyCount{key, 0, base + entry.first});
                sources.push_back(Source{p, e});
            }
            keys[at->second].count += entry.count;
            globalOf[p].push_back(at->second);
        }
        base += s.ids.size();
    }
    table.lines_ = base;
    const KeyGrouping grouping = GroupKeys(keys);

    const auto patternOf = [&](std::string_view key, qint64 count, qint64 first, Source source) {
        const auto& entry = parts[source.part].state_->entries[source.entry];
        const std::string bytes = PatternBytes(key);
        MessagePattern pattern;
        pattern.pattern = DecodeValueBytes(bytes.data(), bytes.size(), form);
        pattern.count = count;
        pattern.firstLine = first;
        pattern.example = DecodeValueBytes(parts[source.part].state_->examples.At(entry.example),
                                           entry.exampleLength, form);
        pattern.exampleCut = entry.exampleCut;
        return pattern;
    };
    // Past the cap the rarest groups are one last row, with the rows of merged rare patterns
    // the parts made.
    const std::size_t groups = grouping.groups.size();
    const bool rest = restCount > 0 || qint64(groups) > kMaxPatterns;
    const std::size_t kept = rest ? std::min<std::size_t>(groups, kMaxPatterns - 1) : groups;
    std::vector<quint32> rowOfGroup(groups, quint32(kept));
    for (std::size_t g = 0; g < kept; ++g) {
        const KeyGrouping::Group& group = grouping.groups[g];
        table.patterns_.push_back(
            patternOf(group.key, group.count, group.first, sources[group.firstKey]));
        rowOfGroup[g] = quint32(g);
    }
    if (rest) {
        for (std::size_t g = kept; g < groups; ++g) {
            const KeyGrouping::Group& group = grouping.groups[g];
            restCount += group.count;
            if (restFirst < 0 || group.first < restFirst)
                restFirst = group.first, restSource = sources[group.firstKey];
        }
        table.merged_ += qint64(groups - kept);
        table.patterns_.push_back(
            patternOf(std::string_view(&kWildcard, 1), restCount, restFirst, restSource));
    }

    for (std::size_t p = 0; p < parts.size(); ++p) {
        std::vector<quint32> map(globalOf[p].size());
        for (std::size_t e = 0; e < map.size(); ++e) {
            const quint32 global = globalOf[p][e];
            map[e] = global == kRest ? quint32(kept) : rowOfGroup[grouping.groupOfKey[global]];
        }
        LinePatternIds ids = std::move(parts[p].state_->ids);
        ids.Remap(map);
        table.partIds_.push_back(std::move(ids));
    }
    parts.clear();
    return table;
}

quint32 PatternTable::PatternOfLine(qint64 line) const {
    const auto part = std::upper_bound(partStarts_.begin(), partStarts_.end(), line) - 1;
    const std::size_t p = std::size_t(part - partStarts_.begin());
    return partIds_[p][line - *part];
}

std::vector<qint64> PatternTable::LinesOf(qint64 index) const {
    std::vector<qint64> lines;
    for (std::size_t p = 0; p < partIds_.size(); ++p) {
        const LinePatternIds& ids = partIds_[p];
        for (qint64 i = 0; i < ids.size(); ++i) {
            if (ids[i] == quint32(index))
                lines.push_back(partStarts_[p] + i);
        }
    }
    return lines;
}

std::size_t PatternTable::bytes() const {
    std::size_t total = 0;
    for (const LinePatternIds& ids : partIds_)
        total += ids.bytes();
    for (const MessagePattern& pattern : patterns_)
        total += sizeof(MessagePattern) +
                 std::size_t(pattern.pattern.size() + pattern.example.size()) * 2;
    return total;
}

namespace {

// The lines of [begin, end) of a log, as text, each one's message part grouped: what the
// format says it is, or the whole line.
qint64 CollectPart(ByteSource& source, const PatternRequest& request, qint64 begin, qint64 end,
                   TextEncoding encodingInUse, PatternCollector& collector,
                   const std::function<void(qint64)>& progress) {
    LineWalker walker(source, request.mode, ByteOffset(begin), LineNumber(0), ByteOffset(end),
                      encodingInUse);
    std::optional<LineParser> parser;
    if (request.format && request.format->kind != LogKind::Plain)
        parser.emplace(request.format);
    LineView line;
    qint64 lines = 0;
    qint64 reported = 0;
    while (walker.Next(line)) {
        const std::string_view message = parser ? parser->Parse(line.text).message : line.text;
        collector.Add(line.text, message.substr(0, kMessageBytes));
        if ((++lines & 4095) == 0) {
            progress(walker.BytesRead() - reported);
            reported = walker.BytesRead();
        }
    }
    progress(walker.BytesRead() - reported);
    return lines;
}

} // namespace

PatternTable FindMessagePatterns(const SourceOpener& opener, const PatternRequest& request,
                                 JobControl* control) {
    const std::unique_ptr<ByteSource> source = opener.Open();
    const qint64 size = source->Size();
    if (control)
        control->SetTotal(size);
    const ReadMode& mode = request.mode;
    const MarkChoice mark =
        mode.raw ? MarkChoice{mode.encoding, 0} : ProbeMark(*source, mode.encoding, true);
    const bool asBytes = mode.raw || mark.encoding == TextEncoding::Ansi ||
                         mark.encoding == TextEncoding::Ascii ||
                         mark.encoding == TextEncoding::Utf8;
    const int workers = asBytes ? PartWorkers(size, request.workers) : 1;
    std::vector<PatternCollector> collectors(static_cast<std::size_t>(workers));
    const qint64 lines = RunParts(opener, *source, workers, control,
                                  [&](int part, ByteSource& own, qint64 begin, qint64 end,
                                      const std::function<void(qint64)>& progress) {
                                      return CollectPart(own, request, begin, end, mark.encoding,
                                                         collectors[std::size_t(part)], progress);
                                  });
    // Rows the load counted that hold no bytes (an empty log is one empty row).
    for (qint64 line = lines; line < request.rowCount; ++line)
        collectors.back().Add({}, {});
    // The walker gives every line as UTF-8 text.
    return PatternTable::Finish(std::move(collectors), ValueBytes::Utf8);
}

} // namespace rillview
