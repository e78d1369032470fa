#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "logdata/rows/filerows.h"
#include "logdata/text/growth.h"
#include "logdata/jobcontrol.h"
#include "logdata/rows/rowcache.h"
#include "logdata/search/search.h"
#include "logdata/results/searchresults.h"

namespace rillview {

class ChangeWatcher;

// True for a file the viewer converts to the event CSV before showing it (an .evtx name).
bool IsEventLogFile(const QString& path);
// Where the converted event log goes: temp.csv in the data folder (which ends in '/').
QString EventCsvPath(const QString& dataFolder);

// The viewer's state and the work on it that needs no window: the log shown (CurrentLogFile),
// its line count and checkpoints, the row cache, the search results and results mode, and the
// read mode with TextEncoding. It runs the steps of a load, a refill, a search and a save, each
// long one through a RunJob so that a window can run it on a worker, and says what changed
// through its signals. Operations open the log from its opener; only a followed log is held
// open, and its rows are read from the file held.
class LogDocument : public QObject {
    Q_OBJECT

public:
    explicit LogDocument(QObject* parent = nullptr);

    // The state, under the names the window exposes it by; writable, as tests set it.
    QString& CurrentLogFile() { return log_.path; }
    qint64& LineCount() { return log_.lineCount; }
    LineCheckpoints& Checkpoints() { return log_.checkpoints; }
    RowCacheItems& RowCache() { return rowCache_; }
    SearchResultList& SearchResults() { return results_; }
    bool& ResultsMode() { return resultsMode_; }
    TextEncoding& Encoding() { return log_.mode.encoding; }
    const LoadedLog& Log() const { return log_; }

    ReadMode Mode() const { return log_.mode; }
    // Raw mode is a switch of its own: choosing it leaves TextEncoding as it was.
    void SetRaw(bool raw) { log_.mode.raw = raw; }

    // The rows a list shows: the search results in results mode, else the file's rows.
    const RowSource& Rows() const;
    // The whole file's rows through the row cache, in either mode.
    const FileRows& FileLines() const { return fileRows_; }

    // Clear: no log, an empty row cache. Results mode and the results stay.
    void Clear();
    // The start of a load: leaves results mode and names the log (not yet read). The name is
    // also what a reload opens again, unless it is the converted event log's (see below).
    void BeginLoad(const QString& path);
    // The same for the log an opener opens.
    void BeginLoad(SharedOpener opener);
    // Names the log to read in place of the one opened (the converted event log). Loads of that
    // name later (a change of encoding) still come from the event log.
    void SetCurrentLogFile(const QString& path);
    // What a reload opens: the name the user opened, the event log of a converted one.
    const QString& SourcePath() const { return sourcePath_; }
    // Whether the log shown was converted from an event log (which is never followed).
    bool ShowsConvertedLog() const { return IsEventLogFile(sourcePath_); }
    // Whether the log opened was compressed (its text is read through it, or unpacked).
    bool ShowsCompressedLog() const { return sourcePacked_; }
    // Whether the log shown can be followed: converted and compressed logs do not grow in place.
    bool CanFollow() const { return !ShowsConvertedLog() && !ShowsCompressedLog(); }
    // Counts the lines of CurrentLogFile through `run`, then fills the row cache with the first
    // rows. A failed open leaves LineCount as it was, a failed read the partial count; a
    // cancelled count throws CancelledError and changes nothing. Throws FileError, DecodeError.
    void Load(const RunJob& run = RunHere);

    // What reading the log found damaged (a compressed log cut short, say), as a message that
    // says where its text stops; empty when nothing is known to be.
    QString Damage() const { return log_.Opener()->Damage(); }

    // Lines first..last of the log at `path`, as the rows show them, joined with CR LF.
    QString ReadLineRange(const QString& path, qint64 first, qint64 last) const;
    // Brings rows first..last of the file into the row cache.
    PrefetchResult RefillRowCache(qint64 first, qint64 last);
    // Reads the rows a view is about to show (its data hint).
    PrefetchResult PrefetchRows(qint64 first, qint64 last);

    // The start of a search: results mode, no results.
    void BeginSearch();
    // Searches CurrentLogFile through `run`; the results replace the previous ones. Throws
    // FileError when the log cannot be read.
    SearchOutcome Search(const SearchRequest& request, const RunJob& run = RunHere);
    // The last search's request: what a reload searches for again, and what lines appended to a
    // followed log are searched with.
    const SearchRequest& LastSearch() const { return lastSearch_; }
    // Find Next (forward) and Find Previous through `run`: the nearest line after or before line
    // `from` (0-based; -1 and LineCount for the ends) that `request` matches, read from the
    // checkpoint next to it; -1 when there is none. Results mode and the results stay as they
    // are. Throws as FindMatchingLine does.
    LineNumber FindLine(const SearchRequest& request, LineNumber from, bool forward,
                        const RunJob& run = RunHere);
    // Leaves results mode as a load does, releasing the results, for the whole log's rows;
    // returns the line of result `index` (-1 when there is none).
    LineNumber ShowResultInFile(qint64 index);
    // The row of the list that shows line `line` (1-based, as users count): the line's own row,
    // or in results mode the first result at or after it. Rows past `maxRows` cannot be shown.
    // Throws Error saying why when there is none.
    qint64 RowOfLine(qint64 line, qint64 maxRows) const;

    // Following the log as it grows (off at start). While it is on, a change of the log is
    // noticed (change events, or a look once a second) and followed up: appended bytes are
    // counted, and searched in results mode, a step at a time (grown); a rewrite or another
    // file at the name asks for a reload (reloadNeeded); a log that is gone or unreadable stops
    // it (followStopped). A converted event log is never followed. The file counted is held
    // open meanwhile: when it was renamed away or deleted, what was written to it since the
    // last look is counted from it first (grown), so that LineCount holds all of its lines when
    // reloadNeeded or followStopped comes.
    void SetFollowing(bool on);
    bool IsFollowing() const { return following_; }
    struct FollowResult {
        LogChange change = LogChange::Unchanged;
        bool more = false; // appended bytes are still waiting: step again soon
    };
    // One step of following, as a notice of change runs it: looks at the log and, for an
    // append, takes at most `byteBudget` bytes of it. Tests call it directly.
    FollowResult FollowStep(qint64 byteBudget);
    FollowResult FollowStep() { return FollowStep(FollowStepBytes()); }
    // Bytes one step takes in the read mode in use: enough for a few milliseconds of work, so
    // that a log growing by gigabytes never holds the window up.
    qint64 FollowStepBytes() const;
    // How long a followed log may be missing before it counts as deleted: a rotation that
    // renames it and creates a new one takes far less.
    static constexpr qint64 kMissingGraceMs = 1500;
    // Writes the search results to `path`; a line past `lineByteLimit` bytes is refused.
    void SaveResults(const QString& path, qint64 lineByteLimit, const RunJob& run = RunHere) const;

signals:
    // A load finished: LineCount, the checkpoints and the row cache describe the log.
    void loaded();
    // Rows already shown changed (a refill, or the results found stale): repaint them.
    void rowsChanged();
    // Results mode was entered or the results were replaced.
    void resultsChanged();
    // The view was cleared, or a load began.
    void cleared();
    // A followed log grew: the list's rows went from `oldRows` to `newRows` (the same number
    // when only the last row changed). Rows on screen may read otherwise: repaint them.
    void grown(qint64 oldRows, qint64 newRows);
    // A followed log was written anew (cut short, or over in place) or replaced by another file
    // at its name: it must be loaded again from the start.
    void reloadNeeded(rillview::LogChange why);
    // Following stopped by itself: the log is gone or cannot be read; `message` says which.
    void followStopped(rillview::LogChange why, const QString& message);

private:
    // Marks the document busy while a job reads its log: a follow step then waits.
    class BusyScope;
    void OnChangeNotice();
    void ArmFollowing();
    void StopFollowing(LogChange why, const QString& message);
    void StopUnreadable(const Error& error, FollowResult& result);
    // Holds the counted file open while following is on, and lets it go when it is off.
    void HoldFollowedFile();
    // The held file, when it is the one counted and has bytes past the count; else nullptr.
    std::shared_ptr<ByteSource> HeldWithTail() const;
    // Counts what was appended to `source`, at most `byteBudget` bytes of it, and shows it.
    // False when the log could not be read (following then stopped).
    bool TakeAppended(ByteSource& source, qint64 byteBudget, FollowResult& result);
    // Extends the results with what the step counted, while they can follow the log.
    void ExtendResults(const GrowthStep& step, ByteSource& source);
    bool ResultsCanFollow() const;

    LoadedLog log_;
    RowCacheItems rowCache_;
    SearchResultList results_;
    bool resultsMode_ = false;
    FileRows fileRows_{log_, rowCache_};
    QString sourcePath_;
    QString convertedPath_;
    bool sourcePacked_ = false;
    SearchRequest lastSearch_;
    bool following_ = false;
    bool busy_ = false;
    bool reloadAsked_ = false;
    qint64 missingSinceMs_ = -1;
    ChangeWatcher* watcher_;
};

} // namespace rillview
