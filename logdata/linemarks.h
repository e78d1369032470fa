#pragma once

#include <QString>

#include <optional>
#include <set>
#include <vector>

#include "logdata/units.h"

namespace rillview {

// The marked lines of one log, by line number (0-based): sparse, so a mark costs the same at
// line 10 as at line 10,000,000. They survive a reload and a growing log as numbers; the lines
// past a shorter log's end go with DropFrom.
class LineMarks {
public:
    // Marks the line, or takes its mark away; returns whether it is marked now.
    bool Toggle(LineNumber line);
    bool IsMarked(LineNumber line) const { return lines_.count(line) > 0; }
    // The first mark after `line` (before it for Previous); nothing when there is none.
    std::optional<LineNumber> Next(LineNumber line) const;
    std::optional<LineNumber> Previous(LineNumber line) const;
    // Whether any of lines first..last is marked (a painter's quick test).
    bool AnyIn(LineNumber first, LineNumber last) const;
    // Forgets marks on lines at or past `lineCount`: a reload found the log shorter.
    void DropFrom(qint64 lineCount);
    void clear() { lines_.clear(); }
    bool empty() const { return lines_.empty(); }
    qint64 size() const { return qint64(lines_.size()); }
    std::vector<LineNumber> Lines() const { return {lines_.begin(), lines_.end()}; }

private:
    std::set<LineNumber> lines_;
};

} // namespace rillview
