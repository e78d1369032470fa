#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "logdata/filerows.h"
#include "logdata/jobcontrol.h"
#include "logdata/rowcache.h"
#include "logdata/search.h"
#include "logdata/searchresults.h"

namespace rillview {

// True for a file the viewer converts to the event CSV before showing it (an .evtx name).
bool IsEventLogFile(const QString& path);
// Where the converted event log goes: temp.csv in the data folder (which ends in '/').
QString EventCsvPath(const QString& dataFolder);

// The viewer's state and the work on it that needs no window: the log shown (CurrentLogFile),
// its line count and checkpoints, the row cache, the search results and results mode, and the
// read mode with TextEncoding. It runs the steps of a load, a refill, a search and a save, each
// long one through a RunJob so that a window can run it on a worker, and says what changed
// through its signals. No log is held open: every operation opens one from the log's opener.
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
    // The start of a load: leaves results mode and names the log (not yet read).
    void BeginLoad(const QString& path);
    // The same for the log an opener opens.
    void BeginLoad(SharedOpener opener);
    // Names the log to read in place of the one opened (the converted event log).
    void SetCurrentLogFile(const QString& path) { log_.path = path; }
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

private:
    LoadedLog log_;
    RowCacheItems rowCache_;
    SearchResultList results_;
    bool resultsMode_ = false;
    FileRows fileRows_{log_, rowCache_};
};

} // namespace rillview
