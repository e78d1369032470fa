#include "logdata/searchresults.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <QFile>

#include "logdata/linecount.h"
#include "logdata/linereader.h"
#include "logdata/rangereader.h"
#include "logdata/rowlimit.h"

using namespace rillview;

namespace {

constexpr size_t kMaxSamples = 256;
constexpr size_t kMaxCachedRows = 4096;

QString StaleText() {
    return QStringLiteral("The file changed since the search. Search again to see its lines.");
}

// A held text as the list shows it: cut past the row limit, with the marker.
QString HeldTextAsRow(const QString& text) {
    return IsCappedRow(text) ? CappedRow(text, text.size()) : text;
}

} // namespace

// Reads result lines at their offsets, front to back, through one window of the file. A line
// longer than the window is read past it in blocks, so memory stays flat in its length.
class SearchResultList::Reader {
public:
    Reader(const QString& path, const ReadMode& mode)
        : path_(path), mode_(mode), file_(path),
          unitWidth_(mode.raw ? 1 : UnitWidth(mode.encoding)) {}

    // The line at `offset` as the list shows it: cut past the row limit, with the marker.
    QString ReadRow(qint64 offset) {
        qint64 fullUnits = 0;
        QString kept = Read(offset, kRowCharLimit, fullUnits);
        return CappedRow(std::move(kept), fullUnits);
    }

    // The whole line at `offset`; past `byteLimit` (when not negative) an error naming it.
    QString ReadWhole(qint64 offset, qint64 byteLimit) {
        const qint64 keep =
            byteLimit < 0 ? std::numeric_limits<qint64>::max() : byteLimit / qint64(sizeof(QChar));
        qint64 fullUnits = 0;
        QString line = Read(offset, keep, fullUnits);
        if (fullUnits > keep)
            throw TextTooLargeError(byteLimit);
        return line;
    }

private:
    // Up to keepUnits of the line at `offset`, its whole length in fullUnits.
    QString Read(qint64 offset, qint64 keepUnits, qint64& fullUnits) {
        fullUnits = 0;
        if (offset == kUndecodableLine)
            return QString();
        try {
            if (unitWidth_ == 2 || !LineInWindow(offset))
                return ReadLong(offset, keepUnits, fullUnits);
            const char* begin = window_.get() + (offset - windowOffset_);
            const char* end = window_.get() + size_;
            const std::size_t length = mode_.raw ? LengthToFeed(begin, end)
                                                 : FindLineBreak(begin, std::size_t(end - begin));
            QString line;
            if (mode_.raw)
                AppendRawText(line, begin, begin + length);
            else
                line = DecodeUnits(begin, length, mode_.encoding, offset);
            fullUnits = line.size();
            if (fullUnits > keepUnits) {
                line.truncate(qsizetype(keepUnits));
                DropCutSurrogate(line);
            }
            return line;
        } catch (const DecodeError&) {
            // The search decoded this line, so the bytes are no longer those it read.
            throw StaleResultsError(StaleText());
        }
    }

    QString ReadLong(qint64 offset, qint64 keepUnits, qint64& fullUnits) {
        if (mode_.raw)
            return ReadRawLineAt(file_, offset, keepUnits, fullUnits);
        // Offset 0 is where the search began, after the encoding's own mark if any.
        LineReader reader(path_, mode_.encoding, LineReader::BomRule::SkipOwnMarkOnly, offset);
        return reader.AtEnd() ? QString() : reader.ReadLineCapped(keepUnits, fullUnits);
    }

    static std::size_t LengthToFeed(const char* begin, const char* end) {
        const void* feed = std::memchr(begin, '\n', std::size_t(end - begin));
        return feed ? std::size_t(static_cast<const char*>(feed) - begin)
                    : std::size_t(end - begin);
    }

    bool HasBreak(const char* begin, const char* end) const {
        const std::size_t size = std::size_t(end - begin);
        if (size == 0)
            return false;
        return mode_.raw ? std::memchr(begin, '\n', size) != nullptr
                         : FindLineBreak(begin, size) < size;
    }

    // Whether the window holds the line at `offset` whole: up to its break, or to the end of
    // the file. Lines read in file order mostly lie in the window already; otherwise it starts
    // afresh at the line and grows, up to kMaxWindow, until the break is in.
    bool LineInWindow(qint64 offset) {
        const qint64 windowEnd = windowOffset_ + qint64(size_);
        if (offset >= windowOffset_ && offset <= windowEnd) {
            const char* from = window_.get() + (offset - windowOffset_);
            if (windowAtEnd_ || HasBreak(from, window_.get() + size_))
                return true;
        }
        windowOffset_ = offset;
        size_ = 0;
        windowAtEnd_ = false;
        while (!windowAtEnd_ && !HasBreak(window_.get(), window_.get() + size_)) {
            if (size_ >= kMaxWindow)
                return false;
            const std::size_t want = std::max<std::size_t>(4 * kRawBlockSize, size_);
            if (size_ + want > capacity_) {
                auto grown = std::make_unique_for_overwrite<char[]>(size_ + want);
                if (size_ > 0)
                    std::memcpy(grown.get(), window_.get(), size_);
                window_ = std::move(grown);
                capacity_ = size_ + want;
            }
            const std::size_t got =
                file_.ReadAt(windowOffset_ + qint64(size_), window_.get() + size_, want);
            size_ += got;
            windowAtEnd_ = got < want;
        }
        return true;
    }

    static constexpr std::size_t kMaxWindow = 4 * 1024 * 1024;

    QString path_;
    ReadMode mode_;
    ReadOnlyFile file_;
    int unitWidth_;
    std::unique_ptr<char[]> window_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    qint64 windowOffset_ = 0;
    bool windowAtEnd_ = false;
};

void rillview::LineRefStore::AddChunk() {
    void* chunk = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (!chunk)
        throw std::bad_alloc();
    // Only advice: without huge pages the chunk works the same, a page at a time.
    ::madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
    chunks_.emplace_back(static_cast<LineRef*>(chunk), [](LineRef* p) { std::free(p); });
}

SearchResultList::FileState SearchResultList::StateOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            quint64(info.st_dev), quint64(info.st_ino)};
}

SearchResultList SearchResultList::OfTexts(QStringList texts) {
    SearchResultList rows;
    rows.keepsTexts_ = true;
    rows.texts_ = std::move(texts);
    return rows;
}

void SearchResultList::Start(const QString& path, const ReadMode& mode) {
    clear();
    path_ = path;
    mode_ = mode;
    keepsTexts_ = !mode.raw && mode.encoding == TextEncoding::Utf7;
    state_ = StateOf(path);
}

void SearchResultList::Seal() {
    if (keepsTexts_)
        return;
    // A file that changed during the pass gives results that match neither state.
    if (state_.size < 0 || !(StateOf(path_) == state_)) {
        state_ = {};
        return;
    }
    samples_.clear();
    std::vector<qint64> offsets;
    const size_t count = refs_.size();
    const size_t step = std::max<size_t>(1, count / kMaxSamples);
    for (size_t i = 0; i < count; i += step) {
        if (refs_[i].byteOffset > 0)
            offsets.push_back(refs_[i].byteOffset);
    }
    if (offsets.empty())
        return;
    try {
        ReadOnlyFile file(path_);
        for (const qint64 offset : offsets)
            samples_.push_back({offset, CheckpointFingerprint(file, offset)});
    } catch (const Error&) {
        state_ = {}; // gone already: nothing can be read back
    }
}

void SearchResultList::clear() {
    path_.clear();
    keepsTexts_ = false;
    state_ = {};
    refs_.clear();
    texts_.clear();
    samples_.clear();
    cache_.clear();
}

void SearchResultList::Append(const LineRef& ref) {
    refs_.push_back(ref);
}

void SearchResultList::AppendText(QString text) {
    texts_.append(std::move(text));
}

bool SearchResultList::IsCurrent() const {
    if (keepsTexts_ || isEmpty())
        return true;
    if (state_.size < 0 || !(StateOf(path_) == state_))
        return false;
    try {
        ReadOnlyFile file(path_);
        return std::all_of(samples_.begin(), samples_.end(), [&](const Sample& sample) {
            return CheckpointFingerprint(file, sample.offset) == sample.fingerprint;
        });
    } catch (const Error&) {
        return false;
    }
}

void SearchResultList::ThrowUnlessCurrent() const {
    if (!IsCurrent())
        throw StaleResultsError(StaleText());
}

void SearchResultList::RememberInCache(qint64 index, const QString& text) const {
    if (cache_.size() >= kMaxCachedRows)
        cache_.clear();
    cache_[index] = text;
}

QString SearchResultList::at(qint64 index, qint64 byteLimit) const {
    if (index < 0 || index >= size())
        return QString();
    if (keepsTexts_)
        return texts_[index];
    ThrowUnlessCurrent();
    // A cut row in the cache is not the line.
    if (const QString* cached = Cached(index); cached && !IsCappedRow(*cached))
        return *cached;
    Reader reader(path_, mode_);
    const QString text = reader.ReadWhole(refs_[size_t(index)].byteOffset, byteLimit);
    if (!IsCappedRow(text))
        RememberInCache(index, text);
    return text;
}

void SearchResultList::Prefetch(qint64 first, qint64 last) const {
    first = std::max<qint64>(first, 0);
    last = std::min(last, size() - 1);
    if (first > last)
        return;
    if (keepsTexts_) {
        // Held texts are shown in place, except a line past the row limit, which is cut here.
        for (qint64 i = first; i <= last; ++i) {
            if (IsCappedRow(texts_[i]) && !cache_.count(i))
                RememberInCache(i, HeldTextAsRow(texts_[i]));
        }
        return;
    }
    bool allCached = true;
    for (qint64 i = first; i <= last && allCached; ++i)
        allCached = cache_.count(i) > 0;
    // Rows read before the file changed stay what the search found; a range shown again after
    // the change is marked like any other, and a stat is all that costs.
    if (allCached && StateOf(path_) == state_)
        return;
    try {
        ThrowUnlessCurrent();
        Reader reader(path_, mode_);
        for (qint64 i = first; i <= last; ++i)
            RememberInCache(i, reader.ReadRow(refs_[size_t(i)].byteOffset));
    } catch (const Error&) {
        // Rows that cannot be trusted or read show why instead of text.
        for (qint64 i = first; i <= last; ++i)
            RememberInCache(i, QStringLiteral("[") + StaleText() + u']');
    }
}

const QString* SearchResultList::Cached(qint64 index) const {
    const auto found = cache_.find(index);
    if (found != cache_.end())
        return &found->second;
    if (keepsTexts_ && index >= 0 && index < size() && !IsCappedRow(texts_[index]))
        return &texts_[index];
    return nullptr;
}

QString SearchResultList::Row(qint64 index) const {
    if (!Cached(index))
        Prefetch(index, index);
    const QString* text = Cached(index);
    return text ? *text : QString();
}

void SearchResultList::StreamLines(bool asRows, qint64 byteLimit,
                                   const std::function<void(const QString&)>& visit) const {
    if (keepsTexts_) {
        for (const QString& text : texts_)
            visit(asRows ? HeldTextAsRow(text) : text);
        return;
    }
    if (isEmpty())
        return;
    ThrowUnlessCurrent();
    Reader reader(path_, mode_);
    for (std::size_t i = 0; i < refs_.size(); ++i) {
        const qint64 offset = refs_[i].byteOffset;
        visit(asRows ? reader.ReadRow(offset) : reader.ReadWhole(offset, byteLimit));
    }
    // A change while streaming would mix old and new lines.
    ThrowUnlessCurrent();
}

void SearchResultList::ForEachText(const std::function<void(const QString&)>& visit,
                                   qint64 byteLimit) const {
    StreamLines(false, byteLimit, visit);
}

void SearchResultList::ForEachRow(const std::function<void(const QString&)>& visit) const {
    StreamLines(true, -1, visit);
}

QString SearchResultList::SelectedText(const RowRanges& selection, qint64 byteLimit,
                                       bool finalBreak) const {
    RowTextJoiner joiner(byteLimit);
    if (keepsTexts_) {
        ForEachSelected(selection, texts_.size(), [&](qsizetype i) { joiner.Append(texts_[i]); });
        return joiner.Take(finalBreak);
    }
    ThrowUnlessCurrent();
    Reader reader(path_, mode_);
    ForEachSelected(selection, qsizetype(refs_.size()), [&](qsizetype i) {
        joiner.Append(reader.ReadWhole(refs_[size_t(i)].byteOffset, byteLimit));
    });
    return joiner.Take(finalBreak);
}

QStringList SearchResultList::Texts() const {
    QStringList texts;
    texts.reserve(qsizetype(size()));
    ForEachText([&](const QString& text) { texts.append(text); });
    return texts;
}

QStringList SearchResultList::RowTexts() const {
    QStringList texts;
    texts.reserve(qsizetype(size()));
    ForEachRow([&](const QString& text) { texts.append(text); });
    return texts;
}
