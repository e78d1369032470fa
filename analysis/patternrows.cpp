/*
 * Groups the rows of a list by the pattern of their messages and writes the finished table out as
 * copied text or CSV. The sampled format comes first, since it decides which part of a row is
 * grouped. Rows then pass one at a time into a single collector, which is turned into the table at
 * the end. Copying and CSV writing only read that table.
 */
#include "analysis/patternrows.h"

#include <optional>

#include "analysis/logs/lineparser.h"
#include "analysis/logs/linewalker.h"
#include "analysis/valuetable.h" // CsvQuoted
#include "logdata/row.h"
#include "logdata/text/linewriter.h"

namespace rillview {

SharedFormat SampleFormat(const SourceOpener& opener, const ReadMode& mode) {
    try {
        const std::unique_ptr<ByteSource> source = opener.Open();
        // The start alone: a stream or a remote log is never read further in for it.
        return std::make_shared<const LogFormat>(
            DetectLogFormat(SampleLines(*source, mode, false)));
    } catch (const Error&) {
        return nullptr;
    }
}

PatternTable FindRowPatterns(const RowSource& rows, const SharedFormat& format,
                             JobControl* control) {
    std::optional<LineParser> parser;
    // A missing format and a plain one both leave the parser unset, so the whole line counts as
    // the message.
    if (format && format->kind != LogKind::Plain)
        parser.emplace(format);
    std::vector<PatternCollector> parts(1);
    rows.ForEachRow(
        [&](const Row& row) {
            if (row.stale)
                throw StaleResultsError(FileChangedText());
            // `line` is a view of these bytes, so `text` has to outlive the call to Add.
            const QByteArray text = RowBytes(row.text);
            const std::string_view line(text.constData(), std::size_t(text.size()));
            const std::string_view message = parser ? parser->Parse(line).message : line;
            parts[0].Add(line, message.substr(0, kMessageBytes));
        },
        control);
    return PatternTable::Finish(std::move(parts), ValueBytes::Utf8);
}

QString JoinSelectedPatterns(const PatternTable& table, const RowRanges& selection) {
    RowTextJoiner joiner;
    ForEachSelected(selection, table.size(), [&](qint64 i) {
        joiner.Append(table[i].pattern + QLatin1StringView(" (") + QString::number(table[i].count) +
                      u')');
    });
    return joiner.Take(false);
}

void WritePatternTableCsv(const QString& path, const PatternTable& table) {
    Utf8LineFile file(path);
    file.WriteLine(u"Count,Pattern,Example");
    for (qint64 i = 0; i < table.size(); ++i)
        file.WriteLine(QString::number(table[i].count) + u',' + CsvQuoted(table[i].pattern) + u',' +
                       CsvQuoted(table[i].example));
    // An exception while writing skips this call, so a half-written table never replaces the
    // target.
    file.Commit();
}

} // namespace rillview
