#pragma once

#include <array>

#include <QString>
#include <QStringView>

// The two line splitters of the Analyze Log window. A row always splits into nine fields,
// numbered 0 to 8; fields the line does not reach stay empty and text past the ninth field is
// dropped. Nothing is cached: callers split again whenever they need a row.

namespace rillview {

inline constexpr int kFieldCount = 9;
using LineFields = std::array<QString, kFieldCount>;

// True when rows of this log type split as access-log lines; every other type splits as CSV.
bool UsesApacheSplitter(const QString& logType);

// Field `field` (0..8) of `line` as the splitter for `logType` gives it. Stops scanning once
// the field is complete, so asking for an early column of a long line is cheap.
QString SplitField(const QString& logType, QStringView line, int field);

// All nine fields, by the splitter chosen for `logType`.
LineFields SplitLine(const QString& logType, QStringView line);

// Single fields by a fixed splitter; out-of-range field numbers give an empty string.
QString ApacheField(QStringView line, int field);
QString CsvField(QStringView line, int field);

} // namespace rillview

// Access-log layout: fields end at blanks outside double quotes and square brackets; quotes and
// brackets group blanks and are themselves dropped wherever they stand.
rillview::LineFields SplitApacheLine(QStringView line);

// Event CSV layout: fields end at commas outside double quotes; a doubled quote inside quotes
// stands for one quote; other quotes toggle quoting wherever they stand and are dropped.
rillview::LineFields SplitCsvLine(QStringView line);
