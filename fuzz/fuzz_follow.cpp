// Following a log held in memory through a sequence of changes taken from the input: appends of
// any length (a line left unfinished, a CR waiting for its LF), truncation, a rewrite in place
// and a rotation to a new file. After each change the document follows to the end, reloading
// when it asks to as the window does, and its count and every row must match the lines split
// here from the log's bytes.
//
// Input: three header bytes, then the changes, then the text they write.
//   0  read mode: raw, ANSI, UTF-8, UTF-16 LE or BE; 8 starts the text with its byte-order mark
//   1  bytes a follow step may take: 1 << (byte % 21)
//   2  number of changes (byte % 32), two bytes each: the kind and its size or place

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "followreference.h"
#include "fuzz/memfile.h"
#include "logdata/logdocument.h"
#include "logdata/sources/memorysource.h"

namespace {

using namespace rillview;

constexpr std::size_t kHeaderBytes = 3;

ReadMode ModeOf(std::uint8_t byte) {
    switch (byte % 5) {
    case 0:
        return {true, TextEncoding::Ansi};
    case 1:
        return {false, TextEncoding::Ansi};
    case 2:
        return {false, TextEncoding::Utf8};
    case 3:
        return {false, TextEncoding::Unicode};
    default:
        return {false, TextEncoding::BigEndianUnicode};
    }
}

// The text as characters: bytes from 0xF0 up stand for characters outside the BMP, so that
// UTF-8 has four-byte and UTF-16 two-unit characters to cut. In ANSI the first bytes of a
// byte-order mark are left out: a log that starts with one is read in the mark's encoding.
QString TextOf(const std::uint8_t* data, std::size_t size, const ReadMode& mode) {
    QString text;
    const bool wide = !mode.raw && mode.encoding != TextEncoding::Ansi;
    const bool ansi = !mode.raw && mode.encoding == TextEncoding::Ansi;
    for (std::size_t i = 0; i < size; ++i) {
        if (ansi && (data[i] == 0xEF || data[i] == 0xFE || data[i] == 0xFF)) {
            text += QLatin1Char('?');
            continue;
        }
        if (wide && data[i] >= 0xF0) {
            const char32_t wideChar = 0x1F600 + (data[i] & 0x0F);
            text += QString::fromUcs4(&wideChar, 1);
        } else {
            text += QChar(char16_t(data[i]));
        }
    }
    return text;
}

// The encoded text, and at which of its bytes a character starts (where a write may stop).
struct Stream {
    QByteArray bytes;
    std::vector<bool> starts; // one past the end included
    qsizetype BoundaryAtOrBefore(qsizetype at) const {
        at = std::clamp<qsizetype>(at, 0, bytes.size());
        while (at > 0 && !starts[std::size_t(at)])
            --at;
        return at;
    }
};

Stream StreamOf(const QString& text, const ReadMode& mode, bool mark) {
    Stream stream;
    if (mark && !mode.raw && mode.encoding != TextEncoding::Ansi)
        stream.bytes = testfollow::Encode(QString(QChar(0xFEFF)), mode);
    stream.starts.assign(std::size_t(stream.bytes.size()), false);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        stream.starts.push_back(true);
        const QByteArray bytes = testfollow::Encode(text.mid(i, length), mode);
        stream.bytes += bytes;
        stream.starts.resize(std::size_t(stream.bytes.size()), false);
        i += length - 1;
    }
    stream.starts.push_back(true);
    // The mark itself is no place to stop at, but its end is.
    if (!stream.starts.empty())
        stream.starts[0] = true;
    return stream;
}

// A document following a log in memory, reloading when it asks to as the window does. One serves
// the whole run: a document's change watcher closes its notification handle when it goes, which
// waits for the system for milliseconds, far longer than an input takes.
class Follower {
public:
    Follower() : log_(std::make_shared<MemoryLog>(QStringLiteral("followed.log"))) {
        QObject::connect(&document_, &LogDocument::reloadNeeded,
                         [this](LogChange) { reload_ = true; });
    }

    // A new, empty log followed in `mode`.
    void Start(const ReadMode& mode, qint64 budget) {
        budget_ = budget;
        log_->Replace(QByteArrayView());
        document_.SetRaw(mode.raw);
        document_.SetEncoding(mode.encoding);
        Reload();
    }

    MemoryLog& log() { return *log_; }

    void CatchUp() {
        for (int guard = 0; guard < 1 << 20; ++guard) {
            if (reload_)
                Reload();
            if (!document_.FollowStep(budget_).more && !reload_)
                return;
        }
        FUZZ_CHECK(!"following never caught up");
    }

    void Check(const ReadMode& mode) {
        const QStringList expected = testfollow::ReferenceLines(log_->Bytes(), mode);
        FUZZ_CHECK(document_.LineCount() == std::max<qint64>(1, expected.size()));
        FUZZ_CHECK(testfollow::ShownRows(document_) ==
                   (expected.isEmpty() ? QStringList{QString()} : expected));
    }

private:
    void Reload() {
        reload_ = false;
        document_.BeginLoad(MemoryLog::Opener(log_));
        document_.Load();
        document_.SetFollowing(true);
    }

    std::shared_ptr<MemoryLog> log_;
    LogDocument document_;
    qint64 budget_ = 0;
    bool reload_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_follow";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    if (size < kHeaderBytes)
        return 0;
    const ReadMode mode = ModeOf(data[0]);
    const qint64 budget = qint64(1) << (data[1] % 21);
    const std::size_t changes = std::min<std::size_t>(data[2] % 32, (size - kHeaderBytes) / 2);
    const std::uint8_t* change = data + kHeaderBytes;
    const std::size_t textStart = kHeaderBytes + 2 * changes;
    const Stream stream =
        StreamOf(TextOf(data + textStart, size - textStart, mode), mode, data[0] & 8);

    static Follower follower;
    follower.Start(mode, budget);
    qsizetype written = 0; // where the log's bytes end in the stream
    qsizetype from = 0;    // where they start
    for (std::size_t i = 0; i < changes; ++i, change += 2) {
        const std::uint8_t amount = change[1];
        MemoryLog& log = follower.log();
        switch (change[0] % 5) {
        case 0: // an append, perhaps of part of a line
        case 1: {
            const qsizetype end = stream.BoundaryAtOrBefore(written + 1 + amount % 64);
            log.Append(QByteArrayView(stream.bytes).sliced(written, end - written));
            written = end;
            break;
        }
        case 2: { // cut short: what follows is written again from there
            const qsizetype keep =
                stream.BoundaryAtOrBefore(from + (written - from) * amount / 255);
            log.Truncate(keep - from);
            written = keep;
            break;
        }
        case 3:   // written anew in place
        case 4: { // rotated: another file at the name
            from = stream.BoundaryAtOrBefore(amount * stream.bytes.size() / 255 / 2);
            written = stream.BoundaryAtOrBefore(from + 1 + amount % 64);
            const QByteArrayView bytes = QByteArrayView(stream.bytes).sliced(from, written - from);
            if (change[0] % 5 == 3)
                log.Rewrite(bytes);
            else
                log.Replace(bytes);
            break;
        }
        }
        follower.CatchUp();
        follower.Check(mode);
    }
    return 0;
}
