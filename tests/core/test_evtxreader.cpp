// Our reader of the .evtx format against libevtx, the reader the program used before: every
// event of every sample, crafted values and structures, damaged files, and the conversion on
// several workers.

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/EventLogReader.h"
#include "evtxbuilder.h"
#include "evtxcsvreference.h"
#include "fullvolume.h"
#include "logdata/jobcontrol.h"
#include "oracle/libevtxapi.h"
#include "platform/errors.h"
#include "platform/evtapi.h"
#include "platform/evtx/binxml.h"
#include "platform/evtx/logfile.h"
#include "testenv.h"

#include <fcntl.h>

namespace {

using testevtx::Le16;
using testevtx::Le32;
using testevtx::Le64;
using testevtx::Utf16;
using testevtx::Value;
using testevtx::Writer;

// What one reader makes of a file: whether it opens (or the error), and each event's XML
// (nothing where it cannot render the event).
struct Reading {
    // Stays false when the query handle is null; the events list is then empty as well.
    bool opened = false;
    std::uint32_t error = 0;
    // One entry per event, in the order the query gives them. An empty optional keeps the place of
    // an event that could not be rendered, so the lists of two readers can be compared index by
    // index.
    std::vector<std::optional<QString>> events;
};

// Calls EvtRender twice: first without a buffer, to learn the size, then with a buffer of that
// size. An event rendered as no XML still needs room for the NUL, so it comes back as an empty
// string and not as nullopt.
std::optional<QString> renderedXml(EVT_HANDLE event) {
    std::uint32_t used = 0, properties = 0;
    EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties);
    // The first call is expected to fail for want of a buffer, so its result is ignored; a size
    // still at zero is what tells that the event cannot be rendered.
    if (used == 0)
        return std::nullopt;
    // The size is in bytes and the buffer in UTF-16 units: 10 bytes make 5 units, the NUL among
    // them.
    std::vector<char16_t> buffer(used / 2);
    if (!EvtRender(nullptr, event, EvtRenderEventXml, used, buffer.data(), &used, &properties))
        return std::nullopt;
    return QString::fromUtf16(buffer.data()); // up to the NUL, as RenderEventXml takes it
}

// An event's XML for comparisons, "(none)" where it was not rendered.
QString shown(const std::optional<QString>& xml) {
    return xml.value_or(QStringLiteral("(none)"));
}

// Opens the file as a query, takes its events in batches and renders each one. The loop ends at
// the first EvtNext that returns false, without asking why, so a read that stops early shows as a
// shorter list.
Reading readAllEvents(rillview::EventLogApi& api, const QString& path,
                      std::uint32_t direction = EvtQueryForwardDirection) {
    // Declared before the handle guards, so it is destroyed after them: handles are released while
    // the API that made them is still the one in place.
    const rillview::ScopedEventLogApi scope(api);
    Reading reading;
    const rillview::EvtHandleGuard query(EvtQuery(nullptr,
                                                  reinterpret_cast<const char16_t*>(path.utf16()),
                                                  u"*", EvtQueryFilePath | direction));
    if (!query.get()) {
        // Read straight after the failed query, before another Evt* call can replace the code.
        reading.error = rillview::EvtGetLastError();
        return reading;
    }
    reading.opened = true;
    EVT_HANDLE batch[64];
    std::uint32_t returned = 0;
    while (EvtNext(query.get(), 64, batch, 0, 0, &returned)) {
        for (std::uint32_t i = 0; i < returned; ++i) {
            // The guard owns the handle from here on, so each event is released before the next
            // one is rendered.
            const rillview::EvtHandleGuard event(batch[i]);
            reading.events.push_back(renderedXml(event.get()));
        }
    }
    return reading;
}

// A file that cannot be opened gives the same empty array as an empty file; callers that need the
// difference must check for it themselves.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Converts the source through the given API and splits the result into lines. A failed conversion
// and a file without events both give an empty list.
QStringList csvLines(rillview::EventLogApi& api, const QString& source, const QString& target,
                     unsigned threads = 0) {
    const rillview::ScopedEventLogApi scope(api);
    if (!ConvertEvtxFile(source, target, nullptr, threads).converted)
        return {};
    // Drops the three bytes that stand before the first line, then the last line break, so that
    // the split gives no empty entry at the end.
    QString body = QString::fromUtf8(readFile(target).mid(3));
    body.chop(2);
    // Splitting an empty string would give a list of one empty line, where a file without events
    // must count as 0 lines.
    return body.isEmpty() ? QStringList() : body.split(QStringLiteral("\r\n"));
}

rillview::EventLogApi& ours() {
    return rillview::DefaultEventLogApi();
}

// The XML of an event whose template is <Event>body</Event>, as our reader writes it.
QString eventXml(const QString& body) {
    // The body must bring its own indentation and line feeds: "  <D>5</D>\n" becomes "<Event>\n
    // <D>5</D>\n</Event>\n". An empty body stands for an element with nothing in it, which is
    // written in the short form.
    return body.isEmpty() ? QStringLiteral("<Event/>\n")
                          : QStringLiteral("<Event>\n") + body + QStringLiteral("</Event>\n");
}

// A template instance holding <D>$0</D> with one value.
std::function<void(Writer&)> valueRecord(Value value) {
    // Copied out first, because the value is moved in the same call that takes the lambda, and the
    // order in which arguments are evaluated is not fixed.
    const quint8 type = value.type;
    return testevtx::TemplateRecord(
        [type](Writer& w) {
            w.open(QStringLiteral("Event"));
            w.closeStart();
            w.open(QStringLiteral("D"));
            w.closeStart();
            // The template states the same type as the value it is filled with, so a row of the
            // values table sets both with one number.
            w.substitution(0, type);
            w.end();
            w.end();
        },
        {std::move(value)});
}

// A template instance holding <Event>body</Event>.
std::function<void(Writer&)> bodyRecord(std::function<void(Writer&)> body,
                                        std::vector<Value> values) {
    return testevtx::TemplateRecord(
        [body = std::move(body)](Writer& w) {
            w.open(QStringLiteral("Event"));
            w.closeStart();
            body(w);
            w.end();
        },
        std::move(values));
}

// The text goes in without a terminating NUL; rows that want one append Le16(0) themselves.
Value stringValue(const QString& text) {
    return {0x01, Utf16(text)};
}

} // namespace

// Lets the damage functions travel through the test table, whose cells are QVariants. The macro
// must stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(std::function<QByteArray(QByteArray)>)

class TestEvtxReader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each slot once per row of the function with the same name and the suffix _data;
    // slots without such a function run once.
    void samplesMatchTheOracle_data();
    void samplesMatchTheOracle();
    void valuesAsTheOracleWritesThem_data();
    void valuesAsTheOracleWritesThem();
    void structuresAsTheOracleWritesThem_data();
    void structuresAsTheOracleWritesThem();
    void damagedFilesAsTheOracleReadsThem_data();
    void damagedFilesAsTheOracleReadsThem();
    void partsOfAQuery();
    void templatesKeptAcrossChunks_data();
    void templatesKeptAcrossChunks();
    void conversionOnEveryCoreWritesTheSameFile();
    void cancelledConversionOnEveryCoreKeepsTheTarget();
    void failedWriteOnEveryCoreKeepsTheTarget();

private:
    // Tests that pass the same name on each row overwrite the file of the row before.
    QString writeSample(const QString& name, const QByteArray& bytes) {
        return testenv::WriteFile(temp_.filePath(name), bytes);
    }
    // Compares our reader, ours with libevtx's faults, and libevtx on one file; returns ours.
    Reading compareWithOracle(const QString& path);

    // Lives as long as the test object, so all slots and rows share this folder, and it is removed
    // with the object. Slots that check which files are left make a folder of their own inside it.
    QTemporaryDir temp_;
};

// Asks all three readers for the same outcome, error and number of events, but compares the XML of
// the fault-reproducing one alone. Our sound reading may differ from libevtx, so it is returned
// for the caller to judge. Callers must check currentTestFailed() before they use it.
Reading TestEvtxReader::compareWithOracle(const QString& path) {
    const Reading oracle = readAllEvents(oracle::LibevtxEventLogApi(), path);
    const Reading faults = readAllEvents(oracle::ReferenceFaultsEventLogApi(), path);
    const Reading sound = readAllEvents(ours(), path);
    // QCOMPARE leaves the enclosing function with a bare return on failure, which a function
    // returning a Reading cannot have; inside the lambda it ends just the comparison.
    [&] {
        QCOMPARE(faults.opened, oracle.opened);
        QCOMPARE(faults.error, oracle.error);
        QCOMPARE(faults.events.size(), oracle.events.size());
        QCOMPARE(sound.opened, oracle.opened);
        QCOMPARE(sound.error, oracle.error);
        QCOMPARE(sound.events.size(), oracle.events.size());
        for (std::size_t i = 0; i < oracle.events.size(); ++i) {
            // An event that libevtx gives no XML for offers nothing to compare with, so it is
            // passed over here and left to the caller's expectations.
            if (oracle.events[i])
                QCOMPARE(shown(faults.events[i]), shown(oracle.events[i]));
        }
    }();
    return sound;
}

void TestEvtxReader::samplesMatchTheOracle_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("departures"); // events libevtx writes wrongly, that we write soundly
    QTest::addColumn<int>("rescued");    // events libevtx cannot read, that we read
    QTest::addColumn<int>("csvChanges"); // lines of the event CSV that change with them
    const QStringList names = QDir(testenv::Fixture(QStringLiteral("evtx")))
                                  .entryList({QStringLiteral("*.evtx")}, QDir::Files, QDir::Name);
    // Without this, a missing or half-filled sample folder would give few rows or none, and the
    // test would pass having compared next to nothing.
    QVERIFY(names.size() >= 27);
    for (const QString& name : names) {
        // A sample whose name matches none of the patterns below keeps three zeros: it must agree
        // with libevtx in every event and every CSV line.
        int departures = 0, rescued = 0, csvChanges = 0;
        if (name.startsWith(QStringLiteral("pyevtx__issue_39")))
            departures = 21; // negative 32-bit ErrorCode values; named Data, not in the CSV
        // One event, counted twice: as XML that departs from libevtx, and as the CSV line that
        // changes with it.
        if (name.contains(QStringLiteral("Shell-Core")))
            departures = csvChanges = 1; // RenderingInfo after EventData, with its message
        if (name.contains(QStringLiteral("CAPI2")))
            rescued = csvChanges = 2; // entity references in attribute values
        if (name.contains(QStringLiteral("_wec")))
            rescued = csvChanges = 1; // elements outside any template
        QTest::newRow(qPrintable(name)) << name << departures << rescued << csvChanges;
    }
}

// Every event that libevtx renders, our reader renders too, the same with libevtx's faults and
// the same without them except where those faults show; so does every line of the event CSV.
void TestEvtxReader::samplesMatchTheOracle() {
    QFETCH(QString, name);
    QFETCH(int, departures);
    QFETCH(int, rescued);
    QFETCH(int, csvChanges);
    const QString path = testenv::Fixture(QStringLiteral("evtx/") + name);
    // Read here once more because compareWithOracle returns our reading alone, and the counts
    // below need both sides.
    const Reading oracle = readAllEvents(oracle::LibevtxEventLogApi(), path);
    const Reading sound = compareWithOracle(path);
    if (QTest::currentTestFailed())
        return;
    // Two readers that both reject a file also agree, with zero events each; a sample must really
    // open for the comparison to mean something.
    QVERIFY(oracle.opened);
    int departed = 0, readOnlyByUs = 0;
    // Sorts each event into one of three cases: missing from libevtx (rescued), present but
    // different (a departure), or equal. The totals must match the row exactly, so a difference
    // that disappears fails the test just as a new one does.
    for (std::size_t i = 0; i < sound.events.size(); ++i) {
        QVERIFY2(sound.events[i].has_value(), qPrintable(QString::number(i)));
        if (!oracle.events[i])
            ++readOnlyByUs;
        else if (sound.events[i] != oracle.events[i])
            ++departed;
    }
    QCOMPARE(departed, departures);
    QCOMPARE(readOnlyByUs, rescued);

    const QStringList expected =
        csvLines(oracle::LibevtxEventLogApi(), path, temp_.filePath(QStringLiteral("a.csv")));
    const QStringList actual = csvLines(ours(), path, temp_.filePath(QStringLiteral("b.csv")));
    // Checked before the loop, which uses one index for both lists.
    QCOMPARE(actual.size(), expected.size());
    int changed = 0;
    // The comparison counts as 1 where the lines differ and 0 where they agree.
    for (qsizetype i = 0; i < actual.size(); ++i)
        changed += actual[i] != expected[i];
    QCOMPARE(changed, csvChanges);

    // The conversion, straight from the chunks on one worker or several, writes what the
    // routines of the event CSV make of each event through the Evt* calls.
    const rillview::ScopedEventLogApi scope(ours());
    // csvLines installed an API for the length of its own call, whereas the reference goes through
    // the Evt* calls here and so needs the scope opened just above it.
    const std::optional<QByteArray> reference = testref::ReferenceEventCsv(path);
    QVERIFY(reference.has_value());
    // b.csv comes from the default number of workers and c.csv, below, from a single one; both
    // must equal the reference byte for byte, its start and line ends included.
    QCOMPARE(readFile(temp_.filePath(QStringLiteral("b.csv"))), *reference);
    QVERIFY(ConvertEvtxFile(path, temp_.filePath(QStringLiteral("c.csv")), nullptr, 1).converted);
    QCOMPARE(readFile(temp_.filePath(QStringLiteral("c.csv"))), *reference);
}

// Each row gives a type code, the stored bytes, little-endian for numbers, and the element they
// must turn into.
void TestEvtxReader::valuesAsTheOracleWritesThem_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // the element as we write it

    const auto row = [](const char* name, int type, const QByteArray& bytes, const char* expected) {
        QTest::newRow(name) << type << bytes << QString::fromUtf8(expected);
    };
    // The byte 0xfb is 251 unsigned; read as a signed value it is 251 - 256 = -5.
    row("int8", 0x03, QByteArray(1, '\xfb'), "<D>-5</D>");
    row("int16", 0x05, Le16(quint16(-32768)), "<D>-32768</D>");
    // 0x8004805F is 2147778655 unsigned, less 4294967296 gives -2147188641: a signed type is
    // written in decimal with its sign, even where the value is an error code.
    row("int32, an HRESULT", 0x07, Le32(0x8004805F), "<D>-2147188641</D>");
    row("int64", 0x09, Le64(quint64(-1)), "<D>-1</D>");
    // Here the stored length departs from the type's usual width: 8 bytes for a 32-bit type, and 2
    // bytes in the next row. Both must still read as 5.
    row("int32 stored in 8 bytes", 0x07, Le64(5), "<D>5</D>");
    row("uint32 stored in 2 bytes", 0x08, Le16(5), "<D>5</D>");
    row("uint64 maximum", 0x0a, Le64(~quint64(0)), "<D>18446744073709551615</D>");
    row("empty number", 0x08, QByteArray(), "<D/>");
    // The bytes are 0x3FF8000000000000 read from the end, which is 1.5. Reals are written with six
    // decimals and an exponent of at least three digits.
    row("real64", 0x0c, QByteArray::fromHex("000000000000f83f"), "<D>1.500000e+000</D>");
    row("real32", 0x0b, QByteArray::fromHex("cdccccbd"), "<D>-1.000000e-001</D>");
    // The nearest float to 1e-20 is slightly below it, about 9.9999997e-21. Rounded to six
    // decimals the leading part becomes 10.000000, so it must turn into 1.000000 and the exponent
    // go up from -21 to -20.
    row("real32 rounding up past 9", 0x0b, QByteArray::fromHex("08e53c1e"), "<D>1.000000e-020</D>");
    row("real64 infinity", 0x0c, QByteArray::fromHex("000000000000f0ff"), "<D>-Inf</D>");
    row("real64 not a number", 0x0c, QByteArray::fromHex("000000000000f87f"), "<D>NaN</D>");
    // The value 2 tells a test for non-zero from a test for one.
    row("bool other than one", 0x0d, Le32(2), "<D>true</D>");
    row("bool zero", 0x0d, Le32(0), "<D>false</D>");
    row("binary", 0x0e, QByteArray::fromHex("00ab10"), "<D>00AB10</D>");
    // The first three fields are stored little-endian and so appear reversed (00 01 02 03 becomes
    // 03020100), while the last eight bytes keep their order.
    row("GUID", 0x0f, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"),
        "<D>{03020100-0504-0706-0809-0A0B0C0D0E0F}</D>");
    row("size", 0x10, Le64(0xabc), "<D>2748</D>");
    // The count is in steps of 100 ns, so its last seven digits, 2141616, are the fraction of the
    // second; it is padded to nine digits, .214161600.
    row("FILETIME", 0x11, Le64(131443533882141616ULL), "<D>2017-07-12T17:16:28.214161600Z</D>");
    // This count is the first instant of the year 10000, which four digits cannot hold. The value
    // is then shown as its upper and lower 32 bits in hex.
    row("FILETIME past 9999", 0x11, Le64(2650467744000000000ULL), "<D>(0x24c85a5e 0xd1c04000)</D>");
    // Eight 16-bit fields: 0x07e3 is 2019, then month 3, weekday 2, day 19, 23:34:47 and 0x0182 =
    // 386 ms. The weekday does not appear in the result.
    row("SYSTEMTIME", 0x12, QByteArray::fromHex("e307030002001300170022002f008201"),
        "<D>2019-03-19T23:34:47.386Z</D>");
    // Same fields but for month 0x0d. No date can be made of it, so all eight fields are listed in
    // hex, the weekday included.
    row("SYSTEMTIME in month 13", 0x12, QByteArray::fromHex("e3070d0002001300170022002f008201"),
        "<D>(0x07e3 0x000d 0x0002 0x0013 0x0017 0x0022 0x002f 0x0182)</D>");
    // Byte order changes within the value: the authority, 00 00 00 00 00 05, is big-endian, while
    // the sub-authority 12 00 00 00 is little-endian and gives 18.
    row("SID", 0x13, QByteArray::fromHex("010100000000000512000000"), "<D>S-1-5-18</D>");
    row("hex32", 0x14, Le32(0x8007139f), "<D>0x8007139f</D>");
    // The leading zeros matter: the number is padded to 16 digits, the full width of its type.
    row("hex64", 0x15, Le64(0x0080000000000000ULL), "<D>0x0080000000000000</D>");
    // Ampersand and angle brackets are escaped in element text; both kinds of quotes stay as they
    // are.
    row("string, escaped", 0x01, Utf16(QStringLiteral("a&<>\"'b")), "<D>a&amp;&lt;&gt;\"'b</D>");
    // Just the closing NUL goes; the line break before it belongs to the text.
    row("string with its NUL", 0x01, Utf16(QStringLiteral("exists.\r\n")) + Le16(0),
        "<D>exists.\r\n</D>");
    row("string cut at an inner NUL", 0x01, Utf16(QStringLiteral("a")) + Le16(0) + Utf16("b"),
        "<D>a</D>");
    row("string beyond U+FFFF", 0x01, Utf16(QStringLiteral("x\U0001F600y")), "<D>x\U0001F600y</D>");
    // The high surrogate D83D is followed by an ordinary "y" (0079). The pair is read as one unit,
    // so a single U+FFFD replaces both and the "y" is gone.
    row("string with a broken pair", 0x01, QByteArray::fromHex("3dd87900"), "<D>\xEF\xBF\xBD</D>");
    // A string that is nothing but a line feed counts as empty, unlike the row above whose text
    // merely ends in a line break.
    row("string of one line feed", 0x01, Utf16(QStringLiteral("\n")), "<D/>");
    row("empty string", 0x01, QByteArray(), "<D/>");
    // In Windows-1252 0xe9 is an accented e and 0x80 the euro sign, while 0x81 has no character
    // and becomes U+FFFD. The markup characters stay unescaped for this type.
    row("ANSI string, Windows-1252, unescaped", 0x02, QByteArray("caf\xe9 \x80 <a&b>\x81"),
        "<D>caf\xC3\xA9 \xE2\x82\xAC <a&b>\xEF\xBF\xBD</D>");
    // Each item ends at a NUL, so two NULs in a row make an empty item, and the last item needs
    // none. The whole element is repeated per item; the expected text holds the indentation
    // between the lines, as the test adds it at the front alone.
    row("array of strings", 0x81, Utf16(QStringLiteral("a")) + Le16(0) + Le16(0) + Utf16("bc"),
        "<D>a</D>\n  <D/>\n  <D>bc</D>");
    row("array of int16", 0x85, Le16(1) + Le16(quint16(-2)), "<D>1</D>\n  <D>-2</D>");
    // An array with no items still leaves one empty element behind.
    row("empty array", 0x88, QByteArray(), "<D/>");
}

// A value in <D>: as expected, and, written with libevtx's faults, as libevtx writes it.
void TestEvtxReader::valuesAsTheOracleWritesThem() {
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    // The value goes into a file of one chunk with one record, so whatever differs comes from that
    // value.
    const QString path =
        writeSample(QStringLiteral("value.evtx"),
                    testevtx::SingleChunkFile({valueRecord({quint8(type), bytes})}));
    const Reading sound = compareWithOracle(path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sound.events.size(), std::size_t(1));
    // The table holds the bare element; the indentation of a child of Event and the line feed are
    // added here.
    QCOMPARE(shown(sound.events[0]), eventXml(QStringLiteral("  ") + expected + u'\n'));
}

// Each row is a finished file and one expected entry per record. Besides the two marks, an empty
// string means that the event is rendered with nothing inside, as <Event/>.
void TestEvtxReader::structuresAsTheOracleWritesThem_data() {
    using Body = std::function<void(Writer&)>;
    QTest::addColumn<QByteArray>("file");
    // Each event's XML inside <Event>; "-": none; "(nothing)": rendered as no XML at all.
    QTest::addColumn<QStringList>("expected");

    const auto row = [](const char* name, std::vector<Body> records, QStringList expected) {
        QTest::newRow(name) << testevtx::SingleChunkFile(records) << expected;
    };
    // Captures by copy, because the returned function runs later, when the arguments it was made
    // from may be gone.
    const auto element = [](const QString& name, const std::function<void(Writer&)>& content) {
        return [=](Writer& w) {
            w.open(name);
            w.closeStart();
            content(w);
            w.end();
        };
    };
    // Type 0 with no bytes. Whether it makes its surroundings disappear depends on the
    // substitution being marked optional.
    const Value null{0x00, {}};

    // The null removes the smallest thing that holds it: in A that is the attribute, so A itself
    // stays, while B has it as content and goes as a whole.
    row("optional null value: element and attribute left out",
        {bodyRecord(
            [&](Writer& w) {
                w.open(QStringLiteral("A"), true);
                w.attribute(QStringLiteral("x"));
                w.substitution(0, 0x01, true);
                w.closeEmpty();
                element(QStringLiteral("B"), [](Writer& w) { w.substitution(0, 0x01, true); })(w);
            },
            {null})},
        {QStringLiteral("  <A/>\n")});
    // With B removed, Event is left without children and must be written in the short form.
    row("no child left",
        {bodyRecord(element(QStringLiteral("B"), [](Writer& w) { w.substitution(0, 0x01, true); }),
                    {null})},
        {QString()});
    // Attribute values get no escaping, from a substitution or from literal text, so the result
    // need not be well-formed XML; that is how libevtx writes them, and it is kept.
    row("attribute values as they stand",
        {bodyRecord(
            [](Writer& w) {
                w.open(QStringLiteral("A"), true);
                w.attribute(QStringLiteral("v"), true);
                w.substitution(0, 0x01);
                w.attribute(QStringLiteral("t"));
                w.text(QStringLiteral("1 < 2"));
                w.closeEmpty();
            },
            {stringValue(QStringLiteral("a\"b<&>"))})},
        {QStringLiteral("  <A v=\"a\"b<&>\" t=\"1 < 2\"/>\n")});
    // In an attribute the reference is written out as &quot;, whereas in element text, in the next
    // row, it becomes a plain quote.
    row("entity reference in an attribute",
        {bodyRecord(
            [](Writer& w) {
                w.open(QStringLiteral("A"), true);
                w.attribute(QStringLiteral("eTag"));
                w.entityRef(QStringLiteral("quot"));
                w.text(QStringLiteral("x"));
                w.closeEmpty();
            },
            {})},
        {QStringLiteral("  <A eTag=\"&quot;x\"/>\n")});
    // Resolved first and escaped afterwards: the quote needs no escape in text, the ampersand
    // becomes &amp; again, and character 0x42 is "B".
    row("entity and character references in text",
        {bodyRecord(element(QStringLiteral("A"),
                            [](Writer& w) {
                                w.text(QStringLiteral("a"), true);
                                w.entityRef(QStringLiteral("quot"));
                                w.entityRef(QStringLiteral("amp"));
                                w.charRef(0x42);
                            }),
                    {})},
        {QStringLiteral("  <A>a\"&amp;B</A>\n")});
    // One value holding the items x and y makes the attribute appear twice in the same element.
    row("array attribute written once per item",
        {bodyRecord(
            [](Writer& w) {
                w.open(QStringLiteral("A"), true);
                w.attribute(QStringLiteral("a"));
                w.substitution(0, 0x81);
                w.closeEmpty();
            },
            {{0x81, Utf16(QStringLiteral("x")) + Le16(0) + Utf16(QStringLiteral("y"))}})},
        {QStringLiteral("  <A a=\"x\" a=\"y\"/>\n")});
    // E is dropped because A also has text, and the pieces on either side of it are joined without
    // a gap.
    row("text wins over child elements",
        {bodyRecord(element(QStringLiteral("A"),
                            [](Writer& w) {
                                w.text(QStringLiteral("a"), true);
                                w.open(QStringLiteral("E"));
                                w.closeEmpty();
                                w.text(QStringLiteral("b"));
                            }),
                    {})},
        {QStringLiteral("  <A>ab</A>\n")});
    row("text and substitutions joined",
        {bodyRecord(element(QStringLiteral("A"),
                            [](Writer& w) {
                                w.substitution(0, 0x01);
                                w.text(QStringLiteral("x"), true);
                                w.substitution(1, 0x01);
                                w.text(QStringLiteral("y"));
                            }),
                    {stringValue(QStringLiteral("s")), stringValue(QStringLiteral("t"))})},
        {QStringLiteral("  <A>sxty</A>\n")});
    // An element holding CDATA loses its own tags, so no A appears in the result; one holding a
    // processing instruction keeps them.
    row("CDATA and processing instruction",
        {bodyRecord(
            [&](Writer& w) {
                element(QStringLiteral("A"), [](Writer& w) { w.cdata(QStringLiteral("c<d")); })(w);
                element(QStringLiteral("B"), [](Writer& w) {
                    w.pi(QStringLiteral("target"), QStringLiteral("data"));
                })(w);
            },
            {})},
        {QStringLiteral("  <![CDATA[c<d]]>\n  <B>\n    <?target data?>\n  </B>\n")});

    // A value of binary XML: an element of its own (without dependency identifiers) and a
    // template instance after it.
    row("binary XML value: an element and a template instance", {[](Writer& w) {
            w.fragmentHeader();
            w.templateInstanceInPlace(
                [](Writer& t) {
                    t.open(QStringLiteral("Event"));
                    t.closeStart();
                    t.open(QStringLiteral("UserData"));
                    t.closeStart();
                    t.substitution(0, 0x21);
                    t.end();
                    t.end();
                },
                {{0x21, [](Writer& v) {
                      // The value is given as a function that writes tokens, not as finished
                      // bytes. It holds two items one after the other, and both must become
                      // children of UserData at the same depth.
                      v.open(QStringLiteral("Info"), true);
                      v.attribute(QStringLiteral("n"));
                      v.text(QStringLiteral("1"));
                      v.closeEmpty();
                      v.templateInstance(
                          [](Writer& i) {
                              i.open(QStringLiteral("RenderingInfo"));
                              i.closeStart();
                              i.open(QStringLiteral("Message"));
                              i.closeStart();
                              i.text(QStringLiteral("Carried"));
                              i.end();
                              i.end();
                          },
                          {});
                  }}});
            w.eof();
        }},
        {QStringLiteral(
            "  <UserData>\n    <Info n=\"1\"/>\n    <RenderingInfo>\n"
            "      <Message>Carried</Message>\n    </RenderingInfo>\n  </UserData>\n")});

    // Elements straight in the record, and a record that reuses an earlier one's template.
    {
        testevtx::Chunk plain;
        const int first = testevtx::AddRecord(plain, 1, [](Writer& w) {
            w.fragmentHeader();
            w.open(QStringLiteral("Event"));
            w.closeStart();
            w.open(QStringLiteral("Level"));
            w.closeStart();
            w.text(QStringLiteral("4"));
            w.end();
            w.end();
            w.eof();
        });
        // Set while the second record is written and read while the third one is, so the records
        // have to be added in this order.
        int definition = 0;
        testevtx::AddRecord(plain, 2, [&](Writer& w) {
            w.fragmentHeader();
            definition = w.templateInstance(
                [](Writer& t) {
                    t.open(QStringLiteral("Event"));
                    t.closeStart();
                    t.open(QStringLiteral("EventID"));
                    t.closeStart();
                    t.substitution(0, 0x06);
                    t.end();
                    t.end();
                },
                {{0x06, Le16(7)}});
            w.eof();
        });
        // Carries its value and a reference, but no definition: it can be read only by going back
        // to the template of the record before it.
        const int last = testevtx::AddRecord(plain, 3, [&](Writer& w) {
            w.fragmentHeader();
            w.templateReference(definition, {{0x06, Le16(8)}});
            w.eof();
        });
        Q_UNUSED(first);
        QTest::newRow("elements outside a template; a template used twice")
            << testevtx::FileOf({testevtx::FinishChunk(plain, 1, 3, last)})
            << QStringList{QStringLiteral("  <Level>4</Level>\n"),
                           QStringLiteral("  <EventID>7</EventID>\n"),
                           QStringLiteral("  <EventID>8</EventID>\n")};
    }

    // Elements whose content does not end in the end-element token: damage to us; libevtx
    // ends the content at the empty-element token, or where the stated size runs out.
    const auto endedBy = [](char token, bool withText) {
        // A zero token stands for no closing token at all, so the content just runs out at the
        // element's stated size.
        return [=](Writer& w) {
            w.open(QStringLiteral("A"));
            w.closeStart();
            if (withText)
                w.text(QStringLiteral("x"));
            w.endWith(token);
        };
    };
    // All three rows expect no XML from our reader, while compareWithOracle still requires the
    // fault-reproducing one to match libevtx where that renders the event.
    row("content ended by the empty-element token", {bodyRecord(endedBy('\x03', true), {})},
        {QStringLiteral("-")});
    row("empty content ended by its stated size", {bodyRecord(endedBy(0, false), {})},
        {QStringLiteral("-")});
    row("text ended by its stated size", {bodyRecord(endedBy(0, true), {})}, {QStringLiteral("-")});

    // A further fragment goes into the first one's root element, and with it when that element
    // is left out; libevtx then writes the fragment on its own.
    row("further fragment after a root left out", {[=](Writer& w) {
            w.fragmentHeader();
            w.templateInstance(
                [](Writer& t) {
                    t.open(QStringLiteral("Event"));
                    t.closeStart();
                    t.substitution(0, 0x21, true);
                    t.end();
                },
                {null});
            w.fragmentHeader();
            w.templateInstance(
                [](Writer& t) {
                    t.open(QStringLiteral("EventData"));
                    t.closeEmpty();
                },
                {});
            w.eof();
        }},
        {QStringLiteral("(nothing)")});

    // An element whose stated size is one byte off cannot be rendered, by either reader.
    QByteArray badSize = testevtx::SingleChunkFile(
        {valueRecord(stringValue(QStringLiteral("v"))), valueRecord(stringValue("w"))});
    // Searching from the first record on (4096 bytes of file header, 512 before the records) finds
    // the first element start; its four-byte size follows those three bytes.
    const qsizetype sizeField = badSize.indexOf(QByteArray("\x01\xff\xff", 3), 4096 + 512) + 3;
    badSize.replace(sizeField, 4,
                    Le32(qFromLittleEndian<quint32>(badSize.constData() + sizeField) + 1));
    // The damage stays within its record: the first event is lost, and the second is read as
    // usual.
    QTest::newRow("element size one byte off")
        << badSize << QStringList{QStringLiteral("-"), QStringLiteral("  <D>w</D>\n")};
}

// Crafted binary XML: as expected, and with libevtx's faults as libevtx writes it.
void TestEvtxReader::structuresAsTheOracleWritesThem() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    const Reading sound = compareWithOracle(writeSample(QStringLiteral("structure.evtx"), file));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(qsizetype(sound.events.size()), expected.size());
    // The two marks are tested first, since they are not XML: "-" requires an empty optional,
    // "(nothing)" an optional that holds an empty string.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i] == QStringLiteral("-"))
            QVERIFY(!sound.events[i]);
        else if (expected[i] == QStringLiteral("(nothing)"))
            QCOMPARE(shown(sound.events[i]), QString());
        else
            QCOMPARE(shown(sound.events[i]), eventXml(expected[i]));
    }
}

// Each row changes a copy of one good file and states how many events must remain. The counts fit
// together: the first chunk holds 108 of the 1,881 events, so losing it leaves 1,773.
void TestEvtxReader::damagedFilesAsTheOracleReadsThem_data() {
    using Damage = std::function<QByteArray(QByteArray)>;
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("events"); // -1: the file is rejected, with error 13 or 1392

    // The first chunk follows the 4096-byte file header, and each chunk takes 65536 bytes.
    constexpr int chunk0 = 4096;
    constexpr int chunk1 = 4096 + 65536;
    const auto set32 = [](int at, quint32 v) {
        return Damage([=](QByteArray b) { return b.replace(at, 4, Le32(v)); });
    };
    const auto set16 = [](int at, quint16 v) {
        return Damage([=](QByteArray b) { return b.replace(at, 2, Le16(v)); });
    };
    const auto cut = [](int length) {
        return Damage([=](QByteArray b) { return b.left(length); });
    };
    // omer__system.evtx: 15 chunks of 1,881 events, its header dirty and counting 3 chunks.
    QTest::newRow("whole") << Damage([](QByteArray b) { return b; }) << 1881;
    QTest::newRow("cut inside the signature") << cut(5) << -1;
    QTest::newRow("cut inside the file header") << cut(4095) << -1;
    QTest::newRow("header only") << cut(4096) << 0;
    // 30000 lies before the end of the first chunk at 69632. A chunk that is not there in full
    // gives no events, but the file still opens.
    QTest::newRow("cut inside the first chunk") << cut(30000) << 0;
    QTest::newRow("cut inside the second chunk") << cut(chunk1 + 40000) << 108;
    // A wrong checksum, in this row and the next two, costs no events: it does not make a file or
    // chunk unreadable.
    QTest::newRow("file header checksum wrong") << set32(124, 0x12345678) << 1881;
    QTest::newRow("chunk header checksum wrong") << set32(chunk0 + 124, 0) << 1881;
    QTest::newRow("event records checksum wrong") << set32(chunk0 + 52, 0) << 1881;
    // A chunk without its signature is passed over, and reading goes on with the next one: 1881 -
    // 108 = 1773.
    QTest::newRow("chunk signature broken") << set32(chunk0, 0x464c45) << 1773;
    // Unlike a broken signature, an impossible field in a chunk header, in this row and the next
    // two, rejects the whole file, although the first chunk is intact.
    QTest::newRow("chunk header size not 128") << set32(chunk1 + 40, 0) << -1;
    QTest::newRow("chunk free space before the records") << set32(chunk1 + 48, 0) << -1;
    // One byte more than the 65536 a chunk has.
    QTest::newRow("chunk free space past the chunk") << set32(chunk1 + 48, 65537) << -1;
    QTest::newRow("last record offset zero") << set32(chunk1 + 44, 0) << 1779;
    // Damage to the first record, in this row and the next two, costs its whole chunk, since the
    // records after it are no longer reached.
    QTest::newRow("first record length past the chunk") << set32(chunk0 + 512 + 4, 70000) << 1773;
    QTest::newRow("record length and its copy differ") << set32(chunk0 + 512 + 4, 700) << 1773;
    QTest::newRow("record signature broken") << set32(chunk0 + 512, 0x2a2b) << 1773;
    // With the dirty flag cleared the header's count of 3 chunks is believed; while the flag is
    // set, the chunks are counted from the file itself.
    QTest::newRow("header not dirty: its 3 chunks only") << set32(120, 0) << 326;
    // The field at 40 tells where the chunks start. At 512 no chunk is found, so the file opens
    // without events; in the next row the start lies beyond the end of the file, which is an
    // error.
    QTest::newRow("block size not 4096") << set16(40, 512) << 0;
    QTest::newRow("chunks starting past the end")
        << Damage([](QByteArray b) { return b.left(4096).replace(40, 2, Le16(8192)); }) << -1;
}

// Damaged copies of a sample: the same events as libevtx gives, or the same rejection.
void TestEvtxReader::damagedFilesAsTheOracleReadsThem() {
    using Damage = std::function<QByteArray(QByteArray)>;
    QFETCH(Damage, damage);
    QFETCH(int, events);
    const QByteArray whole = readFile(testenv::Fixture(QStringLiteral("evtx/omer__system.evtx")));
    const QString path = writeSample(QStringLiteral("damaged.evtx"), damage(whole));
    const Reading sound = compareWithOracle(path);
    if (QTest::currentTestFailed())
        return;
    // Zero events and a rejected file are different outcomes: the first must open, the second must
    // not.
    QCOMPARE(sound.opened, events >= 0);
    if (events < 0) {
        // Either code will do at this point, because compareWithOracle has already required the
        // very code that libevtx gives.
        QVERIFY(sound.error == rillview::winerror::FileCorrupt ||
                sound.error == rillview::winerror::InvalidData);
        return;
    }
    QCOMPARE(int(sound.events.size()), events);
    for (const auto& event : sound.events)
        QVERIFY(event.has_value());
    // The conversion writes the events before the damage.
    const QStringList lines = csvLines(ours(), path, temp_.filePath(QStringLiteral("d.csv")), 2);
    // The CSV has one line per event and no heading, so the two numbers must be equal.
    QCOMPARE(lines.size(), events);
}

// A query splits into its chunks; a query over some of them gives those events, in order.
void TestEvtxReader::partsOfAQuery() {
    const QString path = testenv::Fixture(QStringLiteral("evtx/omer__system.evtx"));
    const Reading whole = readAllEvents(ours(), path);
    const rillview::ScopedEventLogApi scope(ours());
    const rillview::EvtHandleGuard query(
        EvtQuery(nullptr, reinterpret_cast<const char16_t*>(path.utf16()), u"*", EvtQueryFilePath));
    QVERIFY(query.get());
    // 15 chunks with events and two empty ones. Empty chunks count as parts, so part numbers are
    // positions in the file.
    QCOMPARE(rillview::QueryPartCount(query.get()), std::int64_t(17)); // two are empty
    QCOMPARE(rillview::QueryEventCount(query.get()), std::int64_t(1881));

    std::vector<std::optional<QString>> joined;
    // Three ranges that cover all 17 parts without overlap: parts 0 and 1, an empty range, and
    // parts 2 to 16. The empty range must still give a valid handle, and no events.
    for (const auto& [first, count] : {std::pair(0, 2), std::pair(2, 0), std::pair(2, 15)}) {
        const rillview::EvtHandleGuard part(rillview::QueryParts(query.get(), first, count));
        QVERIFY(part.get());
        EVT_HANDLE batch[50];
        std::uint32_t returned = 0;
        while (EvtNext(part.get(), 50, batch, 0, 0, &returned)) {
            for (std::uint32_t i = 0; i < returned; ++i) {
                const rillview::EvtHandleGuard event(batch[i]);
                joined.push_back(renderedXml(event.get()));
            }
        }
        // Tells a clean end from a failure, as EvtNext returns false for both. This holds for the
        // empty range too.
        QCOMPARE(rillview::EvtGetLastError(), rillview::winerror::NoMoreItems);
    }
    QVERIFY(joined == whole.events);

    // Part 16 is the last one, so a range of two from there goes one past the end and is refused,
    // not shortened.
    QVERIFY(!rillview::QueryParts(query.get(), 16, 2));
    QCOMPARE(rillview::EvtGetLastError(), rillview::winerror::InvalidParameter);
    QVERIFY(!rillview::QueryParts(nullptr, 0, 1));
    QCOMPARE(rillview::EvtGetLastError(), rillview::winerror::InvalidHandle);

    Reading reverse = readAllEvents(ours(), path, EvtQueryReverseDirection);
    // Turned round again, the reverse reading must be the forward one, event for event.
    std::reverse(reverse.events.begin(), reverse.events.end());
    QVERIFY(reverse.events == whole.events);
}

namespace {

// A file of chunks, each holding one record per body.
QByteArray chunksFile(const std::vector<std::vector<std::function<void(Writer&)>>>& chunks) {
    // Record numbers run on from chunk to chunk: chunks of one and two records get the numbers 1
    // and then 2 to 3.
    std::vector<QByteArray> finished;
    quint64 id = 0;
    for (const auto& records : chunks) {
        testevtx::Chunk chunk;
        const quint64 first = id + 1;
        // 512 is where the first record of a chunk goes; AddRecord then gives the place of each
        // record it adds, and the last one is passed to FinishChunk.
        int last = 512;
        for (const auto& record : records)
            last = testevtx::AddRecord(chunk, ++id, record);
        finished.push_back(testevtx::FinishChunk(chunk, first, id, last));
    }
    return testevtx::FileOf(finished);
}

// <Event><name>$0</name></Event>, the inner name stored in the template or, when `storedName`
// is not -1, taken from where it is stored; sets `named` to where the name is.
std::function<void(Writer&)> namedValueRecord(const QString& name, const QString& value,
                                              int storedName = -1, int* named = nullptr) {
    // `named` is written when the record is built, not when this function returns, so the variable
    // it points to must live until then.
    return testevtx::TemplateRecord(
        [=](Writer& w) {
            w.open(QStringLiteral("Event"));
            w.closeStart();
            const int at = w.open(name, false, storedName);
            if (named)
                *named = at;
            w.closeStart();
            w.substitution(0, 0x01);
            w.end();
            w.end();
        },
        {stringValue(value)});
}

} // namespace

void TestEvtxReader::templatesKeptAcrossChunks_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("taken");     // templates a later chunk takes from the store
    QTest::addColumn<QString>("shown"); // in the last event; empty: it cannot be read
    // Put in front of another record, it moves that record's template to a different place in the
    // chunk.
    const auto other = testevtx::TemplateRecord(
        [](Writer& w) {
            w.open(QStringLiteral("Other"));
            w.closeEmpty();
        },
        {});
    // The place differs but the bytes and names agree, so the template is taken from the store,
    // and the value must still be the later chunk's own.
    QTest::newRow("the same template elsewhere in a later chunk")
        << chunksFile({{namedValueRecord(QStringLiteral("D"), QStringLiteral("a"))},
                       {other, namedValueRecord(QStringLiteral("D"), QStringLiteral("b"))}})
        << 1 << QStringLiteral("<D>b</D>");
    QTest::newRow("a name of the template changed")
        << chunksFile({{namedValueRecord(QStringLiteral("D"), QStringLiteral("a"))},
                       {namedValueRecord(QStringLiteral("E"), QStringLiteral("b"))}})
        << 0 << QStringLiteral("<E>b</E>");
    // The second template's bytes are the same in both chunks, but the name they point at,
    // stored by the first one, is not.
    int stored = -1, storedAgain = -1;
    // This file is thrown away; it is built to learn where the name of a first record is stored.
    chunksFile({{namedValueRecord(QStringLiteral("Computer"), QStringLiteral("a"), -1, &stored)}});
    const QByteArray renamed = chunksFile(
        {{namedValueRecord(QStringLiteral("Computer"), QStringLiteral("a")),
          namedValueRecord(QStringLiteral("Computer"), QStringLiteral("b"), stored)},
         {namedValueRecord(QStringLiteral("Computex"), QStringLiteral("a"), -1, &storedAgain),
          namedValueRecord(QStringLiteral("Computer"), QStringLiteral("b"), stored)}});
    // The row rests on both names being stored at the same place, which holds as they have the
    // same length. Otherwise the second record would point at something else than a name.
    QCOMPARE(storedAgain, stored);
    QTest::newRow("a name it points at changed")
        << renamed << 0 << QStringLiteral("<Computex>b</Computex>");
    // The same bytes but for the offset of the root's name, which points at the inner one: the
    // root's own name is then read as tokens, and the event is damaged.
    int outer = -1, inner = -1;
    // Building the file sets both places. They are the same in its two chunks, which hold
    // identical records.
    const auto twoNames = testevtx::TemplateRecord(
        [&](Writer& w) {
            outer = w.open(QStringLiteral("Event"));
            w.closeStart();
            inner = w.open(QStringLiteral("D"));
            w.closeStart();
            w.substitution(0, 0x01);
            w.end();
            w.end();
        },
        {stringValue(QStringLiteral("a"))});
    QByteArray repointed = chunksFile({{twoNames}, {twoNames}});
    // The offset of a name is the four bytes in front of the name stored there. The change is made
    // in the second chunk alone, so the first one still supplies a sound template to compare with.
    repointed.replace(4096 + 65536 + outer - 4, 4, Le32(quint32(inner)));
    QTest::newRow("a name offset in it points elsewhere") << repointed << 0 << QString();
}

// A worker keeps the templates of a chunk for the next ones, and takes one only where the later
// chunk defines it with the same bytes and names: every event reads as its chunk read alone.
void TestEvtxReader::templatesKeptAcrossChunks() {
    QFETCH(QByteArray, file);
    QFETCH(int, taken);
    QFETCH(QString, shown);
    const QString path = writeSample(QStringLiteral("kept.evtx"), file);
    rillview::evtx::LogFile log(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    QCOMPARE(log.failure(), rillview::evtx::OpenFailure::None);
    // Empty for the first chunk and handed on from call to call, as a worker does with its chunks;
    // the store is kept behind it.
    std::shared_ptr<rillview::PartMemory> memory;
    QString last;
    for (std::int64_t i = 0; i < log.partCount(); ++i) {
        const std::shared_ptr<rillview::EventPart> kept = log.readPart(i, memory);
        // Read without the memory, so it shows what the chunk says by itself; the two must agree
        // even on which events cannot be rendered.
        const std::shared_ptr<rillview::EventPart> alone = log.part(i);
        QCOMPARE(kept->eventCount(), alone->eventCount());
        for (std::size_t e = 0; e < kept->eventCount(); ++e) {
            const std::optional<std::u16string> xml = kept->renderXml(e);
            QVERIFY(xml == alone->renderXml(e));
            // Ends up as the last event of the last chunk, the one the rows describe. An event
            // that cannot be read leaves it empty, so the text of an earlier event does not
            // linger.
            last = xml ? QString::fromStdU16String(*xml) : QString();
        }
    }
    QVERIFY2(shown.isEmpty() ? last.isEmpty() : last.contains(shown), qPrintable(last));
    // Equal events alone would not show whether a template was reused or parsed afresh; the count
    // does.
    QCOMPARE(int(std::dynamic_pointer_cast<rillview::evtx::TemplateStore>(memory)->taken()), taken);
}

// Any number of workers writes the file a single worker writes, which is the file libevtx gave,
// and reports every event.
void TestEvtxReader::conversionOnEveryCoreWritesTheSameFile() {
    const QString source = testenv::Fixture(QStringLiteral("evtx/omer__system.evtx"));
    const QString target = temp_.filePath(QStringLiteral("cores.csv"));
    QVERIFY(ConvertEvtxFile(source, target, nullptr, 1).converted);
    // Read before the conversions below write over the same target.
    const QByteArray single = readFile(target);
    {
        // The braces end the use of libevtx before the loop, which has to run on our own reader.
        const rillview::ScopedEventLogApi scope(oracle::LibevtxEventLogApi());
        QVERIFY(ConvertEvtxFile(source, target).converted);
        QCOMPARE(single, readFile(target));
    }
    for (const unsigned threads : {2u, 3u, 8u, 0u}) {
        // A new control for each round, so that the counts start from zero and show every event
        // reported once whatever the number of workers.
        rillview::JobControl control;
        QVERIFY(ConvertEvtxFile(source, target, &control, threads).converted);
        QCOMPARE(readFile(target), single);
        QCOMPARE(control.total(), qint64(1881));
        QCOMPARE(control.done(), qint64(1881));
    }
}

// Stopped partway, on several workers, the conversion leaves the target as it was.
void TestEvtxReader::cancelledConversionOnEveryCoreKeepsTheTarget() {
    const QString source = testenv::Fixture(QStringLiteral("evtx/omer__system.evtx"));
    // A folder of its own, so that the listing at the end shows just what this conversion left
    // behind.
    const QDir folder(temp_.filePath(QStringLiteral("cancel")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString target = testenv::WriteFile(folder.filePath(QStringLiteral("temp.csv")), "kept");
    // Each step waits, so that the watcher stops the conversion partway.
    class SlowControl final : public rillview::JobControl {
        // 20 ms per step against the watcher's 1 ms poll leaves ample time to cancel before 1,881
        // events are done.
        void Stepped() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    } control;
    std::thread watcher([&] {
        // Waits for the first reported progress, so that the conversion is under way when it is
        // cancelled.
        while (control.done() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        control.Cancel();
    });
    QVERIFY_THROWS_EXCEPTION(rillview::CancelledError,
                             ConvertEvtxFile(source, target, &control, 2));
    // The thread uses `control` and must have ended before that goes out of scope; a std::thread
    // destroyed without a join would end the program.
    watcher.join();
    // Shows that the stop really came partway, neither before the first event nor after the last
    // one.
    QVERIFY(control.done() > 0 && control.done() < 1881);
    QCOMPARE(readFile(target), QByteArray("kept"));
    // The unfinished output must be gone as well, not just kept apart from the target.
    QCOMPARE(folder.entryList(QDir::Files), QStringList{QStringLiteral("temp.csv")});
}

// A write that fails partway, on several workers, leaves the target as it was.
void TestEvtxReader::failedWriteOnEveryCoreKeepsTheTarget() {
    const QString source = testenv::Fixture(QStringLiteral("evtx/omer__system.evtx"));
    const QDir folder(temp_.filePath(QStringLiteral("full")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString target = testenv::WriteFile(folder.filePath(QStringLiteral("temp.csv")), "kept");
    {
        // Lets files grow to 64 KiB at most, less than this CSV needs, so the write fails after
        // some output has gone through. The braces lift the limit before the checks.
        const testenv::FileSizeLimit limit(64 * 1024);
        QVERIFY_THROWS_EXCEPTION(rillview::FileError, ConvertEvtxFile(source, target, nullptr, 2));
    }
    // The old content shows that the output did not go straight into the target.
    QCOMPARE(readFile(target), QByteArray("kept"));
    QCOMPARE(folder.entryList(QDir::Files), QStringList{QStringLiteral("temp.csv")});
}

// Supplies main() for this class. The include after it brings in the code moc generates, needed
// here because a class with Q_OBJECT is declared in a .cpp file.
RILLVIEW_TEST_MAIN(TestEvtxReader)
#include "test_evtxreader.moc"
