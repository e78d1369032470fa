/*
 * Reads a gzip log as its text at any offset by inflating forward from saved restart points into a
 * sliding buffer. A GzipOpener opens the compressed file and gives a GzipSource the index its cell
 * holds for that file; ReadAt calls Reach, which restarts at a point or lets Produce inflate on.
 * On the way the source gathers points, the text's first bytes, how far it got and any damage, and
 * Publish merges these into the cell for later sources. A published index is not changed in place,
 * so sources read their snapshot without a lock.
 */
#include "logdata/sources/gzipsource.h"

#include <zlib.h>

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <tuple>

#include "logdata/sources/packing.h"
#include "platform/errors.h"

namespace rillview {

namespace {

constexpr std::size_t kWindowSize = 32 * 1024;
constexpr std::size_t kInputSize = 128 * 1024;
constexpr std::size_t kTextCapacity = 1024 * 1024;
// Text kept behind the stream when the buffer slides: a pass reads a little behind where it
// got to (the bytes before a line checkpoint), and that must not send it back to a point.
constexpr std::size_t kTextKept = 256 * 1024;
constexpr std::size_t kMinRoom = 128 * 1024;
constexpr qint64 kMiB = 1024 * 1024;
// Adding 16 to the window bits has zlib expect a gzip header and check the trailer; negative bits
// mean bare deflate data with neither.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kRawWindowBits = -15;
// The allocator's share of one saved window, beside its bytes and the array's header.
constexpr qint64 kWindowOverhead = 48;
// What a point is taken to cost before the first one was measured.
constexpr qint64 kFirstPointGuess = 8 * 1024;
// Index cells kept while no opener holds them, so that opening a recent log again finds its
// points.
constexpr std::size_t kRecentCells = 4;
// The text's first bytes kept in the index: a byte-order mark is read first by every encoded
// read, wherever it goes next.
constexpr qsizetype kHeadSize = 16;

// What a point is charged against the memory budget. One without a window, such as a member start,
// costs only the struct; a window packed to 10,000 bytes adds 10,048.
qint64 PointCost(const GzipAccessPoint& point) {
    return qint64(sizeof(GzipAccessPoint)) +
           (point.window.isEmpty() ? 0 : qint64(point.window.size()) + kWindowOverhead);
}

QByteArray PackWindow(const Bytef* data, uInt size) {
    uLongf packedSize = compressBound(size);
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    // Level 1: a window is packed every few MiB of a pass, and its size matters more than the
    // last few per cent of it.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, data, size, 1) != Z_OK)
        throw std::bad_alloc();
    packed.truncate(qsizetype(packedSize));
    // PointCost charges the array's length, so the slack of the worst-case allocation has to be
    // given back.
    packed.squeeze();
    return packed;
}

// The buffer at out must hold kWindowSize bytes. The result can be smaller, for a point within the
// first 32 KiB of a member.
uInt UnpackWindow(const QByteArray& packed, Bytef* out) {
    uLongf size = kWindowSize;
    if (uncompress(out, &size, reinterpret_cast<const Bytef*>(packed.constData()),
                   uLong(packed.size())) != Z_OK)
        throw std::bad_alloc(); // only memory can fail on our own packed bytes
    return uInt(size);
}

// The text a gzip log is read as: the compressed file's identity, with the text's size (as far
// as a pass from the start has read it) in place of the file's.
FileIdentity TextIdentity(const FileIdentity& file, const GzipIndex& index) {
    if (!file.valid())
        return {};
    FileIdentity text = file;
    text.packedSize = file.size;
    // The index may describe another file, whose text size would be wrong here, so this text
    // counts as unread.
    text.size = index.file == file ? index.covered : 0;
    return text;
}

class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream); }
    // zlib's inner state points back to the z_stream it was set up with, so a copy could not be
    // used.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream stream{};
};

// One inflating stream and the stretch of text behind its end. ReadAt moves both, so a source
// serves one reader at a time and keeps the inherited false for ConcurrentReads. The buffer holds
// the text from bufStart_ up to StreamEnd(), where the next inflated byte goes.
class GzipSource : public ByteSource {
public:
    GzipSource(std::unique_ptr<ByteSource> compressed, std::shared_ptr<GzipIndexCell> cell,
               std::shared_ptr<const GzipIndex> index, const GzipTuning& tuning)
        : compressed_(std::move(compressed)), cell_(std::move(cell)), index_(std::move(index)),
          tuning_(tuning), input_(std::make_unique_for_overwrite<Bytef[]>(kInputSize)),
          text_(std::make_unique_for_overwrite<Bytef[]>(kTextCapacity)) {
        learned_.file = index_->file;
        if (index_->complete)
            knownEnd_ = index_->covered;
        ScheduleNextPoint();
    }

    // Publish allocates, and an exception leaving a destructor would end the program.
    ~GzipSource() override {
        try {
            Publish();
        } catch (...) {
            // What this source learned is lost; a later pass learns it again.
        }
    }

    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        const QByteArray& head = index_->head;
        // A read wholly inside the kept head leaves the stream where it is. With a 16-byte head, 3
        // bytes at 0 are copied here, while 32 bytes at 0 go through Reach.
        if (offset.value() >= 0 && offset.value() + qint64(size) <= head.size()) {
            std::memcpy(buffer, head.constData() + offset.value(), size);
            return size;
        }
        std::size_t done = 0;
        // Each turn copies what the buffer holds from the current position on. A text that ends
        // midway gives a short count, a negative offset gives 0.
        while (done < size) {
            const qint64 at = offset.value() + qint64(done);
            if (at < 0 || !Reach(at))
                break;
            const qint64 end = knownEnd_ ? std::min(*knownEnd_, StreamEnd()) : StreamEnd();
            const std::size_t take = std::min(size - done, std::size_t(end - at));
            std::memcpy(buffer + done, text_.get() + (at - bufStart_), take);
            done += take;
        }
        return done;
    }

    FileIdentity Identity() const override {
        return TextIdentity(compressed_->Identity(), *cell_->Current());
    }
    QString Name() const override { return compressed_->Name(); }
    void AdviseSequential() override { compressed_->AdviseSequential(); }
    qint64 ProgressTotal() const override { return compressed_->Size(); }
    // The offset is ignored: progress is the compressed bytes inflated so far, which falls back
    // when the stream restarts at an earlier point.
    qint64 ProgressAt(ByteOffset) const override { return Consumed(); }

private:
    z_stream& z() { return inflater_.stream; }
    // Bytes read but not yet taken by zlib are subtracted: with 131072 read and 1000 left, the
    // stream stands at file offset 130072.
    qint64 Consumed() const { return inputEnd_ - qint64(inflater_.stream.avail_in); }
    qint64 StreamEnd() const { return bufStart_ + qint64(bufLength_); }

    // Makes the buffer hold the text at `at`; false when the text ends before it.
    bool Reach(qint64 at) {
        if (knownEnd_ && at >= *knownEnd_)
            return false;
        if (started_ && at >= bufStart_ && at < StreamEnd())
            return true;
        if (!started_ || at < bufStart_) {
            // PointFor returns a reference into index_ or learned_, which publishing may replace
            // or clear, so the refresh has to come before the lookup.
            RefreshIndex();
            StartAt(PointFor(at));
        } else if (at - StreamEnd() >= qint64(kTextCapacity)) {
            // Far ahead of the stream: a point past its end is a shorter way there. A pass that
            // reads on goes on inflating.
            RefreshIndex();
            // With the stream at 10 MiB and 40 MiB wanted, a point at 32 MiB saves 22 MiB of
            // inflating; one at 8 MiB would add to it, so the stream goes on instead.
            const GzipAccessPoint& point = PointFor(at);
            if (point.textOffset > StreamEnd())
                StartAt(point);
        }
        // The wanted byte lies in the text the last call adds, so the sliding buffer cannot drop
        // it on the way.
        while (at >= StreamEnd()) {
            if (!Produce())
                return false;
        }
        return true;
    }

    // Publishes first, so that the snapshot taken back holds this source's own points beside those
    // of others. A cell that moved on to another file is ignored, because its points would not fit
    // the bytes read here.
    void RefreshIndex() {
        Publish();
        std::shared_ptr<const GzipIndex> current = cell_->Current();
        if (current->file == index_->file) {
            index_ = std::move(current);
            if (index_->complete)
                knownEnd_ = index_->covered;
        }
        ScheduleNextPoint();
    }

    // The last point at or before the offset, from the shared index or from what is not yet
    // published; the index wins a tie. Both lists must ascend, and the index's first point must
    // not lie past the offset, or the step back from upper_bound would leave the list. With points
    // at 0, 8 and 16 MiB, 12 MiB gives the one at 8.
    const GzipAccessPoint& PointFor(qint64 at) const {
        const auto before = [](qint64 offset, const GzipAccessPoint& point) {
            return offset < point.textOffset;
        };
        const auto& known = index_->points;
        const GzipAccessPoint& fromIndex =
            *(std::upper_bound(known.begin(), known.end(), at, before) - 1);
        const auto& mine = learned_.points;
        const auto after = std::upper_bound(mine.begin(), mine.end(), at, before);
        if (after == mine.begin() || (after - 1)->textOffset <= fromIndex.textOffset)
            return fromIndex;
        return *(after - 1);
    }

    // Drops the buffered text and places the stream at the point. NoteCovered comes first because
    // it reads the end of the stream being left.
    void StartAt(const GzipAccessPoint& point) {
        NoteCovered();
        started_ = true;
        ended_ = false;
        bufStart_ = point.textOffset;
        bufLength_ = 0;
        // A block can end inside a byte. The point's file offset is then just past that byte, so
        // reading backs up by one to get its unused bits.
        inputEnd_ = point.fileOffset - (point.bits > 0 ? 1 : 0);
        z().avail_in = 0;
        inputEnded_ = false;
        if (point.memberStart) {
            inflateReset2(&z(), kGzipWindowBits);
            raw_ = false;
            memberTextStart_ = point.textOffset;
            return;
        }
        // No gzip header stands before a block, so its data is inflated raw, which also means that
        // the member's check is not made.
        inflateReset2(&z(), kRawWindowBits);
        raw_ = true;
        memberTextStart_ = -1;
        if (point.bits > 0) {
            if (!EnsureInput(1)) {
                EndText(GzipDamage{GzipDamage::Kind::CutShort, StreamEnd(), StreamEnd(), {}});
                return;
            }
            const int byte = *z().next_in;
            ++z().next_in;
            --z().avail_in;
            // Deflate fills bytes from the low end, so the unused bits are the high ones: with 3
            // left of 0xB4, shifting by 5 gives 5, the three bits to inflate first.
            inflatePrime(&z(), point.bits, byte >> (8 - point.bits));
        }
        if (!point.window.isEmpty()) {
            Bytef window[kWindowSize];
            const uInt size = UnpackWindow(point.window, window);
            // The text before the point, for references that reach back over it. In raw mode zlib
            // accepts it at this place, after the reset.
            inflateSetDictionary(&z(), window, size);
        }
    }

    // Inflates more text into the buffer; false once the text has ended.
    bool Produce() {
        if (ended_)
            return false;
        // The newest 256 KiB stay and bufStart_ moves on by what is dropped, so text offsets still
        // hold: a full buffer that began at 0 then begins at 768 KiB.
        if (kTextCapacity - bufLength_ < kMinRoom) {
            const std::size_t drop = bufLength_ - kTextKept;
            std::memmove(text_.get(), text_.get() + drop, kTextKept);
            bufStart_ += qint64(drop);
            bufLength_ = kTextKept;
        }
        int stalls = 0;
        for (;;) {
            if (z().avail_in == 0)
                FillInput();
            const bool wantPoint = WantPoint();
            uInt room = uInt(kTextCapacity - bufLength_);
            // Stop where a point is due, so that it is taken at the first block end after it.
            const qint64 pointDue = std::max(nextPointAt_, index_->covered);
            // A point due in 100 KiB limits this call to 100 KiB of text; otherwise the call could
            // run far past it before Z_BLOCK is used.
            if (!wantPoint && pointDue > StreamEnd())
                room = uInt(std::min<qint64>(room, pointDue - StreamEnd()));
            z().next_out = text_.get() + bufLength_;
            z().avail_out = room;
            const uInt inputBefore = z().avail_in;
            const int result = inflate(&z(), wantPoint ? Z_BLOCK : Z_NO_FLUSH);
            const std::size_t made = room - z().avail_out;
            bufLength_ += made;
            NoteHead();
            if (result == Z_STREAM_END) {
                // Text made before the end is reported now; ended_ makes the next call return
                // false.
                if (!NextMember())
                    return made > 0;
                if (made > 0)
                    return true;
                continue;
            }
            if (result == Z_OK || result == Z_BUF_ERROR) {
                // At a block's end, not the member's last: inflating can start here again.
                if (wantPoint && (z().data_type & 128) && !(z().data_type & 64))
                    TakeBlockPoint();
                if (made > 0)
                    return true;
                // Taking input without making text is progress too, as in a long header.
                if (z().avail_in != inputBefore) {
                    stalls = 0;
                    continue;
                }
                if (inputEnded_) {
                    EndText(GzipDamage{GzipDamage::Kind::CutShort, StreamEnd(), StreamEnd(), {}});
                    return false;
                }
                // Neither input taken nor text made with both at hand: never loop on it.
                if (++stalls > 2) {
                    EndText(GzipDamage{GzipDamage::Kind::Invalid, StreamEnd(), StreamEnd(), {}});
                    return false;
                }
                continue;
            }
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            EndText(DamageOfError());
            return made > 0;
        }
    }

    // inflate returns the same error code for a failed check and for data it cannot decode, so
    // zlib's message has to tell them apart.
    GzipDamage DamageOfError() {
        GzipDamage damage{GzipDamage::Kind::Invalid, StreamEnd(), StreamEnd(), {}};
        if (z().msg)
            damage.detail = QString::fromLatin1(z().msg);
        // The member's check covers its whole text, so the damage may lie anywhere in it.
        if (damage.detail == QLatin1StringView("incorrect data check") ||
            damage.detail == QLatin1StringView("incorrect length check")) {
            damage.kind = GzipDamage::Kind::CheckFailed;
            if (memberTextStart_ >= 0)
                damage.suspectFrom = memberTextStart_;
        }
        return damage;
    }

    // After a member's deflate data: its trailer when inflating raw, then the next member's
    // header or the end of the file. False when the text ends here.
    bool NextMember() {
        // Raw inflating stops before the trailer, a four-byte CRC and a four-byte length; in gzip
        // mode zlib has already taken and checked it.
        if (raw_ && !SkipInput(8)) {
            EndText(GzipDamage{GzipDamage::Kind::CutShort, StreamEnd(), StreamEnd(), {}});
            return false;
        }
        const qint64 headerAt = Consumed();
        // No byte left is the regular end. A lone last byte cannot be a header and goes on to the
        // zero test.
        if (!EnsureInput(1)) {
            EndText(std::nullopt);
            return false;
        }
        const bool magic =
            EnsureInput(2) && PackingOf(QByteArrayView(reinterpret_cast<const char*>(z().next_in),
                                                       2)) == Packing::Gzip;
        if (!magic) {
            // Zeros after the last member are padding, as some writers leave it.
            if (RestIsZeros())
                EndText(std::nullopt);
            else
                EndText(GzipDamage{GzipDamage::Kind::TrailingBytes, StreamEnd(), StreamEnd(), {}});
            return false;
        }
        // The reset leaves next_in and avail_in alone, so the header just looked at is still there
        // for inflate.
        inflateReset2(&z(), kGzipWindowBits);
        raw_ = false;
        memberTextStart_ = StreamEnd();
        if (WantPoint())
            Offer(GzipAccessPoint{StreamEnd(), headerAt, 0, true, {}});
        return true;
    }

    // Tops up the input behind the bytes not yet taken, moving those to the front first. False
    // once the file gives nothing more, and from then on until StartAt clears inputEnded_.
    bool FillInput() {
        if (inputEnded_)
            return false;
        if (z().avail_in >= kInputSize)
            return true;
        if (z().avail_in > 0 && z().next_in != input_.get())
            std::memmove(input_.get(), z().next_in, z().avail_in);
        const std::size_t got = compressed_->ReadAt(
            ByteOffset(inputEnd_), reinterpret_cast<char*>(input_.get()) + z().avail_in,
            kInputSize - z().avail_in);
        inputEnd_ += qint64(got);
        z().next_in = input_.get();
        z().avail_in += uInt(got);
        inputEnded_ = got == 0;
        return got > 0;
    }

    // The count must not exceed kInputSize: a full buffer makes FillInput return true without
    // reading, and the loop would not end.
    bool EnsureInput(uInt bytes) {
        while (z().avail_in < bytes) {
            if (!FillInput())
                return false;
        }
        return true;
    }

    bool SkipInput(uInt bytes) {
        if (!EnsureInput(bytes))
            return false;
        z().next_in += bytes;
        z().avail_in -= bytes;
        return true;
    }

    // Consumes the input it looks at, so no inflating can follow; NextMember ends the text
    // whichever way this answers.
    bool RestIsZeros() {
        for (;;) {
            const Bytef* begin = z().next_in;
            if (std::find_if(begin, begin + z().avail_in, [](Bytef b) { return b != 0; }) !=
                begin + z().avail_in)
                return false;
            z().next_in += z().avail_in;
            z().avail_in = 0;
            if (!FillInput())
                return true;
        }
    }

    // Ends the text where the stream stands, with no damage for a regular end. It publishes at
    // once, so that later sources know the size and the damage without reading to the end again.
    void EndText(std::optional<GzipDamage> damage) {
        ended_ = true;
        knownEnd_ = StreamEnd();
        learned_.complete = true;
        learned_.covered = StreamEnd();
        learned_.damage = std::move(damage);
        Publish();
    }

    // Points are taken only past what the index covers, and as its memory budget allows.
    bool WantPoint() const { return StreamEnd() >= nextPointAt_ && StreamEnd() >= index_->covered; }

    // The next point is due at least minSpacing after the last one, and not before the text is
    // long enough to pay for it. If bytesPerMiB is 1024, with 8 KiB held and 8 KiB expected,
    // affordableAt is 16 MiB. The division rounds up so that a point of the expected cost passes
    // the test in Offer.
    void ScheduleNextPoint() {
        const qint64 last = learned_.points.empty() ? index_->points.back().textOffset
                                                    : std::max(index_->points.back().textOffset,
                                                               learned_.points.back().textOffset);
        const qint64 memory = index_->memoryBytes + learned_.memoryBytes;
        const qint64 affordableAt =
            ((memory + expectedCost_) * kMiB + tuning_.bytesPerMiB - 1) / tuning_.bytesPerMiB;
        nextPointAt_ = std::max(last + tuning_.minSpacing, affordableAt);
    }

    // Has to run right after inflate stopped at a block's end, since data_type and the dictionary
    // describe that moment. The low three bits of data_type count the unused bits of the last byte
    // taken.
    void TakeBlockPoint() {
        Bytef window[kWindowSize];
        uInt size = kWindowSize;
        if (inflateGetDictionary(&z(), window, &size) != Z_OK)
            return;
        GzipAccessPoint point{StreamEnd(), Consumed(), z().data_type & 7, false, {}};
        if (size > 0)
            point.window = PackWindow(window, size);
        Offer(std::move(point));
    }

    // Keeps the point only if all points together stay within bytesPerMiB for each MiB of text
    // before it. At 1024 per MiB, 24 KiB in all is too much at 16 MiB; the point is dropped, and
    // its cost in expectedCost_ moves the next try to 24 MiB or later.
    void Offer(GzipAccessPoint point) {
        const qint64 cost = PointCost(point);
        const qint64 memory = index_->memoryBytes + learned_.memoryBytes;
        expectedCost_ = cost;
        if ((memory + cost) * kMiB <= tuning_.bytesPerMiB * point.textOffset) {
            learned_.points.push_back(std::move(point));
            learned_.memoryBytes += cost;
        }
        ScheduleNextPoint();
    }

    // The stream may have restarted at an earlier point, so the covered length only grows. Points
    // lie in text already read, so jumping to one leaves no gap.
    void NoteCovered() {
        if (started_)
            learned_.covered = std::max(learned_.covered, StreamEnd());
    }

    void NoteHead() {
        // Only while the buffer starts at 0 is text_[0] the text's first byte. A short first piece
        // is replaced by a longer one as text arrives.
        if (bufStart_ == 0 && learned_.head.size() < kHeadSize && index_->head.size() < kHeadSize)
            learned_.head = QByteArray(reinterpret_cast<const char*>(text_.get()),
                                       qsizetype(std::min<std::size_t>(bufLength_, kHeadSize)));
    }

    // Hands what this source learned to the index every source shares.
    void Publish() {
        NoteCovered();
        const bool news = !learned_.points.empty() || learned_.covered > index_->covered ||
                          (learned_.complete && !index_->complete) ||
                          learned_.head.size() > index_->head.size();
        if (!news)
            return;
        cell_->Extend(learned_);
        // These were handed over; kept here as well, they would count twice in the memory sum.
        learned_.points.clear();
        learned_.memoryBytes = 0;
        std::shared_ptr<const GzipIndex> current = cell_->Current();
        if (current->file == index_->file)
            index_ = std::move(current);
    }

    std::unique_ptr<ByteSource> compressed_;
    std::shared_ptr<GzipIndexCell> cell_;
    std::shared_ptr<const GzipIndex> index_;
    const GzipTuning tuning_;
    Inflater inflater_;

    bool started_ = false;        // a stream is under way
    bool raw_ = false;            // inflating a member's deflate data alone (from a block point)
    bool ended_ = false;          // the text ends at StreamEnd()
    qint64 memberTextStart_ = -1; // where the member being inflated began, when known
    std::optional<qint64> knownEnd_;

    std::unique_ptr<Bytef[]> input_;
    qint64 inputEnd_ = 0; // file offset just past the compressed bytes taken into input_
    bool inputEnded_ = false;

    std::unique_ptr<Bytef[]> text_;
    qint64 bufStart_ = 0; // text offset of text_[0]
    std::size_t bufLength_ = 0;

    GzipExtension learned_;
    qint64 nextPointAt_ = 0;
    qint64 expectedCost_ = kFirstPointGuess;
};

} // namespace

// Starts a fresh index when the cell holds another file's. Sources still using the old one keep it
// alive through their own pointers.
std::shared_ptr<const GzipIndex> GzipIndexCell::IndexFor(const FileIdentity& file) {
    const std::lock_guard lock(mutex_);
    if (!(index_->file == file)) {
        auto fresh = std::make_shared<GzipIndex>();
        fresh->file = file;
        // A fresh index already has its first point, which PointFor and ScheduleNextPoint rely on,
        // and its cost counts from the start.
        fresh->memoryBytes = PointCost(fresh->points.front());
        index_ = std::move(fresh);
    }
    return index_;
}

std::shared_ptr<const GzipIndex> GzipIndexCell::Current() const {
    const std::lock_guard lock(mutex_);
    return index_;
}

// Changes a copy and swaps it in, so that snapshots already handed out stay as they are. What was
// learned of another file is ignored.
void GzipIndexCell::Extend(const GzipExtension& extension) {
    const std::lock_guard lock(mutex_);
    if (!(index_->file == extension.file))
        return;
    auto next = std::make_shared<GzipIndex>(*index_);
    std::size_t added = 0;
    for (const GzipAccessPoint& point : extension.points)
        added += point.textOffset > next->points.back().textOffset ? 1 : 0;
    next->points.reserve(next->points.size() + added);
    // Two sources may learn the same stretch. With the last known point at 8 MiB, points at 6 and
    // 12 MiB add only the one at 12, which keeps the list ascending.
    for (const GzipAccessPoint& point : extension.points) {
        if (point.textOffset <= next->points.back().textOffset)
            continue;
        next->points.push_back(point);
        next->memoryBytes += PointCost(point);
    }
    if (extension.head.size() > next->head.size())
        next->head = extension.head;
    // The first pass to reach the end settles the size and the damage; later ones change neither.
    if (!next->complete) {
        next->covered = std::max(next->covered, extension.covered);
        if (extension.complete) {
            next->complete = true;
            next->covered = extension.covered;
            next->damage = extension.damage;
        }
    }
    index_ = std::move(next);
}

// Openers given the same cell share its points; without one, the opener starts a cell of its own.
GzipOpener::GzipOpener(SharedOpener compressed, GzipTuning tuning,
                       std::shared_ptr<GzipIndexCell> cell)
    : compressed_(std::move(compressed)), tuning_(tuning),
      cell_(cell ? std::move(cell) : std::make_shared<GzipIndexCell>()) {}

std::unique_ptr<ByteSource> GzipOpener::Open() const {
    std::unique_ptr<ByteSource> compressed = compressed_->Open();
    // The identity is asked of the source just opened rather than of the opener, so that the index
    // fits the bytes this source will read.
    std::shared_ptr<const GzipIndex> index = cell_->IndexFor(compressed->Identity());
    return std::make_unique<GzipSource>(std::move(compressed), cell_, std::move(index), tuning_);
}

FileIdentity GzipOpener::Identity() const {
    return TextIdentity(compressed_->Identity(), *cell_->Current());
}

// Stays empty until a source has reached the damage and published it.
QString GzipOpener::Damage() const {
    const std::shared_ptr<const GzipIndex> index = cell_->Current();
    return index->damage ? GzipDamageText(Name(), *index->damage) : QString();
}

QString GzipDamageText(const QString& name, const GzipDamage& damage) {
    const QLocale locale;
    const QString end = locale.toString(damage.textEnd);
    const QString detail = damage.detail.isEmpty() ? QString() : " (" + damage.detail + ')';
    switch (damage.kind) {
    case GzipDamage::Kind::CutShort:
        // The form of arg() with several values fills them in at once, so a name that contains %2
        // is left as it is.
        return QStringLiteral("\"%1\" is damaged: its compressed data is cut short. Its text is "
                              "shown up to byte %2 of the uncompressed text, where the damage "
                              "starts.")
            .arg(name, end);
    case GzipDamage::Kind::Invalid:
        return QStringLiteral("\"%1\" is damaged: its compressed data is invalid%2. Its text is "
                              "shown up to byte %3 of the uncompressed text, where the damage "
                              "starts.")
            .arg(name, detail, end);
    case GzipDamage::Kind::CheckFailed:
        return QStringLiteral("\"%1\" is damaged: the check of its text from byte %2 to byte %3 "
                              "of the uncompressed text failed%4, so that part may be wrong. "
                              "Nothing after byte %3 is shown.")
            .arg(name, locale.toString(damage.suspectFrom), end, detail);
    case GzipDamage::Kind::TrailingBytes:
        return QStringLiteral("\"%1\" is damaged: other bytes follow its compressed data. Its "
                              "text is shown up to byte %2 of the uncompressed text, where the "
                              "damage starts.")
            .arg(name, end);
    }
    return QString();
}

// One cell for a file while anyone holds it. Device and inode stand in the key beside the name, so
// a file with another inode under the same name gets its own cell.
std::shared_ptr<GzipIndexCell> SharedGzipIndexCell(const QString& name, const FileIdentity& file) {
    using Key = std::tuple<QString, quint64, quint64>;
    static std::mutex mutex;
    // Weak, so that this map keeps no index in memory; the list of recent cells does that.
    static std::map<Key, std::weak_ptr<GzipIndexCell>> cells;
    static std::deque<std::shared_ptr<GzipIndexCell>> recent;
    const std::lock_guard lock(mutex);
    std::erase_if(cells, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<GzipIndexCell>& slot = cells[Key{name, file.device, file.inode}];
    std::shared_ptr<GzipIndexCell> cell = slot.lock();
    if (!cell) {
        cell = std::make_shared<GzipIndexCell>();
        slot = cell;
    }
    // Taking the cell out first keeps it from standing in the list twice: A, B, A leaves A and B.
    // A fifth different log pushes out the one opened longest ago, whose index then lives only
    // while an opener or source holds it.
    std::erase(recent, cell);
    recent.push_front(cell);
    if (recent.size() > kRecentCells)
        recent.pop_back();
    return cell;
}

} // namespace rillview
