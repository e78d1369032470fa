#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "logdata/jobcontrol.h"
#include "logdata/results/resultstore.h"
#include "logdata/results/searchresults.h"
#include "logdata/search/linepattern.h"
#include "logdata/simd/patternscan.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// Half of the physical memory: how much the results of one search may take.
qint64 DefaultSearchMemoryBudget();

class SearchEngine;

struct SearchRequest {
    QString text; // exactly as typed, not trimmed; empty matches every line
    bool caseSensitive = false;
    // `text` is a Perl-compatible pattern that a line matches somewhere in its text.
    bool regex = false;
    // The results are the lines that do not match (as `grep -v`).
    bool exclude = false;
    ReadMode mode;
    qint64 memoryBudget = DefaultSearchMemoryBudget(); // bytes the results may take
    // The search runs by this engine in place of the text search (the level filter); the
    // text, case and pattern are the engine's to use. None: the text search.
    std::shared_ptr<const SearchEngine> engine = nullptr;
};

struct SearchOutcome {
    qint64 count = 0;
    bool stopped = false;   // the memory budget ran out
    bool cancelled = false; // the user stopped it; the lines found so far are kept
    bool encodingMismatch = false;
    // The pattern needed too much backtracking on a line: the search stopped there, keeping the
    // lines found before it; `message` says so.
    bool tooComplex = false;
    QString message;
};

// Throws PatternError when the request's pattern does not compile; a plain text always does.
void CheckPattern(const SearchRequest& request);
// Runs a search's pass: a cancel, or a line too complex for the pattern, ends it with the
// outcome's flag and message set, the lines found before kept.
void RunSearchPass(SearchOutcome& outcome, const std::function<void()>& pass);

// The per-line rule of the search: decides whether a line matches and hands it to the results,
// which take it while their memory budget (the request's) allows. Upper-casing follows the
// default QLocale at construction. A pattern is compiled here (PatternError).
class LineCollector {
public:
    LineCollector(const SearchRequest& request, SearchResultList& results);

    // Takes the line at `where` when `line` matches (excluding: when it does not); once the
    // budget would be passed it sets stopped() and takes nothing more.
    void CollectIfMatch(QStringView line, const LineRef& where);
    // Takes a line the caller has already found to match, under the same budget rule. `line` is
    // needed only when the results keep texts.
    void CollectMatched(const LineRef& where, QStringView line = {});

    // Takes the references another pass found (a stretch of the log), their line numbers moved
    // on by `lineShift`, under the same rules as CollectMatched.
    void CollectFound(const ResultStore& found, qint64 lineShift);

    bool Matches(QStringView line) const;
    // The request's lines are those that do not match.
    bool excludes() const { return exclude_; }
    // The compiled pattern of a regular-expression search with a pattern, else null.
    const LinePattern* pattern() const { return pattern_.get(); }
    // The job a long pattern match looks at between its slices, to stop when asked to.
    void SetControl(JobControl* control) {
        if (pattern_)
            pattern_->SetControl(control);
    }
    // Lines up to and including `line` are not taken: the results hold them already.
    void SkipThrough(LineNumber line) { skipThrough_ = line; }
    // Stops once `count` lines are taken.
    void StopAfter(qint64 count) { stopAfter_ = count; }
    // Takes only these lines (rising), and stops once the last of them is passed.
    void TakeOnly(std::vector<LineNumber> lines) {
        only_ = std::move(lines);
        onlyAt_ = 0;
    }

    const QString& text() const { return text_; }
    // The search text upper-cased as lines are for a case-insensitive search.
    const QString& upperText() const { return upperText_; }
    bool caseSensitive() const { return caseSensitive_; }
    const QLocale& locale() const { return locale_; }
    qint64 count() const { return count_; }
    bool stopped() const { return stopped_; }

private:
    ResultStore& results_;
    QString text_;
    QString upperText_;
    QLocale locale_;
    std::unique_ptr<LinePattern> pattern_;
    bool caseSensitive_;
    bool exclude_;
    qint64 count_ = 0;
    bool stopped_ = false;
    LineNumber skipThrough_{-1};
    std::optional<std::vector<LineNumber>> only_;
    std::size_t onlyAt_ = 0;
    qint64 stopAfter_ = -1;
};

// Reads the log once and collects every matching line into results, which it starts afresh for
// this log. Throws FileError when the log cannot be opened or a read fails. With a control it
// reports the bytes read and the lines found, and ends early when asked to. With a `limit` (a
// followed log) it reads that many bytes, and the log may grow past them meanwhile.
SearchOutcome SearchFile(SharedOpener opener, const SearchRequest& request,
                         SearchResultList& results, JobControl* control = nullptr,
                         ByteOffset limit = ByteOffset(-1));
SearchOutcome SearchFile(const QString& path, const SearchRequest& request,
                         SearchResultList& results, JobControl* control = nullptr);
// The same search with the matching lines read back as texts.
SearchOutcome SearchFile(const QString& path, const SearchRequest& request, QStringList& results);

// A stretch of a grown log to search: from the start of line `firstLine` up to `to`.
struct SearchSpan {
    ByteOffset from{0};
    LineNumber firstLine{0};
    ByteOffset to{0};
};
// Searches the span of the results' log with the request's rule, and adds what matches after the
// results it has: what a followed log gained. The span's first line may be one that was still
// unfinished when it was searched before: it is not taken twice, and a text held of it is taken
// again whole. The results then hold the log as it is now. The span is read from `source` when
// one is given (the followed file, held open), else from the results' opener. Throws FileError.
SearchOutcome SearchAppended(const SearchRequest& request, SearchResultList& results,
                             const SearchSpan& span, JobControl* control = nullptr,
                             ByteSource* source = nullptr);

// A search by an engine of its own in place of the text search (the log analysis's level
// filter). SearchFile and SearchAppended hand a request that names one to it, so a document's
// search, its reload and its following use it without knowing what it is.
class SearchEngine {
public:
    virtual ~SearchEngine() = default;
    // As SearchFile: the whole log (up to `limit`), the results started afresh.
    virtual SearchOutcome Search(SharedOpener opener, const SearchRequest& request,
                                 SearchResultList& results, JobControl* control,
                                 ByteOffset limit) const = 0;
    // As SearchAppended: what a followed log gained.
    virtual SearchOutcome Appended(const SearchRequest& request, SearchResultList& results,
                                   const SearchSpan& span, JobControl* control,
                                   ByteSource* source) const = 0;
};

// The log's lines `lines` (0-based, rising, no line twice) as results, each as a search that
// took it would give it: Show Marked Lines. Each is read from the checkpoint nearest to it; lines
// past the log's end are left out. Throws FileError; CancelledError when the control is.
SearchOutcome LinesAsResults(SharedOpener opener, const ReadMode& mode,
                             const LineCheckpoints* checkpoints,
                             const std::vector<LineNumber>& lines, SearchResultList& results,
                             JobControl* control = nullptr);

// Find Next and Find Previous: the first line after `from` (forward) or the last line before it
// that the request matches, or -1 when there is none. Reads from the checkpoint nearest to
// `from`, never from the start, and backward a checkpoint's stretch at a time; with a `limit`
// (a followed log) no further than that. Throws PatternError, MatchLimitError, FileError, and
// CancelledError when the control is cancelled.
LineNumber FindMatchingLine(SharedOpener opener, const SearchRequest& request,
                            const LineCheckpoints* checkpoints, LineNumber from, bool forward,
                            JobControl* control = nullptr, ByteOffset limit = ByteOffset(-1));

} // namespace rillview
