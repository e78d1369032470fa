/*
 * Tests that a gzip log, read in place, gives the same rows, counts and search results as its
 * plain text, and that other packed formats unpack to that text or fail leaving the folder as it
 * was. Inputs are built in memory or taken from fixtures by the helpers at the top. For gzip, a
 * GzipOpener wraps an opener of the packed bytes and a LogDocument loads through it, which also
 * fills the opener's index for later reads. Slots whose names end in _data supply the rows that
 * their namesakes run over. The unpack tests replace the process-wide disk space probe and must
 * put it back before they return.
 */
#include "fullvolume.h"
#include "gzipbytes.h"
#include "testenv.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <thread>

#include "logdata/logdocument.h"
#include "logdata/sources/gzipsource.h"
#include "logdata/sources/memorysource.h"
#include "logdata/sources/packing.h"
#include "logdata/sources/unpack.h"
#include "logdata/text/linecount.h"
#include "platform/diskspace.h"
#include "platform/errors.h"

using namespace rillview;

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, so both types must be
// declared to it. The macro has to stand at global scope, and the using directive above lets it
// find the names.
Q_DECLARE_METATYPE(ReadMode)
Q_DECLARE_METATYPE(Packing)

namespace {

using testenv::Gzip;

// The text cut into `parts` pieces, each its own member, as `cat a.gz b.gz` makes. The cuts
// fall inside lines, so lines run on from one member into the next.
QByteArray GzipMembers(QByteArrayView text, int level, int parts, int memoryLevel = 8) {
    // Cuts 100 bytes into 3 parts at 36, 69 and 100: each inner cut is size * part / parts + 3,
    // and the last is the end itself, so no byte is lost to the division. The text must be long
    // enough that an inner cut stays within it, since sliced() does not clip.
    QByteArray packed;
    qsizetype from = 0;
    for (int part = 1; part <= parts; ++part) {
        const qsizetype to = part == parts ? text.size() : text.size() * part / parts + 3;
        packed += Gzip(text.sliced(from, to - from), level, memoryLevel);
        from = to;
    }
    return packed;
}

QByteArray ReadFixture(const QString& name) {
    QFile file(testenv::Fixture(name));
    // qFatal ends the whole run. Returning empty bytes instead would let comparisons go on with
    // two empty texts.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

QByteArray ApacheLog() {
    return ReadFixture(QStringLiteral("apache/access.log"));
}

// The first lines of the Apache fixture: what the compressed fixtures hold.
QByteArray ApacheHead(int lines) {
    const QByteArray log = ApacheLog();
    qsizetype end = 0;
    // Each pass moves end to just past the next break, so the result keeps its final '\n'. The log
    // must hold at least `lines` breaks: past the last one indexOf gives -1, and end would return
    // to 0.
    for (int i = 0; i < lines; ++i)
        end = log.indexOf('\n', end) + 1;
    return log.left(end);
}

// Bytes of every kind: high bytes, tabs, CR LF and CR alone, empty lines, no break at the end,
// and one line past the row limit.
QByteArray MixedBytes() {
    // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
    QRandomGenerator random(20);
    QByteArray bytes;
    for (int i = 0; i < 12'000; ++i) {
        bytes += "entry " + QByteArray::number(i) + '\t';
        // bounded(0x80) gives 0 to 127, so these six bytes lie between 0x80 and 0xFF and no line
        // break can appear among them.
        for (int k = 0; k < 6; ++k)
            bytes += char(0x80 + random.bounded(0x80));
        bytes += i % 5 ? " status ok" : " status KEY";
        // The test for 7 comes before the test for 3: entry 21 ends in CR, entry 9 in CR LF and
        // entry 8 in LF.
        bytes += i % 7 == 0 ? "\r" : i % 3 == 0 ? "\r\n" : "\n";
        // The extra '\n' makes an empty line after entry 22, which ended in LF. After entry 77,
        // which ended in CR, it completes a CR LF pair instead.
        if (i % 11 == 0)
            bytes += '\n';
        // Entry 6000 ends in CR LF, so the long run of 'w' starts a line of its own, 4321
        // characters over the limit.
        if (i == 6000)
            bytes += QByteArray(qsizetype(kRowCharLimit) + 4321, 'w') + '\n';
    }
    return bytes + "last line without a break";
}

QString MixedText() {
    QString text;
    for (int i = 0; i < 9000; ++i) {
        // The characters take one to four bytes in UTF-8, and the emoji is a surrogate pair in
        // UTF-16, so cuts in the packed stream or between blocks can fall inside a character.
        text += QStringLiteral("Zeile %1 naïve café 日本語 \U0001F600 status %2")
                    .arg(i)
                    .arg(i % 4 ? QStringLiteral("ok") : QStringLiteral("KEY"));
        text += i % 7 == 0 ? u"\r" : i % 3 == 0 ? u"\r\n" : u"\n";
    }
    return text;
}

QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    // Works on single UTF-16 units: 'Z' (0x005A) becomes 5A 00, or 00 5A when bigEndian. The two
    // halves of a surrogate pair keep their order and are swapped within themselves. No byte order
    // mark is written, so callers put one in front where they want it.
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

QByteArray Utf7Text() {
    QByteArray bytes;
    // Plain ASCII letters, digits and spaces stand for themselves in UTF-7. A '+' would start an
    // encoded run, and this text has none.
    for (int i = 0; i < 15'000; ++i)
        bytes += "plain ascii line " + QByteArray::number(i) + (i % 6 ? " ok\r\n" : " KEY\n");
    return bytes;
}

// Close points, so that a text of a few MiB has many and every read path starts from one.
const GzipTuning kDensePoints{32 * 1024, 256 * 1024};

struct Loaded {
    // The raw flag and the encoding are set before the load begins, because the line count and
    // checkpoints depend on how the bytes are read. Once the constructor returns, the document can
    // be queried.
    Loaded(SharedOpener opener, const ReadMode& mode) {
        document.SetRaw(mode.raw);
        document.SetEncoding(mode.encoding);
        document.BeginLoad(std::move(opener));
        document.Load();
    }
    LogDocument document;
};

// Turns rows into strings so that QCOMPARE can point at the first one that differs. Line number,
// full length and cut flag come before the text, so two rows showing the same text still differ if
// one was cut elsewhere. The + binds tighter than <<, giving one string per row.
QStringList Described(const std::vector<Row>& rows) {
    QStringList described;
    for (const Row& row : rows)
        described << QStringLiteral("%1|%2|%3|")
                             .arg(row.line.value())
                             .arg(row.fullLength)
                             .arg(int(row.cut)) +
                         DisplayText(row);
    return described;
}

SearchRequest Request(const QString& text, bool caseSensitive, const ReadMode& mode) {
    SearchRequest request;
    request.text = text;
    request.caseSensitive = caseSensitive;
    request.mode = mode;
    return request;
}

// Every byte of the text a source gives, read front to back.
QByteArray WholeText(ByteSource& source) {
    QByteArray text;
    char block[70'000];
    for (;;) {
        // The offset is the number of bytes gathered so far, so a read that returns less than a
        // block is simply continued from where it stopped. Nothing but a read of 0 bytes ends the
        // loop.
        const std::size_t got = source.ReadAt(ByteOffset(text.size()), block, sizeof block);
        if (got == 0)
            return text;
        text.append(block, qsizetype(got));
    }
}

// A log held in memory whose sources tell which compressed bytes they read.
class WatchedLog {
public:
    explicit WatchedLog(const QByteArray& bytes)
        : log_(std::make_shared<MemoryLog>(QStringLiteral("watched.log.gz"), bytes)) {}

    // The opener and the sources it makes keep a plain pointer to this object, so the WatchedLog
    // must outlive them. Declare it before the openers and documents that use it.
    SharedOpener Opener() { return std::make_shared<Opener_>(this); }
    // Sets the lowest offset to the maximum so that the next read with bytes lowers it. Call this
    // right before the reads to be measured; if none follow, lowest() stays at the maximum.
    void Reset() {
        lowest_ = std::numeric_limits<qint64>::max();
        bytesRead_ = 0;
    }
    qint64 lowest() const { return lowest_; }
    qint64 bytesRead() const { return bytesRead_; }

private:
    class Source_ : public ByteSource {
    public:
        explicit Source_(WatchedLog* owner) : owner_(owner) {}
        std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
            const std::size_t got = owner_->log_->ReadAt(offset, buffer, size);
            // A read that gives no bytes, such as one at the end, leaves the lowest offset alone.
            // The explicit load() gives std::min two operands of the same type.
            if (got > 0)
                owner_->lowest_ = std::min(owner_->lowest_.load(), offset.value());
            owner_->bytesRead_ += qint64(got);
            return got;
        }
        // Identity and name are passed through from the log beneath, so code that compares
        // identities sees the same file whether it asks a source or the opener.
        FileIdentity Identity() const override { return owner_->log_->Identity(); }
        QString Name() const override { return owner_->log_->Name(); }

    private:
        WatchedLog* owner_;
    };
    class Opener_ : public SourceOpener {
    public:
        explicit Opener_(WatchedLog* owner) : owner_(owner) {}
        std::unique_ptr<ByteSource> Open() const override {
            return std::make_unique<Source_>(owner_);
        }
        FileIdentity Identity() const override { return owner_->log_->Identity(); }
        QString Name() const override { return owner_->log_->Name(); }
        bool Exists() const override { return owner_->log_->Exists(); }

    private:
        WatchedLog* owner_;
    };

    std::shared_ptr<MemoryLog> log_;
    // Starts at 0, below which no offset can go, so lowest() says nothing useful until Reset() has
    // been called once.
    std::atomic<qint64> lowest_{0};
    std::atomic<qint64> bytesRead_{0};
};

// Cancels from inside the first progress step, so the cancellation arrives while the job is under
// way and not before it starts.
class CancelAtFirstStep : public JobControl {
protected:
    void Stepped() override { Cancel(); }
};

QStringList FilesIn(const QString& folder) {
    // Hidden files are included so that a leftover temporary file with a leading dot is noticed.
    // QDir sorts by name by default, which lets callers compare against a list in a fixed order.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Bytes of the files in `folder`, those this process holds open there without a name included
// (a temporary file not linked yet).
qint64 BytesIn(const QString& folder) {
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += file.size();
    // The links under /proc/self/fd show resolved paths, so the folder is resolved too. The
    // closing '/' keeps a folder such as /tmp/a from matching files in /tmp/ab.
    const QString prefix = QFileInfo(folder).canonicalFilePath() + '/';
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files)) {
        const QString target = fd.symLinkTarget();
        // Linux adds " (deleted)" to the link of an open file that has no name. Files with a name
        // were added in the first loop, so this test keeps them from counting twice. The size is
        // asked for through the descriptor's own path, as the target path leads nowhere.
        if (target.startsWith(prefix) && target.endsWith(" (deleted)"))
            bytes += QFileInfo(fd.filePath()).size();
    }
    return bytes;
}

} // namespace

// Compressed logs: gzip read in place through access points (the same rows, counts, results
// and Show Line texts as the plain text), damaged gzip, and the other formats unpacked once.
class TestCompressed : public QObject {
    Q_OBJECT

private slots:
    void gzipReadsAsItsText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("memoryLevel");
        QTest::addColumn<int>("members");
        const QByteArray apache = ApacheLog();
        const QByteArray mixed = MixedBytes();
        const QString unicode = MixedText();
        // Ten texts with three packings each make 30 rows. The marks are put in front of the
        // encoded text here, because Utf16() and toUtf8() write none.
        const struct {
            const char* name;
            QByteArray text;
            ReadMode mode;
        } texts[] = {
            {"Apache log, raw", apache, {true, TextEncoding::Ansi}},
            {"Apache log, UTF-8", apache, {false, TextEncoding::Utf8}},
            {"mixed bytes, raw", mixed, {true, TextEncoding::Ansi}},
            {"mixed bytes, ANSI", mixed, {false, TextEncoding::Ansi}},
            {"mixed bytes, ASCII", mixed, {false, TextEncoding::Ascii}},
            {"UTF-8 with its mark", "\xEF\xBB\xBF" + unicode.toUtf8(), {false, TextEncoding::Utf8}},
            {"UTF-16 LE with its mark, ANSI chosen",
             "\xFF\xFE" + Utf16(unicode, false),
             {false, TextEncoding::Ansi}},
            {"UTF-16 BE with its mark",
             "\xFE\xFF" + Utf16(unicode, true),
             {false, TextEncoding::BigEndianUnicode}},
            {"UTF-16 LE without a mark", Utf16(unicode, false), {false, TextEncoding::Unicode}},
            {"UTF-7", Utf7Text(), {false, TextEncoding::Utf7}},
        };
        // The three numbers are compression level, memory level and number of members. With zlib,
        // a low memory level makes shorter deflate blocks, so the stream has more block
        // boundaries.
        for (const auto& text : texts) {
            QTest::addRow("%s, level 1", text.name) << text.text << text.mode << 1 << 1 << 1;
            QTest::addRow("%s, level 9", text.name) << text.text << text.mode << 9 << 2 << 1;
            QTest::addRow("%s, 7 members", text.name) << text.text << text.mode << 6 << 3 << 7;
        }
    }
    void gzipReadsAsItsText() {
        QFETCH(QByteArray, text);
        QFETCH(ReadMode, mode);
        QFETCH(int, level);
        QFETCH(int, memoryLevel);
        QFETCH(int, members);
        // The same bytes are loaded twice in the same mode, once plain and once through gzip, and
        // the plain document's answers serve as the expected values. No expected numbers are
        // written down, so a change that affects both readers alike does not show here.
        auto plainLog = std::make_shared<MemoryLog>(QStringLiteral("plain.log"), text);
        auto packedLog = std::make_shared<MemoryLog>(
            QStringLiteral("packed.log.gz"), GzipMembers(text, level, members, memoryLevel));
        auto gzip = std::make_shared<GzipOpener>(MemoryLog::Opener(packedLog), kDensePoints);
        Loaded plain(MemoryLog::Opener(plainLog), mode);
        Loaded packed(gzip, mode);
        LogDocument& a = plain.document;
        LogDocument& b = packed.document;

        QCOMPARE(b.LineCount(), a.LineCount());
        // Guards the comparisons: two documents that both came out empty would agree. It also
        // ensures that the 40-row screens below fit.
        QVERIFY(a.LineCount() > 5000);
        QCOMPARE(b.Log().checkpoints.encodingUsed, a.Log().checkpoints.encodingUsed);
        QVERIFY(gzip->Index()->complete);
        // Without a good number of points, later reads could all start from the beginning of the
        // stream and the comparisons would say little about the index.
        QVERIFY2(gzip->Index()->points.size() > 10,
                 qPrintable(QString::number(gzip->Index()->points.size())));
        QCOMPARE(b.Damage(), QString());
        QCOMPARE(b.CurrentLogFile(), QString("packed.log.gz"));

        // Screens anywhere, read from the checkpoints of both kinds.
        const qint64 count = a.LineCount();
        // Both ends of a range are included, so a screen has 40 rows. For 10,000 lines the screens
        // start at 0, 3333, 5007 and 9960, and the last one ends on line index 9999.
        for (const qint64 first : {qint64(0), count / 3, count / 2 + 7, count - 40})
            QCOMPARE(Described(b.FileLines().ReadRows(first, first + 39)),
                     Described(a.FileLines().ReadRows(first, first + 39)));
        // Every line whole, front to back.
        QCOMPARE(b.FileLines().Texts(), a.FileLines().Texts());

        // One search respects case, one ignores it, and one has no results, which takes the path
        // where the result lists are empty.
        for (const auto& [word, caseSensitive] :
             {std::pair{QStringLiteral("KEY"), true}, std::pair{QStringLiteral("status"), false},
              std::pair{QStringLiteral("not in any line"), true}}) {
            const SearchRequest request = Request(word, caseSensitive, mode);
            const SearchOutcome expected = a.Search(request);
            const SearchOutcome found = b.Search(request);
            QCOMPARE(found.count, expected.count);
            QCOMPARE(found.encodingMismatch, expected.encodingMismatch);
            const SearchResultList& want = a.SearchResults();
            const SearchResultList& got = b.SearchResults();
            // Samples the results at about fifty places: 2400 results give a step of 48. Below 50
            // results the division gives 0, and the lower limit of 1 keeps the loop moving. The
            // counts were compared first, so the index is valid in both lists.
            for (qint64 i = 0; i < want.Count(); i += std::max<qint64>(1, want.Count() / 50))
                QCOMPARE(got.LineNumberOf(i), want.LineNumberOf(i));
            QCOMPARE(got.RowTexts(), want.RowTexts());
            // Show Line on the first and last results.
            if (want.Count() > 0) {
                QCOMPARE(got.WholeText(0, -1), want.WholeText(0, -1));
                QCOMPARE(got.WholeText(want.Count() - 1, -1), want.WholeText(want.Count() - 1, -1));
                QVERIFY(!got.IsStale());
            }
        }
    }

    void gzipToolOutputByPath() {
        // gzip's own header (the file name in it), found by the first bytes whatever the name.
        testenv::ScratchFiles files;
        // The name has no .gz ending, so the packing can be recognised only from the content.
        const QString path = files.filePath("rotated.1");
        QVERIFY(QFile::copy(testenv::Fixture("compressed/access.log.gz"), path));
        QCOMPARE(PackingOfFile(path), Packing::Gzip);
        // The cast succeeds only if OpenerFor chose the gzip reader for this path. A plain opener
        // would give null here.
        QVERIFY(std::dynamic_pointer_cast<const GzipOpener>(OpenerFor(path)));
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(path, ReadMode{}, lines, checkpoints);
        QCOMPARE(lines, qint64(2000));
        // The temporary source lives until the end of the full expression, so WholeText can safely
        // take it by reference.
        QCOMPARE(WholeText(*OpenSource(path)), ApacheHead(2000));
    }

    void laterReadsStartAtTheNearestPoint_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{true, TextEncoding::Ansi};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
    }
    void laterReadsStartAtTheNearestPoint() {
        QFETCH(ReadMode, mode);
        // About 12 MiB of real log lines at gzip's default level, with the default tuning.
        const QByteArray text = ApacheLog().repeated(5);
        const QByteArray packed = Gzip(text, 6);
        // Declared before the opener and the documents, so it is destroyed after them; they reach
        // back into it through plain pointers.
        WatchedLog watched(packed);
        auto gzip = std::make_shared<GzipOpener>(watched.Opener());
        Loaded plain(MemoryLog::Opener(std::make_shared<MemoryLog>("plain.log", text)), mode);
        Loaded loaded(gzip, mode);
        LogDocument& document = loaded.document;
        QCOMPARE(document.LineCount(), plain.document.LineCount());

        const std::shared_ptr<const GzipIndex> index = gzip->Index();
        QVERIFY(index->complete);
        QCOMPARE(index->covered, text.size());
        QVERIFY2(index->points.size() >= 4, qPrintable(QString::number(index->points.size())));
        // Access points and line checkpoints together: at most 2 KiB per MiB of text.
        const double mib = double(text.size()) / (1024 * 1024);
        // The size of a LineCheckpoint multiplied by their number is added to what the index
        // reports for itself. For a text of 12 MiB the limit comes to 24,576 bytes.
        const qint64 memory = index->memoryBytes + qint64(document.Log().checkpoints.points.size() *
                                                          sizeof(LineCheckpoint));
        QVERIFY2(memory <= 2048 * mib,
                 qPrintable(QStringLiteral("%1 bytes for %2 MiB").arg(memory).arg(mib)));

        // The last screen and one in the middle: inflated from a point near them, not from the
        // first byte, and the same rows as the text's.
        const qint64 count = document.LineCount();
        // The loop takes the end first and then the middle. Reset() drops the reads made by the
        // load and by the previous pass, so the two figures below belong to this refill alone.
        for (const qint64 first : {count - 40, count / 2}) {
            watched.Reset();
            // Refilled shows that rows were really fetched. Rows served from the cache would read
            // nothing, and both checks on the watched bytes would then pass without proving
            // anything.
            QCOMPARE(document.RefillRowCache(first, first + 39), PrefetchResult::Refilled);
            // Inflating from the first byte would make the lowest offset 0. The middle screen lies
            // about halfway through the packed bytes, so a limit of a third leaves room for the
            // distance back to its access point.
            QVERIFY2(watched.lowest() > packed.size() / 3, qPrintable(QString::number(first)));
            // The limit on bytes read also shows that the middle read stops soon after its rows
            // and does not run on to the end.
            QVERIFY(watched.bytesRead() < packed.size() / 3);
            QCOMPARE(DisplayText(document.Rows().RowAt(first + 39)),
                     DisplayText(plain.document.FileLines().ReadRows(first + 39, first + 39)[0]));
        }
        // Results past the middle are read from near them too.
        const SearchRequest request = Request(QStringLiteral("Googlebot"), true, mode);
        QCOMPARE(document.Search(request).count, plain.document.Search(request).count);
        const SearchResultList& results = document.SearchResults();
        const qint64 last = results.Count() - 1;
        // The search itself reads the log, so the watch is reset after it and before the one
        // result is fetched.
        watched.Reset();
        QCOMPARE(results.WholeText(last, -1), plain.document.SearchResults().WholeText(last, -1));
        QVERIFY(watched.lowest() > packed.size() / 2);
    }

    void laterOpensOfTheSameFileFindThePoints() {
        testenv::ScratchFiles files;
        const QString path = files.filePath("app.log.3.gz");
        const QByteArray text = ApacheLog().repeated(2);
        testenv::WriteFile(path, Gzip(text, 6));
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(path, ReadMode{}, lines, checkpoints);
        // Nothing has been read through this opener yet, so a complete index can come only from
        // the count made by path just before. The index is therefore shared between openers of the
        // same file.
        const auto again = std::dynamic_pointer_cast<const GzipOpener>(OpenerFor(path));
        QVERIFY(again);
        QVERIFY(again->Index()->complete);
        // The identity of a gzip log carries two sizes: `size` is that of the text and
        // `packedSize` that of the file on disk.
        QCOMPARE(again->Identity().size, text.size());
        QCOMPARE(again->Identity().packedSize, QFileInfo(path).size());

        // Another file at the path starts afresh.
        QFile::remove(path);
        // Half the text at another level, so an index kept from the first file would give a wrong
        // size and wrong offsets.
        testenv::WriteFile(path, Gzip(text.left(text.size() / 2), 1));
        const auto other = std::dynamic_pointer_cast<const GzipOpener>(OpenerFor(path));
        QVERIFY(other);
        CountLogFile(path, ReadMode{}, lines, checkpoints);
        QCOMPARE(WholeText(*other->Open()), text.left(text.size() / 2));
        QCOMPARE(other->Identity().size, text.size() / 2);
    }

    void damagedGzipShowsTheTextBeforeTheDamage_data() {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<QByteArray>("text");     // what the text must be, or start with
        QTest::addColumn<bool>("exact");          // the text is exactly that
        QTest::addColumn<QString>("damageWords"); // empty: no damage
        const QByteArray all = ApacheHead(3000);
        const qsizetype third = all.size() / 3;
        // The last part takes what the division leaves over: 100 bytes become 33, 33 and 34.
        const QByteArray parts[] = {all.left(third), all.mid(third, third), all.mid(2 * third)};
        const QByteArray members[] = {Gzip(parts[0], 6), Gzip(parts[1], 6), Gzip(parts[2], 6)};
        const QByteArray whole = Gzip(all, 6);

        QTest::newRow("cut in the middle")
            << whole.left(whole.size() / 2) << all << false << "cut short";
        // A gzip member ends in an 8-byte trailer. Cutting 3 bytes from it leaves the compressed
        // data whole, so the full text is expected along with the damage message.
        QTest::newRow("cut in the trailer")
            << whole.left(whole.size() - 3) << all << true << "cut short";
        // A gzip header has at least 10 bytes, so 6 of them cannot lead to any text.
        QTest::newRow("header alone") << whole.left(6) << QByteArray() << true << "cut short";
        QByteArray brokenHeader = members[1];
        // Reading stops where a member should begin and does not look for the next good one, so
        // the intact third member adds nothing to the expected text.
        brokenHeader.replace(0, 4, "XXXX");
        QTest::newRow("second member's header broken")
            << members[0] + brokenHeader + members[2] << parts[0] << true << "other bytes";
        QByteArray brokenData = members[1];
        for (qsizetype i = brokenData.size() / 2; i < brokenData.size() / 2 + 64; ++i)
            brokenData[i] = char(0xFF);
        // Not exact: the second member's first half is still good, so some of its text may come
        // out before the decoder meets the overwritten bytes.
        QTest::newRow("second member's data broken")
            << members[0] + brokenData + members[2] << parts[0] << false << "damaged";
        QByteArray badCheck = members[0];
        // The byte 8 from the end is the first of the stored CRC-32. XOR with 0x55 is sure to
        // change it, whatever its value was. The data itself is good, so the first member's text
        // is still given in full.
        badCheck[badCheck.size() - 8] = char(badCheck[badCheck.size() - 8] ^ 0x55);
        QTest::newRow("first member's check fails")
            << badCheck + members[1] << parts[0] << true << "check of its text from byte 0 to";
        QTest::newRow("no text at all") << Gzip("", 6) << QByteArray() << true << QString();
        // Zeros after the last member count as padding and report no damage, while other bytes
        // there do. The text is complete in both cases.
        QTest::newRow("zeros after the last member")
            << whole + QByteArray(5000, '\0') << all << true << QString();
        QTest::newRow("other bytes after the last member")
            << whole + "trailing bytes" << all << true << "other bytes";
    }
    void damagedGzipShowsTheTextBeforeTheDamage() {
        QFETCH(QByteArray, packed);
        QFETCH(QByteArray, text);
        QFETCH(bool, exact);
        QFETCH(QString, damageWords);
        auto gzip = std::make_shared<GzipOpener>(
            MemoryLog::Opener(std::make_shared<MemoryLog>("damaged.log.gz", packed)), kDensePoints);
        Loaded loaded(gzip, ReadMode{});
        const QByteArray read = WholeText(*gzip->Open());
        // In the inexact rows the text may end early or run on. A file cut in the middle gives a
        // beginning of `text`; a broken second member gives the first part and perhaps more. One
        // must be the beginning of the other.
        if (exact)
            QCOMPARE(read, text);
        else
            QVERIFY(text.startsWith(read) || read.startsWith(text));
        // The count is that of the text before the damage.
        qint64 lines = 0;
        // Counts the surviving bytes again as a plain log, which gives an expected number that
        // does not depend on the gzip reader.
        CountLines(*MemoryLog::Opener(std::make_shared<MemoryLog>("t", read))->Open(), ReadMode{},
                   lines);
        // A document over an empty text still reports one line, so a count of 0 is raised to 1.
        QCOMPARE(loaded.document.LineCount(), std::max<qint64>(lines, 1));
        const QString damage = loaded.document.Damage();
        if (damageWords.isEmpty()) {
            QCOMPARE(damage, QString());
            return;
        }
        QVERIFY2(damage.contains(damageWords), qPrintable(damage));
        // The message states how many bytes of text were readable, written with the default
        // locale's digit grouping, such as 12,345 in US English. The test must format the number
        // in the same locale to find it.
        QVERIFY2(damage.contains(QLocale().toString(qint64(read.size()))), qPrintable(damage));
        // Reads from the points stop at the damage too.
        const std::unique_ptr<ByteSource> source = gzip->Open();
        char byte = 0;
        QCOMPARE(source->ReadAt(ByteOffset(read.size()), &byte, 1), std::size_t(0));
        if (read.size() > 100'000) {
            char block[100];
            QCOMPARE(source->ReadAt(ByteOffset(read.size() - 100), block, 200), std::size_t(100));
            QCOMPARE(QByteArray(block, 100), read.right(100));
        }
    }

    void anyDamageEndsCleanly() {
        // Bytes changed or cut anywhere: the reads end, agree with each other and keep to the
        // text before the damage.
        const QByteArray all = ApacheHead(800);
        const QByteArray packed = GzipMembers(all, 6, 3);
        QRandomGenerator random(7);
        for (int round = 0; round < 150; ++round) {
            QByteArray broken = packed;
            // Of the 150 rounds, 50 cut the file and 100 overwrite bytes. A cut keeps between 0
            // and size - 1 bytes, so an empty file is possible.
            if (round % 3 == 0) {
                broken.truncate(random.bounded(broken.size()));
            } else {
                // Overwrites one to four bytes. A new value can equal the old one, so a round may
                // leave the file intact; the checks below hold for that too.
                for (int flips = 1 + random.bounded(4); flips > 0; --flips)
                    broken[random.bounded(broken.size())] = char(random.bounded(256));
            }
            auto gzip = std::make_shared<GzipOpener>(
                MemoryLog::Opener(std::make_shared<MemoryLog>("broken.gz", broken)),
                GzipTuning{4096, 1 << 20});
            // This first pass from front to back fills the index that the second source then reads
            // through.
            const QByteArray read = WholeText(*gzip->Open());
            const std::unique_ptr<ByteSource> again = gzip->Open();
            // Goes backwards, so no read can carry on from the one before. For 25,000 bytes it
            // asks for 24,999, 15,026 and 5,053. An empty text starts at -1 and the loop does not
            // run.
            for (qint64 at = read.size() - 1; at > 0; at -= 9973) {
                char byte = 0;
                QCOMPARE(again->ReadAt(ByteOffset(at), &byte, 1), std::size_t(1));
                QCOMPARE(byte, read[at]);
            }
            // The index counts as complete for a damaged file too: it has reached the end of the
            // readable text, and `covered` is the length of that text.
            QVERIFY(gzip->Index()->complete);
            QCOMPARE(gzip->Index()->covered, read.size());
        }
    }

    void readsOnSeveralThreadsAgree() {
        // A count that builds the index while other threads read anywhere, each through a
        // source of its own.
        const QByteArray text = ApacheLog();
        auto gzip = std::make_shared<GzipOpener>(
            MemoryLog::Opener(std::make_shared<MemoryLog>("shared.log.gz", Gzip(text, 6))),
            kDensePoints);
        // QCOMPARE and QVERIFY return only from the function they stand in, so the threads report
        // through these atomics and the checks follow on the main thread after the joins.
        std::atomic<int> wrong{0};
        std::atomic<qint64> counted{0};
        std::thread counter([&] {
            qint64 lines = 0;
            LineCheckpoints checkpoints;
            CountLogFile(*gzip, ReadMode{}, lines, checkpoints);
            counted = lines;
        });
        std::vector<std::thread> readers;
        for (int seed = 1; seed <= 2; ++seed) {
            // `seed` is captured by value because the loop variable changes and goes away while
            // the thread runs. The other captures are references to locals that outlive the joins.
            readers.emplace_back([&, seed] {
                QRandomGenerator random(seed);
                for (int i = 0; i < 40; ++i) {
                    // A new source for each of the 40 reads, so the index is met at many stages of
                    // its growth.
                    const std::unique_ptr<ByteSource> source = gzip->Open();
                    const qint64 at = random.bounded(qint64(text.size()));
                    char block[5000];
                    const std::size_t got = source->ReadAt(ByteOffset(at), block, sizeof block);
                    // mid() stops at the end of the text just as the read does: 100 bytes before
                    // the end both sides give 100 bytes.
                    if (QByteArray(block, qsizetype(got)) != text.mid(at, qsizetype(sizeof block)))
                        ++wrong;
                }
            });
        }
        // The threads must be joined before any check can return, since destroying a std::thread
        // that is still joinable ends the process.
        counter.join();
        for (std::thread& reader : readers)
            reader.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(counted.load(), qint64(10'000));
        QVERIFY(gzip->Index()->complete);
    }

    void packingByFirstBytes_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<Packing>("packing");
        // The length is given because the bytes include a zero, at which QByteArray would
        // otherwise stop.
        QTest::newRow("gzip") << QByteArray("\x1F\x8B\x08\x00", 4) << Packing::Gzip;
        QTest::newRow("zstd") << QByteArray("\x28\xB5\x2F\xFD\x00", 5) << Packing::Zstd;
        // The literal is split after \xFD because '7' is a hex digit and would be taken into the
        // escape.
        QTest::newRow("xz") << QByteArray("\xFD"
                                          "7zXZ\x00",
                                          6)
                            << Packing::Xz;
        // A bzip2 stream carries its level as a digit after "BZh", so the row further down with an
        // 'x' in that place must count as text.
        QTest::newRow("bzip2") << QByteArray("BZh9") << Packing::Bzip2;
        QTest::newRow("zip") << QByteArray("PK\x03\x04") << Packing::Zip;
        // A zip without entries begins with its end record, whose signature differs from that of a
        // file entry.
        QTest::newRow("empty zip") << QByteArray("PK\x05\x06") << Packing::Zip;
        QTest::newRow("text") << QByteArray("GET / HTTP/1.1") << Packing::None;
        QTest::newRow("one byte of gzip") << QByteArray("\x1F") << Packing::None;
        QTest::newRow("BZh without a level") << QByteArray("BZhx") << Packing::None;
        QTest::newRow("nothing") << QByteArray() << Packing::None;
    }
    void packingByFirstBytes() {
        QFETCH(QByteArray, head);
        QFETCH(Packing, packing);
        QCOMPARE(PackingOf(head), packing);
    }

    void unpacksEachFormat_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<Packing>("packing");
        QTest::newRow("zstd") << "access.log.zst" << Packing::Zstd;
        QTest::newRow("xz") << "access.log.xz" << Packing::Xz;
        QTest::newRow("bzip2") << "access.log.bz2" << Packing::Bzip2;
        QTest::newRow("zip of one file") << "access.zip" << Packing::Zip;
    }
    void unpacksEachFormat() {
        QFETCH(QString, fixture);
        QFETCH(Packing, packing);
        const QString source = testenv::Fixture("compressed/" + fixture);
        QCOMPARE(PackingOfFile(source), packing);
        QVERIFY(NeedsUnpacking(packing));
        testenv::ScratchFiles files;
        const QString target = UnpackedLogPath(files.path() + '/');
        JobControl control;
        UnpackLog(source, target, &control);
        QFile unpacked(target);
        QVERIFY(unpacked.open(QIODevice::ReadOnly));
        QCOMPARE(unpacked.readAll(), ApacheHead(2000));
        // Listing the whole folder, hidden files included, shows that no temporary file stayed
        // beside the result.
        QCOMPARE(FilesIn(files.path()), QStringList{"temp.log"});
        // Progress is measured in bytes of the packed file, whose size is known even where the
        // size of the text is not.
        QCOMPARE(control.total(), QFileInfo(source).size());
        QVERIFY(control.done() > 0);
    }

    void zipOfSeveralFilesIsListed() {
        testenv::ScratchFiles files;
        const QString target = UnpackedLogPath(files.path() + '/');
        try {
            // Called without a JobControl, which is optional. QFAIL returns from the slot, so
            // reaching the last check means that the error was thrown.
            UnpackLog(testenv::Fixture("compressed/two.zip"), target);
            QFAIL("a zip of two files was unpacked");
        } catch (const UnpackError& error) {
            const QString message = error.message();
            QVERIFY2(message.contains("holds 2 files:\nfirst.log\nlogs/second.log\n"),
                     qPrintable(message));
        }
        QCOMPARE(FilesIn(files.path()), QStringList());
    }

    void failedOrCancelledUnpackLeavesNothing() {
        testenv::ScratchFiles files;
        const QString target = UnpackedLogPath(files.path() + '/');
        const QString source = testenv::Fixture("compressed/access.log.xz");
        CancelAtFirstStep cancelling;
        // The cancelled unpack starts with an empty folder, so even a partly written target would
        // show in the list that follows.
        QVERIFY_THROWS_EXCEPTION(CancelledError, UnpackLog(source, target, &cancelling));
        QCOMPARE(FilesIn(files.path()), QStringList());

        // A target from an earlier unpack stays as it was.
        testenv::WriteFile(target, "earlier\n");
        QByteArray cut = ReadFixture("compressed/access.log.xz");
        // Removes the end of the xz stream, where its index and footer stand. The beginning is
        // still good, so the failure is not one of an unrecognised format.
        cut.truncate(cut.size() - 500);
        const QString damaged = files.filePath("cut.xz");
        testenv::WriteFile(damaged, cut);
        QVERIFY_THROWS_EXCEPTION(UnpackError, UnpackLog(damaged, target));
        // The extra parentheses keep the comma between the braces from splitting the macro's
        // arguments.
        QCOMPARE(FilesIn(files.path()), (QStringList{"cut.xz", "temp.log"}));
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier\n"));
    }

    void reserveIsTheLesserOfOneGibAndFivePercent_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("reserve");
        constexpr qint64 gib = qint64(1) << 30;
        QTest::newRow("100 GiB") << 100 * gib << gib;
        // Five percent of 20 GiB is exactly 1 GiB, the size at which the two limits meet. Above it
        // the fixed limit applies; below it the share does, as 10 GiB gives half a GiB.
        QTest::newRow("20 GiB") << 20 * gib << gib;
        QTest::newRow("10 GiB") << 10 * gib << gib / 2;
        QTest::newRow("1 GiB tmpfs") << gib << gib / 20;
        // A size of 0 means unknown and keeps no reserve. The full disk test depends on this.
        QTest::newRow("size unknown") << qint64(0) << qint64(0);
    }
    void reserveIsTheLesserOfOneGibAndFivePercent() {
        QFETCH(qint64, size);
        QFETCH(qint64, reserve);
        // DiskSpace takes the free bytes first and the total second. The expected reserve follows
        // from the total.
        QCOMPARE(DiskReserve(DiskSpace{size / 2, size}), reserve);
    }

    // Unpacking keeps a reserve free on the target's file system (faked here: 100 MiB, so 5 MiB
    // kept, with 9 MiB free before the unpack): a text the zip states as 8 MiB is refused before
    // anything is written; a zstd text of unstated size stops once the reserve is reached. Each
    // says why and leaves nothing behind.
    void unpackKeepsTheDiskReserve_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("why");
        QTest::addColumn<qint64>("mostWritten");
        QTest::newRow("size stated") << "bomb.zip"
                                     << "its text is 8.0 MiB" << qint64(0);
        // With 9 MiB free and 5 MiB kept, 4 MiB can be written before the reserve is reached. The
        // limit checked is 5 MiB, which leaves 1 MiB for what is written between two looks at the
        // free space.
        QTest::newRow("size unstated") << "bomb.log.zst"
                                       << "of its text were written" << qint64(5) * 1024 * 1024;
    }
    void unpackKeepsTheDiskReserve() {
        QFETCH(QString, fixture);
        QFETCH(QString, why);
        QFETCH(qint64, mostWritten);
        testenv::ScratchFiles files;
        const QString target = UnpackedLogPath(files.path() + '/');
        constexpr qint64 mib = 1024 * 1024;
        qint64 mostUsed = 0;
        // The folder's files use the fake file system's space.
        const auto used = [&] {
            // The peak is recorded whenever the probe is asked, so it reflects the moments at
            // which the unpacker checks the space. Nameless temporary files count as well, or the
            // faked space would not shrink as they grow.
            const qint64 bytes = BytesIn(files.path());
            mostUsed = std::max(mostUsed, bytes);
            return bytes;
        };
        SetDiskSpaceProbe([&](const QString& folder) {
            // Asking about another folder would measure the wrong file system, and the faked
            // figures would hide it, so the run ends at once.
            if (QFileInfo(folder) != QFileInfo(files.path()))
                qFatal("the space of %s was asked for", qPrintable(folder));
            // Free space falls as the folder fills: 3 MiB written leaves 6 MiB, and 4 MiB written
            // leaves the 5 MiB that must stay free.
            return DiskSpace{9 * mib - used(), 100 * mib};
        });
        // The probe refers to locals of this slot, so it must be taken out on each way out,
        // including the early returns inside the QTest macros. Being declared after those locals,
        // the guard runs before they are destroyed.
        const auto restore = qScopeGuard([] { SetDiskSpaceProbe({}); });
        try {
            UnpackLog(testenv::Fixture("compressed/" + fixture), target);
            QFAIL("the reserve was written into");
        } catch (const FileError& error) {
            const QString message = error.message();
            QVERIFY2(message.startsWith("Cannot unpack \"") && message.contains(why) &&
                         message.contains("MiB free, of which Rillview leaves 5.0 MiB unused"),
                     qPrintable(message));
        }
        QCOMPARE(FilesIn(files.path()), QStringList());
        // For the zip the limit is 0: no byte may be in the folder at any moment when the space is
        // asked for.
        QVERIFY2(mostUsed <= mostWritten, qPrintable(QString::number(mostUsed)));

        // With room to spare the same file unpacks whole.
        SetDiskSpaceProbe([](const QString&) { return DiskSpace{50 * mib, 100 * mib}; });
        // The probe now reports a steady 50 MiB, 45 above the reserve, so 8 MiB fit. This shows
        // that the refusal came from the space and not from the fixture.
        UnpackLog(testenv::Fixture("compressed/" + fixture), target);
        QCOMPARE(QFileInfo(target).size(), 8 * mib);
    }

    // A real full disk is named so, not "Unknown error".
    void fullDiskIsNamed() {
        testenv::ScratchFiles files;
        const QString folder = files.filePath("small");
        QVERIFY(QDir().mkpath(folder));
        const testenv::SmallTmpfs volume(folder, 256);
        // Mounting needs privileges that many machines do not give, so the test is skipped there
        // and does not fail.
        if (!volume.mounted())
            QSKIP("no small tmpfs can be mounted here (needs root)");
        // Reports 1 TiB free and an unknown total, which gives a reserve of 0. The space check
        // then lets the unpack go ahead, and the write itself meets the full volume.
        SetDiskSpaceProbe([](const QString&) { return DiskSpace{qint64(1) << 40, 0}; });
        const auto restore = qScopeGuard([] { SetDiskSpaceProbe({}); });
        try {
            UnpackLog(testenv::Fixture("compressed/bomb.log.zst"), UnpackedLogPath(folder + '/'));
            QFAIL("8 MiB fitted in 256 KiB");
        } catch (const FileError& error) {
            QVERIFY2(error.message().contains("the disk is full (No space left on device)"),
                     qPrintable(error.message()));
        }
        // The partly written text must be removed on a failed write too, or it would go on filling
        // the disk.
        QCOMPARE(FilesIn(folder), QStringList());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output is included here, after the
// full definition.
RILLVIEW_TEST_MAIN(TestCompressed)
#include "test_compressed.moc"
