#pragma once

#include <QString>

#include <optional>
#include <string>

#include "logdata/search/search.h"

namespace rillview {

// Decides whether one very long line matches, fed its text in pieces, keeping only a needle's
// length of it. Relies on upper case being taken character by character, as the byte folding
// does too. Whether the line is a result (matched() or, excluding, not) is the caller's to say.
class LongLineMatcher {
public:
    LongLineMatcher(const LineCollector& collector, const LineRef& where)
        : collector_(collector), where_(where) {}

    void Feed(QString piece);
    // The line has ended: a pattern is tried on the piece held back.
    void Finish();
    bool matched() const { return matched_; }
    const LineRef& where() const { return where_; }

    // Raw text only: whether the line has a character so far (a last line of CRs alone is none).
    bool nonEmpty = false;
    // Text only: the line holds bytes the encoding cannot decode.
    bool failed = false;
    // Text only: UTF-8 bytes of a character cut by the end of the last piece.
    std::string carry;

private:
    // A pattern sees each piece with the end of the one before it; a match longer than that
    // overlap which crosses two pieces of such a line is not found.
    static constexpr qsizetype kPatternOverlap = 64 * 1024;

    void TestHeld(const LinePattern& pattern, bool last);

    const LineCollector& collector_;
    const LineRef where_;
    QString tail_;
    std::optional<QString> held_;
    bool tested_ = false;
    bool matched_ = false;
};

} // namespace rillview
