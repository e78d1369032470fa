/*
 * Runs the searches that keep lines by the record they belong to: by level with an optional text,
 * and by time range. A first search starts the result list, feeds a LineCollector from a walk over
 * the log or from the time index, and ends in Finish. Appended goes on with the same list: it
 * drops stored texts from the span's first line, skips the lines already held, resumes the record
 * that runs into the span if that one was kept, and notes the append. Cancelling does not escape
 * as an exception; it sets a flag in the outcome, and the lines collected so far stay.
 */
#include "analysis/logs/levelsearch.h"

#include <vector>

namespace rillview {

namespace {

// Progress is reported once per this many lines, not per line.
constexpr int kReportLines = 8192;

QString TextOf(const LineView& view) {
    // Makes a decoded copy, so callers call it only where a text is matched or stored.
    return QString::fromUtf8(view.text.data(), qsizetype(view.text.size()));
}

// The results after the pass: sealed against the log as it is now, counted.
SearchOutcome Finish(SearchOutcome outcome, SearchResultList& results,
                     const LineCollector& collector, JobControl* control) {
    // The callers catch a cancelled pass before they come here, so partial results are sealed and
    // counted in the same way.
    results.Seal();
    outcome.count = collector.count();
    if (control)
        control->SetFound(outcome.count);
    outcome.stopped = collector.stopped();
    return outcome;
}

// Reads the walker's lines into the collector: the records at `least` or worse whose text
// matches, each with all its lines. `carried` says the record in progress at the walk's start
// is kept (its lines before the walk were results).
void LevelPass(RecordWalker& walker, const SearchRequest& request, LogLevel least,
               LineCollector& collector, bool texts, bool carried, JobControl* control,
               qint64 base) {
    // The lines of a record at the level that have not matched yet: kept once one does (or,
    // excluding, once the record ended with none matching).
    std::vector<LineRef> pending;
    // Runs parallel to `pending` when texts are kept and stays empty otherwise; the two must be
    // filled and cleared together.
    std::vector<QString> pendingTexts;
    // `keep` says the current record's level passes; `matched` says that one of its lines has
    // matched the text.
    bool keep = carried;
    // A carried record got into the results because it matched, so its new lines follow without a
    // test. When excluding, it got there because no line matched, so the new lines still have to
    // be tested.
    bool matched = carried && !request.exclude;
    const auto endRecord = [&] {
        // When excluding, the verdict is known only once the whole record has been read. In a
        // plain search, lines still waiting here belong to a record that never matched, and they
        // are dropped.
        if (request.exclude && keep && !matched)
            for (std::size_t i = 0; i < pending.size(); ++i)
                collector.CollectMatched(pending[i],
                                         texts ? QStringView(pendingTexts[i]) : QStringView());
        pending.clear();
        pendingTexts.clear();
    };
    RecordLine line;
    int sinceReport = 0;
    while (!collector.stopped() && walker.Next(line)) {
        if (line.parsed->head) {
            // Must run before `keep` and `matched` are set for the new record, as it still needs
            // the values of the finished one.
            endRecord();
            keep = IsAtLeast(line.record.level, least);
            // With an empty text the record counts as matched from its first line, and its lines
            // are collected as they come.
            matched = request.text.isEmpty();
        }
        if (keep && line.record.inRecord && request.exclude) {
            // One matching line rules the record out, so its later lines are neither tested nor
            // held.
            if (!matched && collector.Matches(TextOf(line.view)))
                matched = true;
            if (!matched) {
                pending.push_back({line.view.line, line.view.offset});
                if (texts)
                    pendingTexts.push_back(TextOf(line.view));
            }
        } else if (keep && line.record.inRecord) {
            const LineRef where{line.view.line, line.view.offset};
            // Once a record has matched and no texts are stored, its lines go in by position
            // alone, without decoding.
            const bool needText = texts || !matched;
            const QString text = needText ? TextOf(line.view) : QString();
            if (!matched && collector.Matches(text)) {
                matched = true;
                for (std::size_t i = 0; i < pending.size(); ++i)
                    collector.CollectMatched(pending[i],
                                             texts ? QStringView(pendingTexts[i]) : QStringView());
                pending.clear();
                pendingTexts.clear();
            }
            if (matched) {
                collector.CollectMatched(where, text);
            } else {
                pending.push_back(where);
                if (texts)
                    pendingTexts.push_back(text);
            }
        }
        if (++sinceReport == kReportLines) {
            sinceReport = 0;
            // `base` is where the walk started, which makes the reported position one within the
            // whole log.
            ReportStep(control, base + walker.BytesRead());
            if (control)
                control->SetFound(collector.count());
        }
    }
    // No head follows the last record, so it is ended here; otherwise an excluding search would
    // lose it.
    if (!collector.stopped())
        endRecord();
    ReportStep(control, base + walker.BytesRead());
}

} // namespace

SearchOutcome SearchLevels(SharedOpener opener, const SearchRequest& request, SharedFormat format,
                           LogLevel least, SearchResultList& results, JobControl* control,
                           ByteOffset limit) {
    // Comes before Start, so a bad pattern throws while the result list is still untouched.
    CheckPattern(request);
    results.Start(opener, request.mode);
    // A limit of zero or more marks a search that may go on later through Appended.
    if (limit.value() >= 0)
        results.store().SetAcceptsAppends(true);
    LineCollector collector(request, results);
    SearchOutcome outcome;
    try {
        const std::unique_ptr<ByteSource> source = OpenUpTo(*opener, limit);
        if (control)
            control->SetTotal(source->Size());
        RecordWalker walker(*source, request.mode, std::move(format),
                            LineParser::Parts::TimeAndLevel);
        LevelPass(walker, request, least, collector, results.keepsTexts(), false, control, 0);
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    } catch (const MatchLimitError& error) {
        outcome.tooComplex = true;
        outcome.message = error.message();
    }
    return Finish(outcome, results, collector, control);
}

LevelSearchEngine::LevelSearchEngine(SharedFormat format, LogLevel least)
    : format_(std::move(format)), least_(least) {}

SearchOutcome LevelSearchEngine::Search(SharedOpener opener, const SearchRequest& request,
                                        SearchResultList& results, JobControl* control,
                                        ByteOffset limit) const {
    return SearchLevels(std::move(opener), request, format_, least_, results, control, limit);
}

SearchOutcome LevelSearchEngine::Appended(const SearchRequest& request, SearchResultList& results,
                                          const SearchSpan& span, JobControl* control,
                                          ByteSource* held) const {
    ResultStore& store = results.store();
    // The span's first line may have been read before it was complete, so its stored text is out
    // of date.
    store.DropTextsFrom(span.firstLine);
    LineCollector collector(request, results);
    // The record that runs into the span is kept when its last line before the span (or the
    // span's first, read before while unfinished) is a result.
    const qint64 lastKept = store.size() > 0 ? store.lineNumber(store.size() - 1).value() : -1;
    // Keeps lines that are already results from being collected a second time.
    if (store.size() > 0)
        collector.SkipThrough(LineNumber(lastKept));
    const bool carried = lastKept >= 0 && lastKept >= span.firstLine.value() - 1;
    SearchOutcome outcome;
    try {
        // The caller's open source is used when there is one, else the log is opened again; in
        // both cases reading ends at span.to.
        LimitedSource source =
            held ? LimitedSource(*held, span.to) : LimitedSource(store.opener()->Open(), span.to);
        // The walk starts in the middle of the log, so its byte offset, its line number and the
        // encoding are handed in.
        RecordWalker walker(source, request.mode, format_, LineParser::Parts::TimeAndLevel,
                            span.from, span.firstLine, ByteOffset(-1), request.mode.encoding);
        if (carried) {
            RecordState record;
            record.inRecord = true;
            // The record's real level is not stored with the results. `least_` is enough here, as
            // it is the lowest level that passes, and `carried` already tells the pass to keep the
            // record.
            record.level = least_;
            walker.Resume(record);
        }
        LevelPass(walker, request, least_, collector, results.keepsTexts(), carried, control,
                  span.from.value());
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

SearchOutcome CollectTimeRange(SharedOpener opener, const SearchRequest& request,
                               const TimeIndex& index, LogTime from, LogTime to,
                               SearchResultList& results, JobControl* control) {
    results.Start(opener, request.mode);
    // The request's text is cleared in a copy, because the time alone decides here.
    SearchRequest all = request;
    all.text.clear();
    all.regex = false;
    LineCollector collector(all, results);
    const bool texts = results.keepsTexts();
    SearchOutcome outcome;
    try {
        const std::unique_ptr<ByteSource> source = opener->Open();
        index.ForEachLineIn(
            *source, from, to,
            [&](const RecordLine& line) {
                collector.CollectMatched(LineRef{line.view.line, line.view.offset},
                                         texts ? TextOf(line.view) : QString());
                // Returning false ends the index's walk once the collector takes no more lines.
                return !collector.stopped();
            },
            control);
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    }
    return Finish(outcome, results, collector, control);
}

TimeRangeEngine::TimeRangeEngine(std::shared_ptr<const TimeIndex> index, LogTime from, LogTime to)
    : index_(std::move(index)), from_(from), to_(to) {}

SearchOutcome TimeRangeEngine::Search(SharedOpener opener, const SearchRequest& request,
                                      SearchResultList& results, JobControl* control,
                                      ByteOffset limit) const {
    SearchOutcome outcome =
        CollectTimeRange(std::move(opener), request, *index_, from_, to_, results, control);
    // Comes after the collection because CollectTimeRange starts the result list itself.
    if (limit.value() >= 0)
        results.store().SetAcceptsAppends(true);
    return outcome;
}

SearchOutcome TimeRangeEngine::Appended(const SearchRequest& request, SearchResultList& results,
                                        const SearchSpan& span, JobControl* control,
                                        ByteSource* held) const {
    ResultStore& store = results.store();
    store.DropTextsFrom(span.firstLine);
    SearchRequest all = request;
    all.text.clear();
    all.regex = false;
    LineCollector collector(all, results);
    const qint64 lastKept = store.size() > 0 ? store.lineNumber(store.size() - 1).value() : -1;
    if (store.size() > 0)
        collector.SkipThrough(LineNumber(lastKept));
    SearchOutcome outcome;
    try {
        LimitedSource source =
            held ? LimitedSource(*held, span.to) : LimitedSource(store.opener()->Open(), span.to);
        RecordWalker walker(source, request.mode, index_->format(), LineParser::Parts::TimeAndLevel,
                            span.from, span.firstLine, ByteOffset(-1), request.mode.encoding);
        // A record kept up to the span goes on with the lines appended to it.
        if (lastKept >= 0 && lastKept >= span.firstLine.value() - 1) {
            RecordState record;
            record.inRecord = true;
            record.hasTime = true;
            // The record's real time is not at hand. `from_` serves because it lies inside the
            // range, so lines that continue the record pass the test below.
            record.time = from_;
            walker.Resume(record);
        }
        const bool texts = results.keepsTexts();
        RecordLine line;
        int sinceReport = 0;
        while (!collector.stopped() && walker.Next(line)) {
            const RecordState& record = line.record;
            // The upper end is open: a record at exactly `to_` is left out, so two ranges that
            // meet share no line. Lines that continue a record are judged by the record's time.
            if (record.inRecord && record.hasTime && record.time >= from_ && record.time < to_)
                collector.CollectMatched(LineRef{line.view.line, line.view.offset},
                                         texts ? TextOf(line.view) : QString());
            if (++sinceReport == kReportLines) {
                sinceReport = 0;
                ReportStep(control, span.from.value() + walker.BytesRead());
            }
        }
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    }
    // Also runs after a cancelled pass, so that the lines collected until then are noted too.
    results.NoteAppended(span.firstLine);
    outcome.count = collector.count();
    outcome.stopped = collector.stopped();
    return outcome;
}

} // namespace rillview
