#include "logdata/logdocument.h"

#include "logdata/search/refine.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "logdata/displayformat.h"
#include "logdata/follow/changewatcher.h"
#include "logdata/jobworker.h"
#include "logdata/results/resultswriter.h"
#include "logdata/sources/packing.h"
#include "logdata/sources/probe.h"
#include "logdata/sources/sftpsource.h"
#include "logdata/sources/streamsource.h"
#include "logdata/sources/unpack.h"
#include "logdata/text/rangereader.h"

namespace rillview {

namespace {

qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

// What a count found, built on the job's thread and taken on the document's.
struct LogDocument::CountResult {
    ReadMode mode;    // what the lines were counted in
    qint64 count = 0; // starts as the count before; a failed read leaves the partial count
    LineCheckpoints checkpoints;
    LogMarks marks;
    RowCacheItems rows;
    EncodingAdvice advice;
    double seconds = 0;
};

// What an open's job reads, fixed when it starts.
struct LogDocument::OpenJob {
    QString source;                      // the file to open
    std::optional<JournalQuery> journal; // the journal to open in its place
    LogOrigin origin;   // as far as it is known: the kind by name, a scratch name to reuse
    SharedOpener again; // the scratch file to read again as it is, when set
    ReadMode mode;
    OpenServices services;
};

namespace {

double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

// The steps of a load on the job's side: the count, the first rows, and with `advise` the
// encoding hint (from `head` when it holds the log's first bytes already, else read). Failures
// propagate, `result.count` holding what the count rules leave of it.
void LogDocument::CountForLoad(const SharedOpener& opener, const ReadMode& mode,
                               const std::optional<QByteArray>& head, bool advise,
                               JobControl& control, CountResult& result) {
    const auto started = std::chrono::steady_clock::now();
    try {
        CountLogFile(*opener, mode, result.count, result.checkpoints, &control, &result.marks);
    } catch (const DecodeError& failure) {
        if (advise)
            result.advice = head ? AdviseEncoding(*head, mode, &failure)
                                 : AdviseEncoding(*opener, mode, &failure);
        throw;
    }
    // The first rows, read here over what the count found.
    LoadedLog counted;
    counted.Use(opener);
    counted.mode = mode;
    counted.lineCount = result.count;
    counted.checkpoints = result.checkpoints;
    RowCacheItems scratch;
    const FileRows rows(counted, scratch);
    result.rows = InitialRowCache(
        result.count, [&](qint64 first, qint64 last) { return rows.ReadRows(first, last); });
    result.seconds = SecondsSince(started);
    // After the time is taken: the hint is no part of the load.
    if (advise)
        result.advice = head ? AdviseEncoding(*head, mode) : AdviseEncoding(*opener, mode);
}

bool IsEventLogFile(const QString& path) {
    return QFileInfo(path).suffix().compare(QLatin1StringView("evtx"), Qt::CaseInsensitive) == 0;
}

QString EventCsvPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("temp.csv");
}

void DocumentState::Swap(DocumentState& other) {
    log.Swap(other.log);
    std::swap(rowCache, other.rowCache);
    std::swap(results, other.results);
    std::swap(resultsCurrent, other.resultsCurrent);
}

LogDocument::LogDocument(QObject* parent) : LogDocument(OpenServices{}, parent) {}

LogDocument::LogDocument(OpenServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), own_(std::make_unique<DocumentState>()),
      state_(own_.get()), fileRows_(state_->log, state_->rowCache),
      watcher_(new ChangeWatcher(this)), worker_(new JobWorker(this)) {
    connect(watcher_, &ChangeWatcher::changed, this, &LogDocument::OnChangeNotice);
}

LogDocument::~LogDocument() {
    // The job ends before anything it could post to is gone, and so do an arriving log's notices.
    delete worker_;
    worker_ = nullptr;
    NoticeArrivals(nullptr);
}

bool LogDocument::Busy() const {
    return busy_ || (worker_ && worker_->Busy());
}

void LogDocument::MoveStateTo(DocumentState& slot) {
    if (state_ == &slot)
        return;
    if (state_ != own_.get())
        MoveStateBack();
    own_->Swap(slot);
    state_ = &slot;
    fileRows_.Rebind(state_->log, state_->rowCache);
}

void LogDocument::MoveStateBack() {
    if (state_ == own_.get())
        return;
    own_->Swap(*state_);
    state_ = own_.get();
    fileRows_.Rebind(state_->log, state_->rowCache);
}

const RowSource& LogDocument::Rows() const {
    if (state_->resultsCurrent)
        return state_->results;
    return fileRows_;
}

void LogDocument::Clear() {
    state_->log.path.clear();
    state_->log.marks = {};
    state_->rowCache.clear();
    fileRows_.HoldToCount(false);
    ArmFollowing();
    emit cleared();
}

void LogDocument::BeginOpen(const QString& path) {
    arrivalTold_ = false;
    state_->resultsCurrent = false;
    state_->log.path = path;
    state_->log.marks = {};
    fileRows_.HoldToCount(false);
    ArmFollowing();
    emit cleared();
}

void LogDocument::BeginLoad(const QString& path) {
    if (origin_.ReadsScratchFile() && path == origin_.readPath) {
        origin_.shownName = origin_.kind == LogOrigin::Kind::Unpacked ? origin_.opened : path;
    } else {
        LogOrigin origin;
        origin.opened = path;
        origin.readPath = path;
        origin.shownName = path;
        origin.packing = PackingOfFile(path);
        origin.kind = IsEventLogFile(path)              ? LogOrigin::Kind::EventLog
                      : origin.packing == Packing::Gzip ? LogOrigin::Kind::Gzip
                      : NeedsUnpacking(origin.packing)  ? LogOrigin::Kind::Unpacked
                                                        : LogOrigin::Kind::Plain;
        origin_ = std::move(origin);
    }
    BeginOpen(path);
}

void LogDocument::BeginLoad(SharedOpener opener) {
    LogOrigin origin;
    origin.kind = LogOrigin::Kind::Plain;
    origin.opened = opener->Name();
    origin.readPath = origin.opened;
    origin.shownName = origin.opened;
    origin_ = std::move(origin);
    state_->log.Use(std::move(opener));
    BeginOpen(state_->log.path);
}

void LogDocument::SetCurrentLogFile(const QString& path) {
    state_->log.path = path;
    origin_.readPath = path;
}

void LogDocument::TakeCount(CountResult& result) {
    LoadedLog& log = state_->log;
    log.lineCount = result.count;
    log.checkpoints = std::move(result.checkpoints);
    log.marks = result.marks;
    reloadAsked_ = false;
    missingSinceMs_ = -1;
    // A scratch file is the program's own: one that changed is no longer this log.
    fileRows_.HoldToCount(origin_.ReadsScratchFile());
    ArmFollowing();
    state_->rowCache = std::move(result.rows);
    emit loaded();
}

void LogDocument::Load(const RunJob& run) {
    // Counted into a result of its own: a window keeps running while a worker counts.
    CountResult result;
    result.count = state_->log.lineCount;
    const SharedOpener opener = state_->log.Opener();
    const ReadMode mode = state_->log.mode;
    try {
        const BusyScope busy(*this);
        run([&](JobControl& control) {
            CountForLoad(opener, mode, std::nullopt, false, control, result);
        });
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        state_->log.lineCount = result.count; // the partial count of a failed read
        throw;
    }
    TakeCount(result);
}

void LogDocument::Open(const QString& path, std::function<void(OpenStage)> stage,
                       std::function<void(const OpenOutcome&)> done, bool detect) {
    StartOpen(path, std::nullopt, std::move(stage), std::move(done), detect);
}

void LogDocument::OpenJournal(const JournalQuery& query, std::function<void(OpenStage)> stage,
                              std::function<void(const OpenOutcome&)> done) {
    StartOpen(JournalLabel(query), query, std::move(stage), std::move(done), false);
}

void LogDocument::StartOpen(const QString& typed, const std::optional<JournalQuery>& journal,
                            std::function<void(OpenStage)> stage,
                            std::function<void(const OpenOutcome&)> done, bool detect) {
    if (Busy())
        throw Error(JobWorker::BusyText());
    // An address is never kept with a password in it, not even as the name of a failed open:
    // one that has one is refused before anything happens.
    if (IsSftpAddress(typed))
        ParseSftpAddress(typed);
    const QString path = typed;
    OpenJob job;
    job.mode = state_->log.mode;
    job.services = services_;
    job.journal = journal;
    if (!journal && origin_.kind == LogOrigin::Kind::Stream && path == origin_.opened) {
        // A stream cannot be read again: its spool is, as it is now.
        job.origin = origin_;
        job.source = path;
        job.again = state_->log.Opener();
    } else if (!journal && origin_.ReadsScratchFile() && path == origin_.readPath) {
        // The same log in another encoding: its scratch file is read again, unless someone
        // changed it, when it is made again from the log opened.
        job.origin = origin_;
        job.origin.shownName = origin_.kind == LogOrigin::Kind::Unpacked ? origin_.opened : path;
        job.source = origin_.opened;
        if (!origin_.ScratchChanged())
            job.again = PlainFileOpener(origin_.readPath);
    } else {
        job.source = path;
        job.origin.opened = path;
        job.origin.readPath = path;
        job.origin.shownName = path;
        job.origin.kind = journal                ? LogOrigin::Kind::Journal
                          : IsEventLogFile(path) ? LogOrigin::Kind::EventLog
                                                 : LogOrigin::Kind::Plain;
        job.origin.journal = journal;
        // A scratch name this document holds serves its next log of the same kind.
        job.origin.scratch = origin_.scratch;
    }
    origin_ = job.origin;
    if (!job.again)
        origin_.scratch.reset(); // the next one is the job's until it says
    BeginOpen(path);

    const auto result = std::make_shared<CountResult>();
    result->count = state_->log.lineCount;
    const auto outcome = std::make_shared<OpenOutcome>();
    // Steps the job tells as it reaches them, taken up here in order before its end.
    const auto tell = [this, stage](OpenStage reached, LogOrigin origin, SharedOpener opener) {
        QMetaObject::invokeMethod(
            this,
            [this, stage, reached, origin = std::move(origin), opener = std::move(opener)] {
                TakeOpenStage(reached, origin, opener);
                if (stage)
                    stage(reached);
            },
            Qt::QueuedConnection);
    };
    const bool converting = !job.again && job.origin.kind == LogOrigin::Kind::EventLog;
    RunOnWorker(
        [job, result, outcome, tell, detect](JobControl& control) {
            LogOrigin origin = job.origin;
            SharedOpener opener = job.again;
            std::optional<QByteArray> head; // the log's first bytes, when they are the text
            // The scratch file for the text: the one the document holds for this kind, or a
            // name claimed now ("temp" with the suffix where this process may).
            const auto claim = [&](const QString& suffix) {
                if (!origin.scratch || !origin.scratch->path().endsWith(suffix)) {
                    if (!job.services.scratch)
                        throw FileError(
                            QStringLiteral("No data folder was given for %1.").arg(job.source));
                    origin.scratch = job.services.scratch->Claim(QStringLiteral("temp") + suffix);
                }
                return origin.scratch->path();
            };
            // A spool of the document's own, named in the data folder, removed with the log.
            const auto spool = [&] {
                if (!job.services.scratch)
                    throw FileError(
                        QStringLiteral("No data folder was given for %1.").arg(job.source));
                const SharedScratchName name =
                    job.services.scratch->ClaimOwn(QStringLiteral(".log"));
                return SpoolName(name->path(), name);
            };
            // The journal's past entries are rendered before they are counted, as a load.
            const auto journalOpened = [&](const JournalQuery& query) {
                origin.kind = LogOrigin::Kind::Journal;
                origin.journal = query;
                origin.shownName = JournalLabel(query);
                opener = rillview::OpenJournal(query, spool());
                control.SetTotal(0);
                for (;;) {
                    const std::optional<ArrivalState> arrival = opener->Arrival();
                    if (!arrival || !arrival->catchingUp)
                        break;
                    control.Step(opener->Identity().size);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            };
            if (opener) {
                // The scratch file or the spool read again as it is.
            } else if (job.journal) {
                journalOpened(*job.journal);
            } else if (job.source == QLatin1StringView("-") || IsNamedPipe(job.source)) {
                origin.kind = LogOrigin::Kind::Stream;
                if (job.source == QLatin1StringView("-")) {
                    origin.shownName = StandardInputLabel();
                    opener = SharedStandardInput(spool);
                } else {
                    opener = OpenNamedPipe(job.source, spool());
                }
            } else if (IsSftpAddress(job.source)) {
                const SftpAddress address = ParseSftpAddress(job.source);
                if (!job.services.prompter)
                    throw Error(QStringLiteral("Logs on other machines cannot be opened here."));
                origin.kind = LogOrigin::Kind::Remote;
                origin.opened = origin.shownName = address.Text();
                opener = OpenSftp(address, job.services.ssh, *job.services.prompter);
            } else if (origin.kind == LogOrigin::Kind::EventLog) {
                if (!job.services.convertEventLog)
                    throw Error(QStringLiteral("Event logs cannot be converted here."));
                const QString target = claim(QStringLiteral(".csv"));
                const EventLogConversion conversion =
                    job.services.convertEventLog(job.source, target, &control);
                if (!conversion.converted) {
                    outcome->result = OpenOutcome::Result::Rejected;
                    outcome->message = conversion.rejection;
                    return;
                }
                origin.scratch->NoteWritten(FileIdentityOf(target));
                origin.readPath = target;
                opener = PlainFileOpener(target);
            } else {
                const LogProbe probe = ProbeLog(job.source);
                origin.packing = probe.packing();
                if (IsJournalHead(probe.head)) {
                    journalOpened({JournalQuery::Where::File, job.source, {}, {}});
                } else if (NeedsUnpacking(origin.packing)) {
                    origin.kind = LogOrigin::Kind::Unpacked;
                    tell(OpenStage::Unpacking, origin, nullptr);
                    const QString target = claim(QStringLiteral(".log"));
                    try {
                        UnpackLog(job.source, origin.packing, target, &control);
                    } catch (const CancelledError&) {
                        throw;
                    } catch (const Error& error) {
                        outcome->result = OpenOutcome::Result::UnpackFailed;
                        outcome->message = error.message();
                        return;
                    }
                    origin.scratch->NoteWritten(FileIdentityOf(target));
                    origin.readPath = target;
                    opener = PlainFileOpener(target);
                } else {
                    origin.kind = origin.packing == Packing::Gzip ? LogOrigin::Kind::Gzip
                                                                  : LogOrigin::Kind::Plain;
                    origin.scratch.reset();
                    opener = OpenerFor(job.source, probe);
                    // The probe read the text itself: the hint needs no second look.
                    if (origin.kind == LogOrigin::Kind::Plain && probe.readable)
                        head = probe.head;
                }
            }
            tell(OpenStage::Loading, origin, opener);
            ReadMode mode = job.mode;
            if (detect) {
                // The first bytes of the text: those the probe read, or read now from it.
                QByteArray start = head.value_or(QByteArray());
                if (!head) {
                    start.resize(kHintProbeBytes);
                    start.truncate(qsizetype(
                        opener->Open()->ReadAt(ByteOffset(0), start.data(), kHintProbeBytes)));
                }
                mode = DetectReadMode(start.left(kHintProbeBytes), job.mode);
                outcome->detected = true;
            }
            result->mode = mode;
            CountForLoad(opener, mode, head, !detect, control, *result);
            if (detect) {
                result->mode = SettleDetectedMode(mode, result->checkpoints.firstReplaced);
                outcome->firstReplaced = result->checkpoints.firstReplaced;
                result->advice = AdviseAfterDetection(result->mode, outcome->firstReplaced);
            }
            outcome->result = OpenOutcome::Result::Loaded;
        },
        [this, result, outcome, done](std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const CancelledError&) {
                    outcome->result = OpenOutcome::Result::Cancelled;
                } catch (...) {
                    outcome->result = OpenOutcome::Result::Failed;
                    outcome->error = failure;
                    outcome->advice = result->advice;
                    state_->log.lineCount = result->count; // as the count rules leave it
                }
            } else if (outcome->result == OpenOutcome::Result::Loaded) {
                outcome->advice = result->advice;
                outcome->loadSeconds = result->seconds;
                if (outcome->detected)
                    state_->log.mode = result->mode;
                TakeCount(*result);
            }
            if (done)
                done(*outcome);
        });
    if (converting && stage)
        stage(OpenStage::Converting);
}

void LogDocument::TakeOpenStage(OpenStage stage, LogOrigin origin, SharedOpener opener) {
    origin_ = std::move(origin);
    if (stage == OpenStage::Loading && opener) {
        // The opener that probed the log serves every later read of it.
        state_->log.Use(std::move(opener));
    }
}

void LogDocument::RunOnWorker(JobWork work, std::function<void(std::exception_ptr)> done) {
    busy_ = true;
    try {
        worker_->Start(std::move(work), [this, done = std::move(done)](std::exception_ptr failure) {
            busy_ = false;
            done(failure);
        });
    } catch (...) {
        busy_ = false;
        throw;
    }
}

void LogDocument::ThrowIfScratchChanged() const {
    fileRows_.ThrowIfChanged();
}

QString LogDocument::ReadLineRange(const QString& path, qint64 first, qint64 last) const {
    const LoadedLog& log = state_->log;
    return rillview::ReadLineRange(*log.OpenerFor(path)->Open(), log.mode, first, last,
                                   &log.checkpoints, RowTextLimits{.capLongRows = true});
}

PrefetchResult LogDocument::RefillRowCache(qint64 first, qint64 last) {
    const PrefetchResult result = fileRows_.Refill(first, last);
    if (result == PrefetchResult::Refilled)
        emit rowsChanged();
    return result;
}

PrefetchResult LogDocument::PrefetchRows(qint64 first, qint64 last) {
    return PrefetchRows(Rows(), first, last);
}

PrefetchResult LogDocument::PrefetchRows(const RowSource& rows, qint64 first, qint64 last) {
    // The view paints the range it asked for next; rows outside it change only when marked.
    const PrefetchResult result = rows.Prefetch(first, last);
    if (result == PrefetchResult::RowsMarked)
        emit rowsChanged();
    return result;
}

void LogDocument::BeginSearch() {
    state_->resultsCurrent = true;
    state_->results.clear();
    emit resultsChanged();
}

SearchOutcome LogDocument::Search(const SearchRequest& request, const RunJob& run) {
    ThrowIfScratchChanged();
    const SharedOpener opener = state_->log.Opener();
    // A followed log is searched as far as it was counted; what comes after is searched as it
    // is counted.
    const ByteOffset limit = state_->log.readLimit;
    SearchResultList found;
    SearchOutcome outcome;
    {
        const BusyScope busy(*this);
        run([&](JobControl& control) {
            outcome = SearchFile(opener, request, found, &control, limit);
        });
    }
    lastSearch_ = request;
    resultsExtend_ = true;
    state_->results = std::move(found);
    ArmFollowing();
    emit resultsChanged();
    return outcome;
}

void LogDocument::StartSearch(const SearchRequest& request,
                              std::function<void(const SearchOutcome&, std::exception_ptr)> done) {
    ThrowIfScratchChanged();
    const SharedOpener opener = state_->log.Opener();
    const ByteOffset limit = state_->log.readLimit;
    const auto found = std::make_shared<SearchResultList>();
    const auto outcome = std::make_shared<SearchOutcome>();
    RunOnWorker(
        [opener, request, limit, found, outcome](JobControl& control) {
            *outcome = SearchFile(opener, request, *found, &control, limit);
        },
        [this, request, found, outcome, done](std::exception_ptr failure) {
            if (!failure) {
                lastSearch_ = request;
                resultsExtend_ = true;
                state_->results = std::move(*found);
                ArmFollowing();
                emit resultsChanged();
            }
            done(*outcome, failure);
        });
}

void LogDocument::StartRefine(const SearchRequest& request,
                              std::function<void(const SearchOutcome&, std::exception_ptr)> done) {
    ThrowIfScratchChanged();
    const auto from = std::make_shared<const SearchResultList>(state_->results);
    const auto found = std::make_shared<SearchResultList>();
    const auto outcome = std::make_shared<SearchOutcome>();
    RunOnWorker(
        [request, from, found, outcome](JobControl& control) {
            *outcome = RefineResults(*from, request, *found, &control);
        },
        [this, found, outcome, done](std::exception_ptr failure) {
            if (!failure) {
                resultsExtend_ = false;
                state_->resultsCurrent = true;
                state_->results = std::move(*found);
                ArmFollowing();
                emit resultsChanged();
            }
            done(*outcome, failure);
        });
}

void LogDocument::StartShowLines(
    std::vector<LineNumber> lines,
    std::function<void(const SearchOutcome&, std::exception_ptr)> done) {
    ThrowIfScratchChanged();
    const SharedOpener opener = state_->log.Opener();
    const ReadMode mode = state_->log.mode;
    const auto checkpoints = std::make_shared<const LineCheckpoints>(state_->log.checkpoints);
    const auto wanted = std::make_shared<const std::vector<LineNumber>>(std::move(lines));
    const auto found = std::make_shared<SearchResultList>();
    const auto outcome = std::make_shared<SearchOutcome>();
    RunOnWorker(
        [opener, mode, checkpoints, wanted, found, outcome](JobControl& control) {
            *outcome = LinesAsResults(opener, mode, checkpoints.get(), *wanted, *found, &control);
        },
        [this, found, outcome, done](std::exception_ptr failure) {
            if (!failure) {
                resultsExtend_ = false;
                state_->resultsCurrent = true;
                state_->results = std::move(*found);
                ArmFollowing();
                emit resultsChanged();
            }
            done(*outcome, failure);
        });
}

void LogDocument::RestoreResults(SearchResultList results, const SearchRequest* search) {
    resultsExtend_ = search != nullptr;
    if (search)
        lastSearch_ = *search;
    state_->resultsCurrent = true;
    state_->results = std::move(results);
    ArmFollowing();
    emit resultsChanged();
}

LineNumber LogDocument::FindLine(const SearchRequest& request, LineNumber from, bool forward,
                                 const RunJob& run) {
    ThrowIfScratchChanged();
    const SharedOpener opener = state_->log.Opener();
    const auto checkpoints = std::make_shared<const LineCheckpoints>(state_->log.checkpoints);
    const ByteOffset limit = state_->log.readLimit;
    LineNumber found(-1);
    const BusyScope busy(*this);
    run([&](JobControl& control) {
        found =
            FindMatchingLine(opener, request, checkpoints.get(), from, forward, &control, limit);
    });
    return found;
}

void LogDocument::StartFindLine(const SearchRequest& request, LineNumber from, bool forward,
                                std::function<void(LineNumber, std::exception_ptr)> done) {
    ThrowIfScratchChanged();
    const SharedOpener opener = state_->log.Opener();
    const auto checkpoints = std::make_shared<const LineCheckpoints>(state_->log.checkpoints);
    const ByteOffset limit = state_->log.readLimit;
    const auto found = std::make_shared<LineNumber>(-1);
    RunOnWorker(
        [=](JobControl& control) {
            *found = FindMatchingLine(opener, request, checkpoints.get(), from, forward, &control,
                                      limit);
        },
        [found, done](std::exception_ptr failure) { done(*found, failure); });
}

void LogDocument::SaveResults(const QString& path, qint64 lineByteLimit, const RunJob& run) const {
    const std::shared_ptr<const RowSource> results = state_->results.Snapshot();
    const BusyScope busy(*this);
    run([&](JobControl& control) { WriteResultLines(path, *results, lineByteLimit, &control); });
}

void LogDocument::StartSaveResults(const QString& path, qint64 lineByteLimit,
                                   std::function<void(std::exception_ptr)> done) {
    // A snapshot: the results the window shows may be replaced while the file is written.
    const std::shared_ptr<const RowSource> results = state_->results.Snapshot();
    RunOnWorker(
        [path, lineByteLimit, results](JobControl& control) {
            WriteResultLines(path, *results, lineByteLimit, &control);
        },
        std::move(done));
}

LineNumber LogDocument::ShowResultInFile(qint64 index) {
    const LineNumber line =
        state_->resultsCurrent ? state_->results.LineNumberOf(index) : LineNumber(-1);
    state_->resultsCurrent = false;
    state_->results.clear();
    ArmFollowing();
    emit resultsChanged();
    return line;
}

qint64 LogDocument::RowOfLine(qint64 line, qint64 maxRows) const {
    return RowOfLine(line, maxRows, state_->resultsCurrent);
}

qint64 LogDocument::RowOfLine(qint64 line, qint64 maxRows, bool inResults) const {
    const LoadedLog& log = state_->log;
    if (log.path.isEmpty())
        throw Error(QStringLiteral("No log file is open."));
    if (line < 1 || line > log.lineCount)
        throw Error(QStringLiteral("There is no line %1: the log has lines 1 to %2.")
                        .arg(FormatCount(line), FormatCount(log.lineCount)));
    const RowSource& rows = inResults ? static_cast<const RowSource&>(state_->results) : fileRows_;
    const qint64 row = rows.IndexOfLine(LineNumber(line - 1));
    if (row < 0)
        throw Error(
            QStringLiteral("No search result is at line %1 or after it.").arg(FormatCount(line)));
    if (row >= maxRows)
        throw Error(QStringLiteral("Line %1 is past the %2 rows the list can show.")
                        .arg(FormatCount(line), FormatCount(maxRows)));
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
    const ResultStore& store = state_->results.store();
    if (!state_->resultsCurrent || !store.opener() || store.opener() != state_->log.Opener())
        return false;
    const ReadMode& searched = store.mode();
    if (searched.raw != state_->log.mode.raw)
        return false;
    return searched.raw || (searched.encoding == state_->log.mode.encoding &&
                            searched.encoding == state_->log.checkpoints.encodingUsed);
}

void LogDocument::ArmFollowing() {
    const bool active = following_ && !state_->log.path.isEmpty() &&
                        state_->log.marks.identity.valid() && CanFollow();
    state_->log.readLimit = active ? state_->log.marks.end : ByteOffset(-1);
    state_->results.SetFollowed(active && ResultsCanFollow(), state_->log.marks.end);
    // A log names the file whose changes tell of its own (a spool's, for a stream); one with
    // none (a remote file) is looked at once a second.
    const SharedOpener opener = active ? state_->log.Opener() : nullptr;
    QString watched = opener ? opener->ChangePath() : QString();
    const bool events = !watched.isEmpty();
    if (opener && watched.isEmpty())
        watched = state_->log.path;
    if (watcher_->path() != watched)
        watcher_->Watch(watched, events);
    NoticeArrivals(opener && opener->Arrival() ? opener : nullptr);
    if (active)
        HoldFollowedFile();
    else
        state_->log.Hold(nullptr);
}

void LogDocument::NoticeArrivals(const SharedOpener& opener) {
    if (noticed_ == opener)
        return;
    if (noticed_)
        noticed_->SetArrivalNotice({});
    noticed_ = opener;
    if (!noticed_)
        return;
    // Called on the arriving thread, as often as bytes come: one notice waits at a time.
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    noticed_->SetArrivalNotice([watcher = watcher_, waiting] {
        if (waiting->exchange(true))
            return;
        QMetaObject::invokeMethod(
            watcher,
            [watcher, waiting] {
                waiting->store(false);
                watcher->NoticeSoon(ChangeWatcher::kGatherMs);
            },
            Qt::QueuedConnection);
    });
}

void LogDocument::TellArrivalEnd() {
    if (arrivalTold_ || !origin_.Arrives())
        return;
    const SharedOpener opener = state_->log.Opener();
    const std::optional<ArrivalState> arrival = opener->Arrival();
    if (!arrival || arrival->phase == ArrivalState::Phase::Arriving)
        return;
    const FileIdentity now = opener->Identity();
    if (now.valid() && state_->log.marks.end.value() < now.size)
        return; // the last bytes are still to be counted
    arrivalTold_ = true;
    emit arrivalEnded(arrival->phase == ArrivalState::Phase::Stopped, arrival->message);
}

void LogDocument::HoldFollowedFile() {
    const std::shared_ptr<ByteSource> held = state_->log.Held();
    if (held && SameFile(IdentityOf(*held), state_->log.marks.identity))
        return;
    std::shared_ptr<ByteSource> file;
    try {
        file = state_->log.Opener()->Open();
    } catch (const Error&) {
        // Nothing to hold: the next look finds out what became of the log.
    }
    // Another file at the name already: the next look sees the rotation.
    if (file && !SameFile(IdentityOf(*file), state_->log.marks.identity))
        file.reset();
    state_->log.Hold(std::move(file));
}

std::shared_ptr<ByteSource> LogDocument::HeldWithTail() const {
    std::shared_ptr<ByteSource> held = state_->log.Held();
    if (!held)
        return nullptr;
    const FileIdentity file = IdentityOf(*held);
    if (!file.valid() || !SameFile(file, state_->log.marks.identity) ||
        file.size <= state_->log.marks.end.value())
        return nullptr;
    return held;
}

qint64 LogDocument::FollowStepBytes() const {
    if (state_->log.mode.raw)
        return qint64(16) << 20;
    switch (state_->log.checkpoints.encodingUsed) {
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
    else
        TellArrivalEnd();
}

void LogDocument::StopFollowing(LogChange why, const QString& message) {
    following_ = false;
    ArmFollowing();
    emit followStopped(why, message);
}

void LogDocument::StopUnreadable(const Error& error, FollowResult& result) {
    result.change = LogChange::Unreadable;
    StopFollowing(result.change, QStringLiteral("Following %1 stopped: %2 The rows shown stay.")
                                     .arg(state_->log.path, error.message()));
}

LogDocument::FollowResult LogDocument::FollowStep(qint64 byteBudget) {
    FollowResult result;
    if (busy_ || !following_ || reloadAsked_ || !state_->log.marks.identity.valid() ||
        state_->log.path.isEmpty() || !CanFollow())
        return result;
    const SharedOpener opener = state_->log.Opener();
    const QString name = opener->Name();
    result.change = ClassifyChange(*opener, state_->log.marks, state_->log.checkpoints);
    if (result.change != LogChange::Missing)
        missingSinceMs_ = -1;
    if (result.change == LogChange::Replaced || result.change == LogChange::Missing) {
        // Renamed away or deleted: what was written to it since the last look belongs to it, and
        // is counted from the file held, a step at a time, before the change is taken up.
        if (const std::shared_ptr<ByteSource> held = HeldWithTail()) {
            const ByteOffset oldEnd = state_->log.marks.end;
            if (!TakeAppended(*held, byteBudget, result))
                return result;
            if (state_->log.marks.end != oldEnd) {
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
    std::shared_ptr<ByteSource> source = state_->log.Held();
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
    const ByteOffset oldEnd = state_->log.marks.end;
    GrowthStep step;
    try {
        step = CountAppended(source, state_->log.mode, state_->log.marks, state_->log.checkpoints,
                             byteBudget);
    } catch (const Error& error) {
        StopUnreadable(error, result);
        return false;
    }
    result.more = step.more;
    if (state_->log.marks.end == oldEnd)
        return true; // only part of a character came: it waits for the rest
    state_->log.lineCount = std::max<qint64>(1, state_->log.marks.lines);
    state_->log.readLimit = state_->log.marks.end;
    RefreshGrownRows(state_->rowCache, step.firstChanged.value(), state_->log.lineCount,
                     [this](qint64 first, qint64 last) { return fileRows_.ReadRows(first, last); });
    ExtendResults(step, source);
    emit grown(oldRows, Rows().Count());
    return true;
}

void LogDocument::ExtendResults(const GrowthStep& step, ByteSource& source) {
    if (!resultsExtend_ || !ResultsCanFollow())
        return;
    state_->results.SetFollowed(true, state_->log.marks.end);
    if (state_->results.IsStale())
        return; // they say so on every row; a new search starts them again
    try {
        SearchAppended(lastSearch_, state_->results, {step.from, step.firstChanged, step.to},
                       nullptr, &source);
    } catch (const Error&) {
        // The log could not be read after all: the results find that out themselves and mark
        // their rows.
    }
}

} // namespace rillview
