#include "logdata/resultswriter.h"

#include <QFileInfo>
#include <QSaveFile>

#include "platform/errors.h"

namespace rillview {

namespace {

using LineVisitor = std::function<void(const QString&)>;

// Writes the lines that `forEachLine` hands out, replacing the file whole or not at all.
void WriteLines(const QString& path, const std::function<void(const LineVisitor&)>& forEachLine) {
    // Saving renames a new file over the target: over a device or pipe that would replace the
    // node itself.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        throw FileError(
            QStringLiteral("Cannot save to \"%1\": it is not a regular file.").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Cannot create \"%1\". %2").arg(path, file.errorString()));
    constexpr qsizetype kFlushBytes = 1 << 20;
    QByteArray block("\xEF\xBB\xBF");
    forEachLine([&](const QString& line) {
        block += line.toUtf8();
        block += "\r\n";
        if (block.size() >= kFlushBytes) {
            file.write(block);
            block.clear();
        }
    });
    file.write(block);
    // A failed write leaves the error on the file; commit then refuses and keeps the old file.
    if (!file.commit())
        throw FileError(QStringLiteral("Cannot write \"%1\". %2").arg(path, file.errorString()));
}

} // namespace

void WriteResultLines(const QString& path, const QStringList& lines) {
    WriteLines(path, [&](const LineVisitor& visit) {
        for (const QString& line : lines)
            visit(line);
    });
}

void WriteResultLines(const QString& path, const SearchResultList& results, qint64 lineByteLimit) {
    // Checked before the target is touched, so a refusal leaves it as it was.
    if (!results.IsCurrent())
        throw StaleResultsError(
            QStringLiteral("The file changed since the search. Search again, then save."));
    WriteLines(path, [&](const LineVisitor& visit) { results.ForEachText(visit, lineByteLimit); });
}

} // namespace rillview
