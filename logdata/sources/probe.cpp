/*
 * Reads the start of a file once and picks the opener from it. An unreadable file leaves an empty
 * head, which counts as not packed and so gets the plain opener.
 */
#include "logdata/sources/probe.h"

#include "logdata/sources/gzipsource.h"
#include "platform/errors.h"
#include "platform/readonlyfile.h"

namespace rillview {

LogProbe ProbeLog(const QString& path, qint64 bytes) {
    LogProbe probe;
    probe.path = path;
    try {
        ReadOnlyFile file(path);
        probe.head.resize(qsizetype(bytes));
        std::size_t got = 0;
        // A read may return less than asked, so only an empty one counts as the end.
        while (got < std::size_t(bytes)) {
            const std::size_t read =
                file.ReadAt(qint64(got), probe.head.data() + got, std::size_t(bytes) - got);
            if (read == 0)
                break;
            got += read;
        }
        probe.head.truncate(qsizetype(got));
        probe.readable = true;
        // A head filled to the limit needs the size: with a limit of 65536, a file of 65536 bytes
        // is whole, one of 70000 is not.
        probe.wholeFile = got < std::size_t(bytes) || file.CurrentSize() == qint64(got);
    } catch (const FileError&) {
        probe.head.clear();
    }
    return probe;
}

SharedOpener OpenerFor(const QString& path, const LogProbe& probe) {
    SharedOpener plain = PlainFileOpener(path);
    if (probe.packing() != Packing::Gzip)
        return plain;
    const FileIdentity file = plain->Identity();
    return std::make_shared<GzipOpener>(plain, GzipTuning{}, SharedGzipIndexCell(path, file));
}

} // namespace rillview
