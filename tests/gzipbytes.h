#pragma once

// Gzip members made in a test, at any level: the compressed logs the tests read.

#include <zlib.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace testenv {

// One member holding `text`. A small memory level makes small deflate blocks, so that a short
// text has many block ends to take access points at.
inline QByteArray Gzip(QByteArrayView text, int level = 6, int memoryLevel = 8) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    QByteArray packed(qsizetype(deflateBound(&stream, uLong(text.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    packed.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return packed;
}

} // namespace testenv
