#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "logdata/jobcontrol.h"
#include "logdata/logorigin.h"
#include "logdata/results/searchresults.h"
#include "logdata/rows/filerows.h"
#include "logdata/rows/rowcache.h"
#include "logdata/search/search.h"
#include "logdata/sources/sshsession.h"
#include "logdata/text/encodinghint.h"
#include "logdata/text/growth.h"

namespace rillview {

class ChangeWatcher;
class JobWorker;

// Where the converted event log goes: temp.csv in the data folder (which ends in '/').
QString EventCsvPath(const QString& dataFolder);

// What the conversion of an event log came to: done, or refused with the text to show.
struct EventLogConversion {
    bool converted = false;
    QString rejection;
};
// Converts the event log `source` into the event CSV at `target` (the conversion lives above the
// document, so it is given to it). Throws as the conversion does (FileError, CancelledError).
using EventLogConverter =
    std::function<EventLogConversion(const QString& source, const QString& target, JobControl*)>;

// What opening a log needs from outside the document: the data folder its scratch files go to,
// and the event-log conversion. Without them a document opens logs that need neither.
struct OpenServices {
    std::shared_ptr<ScratchFolder> scratch;
    EventLogConverter convertEventLog;
    // Logs on other machines: where the user's ssh files are, and who answers what connecting
    // asks (without one, an address cannot be opened).
    SshSettings ssh;
    std::shared_ptr<SshPrompter> prompter;
};

// The steps of an open that a window shows as they begin.
enum class OpenStage {
    Converting, // an event log becomes the event CSV
    Unpacking,  // a compressed log is unpacked (Origin().packing says which)
    Loading,    // the lines are counted and the first rows read
};

// How an open ended.
struct OpenOutcome {
    enum class Result {
        Loaded,       // the log is shown
        Cancelled,    // the user stopped it; nothing of it is kept
        Rejected,     // the event-log conversion refused the file: `message` says why
        UnpackFailed, // the compressed file holds no log to show: `message` says why
        Failed,       // `error` stopped it (FileError, DecodeError, ...)
    };
    Result result = Result::Failed;
    QString message;
    std::exception_ptr error;
    // The encoding hint for what was read: after a load, or for the strict decoder's refusal.
    EncodingAdvice advice;
    // The time of the count and the first rows, as the status bar gives it (Loaded).
    double loadSeconds = 0;
    // Detect Automatically chose the read mode; a UTF-8 log it read replacing invalid bytes
    // says where the first one was.
    bool detected = false;
    ByteOffset firstReplaced{-1};
};

// What one document holds of its log: the state a window shows under fixed names. A window that
// shows one of several documents moves this in and out of a place of its own (MoveStateTo), on
// its own thread; jobs never touch it, they take snapshots.
struct DocumentState {
    LoadedLog log; // CurrentLogFile, LineCount, the checkpoints, the read mode with TextEncoding
    RowCacheItems rowCache;
    SearchResultList results;
    // The results answer a search of the log as loaded now (from a search to the next load).
    bool resultsCurrent = false;

    void Swap(DocumentState& other);
};

// One log and the work on it that needs no window: it opens the log (a probe of its first bytes,
// the conversion of an event log, the unpacking of a compressed one, the count), holds where it
// came from (Origin), its line count and checkpoints, the row cache, the search results, the
// read mode; it refills rows, searches, saves and follows. Long work runs on the document's own
// worker thread (Open, StartSearch, ...), each job over a snapshot, and its end is taken up on
// the document's thread from its event loop; the same steps run to their end at once through a
// RunJob (Load, Search, ...). It says what changed through its signals. Operations open the log
// from its opener; only a followed log is held open, and its rows are read from the file held.
class LogDocument : public QObject {
    Q_OBJECT

public:
    explicit LogDocument(QObject* parent = nullptr);
    explicit LogDocument(OpenServices services, QObject* parent = nullptr);
    ~LogDocument() override;

    // The state, read only: a window's names for it (CurrentLogFile, ...) are the writable ones.
    const QString& CurrentLogFile() const { return state_->log.path; }
    qint64 LineCount() const { return state_->log.lineCount; }
    const LineCheckpoints& Checkpoints() const { return state_->log.checkpoints; }
    const RowCacheItems& RowCache() const { return state_->rowCache; }
    const SearchResultList& SearchResults() const { return state_->results; }
    TextEncoding Encoding() const { return state_->log.mode.encoding; }
    const LoadedLog& Log() const { return state_->log; }
    ReadMode Mode() const { return state_->log.mode; }
    // Raw mode is a switch of its own: choosing it leaves TextEncoding as it was.
    void SetRaw(bool raw) { state_->log.mode.raw = raw; }
    void SetEncoding(TextEncoding encoding) { state_->log.mode.encoding = encoding; }
    void SetInvalidUtf8(InvalidUtf8 rule) { state_->log.mode.invalidUtf8 = rule; }

    // Where the log came from, how it is read and what names it.
    const LogOrigin& Origin() const { return origin_; }
    // What a reload opens: the name the user opened, the event log of a converted one.
    const QString& SourcePath() const { return origin_.opened; }
    bool ShowsConvertedLog() const { return origin_.Converted(); }
    bool ShowsCompressedLog() const { return origin_.Compressed(); }
    bool CanFollow() const { return origin_.CanFollow(); }

    // Whether the results answer a search of the log as loaded now: from BeginSearch to the next
    // load (or ShowResultInFile). A view chooses for itself what it shows, the file's rows
    // (FileLines) or the results' (SearchResults), side by side if it likes; Rows() is the
    // results while they are current, else the file's rows.
    bool ResultsMode() const { return state_->resultsCurrent; }
    const RowSource& Rows() const;
    // The whole file's rows through the row cache, whatever the results.
    const FileRows& FileLines() const { return fileRows_; }

    // The thread the document's jobs run on, one at a time.
    JobWorker* Worker() const { return worker_; }
    // A job of the document is running.
    bool Busy() const;

    // Opens the log at `path` and does all that opening needs, on the worker: its first bytes
    // are read once (for its packing, the opener and the encoding hint), an event log is
    // converted into a scratch file, a compressed log unpacked into one or read in place, and
    // the lines are counted and the first rows read. `stage` hears each step begin; `done` how
    // it ended, on this thread. Opening the scratch file the document reads in place of its
    // log (an encoding changed) reads it again as the same log, unless it was changed by
    // someone else: then the log is converted or unpacked anew. The steps before the worker
    // start at once: results mode ends, CurrentLogFile names `path`. With `detect` the read
    // mode comes from the log's first bytes (DetectReadMode) and is the document's from then on.
    // Throws Error while a job runs.
    void Open(const QString& path, std::function<void(OpenStage)> stage,
              std::function<void(const OpenOutcome&)> done, bool detect = false);

    // Opens the systemd journal `query` names, as Open does a log: its entries are rendered as
    // journalctl prints them, then counted; the machine's journal and a folder go on arriving
    // (follow them to see what comes). Open opens "-" (standard input), a named pipe (both
    // copied into a spool in the data folder as they come), an sftp:// address (through the
    // services' ssh settings and prompter) and a journal file (told by its bytes) as well.
    void OpenJournal(const JournalQuery& query, std::function<void(OpenStage)> stage,
                     std::function<void(const OpenOutcome&)> done);

    // Clear: no log, an empty row cache. Results mode and the results stay.
    void Clear();
    // The start of a load: leaves results mode and names the log (not yet read). The name is
    // also what a reload opens again, unless it is the converted or unpacked log's.
    void BeginLoad(const QString& path);
    // The same for the log an opener opens.
    void BeginLoad(SharedOpener opener);
    // Names the log to read in place of the one opened (a converted event log). Loads of that
    // name later (a change of encoding) still come from the log opened.
    void SetCurrentLogFile(const QString& path);
    // Counts the lines of CurrentLogFile through `run`, then fills the row cache with the first
    // rows. A failed open leaves LineCount as it was, a failed read the partial count; a
    // cancelled count throws CancelledError and changes nothing. Throws FileError, DecodeError.
    void Load(const RunJob& run = RunHere);

    // What reading the log found damaged (a compressed log cut short, say), as a message that
    // says where its text stops; empty when nothing is known to be.
    QString Damage() const { return state_->log.Opener()->Damage(); }

    // Lines first..last of the log at `path`, as the rows show them, joined with CR LF.
    QString ReadLineRange(const QString& path, qint64 first, qint64 last) const;
    // Brings rows first..last of the file into the row cache.
    PrefetchResult RefillRowCache(qint64 first, qint64 last);
    // Reads the rows a view of `rows` (the document's file rows or results) is about to show.
    PrefetchResult PrefetchRows(qint64 first, qint64 last);
    PrefetchResult PrefetchRows(const RowSource& rows, qint64 first, qint64 last);

    // The start of a search: results mode, no results.
    void BeginSearch();
    // Searches CurrentLogFile through `run`; the results replace the previous ones. Throws
    // FileError when the log cannot be read, StaleResultsError when its scratch file changed.
    SearchOutcome Search(const SearchRequest& request, const RunJob& run = RunHere);
    // The same on the worker; `done` gets the outcome, or what stopped it.
    void StartSearch(const SearchRequest& request,
                     std::function<void(const SearchOutcome&, std::exception_ptr)> done);
    // The last search's request: what a reload searches for again, and what lines appended to a
    // followed log are searched with.
    const SearchRequest& LastSearch() const { return lastSearch_; }
    // Search in Results, on the worker: the lines of the results that `request` takes become
    // the results. Such results, and those of marked lines, take no lines appended to a followed
    // log (a new search does). `done` gets the outcome, or what stopped it.
    void StartRefine(const SearchRequest& request,
                     std::function<void(const SearchOutcome&, std::exception_ptr)> done);
    // Show Marked Lines, on the worker: the lines `lines` (0-based, rising) become the results.
    void StartShowLines(std::vector<LineNumber> lines,
                        std::function<void(const SearchOutcome&, std::exception_ptr)> done);
    // Back: results kept from before become the results again; `search` is the request that
    // found them when a search did (appended lines are then searched with it), else null.
    void RestoreResults(SearchResultList results, const SearchRequest* search);
    // Find Next (forward) and Find Previous through `run`: the nearest line after or before line
    // `from` (0-based; -1 and LineCount for the ends) that `request` matches, read from the
    // checkpoint next to it; -1 when there is none. Results mode and the results stay as they
    // are. Throws as FindMatchingLine does.
    LineNumber FindLine(const SearchRequest& request, LineNumber from, bool forward,
                        const RunJob& run = RunHere);
    void StartFindLine(const SearchRequest& request, LineNumber from, bool forward,
                       std::function<void(LineNumber, std::exception_ptr)> done);
    // Leaves results mode as a load does, releasing the results, for the whole log's rows;
    // returns the line of result `index` (-1 when there is none).
    LineNumber ShowResultInFile(qint64 index);
    // The row of a list that shows line `line` (1-based, as users count): the line's own row in
    // the file's rows, or in the results (`inResults`) the first result at or after it. Rows
    // past `maxRows` cannot be shown. Throws Error saying why when there is none.
    qint64 RowOfLine(qint64 line, qint64 maxRows) const;
    qint64 RowOfLine(qint64 line, qint64 maxRows, bool inResults) const;

    // Following the log as it grows (off at start). While it is on, a change of the log is
    // noticed (change events, or a look once a second) and followed up: appended bytes are
    // counted, and searched while the results are current, a step at a time (grown); a rewrite
    // or another file at the name asks for a reload (reloadNeeded); a log that is gone or
    // unreadable stops it (followStopped). Converted and compressed logs are never followed.
    // The file counted is held open meanwhile: when it was renamed away or deleted, what was
    // written to it since the last look is counted from it first (grown), so that LineCount
    // holds all of its lines when reloadNeeded or followStopped comes.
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
    void StartSaveResults(const QString& path, qint64 lineByteLimit,
                          std::function<void(std::exception_ptr)> done);

    // The state moves into `slot` (a window's place for the document it shows) and is reached
    // there until MoveStateBack; on the document's thread, while jobs run or not.
    void MoveStateTo(DocumentState& slot);
    void MoveStateBack();

signals:
    // A load finished: LineCount, the checkpoints and the row cache describe the log.
    void loaded();
    // Rows already shown changed (a refill, or the results found stale): repaint them.
    void rowsChanged();
    // Results mode was entered or the results were replaced.
    void resultsChanged();
    // The view was cleared, or a load began.
    void cleared();
    // A followed log grew: the file's rows went from `oldRows` to `newRows` (the same number
    // when only the last row changed). Rows on screen may read otherwise: repaint them.
    void grown(qint64 oldRows, qint64 newRows);
    // A followed log was written anew (cut short, or over in place) or replaced by another file
    // at its name: it must be loaded again from the start.
    void reloadNeeded(rillview::LogChange why);
    // Following stopped by itself: the log is gone or cannot be read; `message` says which.
    void followStopped(rillview::LogChange why, const QString& message);
    // A log that arrived while shown (a stream, the journal) has ended (or `stopped` short, at
    // the disk's reserve or a read error), and every byte of it is counted; `message` says so
    // ("Standard input ended.").
    void arrivalEnded(bool stopped, const QString& message);

private:
    // Marks the document busy while a job reads its log: a follow step then waits.
    class BusyScope;
    struct CountResult;
    struct OpenJob;
    static void CountForLoad(const SharedOpener& opener, const ReadMode& mode,
                             const std::optional<QByteArray>& head, bool advise,
                             JobControl& control, CountResult& result);
    void BeginOpen(const QString& path);
    void StartOpen(const QString& typed, const std::optional<JournalQuery>& journal,
                   std::function<void(OpenStage)> stage,
                   std::function<void(const OpenOutcome&)> done, bool detect);
    // Has the arriving log's notice reach the watcher (gathered), while it is followed.
    void NoticeArrivals(const SharedOpener& opener);
    // Says once that an arriving log ended, when all of it is counted.
    void TellArrivalEnd();
    // Takes what a count found (on this thread).
    void TakeCount(CountResult& result);
    void TakeOpenStage(OpenStage stage, LogOrigin origin, SharedOpener opener);
    void ThrowIfScratchChanged() const;
    // Runs `work` on the worker and `done` here after it; the document is busy meanwhile.
    void RunOnWorker(JobWork work, std::function<void(std::exception_ptr)> done);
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

    OpenServices services_;
    std::unique_ptr<DocumentState> own_;
    DocumentState* state_;
    FileRows fileRows_;
    LogOrigin origin_;
    SearchRequest lastSearch_;
    // The results are a search's, which lines appended to a followed log extend.
    bool resultsExtend_ = true;
    bool following_ = false;
    bool busy_ = false;
    bool reloadAsked_ = false;
    qint64 missingSinceMs_ = -1;
    ChangeWatcher* watcher_;
    JobWorker* worker_;
    SharedOpener noticed_;     // the arriving log whose notices reach the watcher
    bool arrivalTold_ = false; // its end was told
};

} // namespace rillview
