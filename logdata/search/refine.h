#pragma once

#include <vector>

#include "logdata/jobcontrol.h"
#include "logdata/results/searchresults.h"
#include "logdata/search/search.h"

namespace rillview {

// Search in Results: the lines of `from` that `request` takes (those that match, or excluding,
// those that do not), in their order: what a second grep over the first one's output finds.
// They are read back from the log `from` was found in, with its read mode; the results replace
// `into`'s (a cancelled refine keeps the lines found so far). Throws PatternError before
// reading, StaleResultsError when the log changed since `from` was found, FileError.
SearchOutcome RefineResults(const SearchResultList& from, const SearchRequest& request,
                            SearchResultList& into, JobControl* control = nullptr);

// The steps of a search refined in its results, for Back: each earlier step's results (cheap
// snapshots), the request that found them, and how many lines that request was run over.
class SearchSteps {
public:
    // What found a step's results: a search of the log, a refine of results, the marks.
    enum class Kind { Search, Refine, Marked };
    struct Step {
        SearchResultList results;
        SearchRequest request;
        qint64 searchedLines = 0; // the log's lines, or the results before it for a refine
        Kind kind = Kind::Search;
    };

    // A new search, not a refine: no step to go back to.
    void clear() { steps_.clear(); }
    // The results shown become an earlier step; a refine of them is now shown.
    void Push(Step shown) { steps_.push_back(std::move(shown)); }
    bool CanGoBack() const { return !steps_.empty(); }
    // The step before the one shown, which it replaces; only when CanGoBack().
    Step Back();
    // Steps before the one shown.
    int depth() const { return int(steps_.size()); }

private:
    std::vector<Step> steps_;
};

} // namespace rillview
