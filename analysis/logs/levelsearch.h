#pragma once

#include "analysis/logs/logformat.h"
#include "analysis/logs/loglevel.h"
#include "analysis/logs/timeindex.h"
#include "logdata/search/search.h"

namespace rillview {

// The search with a level chosen: the records whose level is `least` or worse and whose text
// (any of its lines) matches the request, or excluding, none of whose lines matches; each kept
// record brings all of its lines, and the results count lines. An empty text keeps every such
// record. Lines before the first record and records without a level are never kept. Reads the log
// once; `limit` as for SearchFile. Throws FileError, and PatternError before anything is read.
SearchOutcome SearchLevels(SharedOpener opener, const SearchRequest& request, SharedFormat format,
                           LogLevel least, SearchResultList& results, JobControl* control = nullptr,
                           ByteOffset limit = ByteOffset(-1));

// The level filter as a search engine: a request that names it searches by SearchLevels, and
// a followed log's appended lines by the same rule (a record kept before the append goes on
// with the lines appended to it).
class LevelSearchEngine : public SearchEngine {
public:
    LevelSearchEngine(SharedFormat format, LogLevel least);
    LogLevel least() const { return least_; }
    SearchOutcome Search(SharedOpener opener, const SearchRequest& request,
                         SearchResultList& results, JobControl* control,
                         ByteOffset limit) const override;
    SearchOutcome Appended(const SearchRequest& request, SearchResultList& results,
                           const SearchSpan& span, JobControl* control,
                           ByteSource* source) const override;

private:
    SharedFormat format_;
    LogLevel least_;
};

// The lines whose record's time is in [from, to), as search results (the timeline's drag),
// read through the index's stretches. Throws FileError.
SearchOutcome CollectTimeRange(SharedOpener opener, const SearchRequest& request,
                               const TimeIndex& index, LogTime from, LogTime to,
                               SearchResultList& results, JobControl* control = nullptr);

// The timeline's drag as a search engine: the lines whose record's time is in [from, to), read
// through the index's stretches, and a followed log's appended lines by the same rule. The text
// of the request is not used.
class TimeRangeEngine : public SearchEngine {
public:
    TimeRangeEngine(std::shared_ptr<const TimeIndex> index, LogTime from, LogTime to);
    LogTime from() const { return from_; }
    LogTime to() const { return to_; }
    SearchOutcome Search(SharedOpener opener, const SearchRequest& request,
                         SearchResultList& results, JobControl* control,
                         ByteOffset limit) const override;
    SearchOutcome Appended(const SearchRequest& request, SearchResultList& results,
                           const SearchSpan& span, JobControl* control,
                           ByteSource* source) const override;

private:
    std::shared_ptr<const TimeIndex> index_;
    LogTime from_;
    LogTime to_;
};

} // namespace rillview
