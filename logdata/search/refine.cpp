/*
 * Runs a second search over the lines an earlier one found. RefineResults checks the request and
 * staleness, then CollectRefined walks the stored results in order: kept texts are judged
 * directly, others are reread from the log, and lines too long for a row go through FeedLongLine.
 * The lines taken gather in a separate list that replaces the caller's after the pass.
 */
#include "logdata/search/refine.h"

#include <cstring>
#include <memory>

#include "logdata/results/resultreader.h"
#include "logdata/search/longlinematcher.h"
#include "logdata/text/linereader.h"
#include "platform/errors.h"

namespace rillview {

namespace {

// Results read between two progress reports.
constexpr qint64 kResultsPerStep = 4096;
constexpr std::size_t kRawPiece = std::size_t(1) << 20;

// Hands a line longer than a row holds to `matcher` in pieces, so that memory stays flat.
void FeedLongLine(ByteSource& source, const ReadMode& mode, ByteOffset offset,
                  LongLineMatcher& matcher) {
    if (!mode.raw) {
        LineReader reader(source, mode.encoding, LineReader::BomRule::SkipOwnMarkOnly, offset,
                          mode.invalidUtf8);
        if (!reader.AtEnd())
            reader.ReadLineInPieces([&](QString piece) { matcher.Feed(std::move(piece)); });
        matcher.Finish();
        return;
    }
    const auto block = std::make_unique_for_overwrite<char[]>(kRawPiece);
    for (ByteOffset at = offset;;) {
        const std::size_t got = source.ReadAt(at, block.get(), kRawPiece);
        const auto* feed = static_cast<const char*>(std::memchr(block.get(), '\n', got));
        QString piece;
        AppendRawText(piece, block.get(), feed ? feed : block.get() + got);
        // With no LF before the log ends, a read of 0 bytes feeds one empty piece and ends the
        // loop.
        matcher.Feed(std::move(piece));
        if (feed || got == 0)
            break;
        at += qint64(got);
    }
    matcher.Finish();
}

void CollectRefined(const ResultStore& store, LineCollector& collector, JobControl* control) {
    if (control)
        control->SetTotal(store.size());
    std::unique_ptr<ResultReader> reader;
    std::unique_ptr<ByteSource> source;
    for (qint64 i = 0; i < store.size() && !collector.stopped(); ++i) {
        // With 10,000 results this reports at 0, 4096 and 8192; RefineResults sets the final
        // count.
        if (control && i % kResultsPerStep == 0) {
            control->SetFound(collector.count());
            ReportStep(control, i);
        }
        if (store.keepsTexts()) {
            collector.CollectIfMatch(store.text(i), {store.lineNumber(i), kUndecodableLine});
            continue;
        }
        if (!reader)
            reader = std::make_unique<ResultReader>(*store.opener(), store.mode());
        const LineRef& ref = store.ref(i);
        const Row row = reader->ReadRow(ref);
        // A cut row lacks the rest of its line, so judging its text could miss a match beyond the
        // cut.
        if (!row.cut) {
            collector.CollectIfMatch(row.text, ref);
            continue;
        }
        if (!source)
            source = store.opener()->Open();
        LongLineMatcher matcher(collector, ref);
        FeedLongLine(*source, store.mode(), ref.byteOffset, matcher);
        // Excluding, an unmatched line gives false != true and is taken; a matched one gives true
        // != true and is left.
        if (matcher.matched() != collector.excludes())
            collector.CollectMatched(ref);
    }
}

} // namespace

SearchOutcome RefineResults(const SearchResultList& from, const SearchRequest& request,
                            SearchResultList& into, JobControl* control) {
    CheckPattern(request);
    if (from.IsStale())
        throw StaleResultsError(FileChangedText());
    const ResultStore& store = from.store();
    SearchRequest rule = request;
    // The stored offsets belong to the mode the results were found in, so that mode replaces the
    // request's.
    rule.mode = store.mode();
    // Built apart from `into`, so that an exception RunSearchPass lets through leaves the caller's
    // list as it was, and `into` may be `from` itself.
    SearchResultList found;
    found.Start(store.opener(), store.mode());
    LineCollector collector(rule, found);
    collector.SetControl(control);
    SearchOutcome outcome;
    RunSearchPass(outcome, [&] { CollectRefined(store, collector, control); });
    found.Seal();
    into = std::move(found);
    outcome.count = collector.count();
    outcome.stopped = collector.stopped();
    if (control)
        control->SetFound(outcome.count);
    return outcome;
}

SearchSteps::Step SearchSteps::Back() {
    // Moved out first, since pop_back destroys the element.
    Step before = std::move(steps_.back());
    steps_.pop_back();
    return before;
}

} // namespace rillview
