#pragma once

#include <QString>
#include <QStringList>

namespace rillview {

// Writes `lines` to `path` as UTF-8 with a byte-order mark, CR LF after every line. The file is
// replaced whole or not at all. Throws rillview::FileError naming the file.
void WriteResultLines(const QString& path, const QStringList& lines);

} // namespace rillview
