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

// The lines whose record's time is in [from, to), as search results (the timeline's drag),
// read through the index's stretches. Throws FileError.
SearchOutcome CollectTimeRange(SharedOpener opener, const SearchRequest& request,
                               const TimeIndex& index, LogTime from, LogTime to,
                               SearchResultList& results, JobControl* control = nullptr);

} // namespace rillview
