#include "logdata/resultswriter.h"

#include <QFileInfo>
#include <QSaveFile>

#include "platform/errors.h"

namespace rillview {

namespace {

QString WriteFailure(const QFileDevice& file) {
    return file.error() == QFileDevice::NoError ? QStringLiteral("The disk may be full.")
                                                : file.errorString();
}

} // namespace

void WriteResultLines(const QString& path, const QStringList& lines) {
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
    QByteArray block("\xEF\xBB\xBF");
    for (const QString& line : lines) {
        block += line.toUtf8();
        block += "\r\n";
        if (block.size() >= kFlushBytes) {
            writeOrThrow(block);
            block.clear();
        }
    }
    writeOrThrow(block);
    if (!file.commit())
        throw FileError(QStringLiteral("Cannot write \"%1\". %2").arg(path, WriteFailure(file)));
}

} // namespace rillview
