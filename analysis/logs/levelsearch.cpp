#include "analysis/logs/levelsearch.h"

#include <vector>

namespace rillview {

namespace {

constexpr int kReportLines = 8192;

QString TextOf(const LineView& view) {
    return QString::fromUtf8(view.text.data(), qsizetype(view.text.size()));
}

// The results after the pass: sealed against the log as it is now, counted.
SearchOutcome Finish(SearchOutcome outcome, SearchResultList& results,
                     const LineCollector& collector, JobControl* control) {
    results.Seal();
    outcome.count = collector.count();
    if (control)
        control->SetFound(outcome.count);
    outcome.stopped = collector.stopped();
    return outcome;
}

} // namespace

SearchOutcome SearchLevels(SharedOpener opener, const SearchRequest& request, SharedFormat format,
                           LogLevel least, SearchResultList& results, JobControl* control,
                           ByteOffset limit) {
    CheckPattern(request);
    results.Start(opener, request.mode);
    if (limit.value() >= 0)
        results.store().SetAcceptsAppends(true);
    LineCollector collector(request, results);
    const bool texts = results.keepsTexts();
    SearchOutcome outcome;
    try {
        const std::unique_ptr<ByteSource> source = OpenUpTo(*opener, limit);
        if (control)
            control->SetTotal(source->Size());
        RecordWalker walker(*source, request.mode, std::move(format),
                            LineParser::Parts::TimeAndLevel);
        // The lines of a record at the level that have not matched yet: kept once one does.
        std::vector<LineRef> pending;
        std::vector<QString> pendingTexts;
        bool keep = false;
        bool matched = false;
        // Excluding, a record at the level is kept once it ended with no line matching.
        const auto endRecord = [&] {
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
                endRecord();
                keep = IsAtLeast(line.record.level, least);
                matched = request.text.isEmpty();
            }
            if (keep && line.record.inRecord && request.exclude) {
                if (!matched && collector.Matches(TextOf(line.view)))
                    matched = true;
                if (!matched) {
                    pending.push_back({line.view.line, line.view.offset});
                    if (texts)
                        pendingTexts.push_back(TextOf(line.view));
                }
            } else if (keep && line.record.inRecord) {
                const LineRef where{line.view.line, line.view.offset};
                const bool needText = texts || !matched;
                const QString text = needText ? TextOf(line.view) : QString();
                if (!matched && collector.Matches(text)) {
                    matched = true;
                    for (std::size_t i = 0; i < pending.size(); ++i)
                        collector.CollectMatched(pending[i], texts ? QStringView(pendingTexts[i])
                                                                   : QStringView());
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
                ReportStep(control, walker.BytesRead());
                if (control)
                    control->SetFound(collector.count());
            }
        }
        if (!collector.stopped())
            endRecord();
        ReportStep(control, walker.BytesRead());
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    } catch (const MatchLimitError& error) {
        outcome.tooComplex = true;
        outcome.message = error.message();
    }
    return Finish(outcome, results, collector, control);
}

SearchOutcome CollectTimeRange(SharedOpener opener, const SearchRequest& request,
                               const TimeIndex& index, LogTime from, LogTime to,
                               SearchResultList& results, JobControl* control) {
    results.Start(opener, request.mode);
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
                return !collector.stopped();
            },
            control);
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    }
    return Finish(outcome, results, collector, control);
}

} // namespace rillview
