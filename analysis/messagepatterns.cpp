#include "analysis/messagepatterns.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

#include "analysis/linepass.h"
#include "analysis/patterngrouping.h"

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

// A hash index of the keys seen (4 bytes a slot, at most half full) over entries in the order
// first seen, the keys' and examples' bytes in chunks that never move.
struct PatternCollector::State {
    struct Entry {
        ChunkedText<char>::Place key;
        quint32 keyLength;
        quint32 hash;
        qint64 count;
        qint64 first; // the ordinal of its first line in this part
        ChunkedText<char>::Place example;
        quint32 exampleLength;
        bool exampleCut;
    };

    MessageTokenizer tokenizer;
    std::vector<quint32> slotTable = std::vector<quint32>(1024, 0);
    std::vector<Entry> entries;
    ChunkedText<char> keys;
    ChunkedText<char> examples;
    LinePatternIds ids;
    quint64 seed = QRandomGenerator::system()->generate64();

    std::string_view KeyOf(const Entry& entry) const {
        return {keys.At(entry.key), entry.keyLength};
    }

    quint32 Find(std::string_view key, std::string_view line) {
        const quint32 hash = HashBytes(key.data(), key.size(), seed);
        const std::size_t mask = slotTable.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const quint32 taken = slotTable[slot];
            if (taken == 0) {
                const quint32 id = quint32(entries.size());
                const std::size_t kept = std::min(line.size(), kExampleBytes);
                entries.push_back(Entry{keys.Append(key.data(), key.size()), quint32(key.size()),
                                        hash, 0, ids.size(), examples.Append(line.data(), kept),
                                        quint32(kept), kept < line.size()});
                slotTable[slot] = id + 1;
                if (entries.size() * 2 > slotTable.size())
                    Grow();
                return id;
            }
            const Entry& entry = entries[taken - 1];
            if (entry.hash == hash && entry.keyLength == key.size() &&
                std::memcmp(keys.At(entry.key), key.data(), key.size()) == 0)
                return taken - 1;
        }
    }

    void Grow() {
        std::vector<quint32> grown(slotTable.size() * 2, 0);
        const std::size_t mask = grown.size() - 1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::size_t slot = entries[i].hash & mask;
            while (grown[slot] != 0)
                slot = (slot + 1) & mask;
            grown[slot] = quint32(i + 1);
        }
        slotTable = std::move(grown);
    }
};

PatternCollector::PatternCollector() : state_(std::make_unique<State>()) {}
PatternCollector::PatternCollector(PatternCollector&&) noexcept = default;
PatternCollector& PatternCollector::operator=(PatternCollector&&) noexcept = default;
PatternCollector::~PatternCollector() = default;

void PatternCollector::Add(std::string_view line, std::string_view message) {
    State& s = *state_;
    const quint32 id = s.Find(s.tokenizer.Tokenize(message.data(), message.size()), line);
    ++s.entries[id].count;
    s.ids.push_back(id);
}

qint64 PatternCollector::lines() const {
    return state_->ids.size();
}

qint64 PatternCollector::keys() const {
    return qint64(state_->entries.size());
}

PatternTable PatternTable::Finish(std::vector<PatternCollector>&& parts, ValueBytes form) {
    PatternTable table;
    // Every part's keys in one list, each key once, in the order of the lines.
    struct Source {
        std::size_t part;
        std::size_t entry;
    };
    std::vector<KeyCount> keys;
    std::vector<Source> sources;
    std::vector<std::vector<quint32>> globalOf(parts.size());
    std::unordered_map<std::string_view, quint32> index;
    qint64 base = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const PatternCollector::State& s = *parts[p].state_;
        table.partStarts_.push_back(base);
        globalOf[p].reserve(s.entries.size());
        for (std::size_t e = 0; e < s.entries.size(); ++e) {
            const auto& entry = s.entries[e];
            const std::string_view key = s.KeyOf(entry);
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
    KeyGrouping grouping = GroupKeys(keys);

    // Past the cap the rarest groups become the last row.
    std::vector<quint32> rowOfGroup(grouping.groups.size());
    for (std::size_t g = 0; g < rowOfGroup.size(); ++g)
        rowOfGroup[g] = quint32(std::min<qint64>(qint64(g), kMaxPatterns - 1));
    const std::size_t kept = std::min<std::size_t>(grouping.groups.size(), kMaxPatterns);
    table.patterns_.reserve(kept);
    for (std::size_t g = 0; g < kept; ++g) {
        const KeyGrouping::Group& group = grouping.groups[g];
        const Source source = sources[group.firstKey];
        const auto& entry = parts[source.part].state_->entries[source.entry];
        const std::string bytes = PatternBytes(group.key);
        MessagePattern pattern;
        pattern.pattern = DecodeValueBytes(bytes.data(), bytes.size(), form);
        pattern.count = group.count;
        pattern.firstLine = group.first;
        pattern.example = DecodeValueBytes(parts[source.part].state_->examples.At(entry.example),
                                           entry.exampleLength, form);
        pattern.exampleCut = entry.exampleCut;
        table.patterns_.push_back(std::move(pattern));
    }
    if (grouping.groups.size() > kept) {
        MessagePattern& rest = table.patterns_.back();
        table.merged_ = qint64(grouping.groups.size() - kept) + 1;
        rest.pattern = QStringLiteral("<*>");
        for (std::size_t g = kept; g < grouping.groups.size(); ++g) {
            rest.count += grouping.groups[g].count;
            // The example stays the first line of the merged row's most frequent kind.
        }
    }

    for (std::size_t p = 0; p < parts.size(); ++p) {
        std::vector<quint32> map(globalOf[p].size());
        for (std::size_t e = 0; e < map.size(); ++e)
            map[e] = rowOfGroup[grouping.groupOfKey[globalOf[p][e]]];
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

// Gathers each line fed (its first kMessageBytes bytes) and hands it to a collector.
class PatternSink : public LineSink {
public:
    PatternSink(PatternCollector& collector, bool raw) : collector_(collector), raw_(raw) {
        line_.reserve(4096);
    }
    void Begin(ValueBytes form) override { ascii_ = form == ValueBytes::Ascii; }
    void Feed(const char* data, std::size_t size) override {
        const std::size_t room = kMessageBytes - std::min(kMessageBytes, line_.size());
        line_.append(data, std::min(size, room));
    }
    void EndLine() override {
        // Raw lines drop their CRs; ASCII shows every byte above 0x7F as one character.
        if (raw_ && line_.find('\r') != std::string::npos)
            line_.erase(std::remove(line_.begin(), line_.end(), '\r'), line_.end());
        if (ascii_) {
            for (char& c : line_)
                if (static_cast<unsigned char>(c) > 0x7F)
                    c = char(0x80);
        }
        collector_.Add(line_, line_);
        line_.clear();
    }

private:
    PatternCollector& collector_;
    bool raw_;
    bool ascii_ = false;
    std::string line_;
};

} // namespace

PatternTable FindMessagePatterns(const SourceOpener& opener, const PatternRequest& request,
                                 JobControl* control) {
    const int workers = LinePassWorkers(opener.Identity().size, request.workers);
    std::vector<PatternCollector> collectors(static_cast<std::size_t>(workers));
    std::vector<std::unique_ptr<PatternSink>> sinks;
    std::vector<LineSink*> feeds;
    for (PatternCollector& collector : collectors) {
        sinks.push_back(std::make_unique<PatternSink>(collector, request.mode.raw));
        feeds.push_back(sinks.back().get());
    }
    const LinePass pass = PassLines(opener, request.mode, feeds, control);
    // Rows the load counted that hold no bytes (an empty log is one empty row).
    for (qint64 line = pass.lines; line < request.rowCount; ++line)
        collectors.back().Add({}, {});
    return PatternTable::Finish(std::move(collectors), pass.form);
}

} // namespace rillview
