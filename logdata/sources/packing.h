#pragma once

#include <QByteArrayView>
#include <QString>

namespace rillview {

// How a log file is compressed, told by its first bytes, never by its name.
enum class Packing { None, Gzip, Zstd, Xz, Bzip2, Zip };

// The packing whose signature `head` starts with (six bytes are enough for every one).
Packing PackingOf(QByteArrayView head);
// The same for the file at `path`; None when it cannot be read (its open then says why).
Packing PackingOfFile(const QString& path);
// The format's usual name: "gzip", "zstd", "xz", "bzip2", "zip".
QString PackingName(Packing packing);

} // namespace rillview
