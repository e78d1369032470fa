/*
 * Tests a line piece by piece: plain text is sought at once in each piece joined to the previous
 * tail, while a pattern runs one piece behind, so Finish must follow the last Feed.
 */
#include "logdata/search/longlinematcher.h"

namespace rillview {

void LongLineMatcher::Feed(QString piece) {
    if (matched_)
        return;
    if (const LinePattern* pattern = collector_.pattern()) {
        // One piece is held back, so that the last one is known to end the line.
        if (held_)
            TestHeld(*pattern, false);
        held_ = std::move(piece);
        return;
    }
    const QString& needle = collector_.upperText();
    if (needle.isEmpty()) {
        matched_ = true;
        return;
    }
    if (!collector_.caseSensitive())
        piece = collector_.locale().toUpper(piece);
    const QString window = tail_ + piece;
    matched_ = window.contains(needle);
    // For `error` the tail is 4 characters: enough to complete an occurrence split between pieces,
    // too short to hold one itself.
    tail_ = window.right(needle.size() - 1);
}

void LongLineMatcher::Finish() {
    // TestHeld overwrites matched_, so an earlier match must skip it.
    if (held_ && !matched_)
        TestHeld(*collector_.pattern(), true);
    held_.reset();
}

void LongLineMatcher::TestHeld(const LinePattern& pattern, bool last) {
    const QString window = tail_ + *held_;
    int flags = last ? 0 : LinePattern::NotLineEnd;
    if (tested_)
        flags |= LinePattern::NotLineStart;
    matched_ = pattern.Matches(window, flags);
    tail_ = window.right(kPatternOverlap);
    tested_ = true;
}

} // namespace rillview
