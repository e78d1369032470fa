/*
 * Pulls one column out of a list's rows, then either counts its distinct values or works out the
 * row order that sorts by it. Both start from CollectField, whose element i belongs to row i; the
 * sort relies on that to turn values back into row numbers. Frequency lists and column sorts share
 * one ASCII-folding comparison, so letter case in a-z does not affect either order.
 */
#include "analysis/valuecount.h"

#include <algorithm>

#include <QHash>

#include "analysis/splitters.h"

namespace {

// Folding goes up, not down, which places the characters between Z and a: '_' (95) sorts after 'B'
// (66), so "ab" comes before "a_".
char16_t FoldAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

} // namespace

namespace rillview {

int CompareFoldedAscii(QStringView left, QStringView right) {
    const qsizetype common = std::min(left.size(), right.size());
    const QChar* l = left.data();
    const QChar* r = right.data();
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t a = FoldAsciiLetter(l[i].unicode());
        const char16_t b = FoldAsciiLetter(r[i].unicode());
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

// "get" and "GET" with equal counts tie here, so a sort may leave them either way round.
bool ComesBefore(const TItemCount& left, const TItemCount& right) {
    if (left.Count != right.Count)
        return left.Count > right.Count;
    return CompareFoldedAscii(left.Text, right.Text) < 0;
}

QStringList CollectField(const RowSource& rows, const QString& logType, int field,
                         JobControl* control) {
    // The log type is compared once here instead of once per row.
    const auto fieldOf = UsesApacheSplitter(logType) ? &ApacheField : &CsvField;
    return CollectField(rows, FieldSplit(fieldOf), field, control);
}

QStringList CollectField(const RowSource& rows, const FieldSplit& fieldOf, int field,
                         JobControl* control) {
    QStringList values;
    values.reserve(qsizetype(rows.Count()));
    rows.ForEachRow([&](const Row& row) { values.append(fieldOf(DisplayText(row), field)); },
                    control);
    return values;
}

namespace {

bool IsWholeNumber(QStringView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

int CompareFieldValues(QStringView left, QStringView right) {
    // Digits are compared as text, so a number of any length works without overflow. "007" against
    // "12" becomes "7" against "12" and is smaller by length; "000" keeps its last zero.
    if (IsWholeNumber(left) && IsWholeNumber(right)) {
        // Leading zeros aside, the longer number is the larger.
        while (left.size() > 1 && left.front() == u'0')
            left = left.sliced(1);
        while (right.size() > 1 && right.front() == u'0')
            right = right.sliced(1);
        if (left.size() != right.size())
            return left.size() < right.size() ? -1 : 1;
        return left.compare(right);
    }
    return CompareFoldedAscii(left, right);
}

std::vector<qint64> ColumnOrder(const RowSource& rows, const QString& logType, int field,
                                bool descending, JobControl* control) {
    const auto fieldOf = UsesApacheSplitter(logType) ? &ApacheField : &CsvField;
    return ColumnOrder(rows, FieldSplit(fieldOf), field, descending, control);
}

std::vector<qint64> ColumnOrder(const RowSource& rows, const FieldSplit& split, int field,
                                bool descending, JobControl* control) {
    const QStringList values = CollectField(rows, split, field, control);
    std::vector<qint64> order(std::size_t(values.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = qint64(i);
    // Sorts row numbers, not values: "10", "9", "2" rising gives 2, 1, 0. Falling order flips the
    // test instead of reversing the result, so rows with equal values keep their order both ways.
    std::stable_sort(order.begin(), order.end(), [&](qint64 l, qint64 r) {
        const int c = CompareFieldValues(values[l], values[r]);
        return descending ? c > 0 : c < 0;
    });
    return order;
}

QList<TItemCount> CountValues(const QStringList& values, JobControl* control) {
    QHash<QString, qint32> counts;
    if (control)
        control->SetTotal(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        ++counts[values[i]];
        // True at i = 65535, 131071 and so on, so progress and cancelling cost one call per 65536
        // values.
        if ((i & 0xFFFF) == 0xFFFF)
            ReportStep(control, i + 1);
    }
    QList<TItemCount> items;
    items.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        items.append(TItemCount{it.key(), it.value()});
    return items;
}

QList<TItemCount> CountAndSortValues(const QStringList& values, JobControl* control) {
    QList<TItemCount> items = CountValues(values, control);
    std::sort(items.begin(), items.end(), ComesBefore);
    return items;
}

} // namespace rillview
