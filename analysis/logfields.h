#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>

#include "analysis/logs/lineparser.h"

// The Log Fields splitter of the Analyze Log window: a line split by its log's detected format.
// Text logs give "Time" (local, `YYYY-MM-DD HH:MM:SS` with the fraction the line writes),
// "Level" (as written), "Source" and "Message"; JSON lines and logfmt give one column per key
// of the detection sample, in first-seen order, each value as written. A line that continues a
// record (no time of its own) has its whole text as the message. Like the other splitters it
// caches nothing; unlike them it needs the format, and a splitter serves one thread.

namespace rillview {

// The log type of the Analyze window that splits by log fields.
inline const QString kLogFieldsType = QStringLiteral("logfields");

// The column captions for a format.
QStringList LogFieldsColumns(const LogFormat& format);

class LogFieldsSplitter {
public:
    explicit LogFieldsSplitter(SharedFormat format);

    int ColumnCount() const { return columns_; }
    // Field `field` of a row as the grid shows it; out-of-range fields are empty.
    QString Field(QStringView row, int field);
    // The same for a line's UTF-8 text (LineWalker's), appended to `out`: the whole-file count.
    void AppendField(std::string_view line, int field, std::string& out);
    // Whether field `field` is read from ASCII alone (a text log's time and level): its line's
    // bytes need no recoding (LineWalker::SetVerbatim).
    bool ReadsAsciiOnly(int field) const;

private:
    LineParser parser_;
    int columns_;
    std::string value_;
};

} // namespace rillview
