#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "logdata/jobcontrol.h"
#include "logdata/searchresults.h"
#include "logdata/textencoding.h"

// Half of the physical memory: how much the results of one search may take.
qint64 DefaultSearchMemoryBudget();

struct SearchRequest {
    QString text; // exactly as typed, not trimmed; empty matches every line
    bool caseSensitive = false;
    ReadMode mode;
    qint64 memoryBudget = DefaultSearchMemoryBudget(); // bytes the results may take
};

struct SearchOutcome {
    qint64 count = 0;
    bool stopped = false;   // the memory budget ran out
    bool cancelled = false; // the user stopped it; the lines found so far are kept
    bool encodingMismatch = false;
};

// The per-line rule of the search: decides whether a line matches and appends it to the results
// while the memory budget allows. Upper-casing follows the default QLocale at construction.
class LineCollector {
public:
    LineCollector(const SearchRequest& request, SearchResultList& results);

    // Appends the line at `where` when `line` matches; once the budget would be passed it sets
    // stopped() and collects nothing more.
    void CollectIfMatch(QStringView line, const rillview::LineRef& where);
    // Appends a line the caller has already found to match, under the same budget rule. `line`
    // is needed only when the results keep texts.
    void CollectMatched(const rillview::LineRef& where, QStringView line = {});

    bool Matches(QStringView line) const;

    const QString& text() const { return text_; }
    // The search text upper-cased as lines are for a case-insensitive search.
    const QString& upperText() const { return upperText_; }
    bool caseSensitive() const { return caseSensitive_; }
    const QLocale& locale() const { return locale_; }
    qint64 count() const { return count_; }
    bool stopped() const { return stopped_; }
    qint64 remainingBudget() const { return budget_ - used_; }

private:
    // Takes the budget for one more result; false, and stopped() from then on, when it would
    // pass the budget.
    bool Admit(qsizetype length);

    SearchResultList& results_;
    QString text_;
    QString upperText_;
    QLocale locale_;
    bool caseSensitive_;
    qint64 budget_;
    qint64 used_ = 0;
    qint64 count_ = 0;
    bool stopped_ = false;
};

// Reads the file once and collects every matching line into results, which it starts afresh for
// this file. Throws rillview::FileError when the file cannot be opened or a raw read fails. With
// a control it reports the bytes read and the lines found, and ends early when asked to.
SearchOutcome SearchFile(const QString& path, const SearchRequest& request,
                         SearchResultList& results, rillview::JobControl* control = nullptr);
// The same search with the matching lines read back as texts.
SearchOutcome SearchFile(const QString& path, const SearchRequest& request, QStringList& results);

namespace rillview {

// What one result kept as text is taken to cost: its UTF-16 payload, the string's header and
// allocator overhead, and its slot in the list (with the list's growth slack).
qint64 EstimatedLineCost(qsizetype length);

// The raw byte scanner in use. The portable one serves processors without AVX2; tests switch
// between them to check that both give the same lines.
enum class ScanKernel { Portable, Avx2 };
ScanKernel ActiveScanKernel();
// Returns false (and changes nothing) when the processor lacks the kernel.
bool SelectScanKernel(ScanKernel kernel);

} // namespace rillview
