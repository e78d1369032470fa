/*
 * Tests the conversion of event log files to CSV on three levels: the text helpers that pull
 * values out of event XML, whole conversions against a scripted event log API, and conversions and
 * direct API calls on real fixture logs. The fake is put in place by a scope object, serves events
 * from a vector, fails where told to and keeps the set of open handles, so a test can check both
 * the bytes written and that nothing stays open. Results are read back from disk, mostly through
 * two helpers that insist on the byte-order mark, CR LF line ends and quoted fields. Fixture tests
 * take the expected number of lines from libevtx itself. Functions ending in _data supply the rows
 * for the test of the same name, and the tests share one temporary folder.
 */
#include <optional>
#include <set>
#include <vector>

#include <QRegularExpression>

#include <sys/stat.h>

#include "analysis/EventLogReader.h"
#include "fullvolume.h"
#include "oracle/libevtxapi.h"
#include "platform/errors.h"
#include "platform/evtapi.h"
#include "testenv.h"

using namespace rillview;

namespace {

// The three bytes of the UTF-8 byte-order mark. Expected file contents are built by putting this
// in front of the encoded lines.
const QByteArray kBom("\xEF\xBB\xBF");

// Gives an empty array both for an empty file and for one that cannot be opened, so a test for
// absence has to ask QFile::exists instead.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checks return from this helper only: a failure marks the test as failed, but the calling
// function goes on to its next statement.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The CSV body split into lines; fails the test if any line lacks its CR LF.
QStringList csvLines(const QByteArray& csv) {
    // qFail records the failure without leaving the function, hence the explicit return. The
    // caller then sees zero lines.
    if (!csv.startsWith(kBom)) {
        QTest::qFail("no byte-order mark", __FILE__, __LINE__);
        return {};
    }
    const QString body = QString::fromUtf8(csv.mid(kBom.size()));
    // Splitting an empty string would give one empty entry, so a file holding just the mark is
    // answered here with no lines at all.
    if (body.isEmpty())
        return {};
    if (!body.endsWith(QStringLiteral("\r\n"))) {
        QTest::qFail("last line without CR LF", __FILE__, __LINE__);
        return {};
    }
    // The final CR LF is cut off before splitting, since it would otherwise produce an extra empty
    // line: "A CR LF B CR LF" must count as two. Splitting on CR LF is sound because CsvQuote
    // turns a CR LF inside a value into a blank.
    QStringList lines = body.chopped(2).split(QStringLiteral("\r\n"));
    return lines;
}

// Splits one CSV line into its fields; empty list when it is not eight quoted fields.
QStringList csvFields(const QString& line) {
    // One quoted field followed by exactly seven more with a comma before each. Inside a field a
    // quote is accepted only when doubled, so a comma or a doubled quote within a value does not
    // upset the count.
    static const QRegularExpression shape(
        QStringLiteral(R"re(^"(?:[^"]|"")*"(?:,"(?:[^"]|"")*"){7}$)re"));
    if (!shape.match(line).hasMatch())
        return {};
    QStringList fields;
    // Captures the text between the outer quotes. The whole line has already matched the stricter
    // shape above, so successive matches fall on successive fields. Doubled quotes are then
    // reduced to one: "say ""hi""" comes back as say "hi".
    static const QRegularExpression field(QStringLiteral(R"re("((?:[^"]|"")*)")re"));
    for (auto it = field.globalMatch(line); it.hasNext();)
        fields << it.next().captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return fields;
}

// The record count as libevtx itself reports it, read without our layer.
int libevtxRecordCount(const QString& path) {
    return oracle::LibevtxRecordCount(path);
}

// One scripted event. The two members are independent, so a row can let rendering fail while the
// message still formats, and an absent value (the call fails) differs from an empty string (the
// call succeeds with no text).
struct FakeEvent {
    std::optional<QString> xml;     // none: rendering fails
    std::optional<QString> message; // none: the message cannot be formatted
};

// A scripted event log: events, a query that may fail, an EvtNext call that may fail.
class FakeEventLogApi final : public rillview::EventLogApi {
public:
    // Fill this before the conversion starts. Event handles encode an index into the vector and
    // eventOf returns pointers into it, so it must not change while handles are in use.
    std::vector<FakeEvent> events;
    // A nonzero value makes query fail with that code before any handle is opened or any argument
    // recorded.
    std::uint32_t queryError = 0;
    // Zero-based number of the next call that is to fail; 1 lets the first batch through and fails
    // the second. The default of -1 matches no call.
    int failingNextCall = -1;
    // The size asked for in each next call made with the query handle, including the call that
    // fails and the one that finds no more events. Its length also serves as the call counter for
    // failingNextCall.
    std::vector<std::uint32_t> requestedBatchSizes;
    // Handles given out and not yet closed. Tests expect it to be empty once the conversion has
    // returned or thrown.
    std::set<EVT_HANDLE> openHandles;
    // When set, the contents of this file are captured at the moment the query handle is closed,
    // which lets a test check the order of finishing the file and closing the query.
    QString target;
    std::optional<QByteArray> targetWhenQueryClosed;

    EVT_HANDLE query(EVT_HANDLE, const char16_t* path, const char16_t* query,
                     std::uint32_t flags) override {
        // The comma expression records the error code and then yields the null handle that signals
        // failure to the caller.
        if (queryError)
            return fail(queryError), nullptr;
        lastPath = QString::fromUtf16(path);
        lastQuery = QString::fromUtf16(query);
        lastFlags = flags;
        openHandles.insert(kQuery);
        return kQuery;
    }

    bool next(EVT_HANDLE resultSet, std::uint32_t eventsSize, EVT_HANDLE* out, std::uint32_t,
              std::uint32_t, std::uint32_t* returned) override {
        *returned = 0;
        if (resultSet != kQuery)
            return fail(6);
        // Recorded before the failure check, so that size minus one is the number of the current
        // call.
        requestedBatchSizes.push_back(eventsSize);
        if (int(requestedBatchSizes.size()) - 1 == failingNextCall)
            return fail(1359);
        // Hands out events until the batch is full or the script runs out, so the last batch may
        // be short. With 250 events and a size of 101 the calls return 101, 101 and 48. The
        // position is not rewound by query, so one fake serves a single pass over its events.
        while (*returned < eventsSize && position < events.size()) {
            out[(*returned)++] = handleOf(position);
            openHandles.insert(handleOf(position++));
        }
        // A short batch is still a success. Only a call that finds nothing left fails, with 259,
        // which marks the normal end of the log.
        return *returned > 0 || fail(259);
    }

    bool render(EVT_HANDLE, EVT_HANDLE event, std::uint32_t flags, std::uint32_t bufferSize,
                void* buffer, std::uint32_t* used, std::uint32_t* properties) override {
        *used = 0;
        *properties = 0;
        const FakeEvent* fake = eventOf(event);
        // A closed or unknown handle, a flag other than XML rendering and a scripted failure all
        // end in the same error, so a reader that releases an event too early gets no XML for it.
        if (!fake || flags != EvtRenderEventXml || !fake->xml)
            return fail(13);
        return copyOut(*fake->xml, 1, bufferSize, buffer, used);
    }

    bool formatMessage(EVT_HANDLE, EVT_HANDLE event, std::uint32_t, std::uint32_t, const void*,
                       std::uint32_t flags, std::uint32_t bufferSize, char16_t* buffer,
                       std::uint32_t* used) override {
        *used = 0;
        const FakeEvent* fake = eventOf(event);
        // The error here differs from 122, the code for a buffer that is too small. The caller can
        // thus tell "there is no message" from "ask again with more room".
        if (!fake || flags != EvtFormatMessageEvent || !fake->message)
            return fail(15027);
        return copyOut(*fake->message, 2, bufferSize, buffer, used);
    }

    bool close(EVT_HANDLE object) override {
        // Erasing doubles as the validity check: a handle that was not open, or has been closed
        // already, removes nothing and the call fails with 6.
        if (!openHandles.erase(object))
            return fail(6);
        // Read at this exact point, because a writer that still held buffered data or had not yet
        // put the file in place would show up as a difference from the final contents.
        if (object == kQuery && !target.isEmpty())
            targetWhenQueryClosed = readAll(target);
        return true;
    }

    // Successful calls leave the previous code untouched, so the value has meaning only directly
    // after a call that failed.
    std::uint32_t lastError() const override { return last; }

    // The arguments of the latest successful query, kept as copies so they can be compared after
    // the conversion is over.
    QString lastPath;
    QString lastQuery;
    std::uint32_t lastFlags = 0;

private:
    // Lies below 0x1000, where event handles begin, so the query handle cannot be mistaken for an
    // event.
    static inline const EVT_HANDLE kQuery = reinterpret_cast<EVT_HANDLE>(0x10);
    static EVT_HANDLE handleOf(size_t index) {
        return reinterpret_cast<EVT_HANDLE>(0x1000 + index);
    }

    const FakeEvent* eventOf(EVT_HANDLE handle) const {
        // Undoes handleOf. The subtraction is unsigned, so a handle below 0x1000, such as the
        // query's 0x10, wraps to a huge index and is turned away by the range check.
        const auto index = reinterpret_cast<std::uintptr_t>(handle) - 0x1000;
        if (!openHandles.count(handle) || index >= events.size())
            return nullptr;
        return &events[index];
    }

    // Always returns false, so that callers can store the code and leave in one statement.
    bool fail(std::uint32_t code) {
        last = code;
        return false;
    }

    // Sizes count bytes for EvtRender (unitBytes 1) and characters for EvtFormatMessage (2).
    bool copyOut(const QString& text, std::uint32_t unitBytes, std::uint32_t bufferSize,
                 void* buffer, std::uint32_t* used) {
        *used = std::uint32_t(text.size() + 1) * 2 / unitBytes;
        // The needed size has been stored by now, so a first call with no buffer fails with 122
        // but tells the caller how much to allocate.
        if (bufferSize < *used)
            return fail(122);
        // The copy is counted in bytes whatever the caller's unit, and takes the terminator along.
        std::memcpy(buffer, text.utf16(), (text.size() + 1) * 2);
        return true;
    }

    std::uint32_t last = 0;
    size_t position = 0;
};

// An event with a value for each CSV column. It has two unnamed Data elements around a named one;
// only the unnamed pair ends up in the joined text, as "a | b".
const QString kFullEventXml =
    QStringLiteral("<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\">\n"
                   "  <System>\n"
                   "    <Provider Name=\"Service Control Manager\" Guid=\"{555908d1}\"/>\n"
                   "    <EventID Qualifiers=\"16384\">7036</EventID>\n"
                   "    <Level>4</Level>\n"
                   "    <Task>0</Task>\n"
                   "    <TimeCreated SystemTime=\"2019-03-19T23:34:47.386720300Z\"/>\n"
                   "    <Computer>host.example</Computer>\n"
                   "    <Security UserID=\"S-1-5-18\"/>\n"
                   "  </System>\n"
                   "  <EventData>\n"
                   "    <Data>a</Data>\n"
                   "    <Data Name=\"param2\">skipped</Data>\n"
                   "    <Data>b</Data>\n"
                   "  </EventData>\n"
                   "</Event>\n");

} // namespace

// Lets the optional be used as a column type in test data, where an empty optional stands for a
// call that fails.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestEventLogReader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Rillview")); }

    void getElementText_data();
    void getElementText();
    void getAttributeValue_data();
    void getAttributeValue();
    void joinDataValues_data();
    void joinDataValues();
    void csvQuote_data();
    void csvQuote();
    void rejectionText_data();
    void rejectionText();
    void carriedEventMessage_data();
    void carriedEventMessage();

    void fakeEventLines_data();
    void fakeEventLines();
    void fakeNoEventsWritesOnlyTheBom();
    void fakeBatchesOf101AndReleasesEverything();
    void fakeNextFailingMidwayKeepsLines();
    void fakeRejectionIsReportedAndLeavesTarget();
    void fakeUnwritableTargetRaisesAfterReleasing_data();
    void fakeUnwritableTargetRaisesAfterReleasing();
    void fakeFullDiskKeepsTarget_data();
    void fakeFullDiskKeepsTarget();

    void fixtureConverts_data();
    void fixtureConverts();
    void fixtureKnownFirstLines_data();
    void fixtureKnownFirstLines();
    void truncatedCopiesNeverCrash_data();
    void truncatedCopiesNeverCrash();
    void rejectedFiles_data();
    void rejectedFiles();
    void convertingTwiceReplacesTarget();

    void renderFollowsSizeThenBufferProtocol();
    void formatMessageFailsWithoutCarriedMessage();
    void handlesAreCheckedAndOutliveTheirQuery();

private:
    // Shared by all tests and rows and removed with the test object. Files outlive the row that
    // wrote them, so tests use their own file names, or clear or prefill the target where
    // leftovers would matter.
    QTemporaryDir temp_;
};

void TestEventLogReader::getElementText_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "<Level>4</Level>"
                           << "Level"
                           << "4";
    // The opening tag is searched without its closing bracket, which is what allows attributes.
    // The text begins after the next ">".
    QTest::newRow("attributes in the opening tag") << "<EventID Qualifiers=\"16384\">7036</EventID>"
                                                   << "EventID"
                                                   << "7036";
    QTest::newRow("first of two") << "<Task>1</Task><Task>2</Task>"
                                  << "Task"
                                  << "1";
    QTest::newRow("missing") << "<Level>4</Level>"
                             << "Task"
                             << "";
    QTest::newRow("no closing tag") << "<Level>4"
                                    << "Level"
                                    << "";
    QTest::newRow("empty element") << "<Computer></Computer>"
                                   << "Computer"
                                   << "";
    // Consequence of that search: "<Task" also matches the start of "<TaskName>". The text then
    // runs from behind that tag to the first "</Task>", which gives "x</TaskName><Task>5". The row
    // pins this result down.
    QTest::newRow("prefix match takes the longer name") << "<TaskName>x</TaskName><Task>5</Task>"
                                                        << "Task"
                                                        << "x</TaskName><Task>5";
    // Entities are not decoded by this helper, unlike in CarriedEventMessage.
    QTest::newRow("escaped text stays escaped") << "<Computer>a&amp;b</Computer>"
                                                << "Computer"
                                                << "a&amp;b";
    QTest::newRow("opening tag never ends") << "<Level"
                                            << "Level"
                                            << "";
}

void TestEventLogReader::getElementText() {
    QFETCH(QString, xml);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(GetElementText(xml, name), expected);
}

void TestEventLogReader::getAttributeValue_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "<TimeCreated SystemTime=\"2019-03-19T23:34:47.386720300Z\"/>"
                           << "TimeCreated"
                           << "SystemTime"
                           << "2019-03-19T23:34:47.386720300Z";
    QTest::newRow("second attribute") << "<Provider Name=\"P\" Guid=\"{1}\"/>"
                                      << "Provider"
                                      << "Guid"
                                      << "{1}";
    // Only the exact form name="value" counts, with double quotes and no blank before the equals
    // sign; this row and the next fix both limits.
    QTest::newRow("apostrophes not recognised") << "<TimeCreated SystemTime='2019'/>"
                                                << "TimeCreated"
                                                << "SystemTime"
                                                << "";
    QTest::newRow("blank before equals not recognised") << "<Provider Name = \"P\"/>"
                                                        << "Provider"
                                                        << "Name"
                                                        << "";
    QTest::newRow("element missing") << "<Provider Name=\"P\"/>"
                                     << "Security"
                                     << "Name"
                                     << "";
    // The search starts at the element but does not stop at its end, so an attribute of a later
    // element is found. The row after this one shows that text before the element is not looked
    // at.
    QTest::newRow("security without UserID takes a later one")
        << "<Security/><Other UserID=\"S-1-5-18\"/>"
        << "Security"
        << "UserID"
        << "S-1-5-18";
    QTest::newRow("earlier attribute ignored") << "<A UserID=\"early\"/><Security/>"
                                               << "Security"
                                               << "UserID"
                                               << "";
    QTest::newRow("unterminated value") << "<Security UserID=\"S-1"
                                        << "Security"
                                        << "UserID"
                                        << "";
    QTest::newRow("empty value") << "<Security UserID=\"\"/>"
                                 << "Security"
                                 << "UserID"
                                 << "";
}

void TestEventLogReader::getAttributeValue() {
    QFETCH(QString, xml);
    QFETCH(QString, element);
    QFETCH(QString, attribute);
    QFETCH(QString, expected);
    QCOMPARE(GetAttributeValue(xml, element, attribute), expected);
}

void TestEventLogReader::joinDataValues_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "<EventData/>"
                          << "";
    QTest::newRow("one") << "<Data>a</Data>"
                         << "a";
    QTest::newRow("two in order") << "<Data>a</Data><Data>b</Data>"
                                  << "a | b";
    // Only the literal tag "<Data>" opens a value, so elements with attributes, and the
    // self-closing form in the next row, add neither text nor a separator.
    QTest::newRow("named ones skipped")
        << "<Data Name=\"x\">n</Data><Data>a</Data><Data Name=\"y\">m</Data><Data>b</Data>"
        << "a | b";
    QTest::newRow("self-closing skipped") << "<Data>a</Data><Data/><Data>b</Data>"
                                          << "a | b";
    // The separator goes between texts, so an empty first value must not leave a leading " | " in
    // the result.
    QTest::newRow("empty first value does not add a separator") << "<Data></Data><Data>b</Data>"
                                                                << "b";
    QTest::newRow("unterminated last") << "<Data>a</Data><Data>b"
                                       << "a";
    QTest::newRow("multi-line value kept") << "<Data>a\r\nb</Data>"
                                           << "a\r\nb";
}

void TestEventLogReader::joinDataValues() {
    QFETCH(QString, xml);
    QFETCH(QString, expected);
    QCOMPARE(JoinDataValues(xml), expected);
}

void TestEventLogReader::csvQuote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("plain") << "abc"
                           << "\"abc\"";
    QTest::newRow("quotes doubled") << "say \"hi\""
                                    << "\"say \"\"hi\"\"\"";
    // Line breaks are flattened to keep one event on one line. CR LF has to be treated as a unit,
    // as replacing the LF alone would leave the CR behind.
    QTest::newRow("CR LF becomes one blank") << "a\r\nb"
                                             << "\"a b\"";
    QTest::newRow("lone LF becomes a blank") << "a\nb"
                                             << "\"a b\"";
    QTest::newRow("lone CR stays") << "a\rb"
                                   << "\"a\rb\"";
    // Only the CR directly before the LF belongs to the pair, so of CR CR LF the first CR stays
    // and the rest becomes one blank.
    QTest::newRow("CR CR LF keeps the first CR") << "a\r\r\nb"
                                                 << "\"a\r b\"";
    QTest::newRow("comma untouched") << "a,b"
                                     << "\"a,b\"";
}

void TestEventLogReader::csvQuote() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CsvQuote(text), expected);
}

void TestEventLogReader::rejectionText_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2") << 2u
                       << "Windows rejected the file. Error Code: 2\r\n"
                          "The system cannot find the file specified";
    QTest::newRow("5") << 5u << "Windows rejected the file. Error Code: 5\r\nAccess is denied";
    QTest::newRow("13") << 13u
                        << "Windows rejected the file. Error Code: 13\r\nThe data is invalid";
    QTest::newRow("1392") << 1392u
                          << "Windows rejected the file. Error Code: 1392\r\n"
                             "The file or directory is corrupted and unreadable";
    QTest::newRow("unknown") << 4242u
                             << "Windows rejected the file. Error Code: 4242\r\nUnknown error 4242";
}

void TestEventLogReader::rejectionText() {
    QFETCH(uint, code);
    QFETCH(QString, expected);
    // The system text ends in a full stop and CR LF while the expected rejection text has neither,
    // so this shows that EvtxRejectionText does the trimming.
    QVERIFY(rillview::SystemErrorMessage(code).endsWith(QStringLiteral(".\r\n")));
    QCOMPARE(rillview::EvtxRejectionText(code), expected);
}

void TestEventLogReader::carriedEventMessage_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "<Event><System/></Event>"
                          << "";
    // Named, hexadecimal and decimal entities are decoded: &#x41; gives A and &#66; gives B. An
    // entity that is not known stays as it was written.
    QTest::newRow("forwarded")
        << "<Event><RenderingInfo Culture=\"en-US\"><Message>Started &amp; &quot;ok&quot; "
           "&#x41;&#66; &lt;x&gt; &unknown;</Message><Level>Information</Level></RenderingInfo>"
           "</Event>"
        << "Started & \"ok\" AB <x> &unknown;";
    // In contrast to GetElementText, a longer tag name that starts the same way must not match
    // here.
    QTest::newRow("MessageId not taken for Message")
        << "<RenderingInfo><MessageId>7</MessageId><Message>m</Message></RenderingInfo>"
        << "m";
    QTest::newRow("empty element") << "<RenderingInfo><Message/></RenderingInfo>"
                                   << "";
    QTest::newRow("Message outside RenderingInfo ignored")
        << "<EventData><Message>m</Message></EventData>"
        << "";
    QTest::newRow("unterminated") << "<RenderingInfo><Message>m"
                                  << "";
}

void TestEventLogReader::carriedEventMessage() {
    QFETCH(QString, xml);
    QFETCH(QString, expected);
    QCOMPARE(rillview::CarriedEventMessage(xml), expected);
}

void TestEventLogReader::fakeEventLines_data() {
    QTest::addColumn<std::optional<QString>>("xml");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<QString>("expected");
    const std::optional<QString> none;
    // The column order is level, time, provider, event ID, task, user ID, computer, message. Tests
    // that index into the fields rely on it, for example 3 for the event ID and 4 for the task.
    QTest::newRow("all fields, Data values in place of the message")
        << std::optional(kFullEventXml) << none
        << "\"4\",\"2019-03-19T23:34:47.386720300Z\",\"Service Control Manager\",\"7036\",\"0\","
           "\"S-1-5-18\",\"host.example\",\"a | b\"";
    QTest::newRow("formatted message wins over Data")
        << std::optional(kFullEventXml) << std::optional(QStringLiteral("Line one\r\nsaid \"x\""))
        << "\"4\",\"2019-03-19T23:34:47.386720300Z\",\"Service Control Manager\",\"7036\",\"0\","
           "\"S-1-5-18\",\"host.example\",\"Line one said \"\"x\"\"\"";
    // A message that formats successfully but is empty counts as no message, so the joined Data
    // values take its place.
    QTest::newRow("empty formatted message falls back to Data")
        << std::optional(QStringLiteral("<Data>d</Data>")) << std::optional(QString())
        << "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"d\"";
    // An event that cannot be rendered still gets a line with eight empty fields, which keeps the
    // number of lines equal to the number of events.
    QTest::newRow("render failure") << none << none << "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"";
    QTest::newRow("render failure, message still formats")
        << none << std::optional(QStringLiteral("m")) << "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"m\"";
    QTest::newRow("none of the values") << std::optional(QStringLiteral("<Event/>")) << none
                                        << "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"";
    // The second character lies outside the basic plane and is a surrogate pair in UTF-16, so a
    // conversion done one unit at a time would damage it.
    QTest::newRow("non-ASCII text survives UTF-8")
        << std::optional(QStringLiteral("<Computer>h\u00F6st\U0001F600</Computer>")) << none
        << QStringLiteral("\"\",\"\",\"\",\"\",\"\",\"\",\"h\u00F6st\U0001F600\",\"\"");
}

void TestEventLogReader::fakeEventLines() {
    QFETCH(std::optional<QString>, xml);
    QFETCH(std::optional<QString>, message);
    QFETCH(QString, expected);
    FakeEventLogApi fake;
    // The second event is the same for all rows. Its line proves that a failure in the first event
    // does not end the conversion.
    fake.events = {{xml, message}, {std::optional(QStringLiteral("<Level>2</Level>")), {}}};
    const rillview::ScopedEventLogApi scope(fake);
    const QString target = temp_.filePath(QStringLiteral("lines.csv"));
    QVERIFY(ConvertEvtxFile(QStringLiteral("/logs/a.evtx"), target).converted);
    QCOMPARE(fake.lastPath, QStringLiteral("/logs/a.evtx"));
    QCOMPARE(fake.lastQuery, QStringLiteral("*"));
    // EvtQueryFilePath (0x2) combined with EvtQueryForwardDirection (0x100): the path names a
    // file, and events come oldest first.
    QCOMPARE(fake.lastFlags, 0x102u);
    const QByteArray expectedBytes =
        kBom + expected.toUtf8() + "\r\n\"2\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
    QCOMPARE(readAll(target), expectedBytes);
    QVERIFY(fake.openHandles.empty());
}

void TestEventLogReader::fakeNoEventsWritesOnlyTheBom() {
    FakeEventLogApi fake;
    const rillview::ScopedEventLogApi scope(fake);
    const QString target = temp_.filePath(QStringLiteral("empty.csv"));
    // Starts from a larger file, so that overwriting without truncating would leave a tail of x
    // behind the three bytes of the mark.
    writeFile(target, QByteArray(10000, 'x'));
    QVERIFY(ConvertEvtxFile(QStringLiteral("a.evtx"), target).converted);
    QCOMPARE(readAll(target), kBom);
    QVERIFY(fake.openHandles.empty());
}

void TestEventLogReader::fakeBatchesOf101AndReleasesEverything() {
    FakeEventLogApi fake;
    for (int i = 0; i < 250; ++i)
        fake.events.push_back({QStringLiteral("<EventID>%1</EventID>").arg(i), {}});
    const rillview::ScopedEventLogApi scope(fake);
    const QString target = temp_.filePath(QStringLiteral("batches.csv"));
    fake.target = target;
    QVERIFY(ConvertEvtxFile(QStringLiteral("a.evtx"), target).converted);
    const QStringList lines = csvLines(readAll(target));
    QCOMPARE(lines.size(), 250);
    QCOMPARE(csvFields(lines.last()).value(3), QStringLiteral("249"));
    // Four requests for 250 events: 101, 101, 48 and a last one that finds nothing. A short batch
    // is thus not taken as the end; the reader goes on until the call fails.
    QCOMPARE(fake.requestedBatchSizes, (std::vector<std::uint32_t>{101, 101, 101, 101}));
    QVERIFY(fake.openHandles.empty());
    // The writer is done with the file before the query handle goes.
    QVERIFY(fake.targetWhenQueryClosed.has_value());
    QCOMPARE(*fake.targetWhenQueryClosed, readAll(target));
}

void TestEventLogReader::fakeNextFailingMidwayKeepsLines() {
    FakeEventLogApi fake;
    for (int i = 0; i < 150; ++i)
        fake.events.push_back({QStringLiteral("<Task>%1</Task>").arg(i), {}});
    // Call 0 delivers events 0 to 100 and call 1 fails. The conversion still counts as done and
    // keeps those 101 lines, so the last task value is 100.
    fake.failingNextCall = 1;
    const rillview::ScopedEventLogApi scope(fake);
    const QString target = temp_.filePath(QStringLiteral("midway.csv"));
    QVERIFY(ConvertEvtxFile(QStringLiteral("a.evtx"), target).converted);
    const QStringList lines = csvLines(readAll(target));
    QCOMPARE(lines.size(), 101);
    QCOMPARE(csvFields(lines.last()).value(4), QStringLiteral("100"));
    QVERIFY(fake.openHandles.empty());
}

void TestEventLogReader::fakeRejectionIsReportedAndLeavesTarget() {
    FakeEventLogApi fake;
    fake.queryError = 5;
    const rillview::ScopedEventLogApi scope(fake);
    const QString target = temp_.filePath(QStringLiteral("absent.csv"));
    const EvtxConversion result = ConvertEvtxFile(QStringLiteral("a.evtx"), target);
    QVERIFY(!result.converted);
    QCOMPARE(result.errorCode, 5u);
    QCOMPARE(result.rejectionText,
             QStringLiteral("Windows rejected the file. Error Code: 5\r\nAccess is denied"));
    // No target existed before, and a rejected source must not create one, not even an empty file.
    QVERIFY(!QFile::exists(target));
}

void TestEventLogReader::fakeUnwritableTargetRaisesAfterReleasing_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("eventCount");
    // The parent folders do not exist, so no file can be created there.
    QTest::newRow("cannot be created") << temp_.filePath(QStringLiteral("no/such/dir.csv")) << 3;
    // Renaming the new file over a pipe or device would replace the node itself.
    const QString fifo = temp_.filePath(QStringLiteral("out.pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("not a regular file") << fifo << 3;
}

void TestEventLogReader::fakeUnwritableTargetRaisesAfterReleasing() {
    QFETCH(QString, target);
    QFETCH(int, eventCount);
    FakeEventLogApi fake;
    for (int i = 0; i < eventCount; ++i)
        fake.events.push_back({kFullEventXml, {}});
    const rillview::ScopedEventLogApi scope(fake);
    // Trouble with the target is raised as an exception, whereas a rejected source is reported in
    // the returned result. The handle check below makes sure that the exception path closes the
    // query and the events too.
    QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                             ConvertEvtxFile(QStringLiteral("a.evtx"), target));
    QVERIFY(fake.openHandles.empty());
}

void TestEventLogReader::fakeFullDiskKeepsTarget_data() {
    QTest::addColumn<std::optional<QByteArray>>("earlier");
    QTest::newRow("no earlier file") << std::optional<QByteArray>();
    QTest::newRow("earlier file") << std::optional<QByteArray>("earlier content\r\n");
}

// Writes fail past 8 KiB, in the middle of the first batch: the target is replaced whole or not
// at all, and no partial file is left beside it.
void TestEventLogReader::fakeFullDiskKeepsTarget() {
    QFETCH(std::optional<QByteArray>, earlier);
    // Each row gets a folder named after its tag, so that the count of files further down sees
    // only what this conversion left behind.
    const QDir folder(temp_.filePath(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString target = folder.filePath(QStringLiteral("temp.csv"));
    if (earlier)
        writeFile(target, *earlier);
    FakeEventLogApi fake;
    for (int i = 0; i < 500; ++i)
        fake.events.push_back({kFullEventXml, {}});
    const rillview::ScopedEventLogApi scope(fake);
    {
        // The block confines the limit to the failing conversion, as later steps write more than 8
        // KiB. A line for this event takes 109 bytes with its CR LF, so after the mark and 75
        // lines (8178 bytes) the 76th no longer fits below 8192.
        const testenv::FileSizeLimit limit(8 * 1024);
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 ConvertEvtxFile(QStringLiteral("a.evtx"), target));
    }
    QVERIFY(fake.openHandles.empty());
    QCOMPARE(QFile::exists(target), earlier.has_value());
    if (earlier)
        QCOMPARE(readAll(target), *earlier);
    // Just the earlier file if there was one, otherwise nothing.
    QCOMPARE(folder.entryList(QDir::Files).size(), earlier ? 1 : 0);
    // The same conversion without the limit goes through.
    FakeEventLogApi again;
    again.events = fake.events;
    const rillview::ScopedEventLogApi againScope(again);
    QVERIFY(ConvertEvtxFile(QStringLiteral("a.evtx"), target).converted);
    QCOMPARE(csvLines(readAll(target)).size(), 500);
    // Confirms that the output really exceeds the limit; otherwise the failure above would have
    // proved nothing.
    QVERIFY(QFileInfo(target).size() > 8 * 1024);
}

void TestEventLogReader::fixtureConverts_data() {
    QTest::addColumn<QString>("name");
    const QStringList names = QDir(testenv::Fixture(QStringLiteral("evtx")))
                                  .entryList({QStringLiteral("*.evtx")}, QDir::Files, QDir::Name);
    // Guards against a missing or nearly empty fixture folder, which would leave the test with
    // hardly any rows and still let it pass.
    QVERIFY(names.size() >= 10);
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << name;
}

// Every record gives one well-formed line with its values; the damaged fixtures are among these.
void TestEventLogReader::fixtureConverts() {
    QFETCH(QString, name);
    const QString source = testenv::Fixture(QStringLiteral("evtx/") + name);
    const QString target = temp_.filePath(QStringLiteral("fixture.csv"));
    QVERIFY(ConvertEvtxFile(source, target).converted);
    const QStringList lines = csvLines(readAll(target));
    QCOMPARE(lines.size(), libevtxRecordCount(source));
    // Nine digits after the decimal point and a final Z, as the time is copied from the XML
    // without being reformatted.
    static const QRegularExpression time(
        QStringLiteral(R"re(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z$)re"));
    static const QRegularExpression number(QStringLiteral(R"re(^\d+$)re"));
    for (const QString& line : lines) {
        const QStringList fields = csvFields(line);
        // Has to come before the indexed checks: csvFields returns an empty list for a malformed
        // line, and indexing into that would be out of range. Level, task, user ID and message are
        // not checked, as real records may lack them.
        QVERIFY2(fields.size() == 8, qPrintable(line));
        QVERIFY2(time.match(fields[1]).hasMatch(), qPrintable(line));
        QVERIFY2(!fields[2].isEmpty(), qPrintable(line));
        QVERIFY2(number.match(fields[3]).hasMatch(), qPrintable(line));
        QVERIFY2(!fields[6].isEmpty(), qPrintable(line));
    }
}

void TestEventLogReader::fixtureKnownFirstLines_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("Data values joined, qualifier on EventID")
        << "omer__system.evtx"
        << "\"4\",\"2017-07-12T17:16:28.214161600Z\",\"EventLog\",\"6009\",\"0\",\"\","
           "\"WIN-P4SIAA0SQCO\",\"10.00. | 15063 | Multiprocessor Free | 0\"";
    // The Data elements of this record have names, so none is joined and the last field is empty.
    QTest::newRow("named Data only")
        << "omer__Security_short_selected.evtx"
        << "\"0\",\"2016-06-29T15:24:34.346000000Z\",\"Microsoft-Windows-Security-Auditing\","
           "\"5152\",\"12809\",\"\",\"temporal\",\"\"";
    // libevtx could not read this record (its elements are not in a template) and gave a line
    // of empty fields.
    QTest::newRow("record without a template")
        << "omer__MSExchange_Management_wec.evtx"
        << "\"4\",\"2021-11-19T16:52:33.833733500Z\",\"MSExchange CmdletLogs\",\"1\",\"1\",\"\","
           "\"WEC.ave.local\",\"Set-Mailbox | -Identity \"\"Administrateur\"\" "
           "-DeliverToMailboxAndForward \"\"False\"\" -ForwardingSmtpAddress "
           "\"\"smtp:test2@example.com\"\" | ave.local/Users/Administrateur | "
           "S-1-5-21-186559946-3925841745-111227986-500 | "
           "S-1-5-21-186559946-3925841745-111227986-500 | Remote-ManagementShell-Unknown | 5668 "
           "w3wp#MSExchangePowerShellAppPool | 5 | 00:00:26.0389557 | Afficher la for\u00eat "
           "enti\u00e8re : 'False', Port\u00e9e par d\u00e9faut : \u00ab ave.local \u00bb, "
           "Configuration du contr\u00f4leur de domaine : \u00ab DC.ave.local \u00bb, Catalogue "
           "global pr\u00e9f\u00e9r\u00e9 : \u00ab DC.ave.local \u00bb, Contr\u00f4leurs de "
           "domaine pr\u00e9f\u00e9r\u00e9s : \u00ab { DC.ave.local } \u00bb | False | 0 objects "
           "execution has been proxied to remote server. | 0 | ActivityId: "
           "a3591746-a27b-447a-b8be-ff54ae3a46f1 | ServicePlan:;IsAdmin:True; | fr-FR\"";
}

void TestEventLogReader::fixtureKnownFirstLines() {
    QFETCH(QString, name);
    QFETCH(QString, firstLine);
    const QString target = temp_.filePath(QStringLiteral("first.csv"));
    QVERIFY(ConvertEvtxFile(testenv::Fixture(QStringLiteral("evtx/") + name), target).converted);
    // value(0) gives an empty string when there are no lines, so that case fails the comparison
    // rather than reading out of range.
    QCOMPARE(csvLines(readAll(target)).value(0), firstLine);
}

void TestEventLogReader::truncatedCopiesNeverCrash_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("opens");
    // A cut inside the 4096-byte file header makes the source rejected. Once the header is whole
    // the file opens, and whatever records can still be read are converted.
    QTest::newRow("inside the signature") << 5 << false;
    QTest::newRow("inside the file header") << 100 << false;
    QTest::newRow("header only") << 4096 << true;
    QTest::newRow("inside the first chunk") << 30000 << true;
    // Header, three whole chunks of 65536 bytes and a part of the fourth, 213049 bytes in all.
    QTest::newRow("inside a later chunk") << 4096 + 3 * 65536 + 12345 << true;
}

void TestEventLogReader::truncatedCopiesNeverCrash() {
    QFETCH(int, length);
    QFETCH(bool, opens);
    const QString source = temp_.filePath(QStringLiteral("cut.evtx"));
    writeFile(source,
              readAll(testenv::Fixture(QStringLiteral("evtx/omer__system.evtx"))).left(length));
    const QString target = temp_.filePath(QStringLiteral("cut.csv"));
    // The rows share one target name, so output left by an earlier row must not be taken for the
    // result of this one.
    QFile::remove(target);
    const EvtxConversion result = ConvertEvtxFile(source, target);
    QCOMPARE(result.converted, opens);
    // The rejection text is filled exactly when the file did not open.
    QCOMPARE(result.rejectionText.isEmpty(), opens);
    if (!opens)
        return;
    const QStringList lines = csvLines(readAll(target));
    // How many records survive the cut is not fixed here; libevtx is asked about the same cut
    // file.
    QCOMPARE(lines.size(), libevtxRecordCount(source));
    for (const QString& line : lines)
        QCOMPARE(csvFields(line).size(), 8);
}

void TestEventLogReader::rejectedFiles_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("content"); // written to `source` first unless null
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("text file")
        << temp_.filePath(QStringLiteral("notes.evtx")) << QByteArray(5000, 'a')
        << "Windows rejected the file. Error Code: 13\r\nThe data is invalid";
    // QByteArray("") is empty but not null, so a file of zero bytes is created. The
    // default-constructed array in the rows below is null and leaves the source untouched.
    QTest::newRow("empty file")
        << temp_.filePath(QStringLiteral("zero.evtx")) << QByteArray("")
        << "Windows rejected the file. Error Code: 13\r\nThe data is invalid";
    QTest::newRow("missing file")
        << temp_.filePath(QStringLiteral("missing.evtx")) << QByteArray()
        << "Windows rejected the file. Error Code: 2\r\nThe system cannot find the file specified";
    QTest::newRow("missing folder")
        << temp_.filePath(QStringLiteral("nowhere/missing.evtx")) << QByteArray()
        << "Windows rejected the file. Error Code: 3\r\nThe system cannot find the path specified";
    // The source is the temporary folder itself, which exists but is not a file; the expected code
    // is 5, not one of the "cannot find" codes.
    QTest::newRow("folder") << temp_.path() << QByteArray()
                            << "Windows rejected the file. Error Code: 5\r\nAccess is denied";
}

void TestEventLogReader::rejectedFiles() {
    QFETCH(QString, source);
    QFETCH(QByteArray, content);
    QFETCH(QString, expectedText);
    if (!content.isNull())
        writeFile(source, content);
    const QString target = temp_.filePath(QStringLiteral("kept.csv"));
    // An existing target must survive a rejected source byte for byte, so it is written again for
    // each row.
    writeFile(target, "earlier content\r\n");
    const EvtxConversion result = ConvertEvtxFile(source, target);
    QVERIFY(!result.converted);
    QCOMPARE(result.rejectionText, expectedText);
    QCOMPARE(readAll(target), QByteArray("earlier content\r\n"));
}

void TestEventLogReader::convertingTwiceReplacesTarget() {
    const QString source = testenv::Fixture(QStringLiteral("evtx/omer__new-user-security.evtx"));
    const QString target = temp_.filePath(QStringLiteral("twice.csv"));
    QVERIFY(ConvertEvtxFile(source, target).converted);
    const QByteArray first = readAll(target);
    QVERIFY(ConvertEvtxFile(source, target).converted);
    // Equal bytes show that the second run replaces the file instead of appending, and that the
    // output does not vary between runs.
    QCOMPARE(readAll(target), first);
}

void TestEventLogReader::renderFollowsSizeThenBufferProtocol() {
    // Held in a named variable so that the pointer from c_str stays valid for the call below.
    const std::u16string path =
        testenv::Fixture(QStringLiteral("evtx/omer__system.evtx")).toStdU16String();
    const rillview::EvtHandleGuard query(
        EvtQuery(nullptr, path.c_str(), u"*", EvtQueryFilePath | EvtQueryForwardDirection));
    QVERIFY(query.get());
    EVT_HANDLE events[3] = {};
    std::uint32_t returned = 0;
    QVERIFY(EvtNext(query.get(), 3, events, 0, 0, &returned));
    QCOMPARE(returned, 3u);
    // Guards take over the handles right after the successful call. Being declared after the query
    // guard, they are destroyed before it.
    const rillview::EvtHandleGuard first(events[0]), second(events[1]), third(events[2]);

    // Starts at 7 so that the later check for 0 proves the call wrote the value.
    std::uint32_t used = 0, properties = 7;
    QVERIFY(!EvtRender(nullptr, first.get(), EvtRenderEventXml, 0, nullptr, &used, &properties));
    QCOMPARE(rillview::EvtGetLastError(), 122u);
    // The size is in bytes, hence even, and more than the 2 bytes a lone terminator would need.
    QVERIFY(used > 2 && used % 2 == 0);
    // Filled with a visible character, so the zero found at the end later must have come from
    // EvtRender.
    std::vector<char16_t> buffer(used / 2, u'#');
    std::uint32_t shortUsed = 0;
    // One UTF-16 unit too small: the call has to refuse rather than cut the text, and must report
    // the same full size again.
    QVERIFY(!EvtRender(nullptr, first.get(), EvtRenderEventXml, used - 2, buffer.data(), &shortUsed,
                       &properties));
    QCOMPARE(rillview::EvtGetLastError(), 122u);
    QCOMPARE(shortUsed, used);
    QVERIFY(EvtRender(nullptr, first.get(), EvtRenderEventXml, used, buffer.data(), &used,
                      &properties));
    QCOMPARE(properties, 0u);
    QCOMPARE(buffer.back(), u'\0');
    // The last unit is the terminator and is left out; the check further down makes sure that no
    // other zero is part of the text.
    const QString xml = QString::fromUtf16(buffer.data(), buffer.size() - 1);
    QVERIFY(xml.startsWith(QStringLiteral("<Event xmlns=")));
    QVERIFY(xml.contains(QStringLiteral("<EventRecordID>1</EventRecordID>")));
    QVERIFY(!xml.contains(QChar(u'\0')));
    // The third record, not a re-render of the first.
    QVERIFY(
        RenderEventXml(third.get()).contains(QStringLiteral("<EventRecordID>3</EventRecordID>")));
}

void TestEventLogReader::formatMessageFailsWithoutCarriedMessage() {
    const std::u16string path =
        testenv::Fixture(QStringLiteral("evtx/omer__system.evtx")).toStdU16String();
    const rillview::EvtHandleGuard query(
        EvtQuery(nullptr, path.c_str(), u"*", EvtQueryFilePath | EvtQueryForwardDirection));
    EVT_HANDLE event = nullptr;
    std::uint32_t returned = 0;
    QVERIFY(EvtNext(query.get(), 1, &event, 0, 0, &returned));
    const rillview::EvtHandleGuard guard(event);
    std::uint32_t used = 0;
    QVERIFY(
        !EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used));
    // 122 would mean that a message exists and only the buffer is too small. Any other code tells
    // FormatEventMessage that there is nothing to fetch, and it returns an empty string.
    QVERIFY(rillview::EvtGetLastError() != 122u);
    QCOMPARE(FormatEventMessage(event), QString());
}

void TestEventLogReader::handlesAreCheckedAndOutliveTheirQuery() {
    const std::u16string path =
        testenv::Fixture(QStringLiteral("evtx/omer__new-user-security.evtx")).toStdU16String();
    // A bare handle instead of a guard, because the test closes the query itself and then closes
    // it again to see the second call refused.
    EVT_HANDLE query =
        EvtQuery(nullptr, path.c_str(), u"*", EvtQueryFilePath | EvtQueryForwardDirection);
    QVERIFY(query);
    EVT_HANDLE events[101] = {};
    std::uint32_t returned = 0;
    QVERIFY(EvtNext(query, 101, events, 0, 0, &returned));
    // Kept aside because the calls that follow set returned back to 0, while the loop at the end
    // still needs the number of handles.
    const std::uint32_t count = returned;
    // Also shows that one request of 101 took in the whole log, which is why the next call must
    // report the end.
    QCOMPARE(int(count), libevtxRecordCount(QString::fromStdU16String(path)));
    QVERIFY(count >= 2);
    QVERIFY(!EvtNext(query, 101, events + returned, 0, 0, &returned));
    QCOMPARE(rillview::EvtGetLastError(), 259u);
    QCOMPARE(returned, 0u);

    QVERIFY(EvtClose(query));
    QVERIFY(!EvtClose(query));
    QCOMPARE(rillview::EvtGetLastError(), 6u);
    // An event handle given to EvtNext in place of a query is refused, not misread.
    QVERIFY(!EvtNext(events[0], 1, events + 1, 0, 0, &returned));
    QCOMPARE(rillview::EvtGetLastError(), 6u);

    // The query is closed by now. The first event goes to a guard and the loop closes the others
    // from index 1, so no handle is closed twice. Rendering the first must still work, so an event
    // may not depend on its query staying open.
    const rillview::EvtHandleGuard event(events[0]);
    for (std::uint32_t i = 1; i < count; ++i)
        QVERIFY(EvtClose(events[i]));
    QVERIFY(RenderEventXml(event.get()).contains(QStringLiteral("<Event ")));
}

// The moc output included after this holds the meta-object code for the Q_OBJECT class, and it
// must come after the class definition because that class lives in a source file and not in a
// header.
RILLVIEW_TEST_MAIN(TestEventLogReader)
#include "test_eventlogreader.moc"
