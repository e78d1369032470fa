#include "logdata/resultswriter.h"

#include <QFileInfo>
#include <QSaveFile>

#include "platform/errors.h"

namespace rillview {

namespace {

using LineVisitor = std::function<void(const QString&)>;

QString WriteFailure(const QFileDevice& file) {
    return file.error() == QFileDevice::NoError ? QStringLiteral("The disk may be full.")
                                                : file.errorString();
}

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
    // A write cut short (a full disk) sets no error on the file, so commit would keep the cut
    // file: every write is checked, and leaving unwritten discards the new file.
    const auto writeOrThrow = [&](const QByteArray& bytes) {
        if (file.write(bytes) != bytes.size())
            throw FileError(
                QStringLiteral("Cannot write \"%1\". %2").arg(path, WriteFailure(file)));
    };
    constexpr qsizetype kFlushBytes = 1 << 20;
    // One block, allocated once and refilled: growing a fresh one for every megabyte written
    // cost more than the writes themselves.
    QByteArray block;
    block.reserve(2 * kFlushBytes);
    block += "\xEF\xBB\xBF";
    forEachLine([&](const QString& line) {
        block += line.toUtf8();
        block += "\r\n";
        if (block.size() >= kFlushBytes) {
            writeOrThrow(block);
            block.truncate(0);
        }
    });
    writeOrThrow(block);
    if (!file.commit())
        throw FileError(QStringLiteral("Cannot write \"%1\". %2").arg(path, WriteFailure(file)));
}

} // namespace

void WriteResultLines(const QString& path, const QStringList& lines) {
    WriteLines(path, [&](const LineVisitor& visit) {
        for (const QString& line : lines)
            visit(line);
    });
}

void WriteResultLines(const QString& path, const SearchResultList& results, qint64 lineByteLimit,
                      JobControl* control) {
    // Checked before the target is touched, so a refusal leaves it as it was.
    if (!results.IsCurrent())
        throw StaleResultsError(
            QStringLiteral("The file changed since the search. Search again, then save."));
    if (control)
        control->SetTotal(results.size());
    qint64 written = 0;
    WriteLines(path, [&](const LineVisitor& visit) {
        results.ForEachText(
            [&](const QString& line) {
                visit(line);
                // Every line would cost more than the write; a few thousand lines is ample.
                if ((++written & 4095) == 0)
                    ReportStep(control, written);
            },
            lineByteLimit);
    });
}

} // namespace rillview
