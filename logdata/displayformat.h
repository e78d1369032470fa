#pragma once

#include <QString>

// Counts and times as the windows show them, in the user's locale: the one place they are
// formatted.

// The count as a whole number with the locale's thousands separators and no decimals
// (1234567 gives "1,234,567" in English).
QString FormatCount(qint64 value);

namespace rillview {

// The most rows a list shows; a longer log is counted whole but shown this far.
constexpr qint64 kMaxListRows = 100'000'000;

// "Lines: " and the count, noting the cap when the list cannot show them all.
QString LineCountStatus(qint64 lineCount);
// Seconds with three decimals in the locale's decimal separator, no grouping.
QString FormatSeconds(double seconds);

} // namespace rillview
