#include "logdata/logdocument.h"

#include <QFileInfo>
#include <QLocale>

#include <chrono>

#include "logdata/follow/changewatcher.h"
#include "logdata/sources/packing.h"
#include "logdata/text/rangereader.h"
#include "logdata/results/resultswriter.h"

namespace rillview {

namespace {

qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString Counted(qint64 value) {
    return QLocale().toString(static_cast<qlonglong>(value));
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

FileIdentity IdentityOf(const ByteSource& source) {
    try {
        return source.Identity();
    } catch (const Error&) {
        return {};
    }
}

} // namespace

class LogDocument::BusyScope {
public:
    explicit BusyScope(const LogDocument& document)
        : busy_(const_cast<LogDocument&>(document).busy_), was_(busy_) {
        busy_ = true;
    }
    ~BusyScope() { busy_ = was_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
    bool was_;
};

bool IsEventLogFile(const QString& path) {
    return QFileInfo(path).suffix().compare(QLatin1StringView("evtx"), Qt::CaseInsensitive) == 0;
}

QString EventCsvPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("temp.csv");
}

LogDocument::LogDocument(QObject* parent) : QObject(parent), watcher_(new ChangeWatcher(this)) {
    connect(watcher_, &ChangeWatcher::changed, this, &LogDocument::OnChangeNotice);
}

const RowSource& LogDocument::Rows() const {
    if (resultsMode_)
        return results_;
    return fileRows_;
}

void LogDocument::Clear() {
    log_.path.clear();
    log_.marks = {};
    rowCache_.clear();
    ArmFollowing();
    emit cleared();
}

void LogDocument::BeginLoad(const QString& path) {
    if (path != convertedPath_) {
        sourcePath_ = path;
        sourcePacked_ = PackingOfFile(path) != Packing::None;
        convertedPath_.clear();
    }
    resultsMode_ = false;
    log_.path = path;
    log_.marks = {};
    ArmFollowing();
    emit cleared();
}

void LogDocument::BeginLoad(SharedOpener opener) {
    sourcePath_ = opener->Name();
    sourcePacked_ = false;
    convertedPath_.clear();
    resultsMode_ = false;
    log_.Use(std::move(opener));
    log_.marks = {};
    ArmFollowing();
    emit cleared();
}

void LogDocument::SetCurrentLogFile(const QString& path) {
    log_.path = path;
    convertedPath_ = path;
}

void LogDocument::Load(const RunJob& run) {
    // Counted into locals: a window keeps running while a worker counts.
    qint64 count = log_.lineCount;
    LineCheckpoints checkpoints;
    LogMarks marks;
    const SharedOpener opener = log_.Opener();
    const ReadMode mode = log_.mode;
    try {
        const BusyScope busy(*this);
        run([&](JobControl& control) {
            CountLogFile(*opener, mode, count, checkpoints, &control, &marks);
        });
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        log_.lineCount = count; // the partial count of a failed read
        throw;
    }
    log_.lineCount = count;
    log_.checkpoints = std::move(checkpoints);
    log_.marks = marks;
    reloadAsked_ = false;
    missingSinceMs_ = -1;
    ArmFollowing();
    rowCache_ = InitialRowCache(
        count, [this](qint64 first, qint64 last) { return fileRows_.ReadRows(first, last); });
    emit loaded();
}

QString LogDocument::ReadLineRange(const QString& path, qint64 first, qint64 last) const {
    return rillview::ReadLineRange(*log_.OpenerFor(path)->Open(), log_.mode, first, last,
                                   &log_.checkpoints, RowTextLimits{.capLongRows = true});
}

PrefetchResult LogDocument::RefillRowCache(qint64 first, qint64 last) {
    const PrefetchResult result = fileRows_.Refill(first, last);
    if (result == PrefetchResult::Refilled)
        emit rowsChanged();
    return result;
}

PrefetchResult LogDocument::PrefetchRows(qint64 first, qint64 last) {
    // The view paints the range it asked for next; rows outside it change only when marked.
    const PrefetchResult result = Rows().Prefetch(first, last);
    if (result == PrefetchResult::RowsMarked)
        emit rowsChanged();
    return result;
}

void LogDocument::BeginSearch() {
    resultsMode_ = true;
    results_.clear();
    emit resultsChanged();
}

SearchOutcome LogDocument::Search(const SearchRequest& request, const RunJob& run) {
    const SharedOpener opener = log_.Opener();
    // A followed log is searched as far as it was counted; what comes after is searched as it
    // is counted.
    const ByteOffset limit = log_.readLimit;
    SearchResultList found;
    SearchOutcome outcome;
    {
        const BusyScope busy(*this);
        run([&](JobControl& control) {
            outcome = SearchFile(opener, request, found, &control, limit);
        });
    }
    lastSearch_ = request;
    results_ = std::move(found);
    ArmFollowing();
    emit resultsChanged();
    return outcome;
}

LineNumber LogDocument::FindLine(const SearchRequest& request, LineNumber from, bool forward,
                                 const RunJob& run) {
    const SharedOpener opener = log_.Opener();
    LineNumber found(-1);
    const BusyScope busy(*this);
    run([&](JobControl& control) {
        found = FindMatchingLine(opener, request, &log_.checkpoints, from, forward, &control,
                                 log_.readLimit);
    });
    return found;
}

void LogDocument::SaveResults(const QString& path, qint64 lineByteLimit, const RunJob& run) const {
    const BusyScope busy(*this);
    run([&](JobControl& control) { WriteResultLines(path, results_, lineByteLimit, &control); });
}

LineNumber LogDocument::ShowResultInFile(qint64 index) {
    const LineNumber line = resultsMode_ ? results_.LineNumberOf(index) : LineNumber(-1);
    resultsMode_ = false;
    results_.clear();
    ArmFollowing();
    emit resultsChanged();
    return line;
}

qint64 LogDocument::RowOfLine(qint64 line, qint64 maxRows) const {
    if (log_.path.isEmpty())
        throw Error(QStringLiteral("No log file is open."));
    if (line < 1 || line > log_.lineCount)
        throw Error(QStringLiteral("There is no line %1: the log has lines 1 to %2.")
                        .arg(Counted(line), Counted(log_.lineCount)));
    const qint64 row = Rows().IndexOfLine(LineNumber(line - 1));
    if (row < 0)
        throw Error(
            QStringLiteral("No search result is at line %1 or after it.").arg(Counted(line)));
    if (row >= maxRows)
        throw Error(QStringLiteral("Line %1 is past the %2 rows the list can show.")
                        .arg(Counted(line), Counted(maxRows)));
    return row;
}

void LogDocument::SetFollowing(bool on) {
    following_ = on;
    reloadAsked_ = false;
    missingSinceMs_ = -1;
    ArmFollowing();
}

bool LogDocument::ResultsCanFollow() const {
    // The appended bytes are searched from where the count's last line starts, so the search
    // must see the same lines as the count: the same log and mode, and no byte-order mark that
    // made the count read otherwise.
    const ResultStore& store = results_.store();
    if (!resultsMode_ || !store.opener() || store.opener() != log_.Opener())
        return false;
    const ReadMode& searched = store.mode();
    if (searched.raw != log_.mode.raw)
        return false;
    return searched.raw || (searched.encoding == log_.mode.encoding &&
                            searched.encoding == log_.checkpoints.encodingUsed);
}

void LogDocument::ArmFollowing() {
    const bool active =
        following_ && !log_.path.isEmpty() && log_.marks.identity.valid() && CanFollow();
    log_.readLimit = active ? log_.marks.end : ByteOffset(-1);
    results_.SetFollowed(active && ResultsCanFollow(), log_.marks.end);
    const QString watched = active ? log_.path : QString();
    if (watcher_->path() != watched)
        watcher_->Watch(watched);
    if (active)
        HoldFollowedFile();
    else
        log_.Hold(nullptr);
}

void LogDocument::HoldFollowedFile() {
    const std::shared_ptr<ByteSource> held = log_.Held();
    if (held && SameFile(IdentityOf(*held), log_.marks.identity))
        return;
    std::shared_ptr<ByteSource> file;
    try {
        file = log_.Opener()->Open();
    } catch (const Error&) {
        // Nothing to hold: the next look finds out what became of the log.
    }
    // Another file at the name already: the next look sees the rotation.
    if (file && !SameFile(IdentityOf(*file), log_.marks.identity))
        file.reset();
    log_.Hold(std::move(file));
}

std::shared_ptr<ByteSource> LogDocument::HeldWithTail() const {
    std::shared_ptr<ByteSource> held = log_.Held();
    if (!held)
        return nullptr;
    const FileIdentity file = IdentityOf(*held);
    if (!file.valid() || !SameFile(file, log_.marks.identity) ||
        file.size <= log_.marks.end.value())
        return nullptr;
    return held;
}

qint64 LogDocument::FollowStepBytes() const {
    if (log_.mode.raw)
        return qint64(16) << 20;
    switch (log_.checkpoints.encodingUsed) {
    case TextEncoding::Utf7:
        return qint64(1) << 20;
    case TextEncoding::Unicode:
    case TextEncoding::BigEndianUnicode:
        return qint64(4) << 20;
    default:
        return qint64(8) << 20;
    }
}

void LogDocument::OnChangeNotice() {
    if (busy_) {
        watcher_->NoticeSoon(200); // after the job; it reads the log itself meanwhile
        return;
    }
    if (FollowStep().more)
        watcher_->NoticeSoon(0);
}

void LogDocument::StopFollowing(LogChange why, const QString& message) {
    following_ = false;
    ArmFollowing();
    emit followStopped(why, message);
}

void LogDocument::StopUnreadable(const Error& error, FollowResult& result) {
    result.change = LogChange::Unreadable;
    StopFollowing(result.change, QStringLiteral("Following %1 stopped: %2 The rows shown stay.")
                                     .arg(log_.path, error.message()));
}

LogDocument::FollowResult LogDocument::FollowStep(qint64 byteBudget) {
    FollowResult result;
    if (busy_ || !following_ || reloadAsked_ || !log_.marks.identity.valid() ||
        log_.path.isEmpty() || !CanFollow())
        return result;
    const SharedOpener opener = log_.Opener();
    const QString name = opener->Name();
    result.change = ClassifyChange(*opener, log_.marks, log_.checkpoints);
    if (result.change != LogChange::Missing)
        missingSinceMs_ = -1;
    if (result.change == LogChange::Replaced || result.change == LogChange::Missing) {
        // Renamed away or deleted: what was written to it since the last look belongs to it, and
        // is counted from the file held, a step at a time, before the change is taken up.
        if (const std::shared_ptr<ByteSource> held = HeldWithTail()) {
            const ByteOffset oldEnd = log_.marks.end;
            if (!TakeAppended(*held, byteBudget, result))
                return result;
            if (log_.marks.end != oldEnd) {
                result.more = true;
                return result;
            }
        }
    }
    switch (result.change) {
    case LogChange::Unchanged:
        return result;
    case LogChange::Missing:
        // A rotation renames the log and creates a new one at once; only a log that stays away
        // was deleted.
        if (missingSinceMs_ < 0) {
            missingSinceMs_ = SteadyMs();
            watcher_->NoticeSoon(int(kMissingGraceMs));
        } else if (SteadyMs() - missingSinceMs_ >= kMissingGraceMs) {
            StopFollowing(result.change,
                          QStringLiteral("%1 was deleted. Following stopped; the rows shown stay.")
                              .arg(name));
        }
        return result;
    case LogChange::Unreadable:
        StopFollowing(
            result.change,
            QStringLiteral("%1 cannot be read any more. Following stopped; the rows shown stay.")
                .arg(name));
        return result;
    case LogChange::Rewritten:
    case LogChange::Replaced:
        reloadAsked_ = true;
        emit reloadNeeded(result.change);
        return result;
    case LogChange::Appended:
        break;
    }

    // The file held is the one counted, even when it was renamed since the look above.
    std::shared_ptr<ByteSource> source = log_.Held();
    try {
        if (!source)
            source = opener->Open();
    } catch (const Error& error) {
        StopUnreadable(error, result);
        return result;
    }
    TakeAppended(*source, byteBudget, result);
    return result;
}

bool LogDocument::TakeAppended(ByteSource& source, qint64 byteBudget, FollowResult& result) {
    const qint64 oldRows = Rows().Count();
    const ByteOffset oldEnd = log_.marks.end;
    GrowthStep step;
    try {
        step = CountAppended(source, log_.mode, log_.marks, log_.checkpoints, byteBudget);
    } catch (const Error& error) {
        StopUnreadable(error, result);
        return false;
    }
    result.more = step.more;
    if (log_.marks.end == oldEnd)
        return true; // only part of a character came: it waits for the rest
    log_.lineCount = std::max<qint64>(1, log_.marks.lines);
    log_.readLimit = log_.marks.end;
    RefreshGrownRows(rowCache_, step.firstChanged.value(), log_.lineCount,
                     [this](qint64 first, qint64 last) { return fileRows_.ReadRows(first, last); });
    ExtendResults(step, source);
    emit grown(oldRows, Rows().Count());
    return true;
}

void LogDocument::ExtendResults(const GrowthStep& step, ByteSource& source) {
    if (!ResultsCanFollow())
        return;
    results_.SetFollowed(true, log_.marks.end);
    if (results_.IsStale())
        return; // they say so on every row; a new search starts them again
    try {
        SearchAppended(lastSearch_, results_, {step.from, step.firstChanged, step.to}, nullptr,
                       &source);
    } catch (const Error&) {
        // The log could not be read after all: the results find that out themselves and mark
        // their rows.
    }
}

} // namespace rillview
