#include "logdata/loadsequence.h"

#include <QFileInfo>

#include "logdata/linereader.h"

namespace rillview {

bool IsEventLogFile(const QString& path) {
    return QFileInfo(path).suffix().compare(QLatin1StringView("evtx"), Qt::CaseInsensitive) == 0;
}

QString EventCsvPath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("temp.csv");
}

void CountLogFile(const QString& path, const ReadMode& mode, qint64& lineCount,
                  LineCheckpoints& checkpoints, JobControl* control) {
    // Opening first gives a clear message for a missing, unreadable or special file.
    { const ReadOnlyFile probe(path); }
    lineCount = 0;
    checkpoints = {};
    CountLines(path, mode, lineCount, &checkpoints, control);
    if (lineCount == 0)
        lineCount = 1;
}

} // namespace rillview
