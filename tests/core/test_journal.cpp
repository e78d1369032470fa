/*
 * Holds the rendering of systemd journals against journalctl itself: entries are built in memory,
 * written as real journal files, read through OpenJournal into a spool file and compared byte for
 * byte with what journalctl prints. Entries and RandomEntries supply the data, Written makes the
 * file, Rendered waits for the spool and reads it, and CompareWithJournalctl runs both sides in
 * the same time zone. Further tests cover a growing folder, the error messages, recognition by
 * content and the blob sizes. Without systemd-journal-remote, initTestCase fails and Qt Test runs
 * none of them.
 */
#include "journalfiles.h"
#include "testenv.h"

#include <QDir>
#include <QRandomGenerator>

#include <chrono>
#include <ctime>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "logdata/sources/journalformat.h"
#include "logdata/sources/journalsource.h"
#include "platform/errors.h"

using namespace rillview;
using testjournal::Entry;
using testjournal::kBootA;
using testjournal::kBootB;

// Lets a list of entries be a column of a test table. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<Entry>)

namespace {

constexpr quint64 kStart = 1'700'000'000'000'000; // 2023-11-14T22:13:20Z

// Entries one second and a bit apart, each with the given fields and a message.
class Entries {
public:
    // Steps the clock before it stamps the entry, so the first one is at kStart + 1'000'001 and
    // both the seconds and the microseconds differ from row to row. The reference points into the
    // list and holds only until the next Add, which may move the entries.
    Entry& Add(const char* boot = kBootA) {
        at_ += 1'000'001;
        entries_.append(Entry(at_, boot));
        return entries_.last();
    }
    Entry& Line(const QByteArray& ident, const QByteArray& message) {
        return Add().Host("host").Ident(ident).Message(message);
    }
    // Sets the clock, not the time of the next entry: Add still steps on from here, so that entry
    // is stamped us + 1'000'001.
    void At(quint64 us) { at_ = us; }
    const QList<Entry>& List() const { return entries_; }

private:
    quint64 at_ = kStart;
    QList<Entry> entries_;
};

// The zone belongs to the whole process and stays until the next call. tzset makes the C library
// read TZ again; changing the variable alone need not reach later conversions.
void SetTimeZone(const QString& tz) {
    qputenv("TZ", tz.toLatin1());
    tzset();
}

// Reads what the spool holds once the past entries are in (and, for a file, the end came).
QByteArray Rendered(const SourceOpener& opener, qint64 atLeast = 0, int ms = 60000) {
    // Polls every 5 ms. A caller that expects more after the past entries are in passes atLeast,
    // as catchingUp alone would end the wait at once. Running out of time is no error here: what
    // is there gets returned, and the comparison shows what is missing.
    for (int waited = 0; waited < ms; waited += 5) {
        const ArrivalState state = *opener.Arrival();
        if (!state.catchingUp && opener.Identity().size >= atLeast)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto source = opener.Open();
    QByteArray bytes(source->Size(), Qt::Uninitialized);
    // The buffer starts uninitialized, so it is cut to the bytes really read; otherwise a short
    // read would leave garbage in the comparison.
    bytes.truncate(qsizetype(source->ReadAt(ByteOffset(0), bytes.data(), bytes.size())));
    return bytes;
}

// The first line where two texts differ, for a failure message.
QString FirstDifference(const QByteArray& ours, const QByteArray& theirs) {
    const QList<QByteArray> a = ours.split('\n');
    const QList<QByteArray> b = theirs.split('\n');
    // Goes to the end of the longer text, so a missing or extra line at the end is found as well
    // and shown against "(none)".
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QByteArray x = i < a.size() ? a[i] : "(none)";
        const QByteArray y = i < b.size() ? b[i] : "(none)";
        // Percent encoding makes invisible bytes readable in the message, an escape as %1B for
        // example. Only the first 300 bytes of a line are shown, so a later difference in a long
        // line needs a closer look.
        if (x != y)
            return QStringLiteral("line %1:\n ours:       %2\n journalctl: %3")
                .arg(i + 1)
                .arg(QString::fromUtf8(x.left(300).toPercentEncoding(" :[]-.+/")),
                     QString::fromUtf8(y.left(300).toPercentEncoding(" :[]-.+/")));
    }
    return QString();
}

// Bytes that are hard to show: controls, broken UTF-8, noncharacters, colour sequences.
QByteArray RandomField(QRandomGenerator& random) {
    // Some pieces are only the beginning of a sequence, such as a lone escape or "[", so that
    // joining them at random makes whole, broken and nested ones.
    static const QList<QByteArray> pieces = {
        "plain",
        " ",
        "\t",
        "\n",
        "ü",
        "漢字",
        "\x1b[1;31m",
        "\x1b[0m",
        "\x1b[K",
        "\x1b]0;t\x07",
        "\x1b",
        "\r",
        "\x01",
        "\x7f",
        "\xc2\x85",
        "\xff",
        "\xed\xa0\x80",
        "\xef\xbf\xbe",
        "\xef\xb7\x90",
        "\xf0\x9f\x98\x80",
        "x",
        "",
        "[",
        "%s",
    };
    QByteArray field;
    // Gives 0 to 4 pieces, so a field can be present and empty.
    const int count = random.bounded(5);
    for (int i = 0; i < count; ++i)
        field += pieces[random.bounded(int(pieces.size()))];
    return field;
}

QList<Entry> RandomEntries(int count) {
    // A fixed seed gives the same entries on each run, so a failure can be repeated.
    QRandomGenerator random(34);
    Entries entries;
    static const char* const fields[] = {
        "_HOSTNAME",  "SYSLOG_IDENTIFIER",          "_COMM",    "_PID",
        "SYSLOG_PID", "_SOURCE_REALTIME_TIMESTAMP", "PRIORITY", "_SYSTEMD_UNIT"};
    for (int i = 0; i < count; ++i) {
        Entry& entry = entries.Add(random.bounded(40) == 0 ? kBootB : kBootA);
        // A field is left out one time in three. The test on the second letter is true only for
        // _PID, which gets a plain number in about a quarter of the cases where it is present and
        // random bytes otherwise.
        for (const char* field : fields)
            if (random.bounded(3) != 0)
                entry.Field(field, random.bounded(4) == 0 && field[1] == 'P'
                                       ? QByteArray::number(random.bounded(100000))
                                       : RandomField(random));
        // About one entry in twenty has no message at all, which is not the same as an empty one.
        if (random.bounded(20) != 0)
            entry.Message(RandomField(random) + RandomField(random));
    }
    return entries.List();
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;
    // Shared by the spool and journal paths and raised on each call, so no test meets a file of
    // another. A journal also gets a folder of its own, which lets the tests read that folder as
    // one holding just this file.
    int made_ = 0;

    QString SpoolPath() { return files_.filePath(QStringLiteral("spool-%1.log").arg(++made_)); }
    QString JournalPath() {
        return files_.filePath(QStringLiteral("j%1/system.journal").arg(++made_));
    }
    // Returns the path of the finished journal. As QVERIFY cannot be used in a function that
    // returns a value, a failed write ends the program.
    QString Written(const QList<Entry>& entries) {
        const QString path = JournalPath();
        QDir().mkpath(QFileInfo(path).path());
        if (!testjournal::WriteJournal(path, testjournal::Export(entries)))
            qFatal("systemd-journal-remote failed");
        return path;
    }
    // The same zone goes to this process and to journalctl, or the times would differ for no fault
    // of the rendering. A failed check returns from this helper only; the calling slot goes on.
    void CompareWithJournalctl(const JournalQuery& query, const QStringList& arguments,
                               const QString& tz = QStringLiteral("UTC")) {
        SetTimeZone(tz);
        const QByteArray ours = Rendered(*OpenJournal(query, SpoolPath()));
        const QByteArray theirs = testjournal::Journalctl(arguments, tz);
        QVERIFY2(ours == theirs, qPrintable(FirstDifference(ours, theirs)));
    }

private slots:
    void initTestCase() {
        if (testjournal::JournalRemote().isEmpty())
            QFAIL("systemd-journal-remote is missing (scripts/install-deps.sh installs it)");
    }

    // The rendered rows equal journalctl's short-iso-precise lines, in its order and zone.
    void rowsEqualJournalctl_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("tz");
        {
            Entries e;
            e.Line("app", "plain");
            e.Add().Host("host").Field("_COMM", "comm").Message("command only");
            e.Add().Host("host").Message("neither identifier nor command");
            e.Line("app", "with pid").Field("_PID", "42");
            e.Line("app", "syslog pid").Field("SYSLOG_PID", "8");
            e.Line("app", "both pids").Field("SYSLOG_PID", "8").Field("_PID", "9");
            e.Line("app", "empty pid").Field("_PID", "");
            // An unprintable _PID beside a good SYSLOG_PID: journalctl decides whether the second
            // one steps in.
            e.Line("app", "bad pid").Field("_PID", "1\x01").Field("SYSLOG_PID", "3");
            e.Add().Ident("app").Message("no host");
            e.Add().Host("").Ident("app").Message("empty host");
            e.Add().Host("a\x01").Ident("app").Message("unprintable host");
            e.Add().Host("a\tb").Ident("app").Message("tab in host");
            e.Line("", "empty identifier");
            // Has a _COMM as well, so it shows whether an identifier with colour in it is kept or
            // replaced by the command.
            e.Line("a\x1b[1mb", "colour in identifier").Field("_COMM", "comm");
            e.Line("\xff", "broken identifier");
            e.Line("tab\tid", "tab in identifier");
            e.Line("nl\nid", "line feed in identifier");
            e.Add().Host("host").Ident("no message");
            QTest::newRow("the head of the line") << e.List() << QStringLiteral("UTC");
        }
        {
            Entries e;
            e.Line("app", "first\nsecond\n\tthird");
            e.Line("app", "ab\tc\td");
            e.Line("app", "one trailing line feed\n");
            e.Line("app", "three\n\n\n");
            e.Line("app", "\n");
            e.Line("app", "");
            // Two letters but four bytes in UTF-8, so the indent of the second line shows whether
            // the width of the head is counted in bytes or in characters.
            e.Line("üü", "indent\nby bytes");
            e.Line("漢字", "wide\n漢字 too");
            e.Line("app", " leading space");
            // Carriage returns before, after and between line feeds and colour sequences, where
            // the order in which endings and colours are stripped changes the result.
            for (const QByteArray& bytes :
                 {QByteArray("crlf\r\n"), QByteArray("x\r\ny"), QByteArray("x\r\r\ny\r"),
                  QByteArray("x\n\r"), QByteArray("x\r\n\r\n\r\n"), QByteArray("\r\r\n\n"),
                  QByteArray("x \r"), QByteArray("a\rb\r"), QByteArray("x\x1b[1m\r\ny"),
                  QByteArray("x\r\x1b[1m\ny"), QByteArray("x\n\x1b[1m"), QByteArray("x\n\n\x1b[0m"),
                  QByteArray("a\x1b\r\r"), QByteArray("a\x1b[1\r\nb"), QByteArray("\x1b\r\r\r"),
                  QByteArray("a\x1b[1m\r\r\x01")})
                e.Line("cr", bytes);
            e.Line("app", QByteArray(200'000, 'x'));
            // Zero-width, wide, unassigned and tag characters: valid UTF-8 that a stricter test
            // for printable text might turn down.
            e.Line("app", "\u200b\ufeff\U0001F600\u00a0\u0378\U000e0001");
            QTest::newRow("messages") << e.List() << QStringLiteral("UTC");
        }
        {
            Entries e;
            // Text that cannot be shown is replaced by its size, so the lengths sit around the
            // steps of the units, 1023 and 1024 for example. The text with a NUL needs its length
            // of 5 given, or it would end at the NUL.
            for (const QByteArray& bytes :
                 {QByteArray("cr\rhere"), QByteArray("bell\x07"), QByteArray("nul\0x", 5),
                  QByteArray("bad \xff utf8"), QByteArray("surrogate \xed\xa0\x80"),
                  QByteArray("overlong \xc0\x80"), QByteArray("c1 \xc2\x85"),
                  QByteArray("nonchar \xef\xbf\xbe"), QByteArray("nonchar \xef\xb7\x90"),
                  QByteArray("\xf4\x90\x80\x80"), QByteArray("del\x7f"), QByteArray(1023, '\x01'),
                  QByteArray(1024, '\x01'), QByteArray(1535, '\x01'), QByteArray(10239, '\x01'),
                  QByteArray(1048575, '\x01'), QByteArray(3 * 1048576 + 12345, '\x01'),
                  QByteArray("\x01\n"), QByteArray("\x1b[1m\x01\x1b[0m\n")})
                e.Line("blob", bytes);
            QTest::newRow("blobs") << e.List() << QStringLiteral("UTC");
        }
        {
            Entries e;
            // The letters around the sequence show exactly how much of it is taken out. In the
            // list, "\x1b" and "c" are separate literals because the compiler would otherwise read
            // the c as another hex digit.
            for (const QByteArray bytes : {"\x1b[m",
                                           "\x1b[0m",
                                           "\x1b[1;31;44m",
                                           "\x1b[;m",
                                           "\x1b[123456789m",
                                           "\x1b[31mred\x1b[0m",
                                           "\x1b]0;title\x07",
                                           "\x1b]\x07",
                                           "\x1b[K",
                                           "\x1b[2J",
                                           "\x1b[31",
                                           "\x1b[?25l",
                                           "\x1b]0;t\x1b\\",
                                           "\x1b]0;t",
                                           "\x1b"
                                           "c",
                                           "\x1b]0;\xc3\xbc\x07",
                                           "\x1b",
                                           "\x1b[ m",
                                           "\x1b[1\nm",
                                           "\x1b[m\n\x1b[m",
                                           "\t\x1b[1m\t",
                                           "\x1b\t\t\x01",
                                           "\x1b[1\t\x01",
                                           "\x1b]0;\x01\t\x01",
                                           "\x1b\x1b[1m\t\x01",
                                           "\x1b[\x1b[1m\t\x01",
                                           "\x1b]x\x1b]y\x07\t\x01"})
                e.Line("colour", "A" + bytes + "B");
            QTest::newRow("colour sequences") << e.List() << QStringLiteral("UTC");
        }
        {
            Entries e;
            // Lies far before the entry's own time, so the printed row tells which of the two is
            // used.
            e.Line("t", "source time").Field("_SOURCE_REALTIME_TIMESTAMP", "1600000000000001");
            // Values that a lenient number parser might accept in part, such as "12abc", " 12" or
            // "+12", beside an empty one and a zero.
            for (const QByteArray bad : {"abc", "0", "12abc", " 12", "+12", "-12", ""})
                e.Line("t", "bad source time " + bad).Field("_SOURCE_REALTIME_TIMESTAMP", bad);
            e.At(4'102'444'799'999'999); // the last microsecond of 2099
            // Add steps on by a second and a microsecond first, so this row falls one second into
            // the year 2100 in UTC.
            e.Line("t", "far ahead");
            e.At(1'678'600'000'000'000); // the hours around the spring change in New York
            // One entry an hour, across the change. In New York they read 00:46:41, 01:46:41,
            // 03:46:41 and 04:46:41, as the hour from two to three does not exist that night.
            for (int i = 0; i < 4; ++i) {
                e.At(1'678'600'000'000'000 + quint64(i) * 3'600'000'000);
                e.Line("t", "around the change");
            }
            // The same entries in three zones: no offset, one that changes within the data, and
            // Kathmandu, whose offset of 5:45 is not a whole number of hours.
            QTest::newRow("times, UTC") << e.List() << QStringLiteral("UTC");
            QTest::newRow("times, New York") << e.List() << QStringLiteral("America/New_York");
            QTest::newRow("times, Kathmandu") << e.List() << QStringLiteral("Asia/Kathmandu");
        }
        {
            Entries e;
            e.Line("b", "boot A");
            e.Add(kBootB).Host("host").Ident("b").Message("boot B");
            e.Add(kBootB).Host("host").Ident("b").Message("boot B again");
            // Stands between two entries of boot B, so the output shows whether an entry without a
            // message still counts as a change of boot.
            e.Add(kBootA).Host("host").Ident("no message, boot A");
            e.Add(kBootB).Host("host").Ident("b").Message("boot B after an entry without one");
            e.Add(kBootA).Host("host").Ident("b").Message("boot A at last");
            QTest::newRow("boots") << e.List() << QStringLiteral("UTC");
        }
        QTest::newRow("random fields") << RandomEntries(3000) << QStringLiteral("Europe/Berlin");
        QTest::newRow("no entries") << QList<Entry>() << QStringLiteral("UTC");
    }
    void rowsEqualJournalctl() {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, tz);
        const QString file = Written(entries);
        CompareWithJournalctl({JournalQuery::Where::File, file, {}, {}},
                              {QStringLiteral("--file"), file}, tz);
        // Equal texts could both be empty, so this rules that out, for the journal without entries
        // too. It opens the file again with a new spool.
        QCOMPARE(Rendered(*OpenJournal({JournalQuery::Where::File, file, {}, {}}, SpoolPath()))
                     .isEmpty(),
                 false);
    }

    // A folder's files are read as one journal, interleaved by time as journalctl does.
    void aFolderInterleavesItsFiles() {
        Entries first, second;
        for (int i = 0; i < 200; ++i) {
            (i % 3 ? first : second).Line(i % 3 ? "first" : "second", QByteArray::number(i));
            // Both clocks are set to the time of the entry just written, so the two files share
            // one timeline: entry i is stamped kStart + (i + 1) * 1'000'001 whichever file it is
            // in, and no two have the same time.
            first.At(kStart + quint64(i + 1) * 1'000'001);
            second.At(kStart + quint64(i + 1) * 1'000'001);
        }
        const QString folder = QFileInfo(Written(first.List())).path();
        QVERIFY(testjournal::WriteJournal(folder + "/other.journal",
                                          testjournal::Export(second.List())));
        CompareWithJournalctl({JournalQuery::Where::Folder, folder, {}, {}},
                              {QStringLiteral("--directory"), folder});
    }

    // One unit, one boot, or both, as journalctl -u and a boot match choose.
    void aUnitAndABootAreChosen_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("boot");
        QTest::newRow("unit without a type") << "a"
                                             << "";
        QTest::newRow("unit") << "a.service"
                              << "";
        QTest::newRow("boot") << "" << kBootB;
        QTest::newRow("unit and boot") << "a" << kBootB;
    }
    void aUnitAndABootAreChosen() {
        QFETCH(QString, unit);
        QFETCH(QString, boot);
        // Ways in which an entry can name a unit. Several differ only in _PID, _UID or MESSAGE_ID,
        // which tells a choice by the unit's name alone from one that also looks at the sender.
        static const QList<QList<std::pair<QByteArray, QByteArray>>> cases = {
            {{"_SYSTEMD_UNIT", "a.service"}},
            {{"UNIT", "a.service"}, {"_PID", "1"}},
            {{"UNIT", "a.service"}, {"_PID", "5"}},
            {{"COREDUMP_UNIT", "a.service"}, {"_UID", "0"}},
            {{"COREDUMP_UNIT", "a.service"},
             {"_UID", "0"},
             {"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1"}},
            {{"COREDUMP_UNIT", "a.service"},
             {"_UID", "5"},
             {"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1"}},
            {{"OBJECT_SYSTEMD_UNIT", "a.service"}},
            {{"OBJECT_SYSTEMD_UNIT", "a.service"}, {"_UID", "0"}},
            {{"_SYSTEMD_USER_UNIT", "a.service"}},
            {{"_SYSTEMD_UNIT", "b.service"}},
            {{"_SYSTEMD_UNIT", "a.service"}, {"UNIT", "b.service"}, {"_PID", "1"}},
        };
        Entries e;
        // Writes the eleven cases once for each boot, 22 entries in all; the message carries the
        // number of the case, so a wrong row in a failure leads back to the list above.
        for (const char* entryBoot : {kBootA, kBootB})
            for (qsizetype i = 0; i < cases.size(); ++i) {
                Entry& entry = e.Add(entryBoot).Host("host").Ident("u").Message(
                    "case " + QByteArray::number(i));
                for (const auto& [name, value] : cases[i])
                    entry.Field(name, value);
            }
        const QString folder = QFileInfo(Written(e.List())).path();
        QStringList arguments{QStringLiteral("--directory"), folder};
        // An empty unit or boot means no limit, so the argument is left out instead of being
        // passed empty.
        if (!unit.isEmpty())
            arguments << QStringLiteral("-u") << unit;
        if (!boot.isEmpty())
            arguments << QStringLiteral("_BOOT_ID=") + boot;
        CompareWithJournalctl({JournalQuery::Where::Folder, folder, boot, unit}, arguments);
        // Asked without a unit or boot on each row of the table. The two names are listed once
        // each, although they occur in several entries and both boots.
        QCOMPARE(JournalUnits({JournalQuery::Where::Folder, folder, {}, {}}),
                 QStringList({QStringLiteral("a.service"), QStringLiteral("b.service")}));
    }

    // A folder is followed: a file added to it while it is shown (as a rotation adds one) is
    // read through sd-journal's change notification, its entries appended in order.
    void aFolderIsFollowed() {
        Entries e;
        for (int i = 0; i < 50; ++i)
            e.Line("before", QByteArray::number(i));
        const QString folder = QFileInfo(Written(e.List())).path();
        SetTimeZone(QStringLiteral("UTC"));
        const SharedOpener opener =
            OpenJournal({JournalQuery::Where::Folder, folder, {}, {}}, SpoolPath());
        // Atomic, so that the notice may count from another thread while this one waits in
        // Rendered.
        std::atomic<int> notices = 0;
        opener->SetArrivalNotice([&] { ++notices; });
        const QByteArray before = Rendered(*opener);
        QCOMPARE(before.count('\n'), 50);
        // Taken after the 50 past entries are in, so only a notice for the added file can raise
        // the number.
        const int noticesBefore = notices;

        Entries later;
        // The first 50 entries end about 50 seconds after kStart and these begin after 100, so
        // they belong at the end. That matters because the spool is only appended to.
        later.At(kStart + 100'000'000);
        for (int i = 0; i < 30; ++i)
            later.Line("after", QByteArray::number(i));
        QVERIFY(testjournal::WriteJournal(folder + "/later.journal",
                                          testjournal::Export(later.List())));
        const QByteArray theirs =
            testjournal::Journalctl({QStringLiteral("--directory"), folder}, "UTC");
        // The past entries are already in, so the wait goes by size: it ends when the spool is as
        // long as journalctl's output, or after 20 seconds.
        const QByteArray ours = Rendered(*opener, theirs.size(), 20000);
        // The notice refers to the counter, which is declared after the opener and so is destroyed
        // before it; the notice has to be taken off first.
        opener->SetArrivalNotice({});
        QVERIFY2(ours == theirs, qPrintable(FirstDifference(ours, theirs)));
        QVERIFY(notices > noticesBefore);
        // A followed folder has no end, unlike a single file, which reaches Ended.
        QCOMPARE(opener->Arrival()->phase, ArrivalState::Phase::Arriving);
    }

    // A machine or folder without a journal, and a journal the user may not read, say so.
    void aMissingOrForbiddenJournalSaysWhy() {
        const QString empty = files_.filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        try {
            OpenJournal({JournalQuery::Where::Folder, empty, {}, {}}, SpoolPath());
            QFAIL("an empty folder opened");
        } catch (const FileError& error) {
            QCOMPARE(error.message(), QStringLiteral("\"%1\" holds no journal files.").arg(empty));
        }
        // Whether the machine has a journal is not up to the test, so the next check runs only
        // where neither place has one. An empty /var/log/journal does not count as one, while
        // /run/log/journal counts by being there.
        const bool systemHasOne =
            !QDir(QStringLiteral("/var/log/journal"))
                 .entryList({QStringLiteral("*")}, QDir::AllDirs | QDir::NoDotAndDotDot)
                 .isEmpty() ||
            QFileInfo::exists(QStringLiteral("/run/log/journal"));
        if (!systemHasOne) {
            try {
                OpenJournal({}, SpoolPath());
                QFAIL("a machine without a journal opened one");
            } catch (const FileError& error) {
                QVERIFY2(error.message().startsWith(
                             QStringLiteral("This machine has no systemd journal")),
                         qPrintable(error.message()));
            }
        }

        // A journal its reader may not read: as root, the check runs in a child that gave up
        // its rights.
        Entries e;
        e.Line("secret", "not for everyone");
        const QString file = Written(e.List());
        const QString folder = QFileInfo(file).path();
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        int report[2];
        QCOMPARE(::pipe(report), 0);
        // The pipe exists before the fork, so both processes have it: the child gives up its
        // rights for good and sends back the text it got, while the parent keeps its own.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            // The group goes first, because after setuid the process no longer has the right to
            // change it. The exit code 3 tells a failure here from a wrong message.
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            QByteArray message;
            try {
                JournalUnits({JournalQuery::Where::Folder, folder, {}, {}});
                // Sent if nothing is thrown, so the failure message then shows that the journal
                // could be read.
                message = "opened";
            } catch (const FileError& error) {
                message = error.message().toUtf8();
            }
            [[maybe_unused]] const ssize_t written =
                ::write(report[1], message.constData(), std::size_t(message.size()));
            ::_exit(0);
        }
        ::close(report[1]);
        QByteArray message;
        char buffer[512];
        // Reads until the pipe reports its end, which comes only once no process has the writing
        // side open. That is why the parent closes its own copy before the loop.
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, n);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY2(message.startsWith("You may not read the journal in"), message.constData());
    }

    // A journal file is told by its first bytes, whatever its name.
    void aJournalFileIsFoundByItsBytes() {
        Entries e;
        e.Line("x", "y");
        const QString renamed = files_.filePath(QStringLiteral("renamed.log"));
        QVERIFY(QFile::copy(Written(e.List()), renamed));
        QVERIFY(IsJournalFile(renamed));
        // Differs only in its eighth byte from LPKSHHRH, the signature at the start of a journal
        // file, so the whole signature has to be compared.
        QVERIFY(!IsJournalFile(files_.Write("LPKSHHR\n")));
        // A folder has no first bytes to read; the answer is a plain no, not an error.
        QVERIFY(!IsJournalFile(files_.path()));
        SetTimeZone(QStringLiteral("UTC"));
        const SharedOpener opener =
            OpenJournal({JournalQuery::Where::File, renamed, {}, {}}, SpoolPath());
        // Only the end of the row is compared here, so the time in front of it does not matter.
        QVERIFY(Rendered(*opener).endsWith(" host x: y\n"));
        QCOMPARE(opener->Arrival()->phase, ArrivalState::Phase::Ended);
        QCOMPARE(opener->Name(), renamed);
    }

    void blobSizesAreCutToOneDecimal_data() {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << quint64(1023) << "[1023B blob data]";
        QTest::newRow("a KiB") << quint64(1024) << "[1.0K blob data]";
        // 1535 / 1024 is 1.499, which rounding would show as 1.5K. In the next row 1023.999 stays
        // 1023.9K, where rounding would give 1024.0K.
        QTest::newRow("cut, not rounded") << quint64(1535) << "[1.4K blob data]";
        QTest::newRow("just under a MiB") << quint64(1048575) << "[1023.9K blob data]";
        // The first factor is a quint64, so the product is worked out in 64 bits; as an int it
        // would overflow.
        QTest::newRow("GiB") << quint64(5) * 1024 * 1024 * 1024 << "[5.0G blob data]";
    }
    void blobSizesAreCutToOneDecimal() {
        QFETCH(quint64, size);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(BlobText(size)), text);
    }
};

RILLVIEW_TEST_MAIN(TestJournal)
#include "test_journal.moc"
