#include "analysis/valuecount.h"

#include <algorithm>

#include <QHash>

namespace {

char16_t FoldAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

// Visits every selected index that exists in a list of `size` entries, in row order.
template <typename Visit>
void ForEachSelected(const rillview::RowRanges& selection, qsizetype size, Visit visit) {
    for (const auto& [first, last] : selection) {
        const qsizetype from = std::max<qsizetype>(first, 0);
        const qsizetype to = std::min<qsizetype>(last, size - 1);
        for (qsizetype i = from; i <= to; ++i)
            visit(i);
    }
}

const QLatin1StringView kLineBreak("\r\n");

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

bool ComesBefore(const TItemCount& left, const TItemCount& right) {
    if (left.Count != right.Count)
        return left.Count > right.Count;
    return CompareFoldedAscii(left.Text, right.Text) < 0;
}

QList<TItemCount> CountValues(const QStringList& values) {
    QHash<QString, qint32> counts;
    for (const QString& value : values)
        ++counts[value];
    QList<TItemCount> items;
    items.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        items.append(TItemCount{it.key(), it.value()});
    return items;
}

QList<TItemCount> CountAndSortValues(const QStringList& values) {
    QList<TItemCount> items = CountValues(values);
    std::sort(items.begin(), items.end(), ComesBefore);
    return items;
}

QString JoinSelectedLines(const QStringList& lines, const RowRanges& selection) {
    qsizetype length = 0;
    ForEachSelected(selection, lines.size(),
                    [&](qsizetype i) { length += lines[i].size() + kLineBreak.size(); });
    QString text;
    text.reserve(length);
    bool first = true;
    ForEachSelected(selection, lines.size(), [&](qsizetype i) {
        if (!first)
            text += kLineBreak;
        first = false;
        text += lines[i];
    });
    return text;
}

QString JoinSelectedCounts(const QList<TItemCount>& items, const RowRanges& selection) {
    QString text;
    bool first = true;
    ForEachSelected(selection, items.size(), [&](qsizetype i) {
        if (!first)
            text += kLineBreak;
        first = false;
        text += items[i].Text;
        text += QLatin1StringView(" (");
        text += QString::number(items[i].Count);
        text += u')';
    });
    return text;
}

} // namespace rillview
