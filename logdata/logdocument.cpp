#include "logdata/logdocument.h"

#include <QFileInfo>

#include "logdata/rangereader.h"
#include "logdata/resultswriter.h"

namespace rillview {

bool IsEventLogFile(const QString& path) {
    return QFileInfo(path).suffix().compare(QLatin1StringView("evtx"), Qt::CaseInsensitive) == 0;
}

QString EventCsvPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("temp.csv");
}

LogDocument::LogDocument(QObject* parent) : QObject(parent) {}

const RowSource& LogDocument::Rows() const {
    if (resultsMode_)
        return results_;
    return fileRows_;
}

void LogDocument::Clear() {
    log_.path.clear();
    rowCache_.clear();
    emit cleared();
}

void LogDocument::BeginLoad(const QString& path) {
    resultsMode_ = false;
    log_.path = path;
    emit cleared();
}

void LogDocument::BeginLoad(SharedOpener opener) {
    resultsMode_ = false;
    log_.Use(std::move(opener));
    emit cleared();
}

void LogDocument::Load(const RunJob& run) {
    // Counted into locals: a window keeps running while a worker counts.
    qint64 count = log_.lineCount;
    LineCheckpoints checkpoints;
    const SharedOpener opener = log_.Opener();
    const ReadMode mode = log_.mode;
    try {
        run([&](JobControl& control) {
            CountLogFile(*opener, mode, count, checkpoints, &control);
        });
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        log_.lineCount = count; // the partial count of a failed read
        throw;
    }
    log_.lineCount = count;
    log_.checkpoints = std::move(checkpoints);
    log_.identity = opener->Identity();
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
    SearchResultList found;
    SearchOutcome outcome;
    run([&](JobControl& control) { outcome = SearchFile(opener, request, found, &control); });
    results_ = std::move(found);
    emit resultsChanged();
    return outcome;
}

void LogDocument::SaveResults(const QString& path, qint64 lineByteLimit, const RunJob& run) const {
    run([&](JobControl& control) { WriteResultLines(path, results_, lineByteLimit, &control); });
}

} // namespace rillview
