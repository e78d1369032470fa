// Marks: a sparse set of line numbers with next and previous; Show Marked Lines turns them
// into results that read back as the file's own lines, from the checkpoints near them.

#include "logdata/linemarks.h"
#include "logdata/search/search.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/rangereader.h"
#include "testenv.h"

using namespace rillview;

Q_DECLARE_METATYPE(rillview::ReadMode)

class TestMarks : public QObject {
    Q_OBJECT

private slots:
    void marksStepAndDrop() {
        LineMarks marks;
        QVERIFY(marks.Toggle(LineNumber(40)));
        QVERIFY(marks.Toggle(LineNumber(7)));
        QVERIFY(marks.Toggle(LineNumber(90'000'000)));
        QVERIFY(!marks.Toggle(LineNumber(7)));
        QVERIFY(marks.Toggle(LineNumber(7)));
        QCOMPARE(marks.size(), qint64(3));
        QCOMPARE(marks.Next(LineNumber(-1)), std::optional(LineNumber(7)));
        QCOMPARE(marks.Next(LineNumber(7)), std::optional(LineNumber(40)));
        QCOMPARE(marks.Next(LineNumber(90'000'000)), std::nullopt);
        QCOMPARE(marks.Previous(LineNumber(40)), std::optional(LineNumber(7)));
        QCOMPARE(marks.Previous(LineNumber(7)), std::nullopt);
        QVERIFY(marks.AnyIn(LineNumber(8), LineNumber(40)));
        QVERIFY(!marks.AnyIn(LineNumber(8), LineNumber(39)));
        marks.DropFrom(41);
        QCOMPARE(marks.Lines(), (std::vector<LineNumber>{LineNumber(7), LineNumber(40)}));
    }

    void markedLinesBecomeResults_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
        QTest::newRow("UTF-16") << ReadMode{false, TextEncoding::Unicode};
        QTest::newRow("UTF-7") << ReadMode{false, TextEncoding::Utf7};
    }
    void markedLinesBecomeResults() {
        QFETCH(ReadMode, mode);
        // Enough lines for several checkpoints, so that marks far apart start from different
        // ones, and several marks fall between two of them.
        QString text;
        for (int n = 0; n < 150000; ++n)
            text += QStringLiteral("line %1 K\u00f6ln %2\r\n").arg(n).arg(QString(n % 7, u'x'));
        QByteArray bytes = text.toUtf8();
        if (mode.encoding == TextEncoding::Unicode && !mode.raw)
            bytes = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        if (mode.encoding == TextEncoding::Utf7 && !mode.raw)
            bytes = text.toLatin1(); // ASCII but for the o, which UTF-7 reads as one character
        const auto log = std::make_shared<MemoryLog>("marked.log", bytes);
        const SharedOpener opener = MemoryLog::Opener(log);
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(*opener, mode, lines, checkpoints);
        QVERIFY(checkpoints.points.size() > 2 || mode.encoding == TextEncoding::Utf7);

        const std::vector<LineNumber> marked = {
            LineNumber(0),     LineNumber(3),      LineNumber(4),      LineNumber(70000),
            LineNumber(70001), LineNumber(149999), LineNumber(150000), LineNumber(400000)};
        SearchResultList results;
        LinesAsResults(opener, mode, &checkpoints, marked, results);
        QCOMPARE(results.size(), qint64(6)); // the last two lie past the end
        for (qint64 i = 0; i < results.size(); ++i) {
            const LineNumber line = marked[std::size_t(i)];
            QCOMPARE(results.LineNumberOf(i), line);
            const std::vector<Row> row =
                ReadRows(*opener->Open(), mode, line.value(), line.value(), nullptr);
            QCOMPARE(results.at(i), row.front().text);
        }
    }
};

RILLVIEW_TEST_MAIN(TestMarks)
#include "test_marks.moc"
