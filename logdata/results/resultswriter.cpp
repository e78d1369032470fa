#include "logdata/results/resultswriter.h"

#include "logdata/results/resultstore.h"
#include "logdata/text/linewriter.h"

namespace rillview {

void WriteResultLines(const QString& path, const QStringList& lines) {
    Utf8LineFile file(path);
    for (const QString& line : lines)
        file.WriteLine(line);
    file.Commit();
}

void WriteResultLines(const QString& path, const RowSource& rows, qint64 lineByteLimit,
                      JobControl* control) {
    // Checked before the target is touched, so a refusal leaves it as it was.
    if (rows.IsStale())
        throw StaleResultsError(
            QStringLiteral("The file changed since the search. Search again, then save."));
    Utf8LineFile file(path);
    rows.ForEachLine([&](const QString& line) { file.WriteLine(line); }, lineByteLimit, control);
    file.Commit();
}

} // namespace rillview
