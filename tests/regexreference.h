#pragma once

// The lines of a log as the read modes define them, found one by one and slowly, for the
// regular-expression search's tests and fuzz target.

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>

#include "logdata/search/search.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/linereader.h"
#include "logdata/text/textencoding.h"
#include "platform/errors.h"

namespace testref {

// The log's bytes as every reader gets them (a file that starts as gzip does is read as its text,
// as far as it inflates), in raw mode as Latin-1 with every CR dropped and LF ending a line;
// otherwise the line reader's lines, a line that does not decode being empty. Line i of the log
// is element i.
inline QList<QString> ReferenceLines(const QString& path, const rillview::ReadMode& mode) {
    using namespace rillview;
    QList<QString> lines;
    const std::unique_ptr<ByteSource> source = OpenSource(path);
    if (mode.raw) {
        QByteArray bytes;
        char block[4096];
        while (const std::size_t got =
                   source->ReadAt(ByteOffset(bytes.size()), block, sizeof block))
            bytes.append(block, qsizetype(got));
        QString line;
        for (const char byte : bytes) {
            if (byte == '\r')
                continue;
            if (byte == '\n') {
                lines.append(line);
                line.clear();
            } else {
                line += QChar(uchar(byte));
            }
        }
        if (!line.isEmpty())
            lines.append(line);
        return lines;
    }
    LineReader reader(*source, mode.encoding, LineReader::BomRule::SkipOwnMarkOnly);
    for (;;) {
        QString line;
        try {
            if (reader.AtEnd())
                break;
            line = reader.ReadLine();
        } catch (const DecodeError&) {
            line.clear();
        }
        lines.append(line);
    }
    return lines;
}

// A regular-expression search of `pattern` in `mode`.
inline rillview::SearchRequest RegexRequest(const QString& pattern, bool caseSensitive,
                                            const rillview::ReadMode& mode) {
    rillview::SearchRequest request;
    request.text = pattern;
    request.caseSensitive = caseSensitive;
    request.regex = true;
    request.mode = mode;
    return request;
}

} // namespace testref
