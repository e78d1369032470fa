#include "analysis/merge/mergedorder.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>

#include "analysis/logs/records.h"
#include "logdata/stretches.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "platform/cores.h"

namespace rillview {

namespace {

// A record as the build orders it: its time, and its lines packed (first line above, how many
// below) so that the records of one log sort by time, then by place.
struct RecordEntry {
    qint64 time = 0;
    quint64 span = 0;
};
constexpr int kCountBits = 24;
constexpr quint64 kCountMask = (quint64(1) << kCountBits) - 1;

qint64 StartOf(const RecordEntry& entry) {
    return qint64(entry.span >> kCountBits);
}
qint64 CountOf(const RecordEntry& entry) {
    return qint64(entry.span & kCountMask);
}
bool EntryLess(const RecordEntry& a, const RecordEntry& b) {
    return a.time < b.time || (a.time == b.time && a.span < b.span);
}

// The lines that order a log: those that start a record and carry a time.
bool StartsTimedRecord(const ParsedLine& parsed) {
    return parsed.head && parsed.hasTime;
}

// Lines between two looks at progress and the stop request.
constexpr int kReportLines = 8192;

TextEncoding EncodingInUse(ByteSource& source, const ReadMode& mode) {
    return mode.raw ? mode.encoding : ProbeMark(source, mode.encoding, true).encoding;
}

// Whether a byte after a line feed starts a line (so the log can be cut there into parts).
bool SplitsAsBytes(const ReadMode& mode, TextEncoding inUse) {
    return mode.raw || (inUse != TextEncoding::Utf7 && UnitWidth(inUse) == 1);
}

void RethrowFirst(const std::vector<std::exception_ptr>& errors) {
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

// What the walk of one part of a log found: the lines that start a timed record (time, and the
// line's number counted from the part's start in `span`), and how many lines it read.
struct PartWalk {
    std::vector<RecordEntry> heads;
    qint64 lines = 0;
};

// A log the build reads: its parts, [bounds[i], bounds[i+1]).
struct LogPlan {
    int log = 0;
    TextEncoding encoding = TextEncoding::Ansi;
    std::vector<qint64> bounds;
    std::size_t firstItem = 0;
};

void WalkPart(const MergeLog& merged, TextEncoding encoding, ByteOffset from, ByteOffset to,
              PartWalk& out, StretchRun& run, std::size_t index) {
    const LoadedLog& log = *merged.log;
    const std::unique_ptr<ByteSource> source = log.Open();
    RecordWalker walker(*source, log.mode, merged.format, LineParser::Parts::Time, from,
                        LineNumber(0), to, from.value() > 0 ? encoding : log.mode.encoding);
    RecordLine line;
    qint64 lines = 0;
    qint64 reported = 0;
    int sinceReport = 0;
    while (walker.Next(line)) {
        if (StartsTimedRecord(*line.parsed))
            out.heads.push_back({line.parsed->time.value(), quint64(lines)});
        ++lines;
        if (++sinceReport == kReportLines) {
            sinceReport = 0;
            const qint64 read = walker.BytesRead();
            run.AddDone(read - reported);
            reported = read;
            if (run.Abandoned(index))
                throw CancelledError();
        }
    }
    run.AddDone(walker.BytesRead() - reported);
    out.lines = lines;
}

// The records of one log in file order, numbered as in the log, from its parts' walks: the lines
// before its first timed record join that record, and a record of more lines than an entry
// counts is cut into several. False when the log has no timed record at all.
bool JoinParts(std::vector<PartWalk>& parts, std::vector<RecordEntry>& records, qint64& lines,
               bool& ordered) {
    std::size_t heads = 0;
    for (const PartWalk& part : parts)
        heads += part.heads.size();
    records.clear();
    records.reserve(heads);
    qint64 base = 0;
    for (PartWalk& part : parts) {
        for (const RecordEntry& head : part.heads)
            records.push_back({head.time, quint64(base + qint64(head.span))});
        base += part.lines;
        std::vector<RecordEntry>().swap(part.heads);
    }
    lines = base;
    if (records.empty())
        return false;
    records.front().span = 0;
    ordered = true;
    bool long_ = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const qint64 next = i + 1 < records.size() ? qint64(records[i + 1].span) : lines;
        long_ = long_ || quint64(next - qint64(records[i].span)) > kCountMask;
        if (i > 0 && records[i].time < records[i - 1].time)
            ordered = false;
    }
    if (!long_) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            const qint64 start = qint64(records[i].span);
            const qint64 next = i + 1 < records.size() ? qint64(records[i + 1].span) : lines;
            records[i].span = quint64(start) << kCountBits | quint64(next - start);
        }
        return true;
    }
    std::vector<RecordEntry> cut;
    cut.reserve(records.size() + 16);
    for (std::size_t i = 0; i < records.size(); ++i) {
        qint64 start = qint64(records[i].span);
        const qint64 next = i + 1 < records.size() ? qint64(records[i + 1].span) : lines;
        while (start < next) {
            const qint64 count = std::min<qint64>(next - start, qint64(kCountMask));
            cut.push_back({records[i].time, quint64(start) << kCountBits | quint64(count)});
            start += count;
        }
    }
    records = std::move(cut);
    return true;
}

// Sorts a log's records on several threads: stretches sorted apart, then merged pairwise.
void SortRecords(std::vector<RecordEntry>& records, int workers) {
    constexpr std::size_t kAlone = 1 << 16;
    if (workers <= 1 || records.size() < kAlone) {
        std::sort(records.begin(), records.end(), EntryLess);
        return;
    }
    const std::size_t pieces = std::size_t(workers);
    std::vector<std::size_t> at(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i)
        at[i] = records.size() * i / pieces;
    std::vector<std::exception_ptr> errors;
    RunStretches(
        pieces, workers, nullptr, 0,
        [&](std::size_t i, StretchRun&) {
            std::sort(records.begin() + std::ptrdiff_t(at[i]),
                      records.begin() + std::ptrdiff_t(at[i + 1]), EntryLess);
        },
        errors);
    RethrowFirst(errors);
    for (std::size_t width = 1; width < pieces; width *= 2) {
        const std::size_t merges = (pieces + 2 * width - 1) / (2 * width);
        RunStretches(
            merges, workers, nullptr, 0,
            [&](std::size_t m, StretchRun&) {
                const std::size_t left = m * 2 * width;
                const std::size_t middle = std::min(pieces, left + width);
                const std::size_t right = std::min(pieces, left + 2 * width);
                if (middle < right)
                    std::inplace_merge(records.begin() + std::ptrdiff_t(at[left]),
                                       records.begin() + std::ptrdiff_t(at[middle]),
                                       records.begin() + std::ptrdiff_t(at[right]), EntryLess);
            },
            errors);
        RethrowFirst(errors);
    }
}

// The records of one log, ready to merge.
struct LogRecords {
    int log = 0;
    std::vector<RecordEntry> records;
};

// A place in the merge of every log's records: by time, then by log, then by place in the log.
struct MergeKey {
    qint64 time = 0;
    int log = 0;
    quint64 span = 0;
};
bool KeyLess(const MergeKey& a, const MergeKey& b) {
    if (a.time != b.time)
        return a.time < b.time;
    if (a.log != b.log)
        return a.log < b.log;
    return a.span < b.span;
}

// Writes the lines of every log's records into `words` in the merged order: the records are cut
// into stretches of the merge (at keys sampled from every log) that workers merge apart, each
// into its own place.
void MergeRecords(const std::vector<LogRecords>& logs, std::vector<quint64>& words, int workers) {
    std::size_t total = 0;
    for (const LogRecords& log : logs)
        total += log.records.size();
    const std::size_t stretches = workers > 1 && total >= (1 << 16) ? std::size_t(workers) * 4 : 1;
    std::vector<MergeKey> samples;
    if (stretches > 1) {
        for (const LogRecords& log : logs) {
            const std::size_t n = log.records.size();
            const std::size_t take = std::min<std::size_t>(n, stretches * 16);
            for (std::size_t i = 0; i < take; ++i) {
                const RecordEntry& entry = log.records[n * i / take];
                samples.push_back({entry.time, log.log, entry.span});
            }
        }
        std::sort(samples.begin(), samples.end(), KeyLess);
    }
    // bounds[s][j]: where stretch s starts in log j's records.
    std::vector<std::vector<std::size_t>> bounds(stretches + 1,
                                                 std::vector<std::size_t>(logs.size(), 0));
    for (std::size_t j = 0; j < logs.size(); ++j)
        bounds[stretches][j] = logs[j].records.size();
    for (std::size_t s = 1; s < stretches; ++s) {
        const MergeKey& split = samples[samples.size() * s / stretches];
        for (std::size_t j = 0; j < logs.size(); ++j) {
            const std::vector<RecordEntry>& records = logs[j].records;
            const int log = logs[j].log;
            const auto found =
                std::lower_bound(records.begin(), records.end(), split,
                                 [log](const RecordEntry& entry, const MergeKey& key) {
                                     return KeyLess({entry.time, log, entry.span}, key);
                                 });
            bounds[s][j] = std::max(bounds[s - 1][j], std::size_t(found - records.begin()));
        }
    }
    // Where each stretch's rows begin.
    std::vector<qint64> offsets(stretches + 1, 0);
    std::vector<std::exception_ptr> errors;
    RunStretches(
        stretches, workers, nullptr, 0,
        [&](std::size_t s, StretchRun&) {
            qint64 lines = 0;
            for (std::size_t j = 0; j < logs.size(); ++j) {
                for (std::size_t i = bounds[s][j]; i < bounds[s + 1][j]; ++i)
                    lines += CountOf(logs[j].records[i]);
            }
            offsets[s + 1] = lines;
        },
        errors);
    RethrowFirst(errors);
    for (std::size_t s = 0; s < stretches; ++s)
        offsets[s + 1] += offsets[s];
    words.assign(std::size_t(offsets[stretches]), 0);

    RunStretches(
        stretches, workers, nullptr, 0,
        [&](std::size_t s, StretchRun&) {
            struct Cursor {
                const RecordEntry* at;
                const RecordEntry* end;
                quint64 base; // the log's index, in place
                int log;
            };
            std::vector<Cursor> cursors;
            for (std::size_t j = 0; j < logs.size(); ++j) {
                const RecordEntry* records = logs[j].records.data();
                if (bounds[s][j] < bounds[s + 1][j])
                    cursors.push_back({records + bounds[s][j], records + bounds[s + 1][j],
                                       quint64(logs[j].log) << MergedOrder::kLineBits,
                                       logs[j].log});
            }
            quint64* out = words.data() + offsets[s];
            const auto put = [&out](const RecordEntry& entry, quint64 base) {
                const quint64 first = base | quint64(StartOf(entry));
                const qint64 count = CountOf(entry);
                for (qint64 k = 0; k < count; ++k)
                    *out++ = first + quint64(k);
            };
            while (!cursors.empty()) {
                // The least head (ties to the log named first), and how far it may run before
                // another log's head comes before it.
                std::size_t best = 0;
                for (std::size_t i = 1; i < cursors.size(); ++i) {
                    if (cursors[i].at->time < cursors[best].at->time)
                        best = i;
                }
                qint64 bound = std::numeric_limits<qint64>::max();
                bool earlierTies = false; // a log named before `best` has a head at `bound`
                for (std::size_t i = 0; i < cursors.size(); ++i) {
                    if (i == best)
                        continue;
                    const qint64 time = cursors[i].at->time;
                    if (time < bound) {
                        bound = time;
                        earlierTies = cursors[i].log < cursors[best].log;
                    } else if (time == bound && cursors[i].log < cursors[best].log) {
                        earlierTies = true;
                    }
                }
                Cursor& cursor = cursors[best];
                do {
                    put(*cursor.at, cursor.base);
                    ++cursor.at;
                } while (cursor.at != cursor.end &&
                         (cursor.at->time < bound || (cursor.at->time == bound && !earlierTies)));
                if (cursor.at == cursor.end)
                    cursors.erase(cursors.begin() + std::ptrdiff_t(best));
            }
        },
        errors);
    RethrowFirst(errors);
}

// The times rows of a merge are ordered by, read from their logs: a row's own line, or reading
// back from it to the head of its record (forward to the first record for the lines before it).
class RowTimes {
public:
    explicit RowTimes(const MergeLogs& logs) : logs_(logs), parsers_(logs.size()) {}

    std::optional<qint64> TimeOf(const MergedPlace& place) {
        const LoadedLog& log = *logs_[std::size_t(place.log)].log;
        LineParser& parser = ParserOf(place.log);
        const std::unique_ptr<ByteSource> source = log.Open();
        const auto timeIn = [&](const Row& row, qint64& time) {
            const QByteArray bytes = RowBytes(row.text);
            const ParsedLine& parsed =
                parser.Parse(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                             LineParser::Parts::Time);
            if (!StartsTimedRecord(parsed))
                return false;
            time = parsed.time.value();
            return true;
        };
        qint64 examined = 0;
        qint64 last = place.line.value();
        qint64 block = 16;
        while (last >= 0 && examined < kLookBackLines) {
            const qint64 first = std::max<qint64>(0, last - block + 1);
            const std::vector<Row> rows = ReadRows(*source, log.mode, first, last, &log.checkpoints,
                                                   RowTextLimits{.capLongRows = true});
            for (std::size_t i = rows.size(); i-- > 0;) {
                qint64 time = 0;
                if (timeIn(rows[i], time))
                    return time;
            }
            examined += last - first + 1;
            if (first == 0) {
                // Lines before the log's first record: they go with it.
                for (qint64 from = place.line.value() + 1; examined < kLookBackLines;) {
                    const std::vector<Row> ahead =
                        ReadRows(*source, log.mode, from, from + block - 1, &log.checkpoints,
                                 RowTextLimits{.capLongRows = true});
                    for (const Row& row : ahead) {
                        qint64 time = 0;
                        if (timeIn(row, time))
                            return time;
                    }
                    if (qint64(ahead.size()) < block)
                        break;
                    examined += block;
                    from += block;
                }
                break;
            }
            last = first - 1;
            block = std::min<qint64>(block * 4, 65536);
        }
        return std::nullopt;
    }

private:
    // A record longer than this is not looked through for its head.
    static constexpr qint64 kLookBackLines = 1 << 20;

    LineParser& ParserOf(int log) {
        std::unique_ptr<LineParser>& parser = parsers_[std::size_t(log)];
        if (!parser)
            parser = std::make_unique<LineParser>(logs_[std::size_t(log)].format);
        return *parser;
    }

    const MergeLogs& logs_;
    std::vector<std::unique_ptr<LineParser>> parsers_;
};

} // namespace

bool CanMerge(const MergeLog& log) {
    return log.log && log.format && log.format->HasTimes();
}

ByteOffset MergeEnd(const LoadedLog& log, ByteSource& source) {
    const qint64 size = source.Size();
    if (log.readLimit.value() >= 0)
        return ByteOffset(std::min(log.readLimit.value(), size));
    if (log.marks.identity.valid())
        return ByteOffset(std::min(log.marks.end.value(), size));
    return ByteOffset(size);
}

MergedOrder::MergedOrder(std::vector<quint64> words, std::vector<qint64> linesOfLogs)
    : words_(std::move(words)), lines_(std::move(linesOfLogs)) {}

std::size_t MergedOrder::MemoryBytes() const {
    return words_.capacity() * sizeof(quint64) + lines_.capacity() * sizeof(qint64);
}

MergeOutcome BuildMergedOrder(const MergeLogs& logs, JobControl* control, int workers) {
    if (logs.size() > std::size_t(MergedOrder::kMaxLogs))
        throw Error(QStringLiteral("At most %1 logs can be merged.").arg(MergedOrder::kMaxLogs));
    workers = workers > 0 ? workers : WorkerCount(16);
    MergeOutcome outcome;
    std::vector<LogPlan> plans;
    qint64 totalBytes = 0;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        if (!CanMerge(logs[i])) {
            outcome.leftOut.push_back(int(i));
            continue;
        }
        LogPlan plan;
        plan.log = int(i);
        const std::unique_ptr<ByteSource> source = logs[i].log->Open();
        plan.encoding = EncodingInUse(*source, logs[i].log->mode);
        plan.bounds = {0, MergeEnd(*logs[i].log, *source).value()};
        totalBytes += plan.bounds.back();
        plans.push_back(std::move(plan));
    }
    // Parts of about the same size over all the logs, a few per worker.
    const qint64 minPart = MinStretchBytes();
    std::size_t items = 0;
    for (LogPlan& plan : plans) {
        const qint64 size = plan.bounds.back();
        const LoadedLog& log = *logs[std::size_t(plan.log)].log;
        qint64 parts = 1;
        if (workers > 1 && size >= 2 * minPart && SplitsAsBytes(log.mode, plan.encoding) &&
            totalBytes > 0) {
            parts = std::clamp<qint64>((size * qint64(workers) * 4 + totalBytes / 2) / totalBytes,
                                       1, size / minPart);
        }
        if (parts > 1) {
            const std::unique_ptr<ByteSource> source = log.Open();
            plan.bounds = PartBoundaries(*source, 0, size, int(parts));
        }
        plan.firstItem = items;
        items += plan.bounds.size() - 1;
    }
    if (control)
        control->SetTotal(totalBytes);

    std::vector<PartWalk> walks(items);
    std::vector<std::pair<std::size_t, std::size_t>> itemPlace(items); // plan, part
    for (std::size_t p = 0; p < plans.size(); ++p) {
        for (std::size_t k = 0; k + 1 < plans[p].bounds.size(); ++k)
            itemPlace[plans[p].firstItem + k] = {p, k};
    }
    std::vector<std::exception_ptr> errors;
    RunStretches(
        items, workers, control, 0,
        [&](std::size_t index, StretchRun& run) {
            const auto [p, k] = itemPlace[index];
            const LogPlan& plan = plans[p];
            WalkPart(logs[std::size_t(plan.log)], plan.encoding, ByteOffset(plan.bounds[k]),
                     ByteOffset(plan.bounds[k + 1]), walks[index], run, index);
        },
        errors);
    RethrowFirst(errors);

    std::vector<qint64> lines(logs.size(), 0);
    std::vector<LogRecords> records;
    for (const LogPlan& plan : plans) {
        std::vector<PartWalk> parts;
        for (std::size_t k = 0; k + 1 < plan.bounds.size(); ++k)
            parts.push_back(std::move(walks[plan.firstItem + k]));
        LogRecords log;
        log.log = plan.log;
        qint64 count = 0;
        bool ordered = true;
        if (!JoinParts(parts, log.records, count, ordered)) {
            outcome.leftOut.push_back(plan.log);
            continue;
        }
        if (!ordered)
            SortRecords(log.records, workers);
        lines[std::size_t(plan.log)] = count;
        records.push_back(std::move(log));
    }
    std::sort(outcome.leftOut.begin(), outcome.leftOut.end());
    std::vector<quint64> words;
    MergeRecords(records, words, workers);
    outcome.order = MergedOrder(std::move(words), std::move(lines));
    ReportStep(control, totalBytes);
    return outcome;
}

MergeChange MergedOrder::Grow(const MergeLogs& logs, const MergeGrowth& growth) {
    MergeChange change;
    change.rowsBefore = change.rowsAfter = size();
    const int grown = growth.log;
    if (grown < 0 || grown >= LogCount() || std::size_t(grown) >= logs.size() ||
        lines_[std::size_t(grown)] == 0)
        return change; // a log left out stays out
    const MergeLog& merged = logs[std::size_t(grown)];
    const LoadedLog& log = *merged.log;
    const qint64 held = lines_[std::size_t(grown)];
    const qint64 first = std::clamp<qint64>(growth.firstChanged.value(), 0, held);

    // The lines from `first` on and the records they start, read before anything changes.
    struct NewRecord {
        qint64 time;
        qint64 start;
        qint64 count;
    };
    std::vector<NewRecord> records;
    qint64 lead = 0; // lines before the first record among them
    qint64 newLines = 0;
    {
        const std::unique_ptr<ByteSource> source = log.Open();
        const TextEncoding encoding = EncodingInUse(*source, log.mode);
        RecordWalker walker(*source, log.mode, merged.format, LineParser::Parts::Time, growth.from,
                            LineNumber(first), growth.to,
                            growth.from.value() > 0 ? encoding : log.mode.encoding);
        RecordLine line;
        while (walker.Next(line)) {
            if (StartsTimedRecord(*line.parsed))
                records.push_back({line.parsed->time.value(), line.view.line.value(), 0});
            else if (records.empty())
                ++lead;
            ++newLines;
        }
    }
    if (first == held && newLines == 0)
        return change;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const qint64 next = i + 1 < records.size() ? records[i + 1].start : first + newLines;
        records[i].count = next - records[i].start;
    }
    if (first == 0 && !records.empty()) {
        // The log is read again from its first line: what comes before its first record
        // goes with it.
        records.front().start = 0;
        records.front().count += lead;
        lead = 0;
    }

    // Take out the rows read again (the old last line, usually the last row or near it).
    std::vector<std::pair<qint64, quint64>> removed;
    const qint64 toRemove = held - first;
    for (qint64 q = size() - 1; q >= 0 && qint64(removed.size()) < toRemove; --q) {
        const MergedPlace place = At(q);
        if (place.log == grown && place.line.value() >= first)
            removed.push_back({q, words_[std::size_t(q)]});
    }
    std::reverse(removed.begin(), removed.end());
    if (!removed.empty()) {
        std::size_t into = std::size_t(removed.front().first);
        std::size_t next = 0;
        for (std::size_t from = into; from < words_.size(); ++from) {
            if (next < removed.size() && qint64(from) == removed[next].first) {
                ++next;
                continue;
            }
            words_[into++] = words_[from];
        }
        words_.resize(into);
    }
    const auto restore = [&] {
        for (const auto& [at, word] : removed)
            words_.insert(words_.begin() + std::ptrdiff_t(at), word);
    };

    struct Insertion {
        qint64 place;
        bool record; // a record (else lines that continue the record before them)
        qint64 time;
        qint64 start;
        qint64 count;
    };
    std::vector<Insertion> insertions;
    const qint64 rows = size();
    try {
        if (lead > 0) {
            // They continue the record the log's line before them belongs to: right after it.
            qint64 place = rows;
            const quint64 before = Pack(grown, LineNumber(first - 1));
            for (qint64 q = rows - 1; first > 0 && q >= 0; --q) {
                if (words_[std::size_t(q)] == before) {
                    place = q + 1;
                    break;
                }
            }
            insertions.push_back({place, false, 0, first, lead});
        }
        RowTimes times(logs);
        std::map<qint64, std::optional<qint64>> known;
        // Whether row q comes before a record of the grown log at `time` (a row whose time
        // cannot be found is taken to).
        const auto before = [&](qint64 q, qint64 time) {
            auto found = known.find(q);
            if (found == known.end())
                found = known.emplace(q, times.TimeOf(At(q))).first;
            if (!found->second)
                return true;
            return *found->second < time || (*found->second == time && At(q).log <= grown);
        };
        qint64 low = 0; // rows before it come before the record being placed
        qint64 lastTime = std::numeric_limits<qint64>::min();
        for (const NewRecord& record : records) {
            if (record.time < lastTime)
                low = 0;
            lastTime = record.time;
            qint64 place = rows;
            if (low < rows && !before(rows - 1, record.time)) {
                // Back from the end in growing steps, then halving.
                qint64 after = rows - 1; // a row that comes after the record
                qint64 below = low - 1;  // a row that comes before it (or none)
                for (qint64 step = 1;; step *= 2) {
                    const qint64 q = after - step;
                    if (q <= below)
                        break;
                    if (before(q, record.time)) {
                        below = q;
                        break;
                    }
                    after = q;
                }
                qint64 a = below + 1;
                qint64 b = after;
                while (a < b) {
                    const qint64 middle = a + (b - a) / 2;
                    if (before(middle, record.time))
                        a = middle + 1;
                    else
                        b = middle;
                }
                place = a;
            }
            insertions.push_back({place, true, record.time, record.start, record.count});
            low = place;
        }
    } catch (...) {
        restore();
        throw;
    }

    std::stable_sort(insertions.begin(), insertions.end(),
                     [](const Insertion& a, const Insertion& b) {
                         if (a.place != b.place)
                             return a.place < b.place;
                         if (a.record != b.record)
                             return !a.record;
                         return a.time < b.time || (a.time == b.time && a.start < b.start);
                     });
    qint64 added = 0;
    for (const Insertion& insertion : insertions)
        added += insertion.count;
    const quint64 base = quint64(grown) << kLineBits;
    const auto put = [base](std::vector<quint64>& into, const Insertion& insertion) {
        for (qint64 k = 0; k < insertion.count; ++k)
            into.push_back(base | quint64(insertion.start + k));
    };
    const bool atEnd = insertions.empty() || insertions.front().place == rows;
    if (atEnd) {
        const std::size_t need = words_.size() + std::size_t(added);
        if (need > words_.capacity())
            words_.reserve(std::max(need, words_.size() + words_.size() / 16 + 4096));
        for (const Insertion& insertion : insertions)
            put(words_, insertion);
    } else {
        std::vector<quint64> next;
        next.reserve(words_.size() + std::size_t(added) + words_.size() / 16 + 4096);
        qint64 copied = 0;
        for (const Insertion& insertion : insertions) {
            next.insert(next.end(), words_.begin() + std::ptrdiff_t(copied),
                        words_.begin() + std::ptrdiff_t(insertion.place));
            copied = insertion.place;
            put(next, insertion);
        }
        next.insert(next.end(), words_.begin() + std::ptrdiff_t(copied), words_.end());
        words_ = std::move(next);
    }
    lines_[std::size_t(grown)] = first + newLines;

    qint64 firstRow = removed.empty() ? size() : removed.front().first;
    if (!insertions.empty())
        firstRow = std::min(firstRow, insertions.front().place);
    change.firstRow = firstRow < size() ? firstRow : -1;
    change.rowsAfter = size();
    return change;
}

} // namespace rillview
