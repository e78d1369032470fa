// The Analyze window over the whole file and what it says it holds; "List" over every line;
// sorting the grid and the value list by a header; Export CSV; the encoding hint for each of its
// causes, and its button reopening the file so that the rows read right.

#include "uitestenv.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>

#include "analysis/splitters.h"
#include "ui/analyzelog.h"
#include "ui/jobrunner.h"
#include "ui/listlog.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

// Five distinct values in eight places, with 200 in four of them, so 200 heads any list ordered by
// count.
const char* const kStatuses[] = {"200", "200", "200", "404", "301", "500", "200", "304"};

// Access-log lines with a spread of statuses; every seventh client is in K\u00f6ln.
QByteArray AccessLog(int lines, QHash<QString, qint64>* statusCounts = nullptr) {
    QByteArray bytes;
    for (int n = 0; n < lines; ++n) {
        // The index repeats every twelve lines as 0 7 6 6 5 4 4 3 2 2 1 0. That gives 200 seven
        // times, 301 twice, and 404, 500 and 304 once each, so a short file already holds all
        // five.
        const char* status = kStatuses[(n * 7 + n / 3) % 8];
        if (statusCounts)
            ++(*statusCounts)[status];
        bytes += QStringLiteral("10.0.%1.%2 - - [01/Jan/2023:00:00:01 +0000] \"GET /%3 HTTP/1.1\" "
                                "%4 %5 \"-\" \"agent %6\"\n")
                     .arg(n / 250)
                     .arg(n % 250)
                     .arg(n % 7 == 0 ? QStringLiteral("K\u00f6ln") : QStringLiteral("x"))
                     .arg(QLatin1StringView(status))
                     .arg(n * 13 % 1000)
                     .arg(n % 5)
                     .toUtf8();
    }
    return bytes;
}

QAbstractItemView* ListOf(QWidget* window) {
    return window->findChild<QAbstractItemView*>("ListView1");
}

// Earlier analyzer windows stay children of the form, so a test may hold several at once. New
// children are added at the end, which makes last() the window just opened.
TFormAnalyzeLog* OpenAnalyzer(TAppForm& form) {
    form.StartAnalyzeLog("apache");
    return form.findChildren<TFormAnalyzeLog*>().last();
}

// The cells of column `column` for rows first..last, read as the view reads them: its data hint
// first, then the cells.
QStringList Column(QAbstractItemView* view, int column, int first, int last) {
    // The order matters: the window is shown and scrolled to the first wanted row, then repaint()
    // paints at once instead of waiting for the event loop, so the view has asked for its rows
    // before the cells are read. Both first and last are included.
    view->window()->show();
    view->scrollTo(view->model()->index(first, 0), QAbstractItemView::PositionAtTop);
    view->viewport()->repaint();
    QStringList cells;
    for (int row = first; row <= last; ++row)
        cells.append(view->model()->index(row, column).data().toString());
    return cells;
}

// Picks the column, presses List and returns the window that this press added, found by comparing
// the children before and after. Null means no list opened, which the tests for a cancelled count
// and a changed file rely on. It expects the count to be over when click() returns.
TFormListLog* ListColumn(TFormAnalyzeLog& window, const QString& caption) {
    auto* combo = window.findChild<QComboBox*>("ComboBox1");
    combo->setCurrentIndex(combo->findText(caption));
    const auto before = window.findChildren<TFormListLog*>();
    window.findChild<QPushButton*>("Button1")->click();
    for (TFormListLog* list : window.findChildren<TFormListLog*>())
        if (!before.contains(list))
            return list;
    return nullptr;
}

// Drops the order, for comparison with a tally made elsewhere. Use ItemsOf() where the order is
// what is being tested.
QHash<QString, qint64> CountsOf(const TFormListLog& list) {
    QHash<QString, qint64> counts;
    for (qint64 i = 0; i < list.MyDataList.size(); ++i)
        counts[list.MyDataList.Text(i).toString()] = list.MyDataList.CountOf(i);
    return counts;
}

// Gives "text:count" in the list's present order, so one comparison covers values, counts and
// sorting.
QStringList ItemsOf(const TFormListLog& list) {
    QStringList items;
    for (const TItemCount& item : list.MyDataList)
        items.append(item.Text + ':' + QString::number(item.Count));
    return items;
}

} // namespace

// The slots share nothing but the scratch files; each builds its own form or list window, so sort
// order, encoding mode and search results do not carry over.
class TestWholeFile : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files;

private slots:
    void scopeLineSaysWhatTheWindowHolds() {
        TAppForm form;
        TFormAnalyzeLog* none = OpenAnalyzer(form);
        QCOMPARE(none->LabelScope->text(), QString("0 cached rows of 0 lines"));
        QVERIFY(!none->ButtonWholeFile->isEnabled());

        form.DosyaAc(files.Write(AccessLog(10'000)));
        TFormAnalyzeLog* cached = OpenAnalyzer(form);
        QCOMPARE(cached->LabelScope->text(), QString("1,000 cached rows of 10,000 lines"));
        QCOMPARE(ListOf(cached)->model()->rowCount(), 1000);

        form.Edit1->setText("\"agent 1\"");
        form.ButtonSearchClick(form.ButtonSearch);
        const qint64 found = form.SearchResults.size();
        // Lines with n % 5 == 1 carry agent 1, so 10,000 / 5 = 2,000 match. That is more than the
        // 1,000 cached rows, which shows that the search reached past them.
        QCOMPARE(found, qint64(2000));
        TFormAnalyzeLog* results = OpenAnalyzer(form);
        QCOMPARE(results->LabelScope->text(), FormatCount(found) + " search results");

        // Whole File, and back to the snapshot.
        QVERIFY(results->ButtonWholeFile->isEnabled());
        results->ButtonWholeFile->click();
        QVERIFY(results->ShowsWholeFile());
        QCOMPARE(results->LabelScope->text(), QString("the whole file: 10,000 lines"));
        QCOMPARE(ListOf(results)->model()->rowCount(), 10'000);
        results->ButtonWholeFile->click();
        QCOMPARE(results->LabelScope->text(), FormatCount(found) + " search results");
        QCOMPARE(ListOf(results)->model()->rowCount(), int(found));
    }

    void wholeFileRowsAreReadWhenShown() {
        TAppForm form;
        const QByteArray bytes = AccessLog(5000);
        form.DosyaAc(files.Write(bytes));
        TFormAnalyzeLog* window = OpenAnalyzer(form);
        window->ButtonWholeFile->click();
        // The text ends in a newline, so split() gives 5,001 parts with an empty one at the end;
        // index 4999 is the last real line.
        const QList<QByteArray> lines = bytes.split('\n');
        QStringList expected;
        // These rows lie far beyond the 1,000 cached ones, so they can only come from the file.
        // fromLatin1 matches the raw mode, which shows one character per byte.
        for (int row = 4980; row < 5000; ++row)
            expected.append(SplitField("apache", QString::fromLatin1(lines[row]), 0));
        QCOMPARE(Column(ListOf(window), 0, 4980, 4999), expected);
        // Copy reads the selected lines whole from the file.
        ListOf(window)->selectionModel()->select(ListOf(window)->model()->index(4999, 0),
                                                 QItemSelectionModel::Select |
                                                     QItemSelectionModel::Rows);
        window->Copy1Click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(lines[4999]));
    }

    void listCountsEveryLine_data() {
        QTest::addColumn<bool>("utf8");
        QTest::newRow("raw") << false;
        QTest::newRow("UTF-8") << true;
    }
    void listCountsEveryLine() {
        QFETCH(bool, utf8);
        TAppForm form;
        if (utf8)
            form.UTF81Click(form.UTF81); // nothing loaded yet: only the mode changes
        // Filled while the lines are generated, so the expected counts do not depend on the code
        // that splits and counts them.
        QHash<QString, qint64> statuses;
        form.DosyaAc(files.Write(AccessLog(12'345, &statuses)));
        TFormAnalyzeLog* window = OpenAnalyzer(form);
        // The snapshot counts its 1,000 rows; the whole file every line.
        TFormListLog* cached = ListColumn(*window, "Status");
        QCOMPARE(cached->LabelDistinct->text(),
                 QString::number(cached->MyDataList.size()) + " distinct values in 1,000 rows");
        window->ButtonWholeFile->click();
        TFormListLog* whole = ListColumn(*window, "Status");
        QVERIFY(whole);
        QCOMPARE(CountsOf(*whole), statuses);
        QCOMPARE(whole->LabelDistinct->text(), QString("5 distinct values in 12,345 rows"));
        QCOMPARE(whole->windowTitle(), QString("Status"));
        QCOMPARE(whole->ListView1Data(0, 0), QString("200"));
        // The original columns and order.
        QCOMPARE(ListOf(whole)->model()->headerData(0, Qt::Horizontal).toString(), "Item");
        QCOMPARE(ListOf(whole)->model()->headerData(1, Qt::Horizontal).toString(), "Count");
        // Checks neighbours only, which is enough for a sorted list. The test is negated so that a
        // pair of which neither comes first would also pass.
        for (qint64 i = 1; i < whole->MyDataList.size(); ++i)
            QVERIFY(!ComesBefore(whole->MyDataList[i], whole->MyDataList[i - 1]));
        // Non-ASCII values decode as the rows do: UTF-8 in UTF-8 mode, one character per byte raw.
        TFormListLog* requests = ListColumn(*window, "Request");
        const QString koeln = utf8 ? QStringLiteral("GET /K\u00f6ln HTTP/1.1")
                                   : QString::fromLatin1("GET /K\xc3\xb6ln HTTP/1.1");
        QCOMPARE(CountsOf(*requests).value(koeln), qint64((12'345 + 6) / 7));
    }

    // The main window's budget reaches the whole-file count, and the list says where it stopped.
    void listStopsAtTheMemoryBudget() {
        TAppForm form;
        // 6 << 20 is 6,291,456. With 100,000 different addresses that leaves about 63 for each,
        // too little to hold them all, while the five statuses fit easily.
        form.ListMemoryBudget = 6 << 20;
        form.DosyaAc(files.Write(AccessLog(100'000)));
        TFormAnalyzeLog* window = OpenAnalyzer(form);
        window->ButtonWholeFile->click();
        TFormListLog* hosts = ListColumn(*window, "IP Address");
        QVERIFY(hosts);
        // The stop is not an error: the list still opens with the values counted so far, and its
        // label gives their number instead of a row total.
        QVERIFY(hosts->MyDataList.countStopped());
        QVERIFY(hosts->MyDataList.size() < 100'000);
        QCOMPARE(hosts->LabelDistinct->text(), "counting stopped at " +
                                                   FormatCount(hosts->MyDataList.size()) +
                                                   " distinct values");
        // A column of few values is counted whole under the same budget.
        TFormListLog* statuses = ListColumn(*window, "Status");
        QCOMPARE(statuses->LabelDistinct->text(), QString("5 distinct values in 100,000 rows"));
    }

    void changedFileIsMarkedAndListAsksForAReload() {
        TAppForm form;
        const QString path = files.Write(AccessLog(3000));
        form.DosyaAc(path);
        TFormAnalyzeLog* window = OpenAnalyzer(form);
        window->ButtonWholeFile->click();
        QFile file(path);
        // The file grows after loading while the window still shows it as a whole, so what was
        // known about its lines no longer matches the disk.
        QVERIFY(file.open(QIODevice::Append));
        file.write(AccessLog(10));
        file.close();
        // The message box blocks the click inside the lambda, so the helper has to be ready to
        // close it before List is pressed.
        const testenv::SeenBox seen = testenv::CloseNextMessageBox([&] {
            auto* combo = window->findChild<QComboBox*>("ComboBox1");
            combo->setCurrentIndex(combo->findText("Status"));
            window->findChild<QPushButton*>("Button1")->click();
        });
        QVERIFY(seen.shown);
        QCOMPARE(seen.text, FileChangedSinceLoadText());
        QVERIFY(window->findChildren<TFormListLog*>().isEmpty());
        // A row read after the change shows the message in brackets instead of the line. That text
        // goes through the same splitter as a log line, so the cell holds only the part that falls
        // into column 0.
        QCOMPARE(Column(ListOf(window), 0, 10, 10).first(),
                 SplitField("apache", '[' + FileChangedSinceLoadText() + ']', 0));
    }

    void gridSortsByAHeaderClick_data() {
        QTest::addColumn<bool>("overResults");
        QTest::newRow("cached rows") << false;
        QTest::newRow("search results") << true;
    }
    void gridSortsByAHeaderClick() {
        QFETCH(bool, overResults);
        TAppForm form;
        // 400 rows fit within the 1,000-row snapshot, so both data rows cover every line, and
        // their sizes are all different, which leaves no ties to settle.
        form.DosyaAc(files.Write(AccessLog(400)));
        if (overResults) {
            form.Edit1->setText("agent");
            form.ButtonSearchClick(form.ButtonSearch);
            QCOMPARE(form.SearchResults.size(), qint64(400));
        }
        TFormAnalyzeLog* window = OpenAnalyzer(form);
        QAbstractItemView* view = ListOf(window);
        const QStringList original = Column(view, 6, 0, 399);
        QStringList rising = original;
        std::stable_sort(rising.begin(), rising.end(),
                         [](const QString& l, const QString& r) { return l.toInt() < r.toInt(); });
        QHeaderView* header = window->findChild<RowView*>("ListView1")->header();
        // Emitting the signal stands for a mouse click on the header. Clicks on one column go
        // round in three steps: rising, falling, then the original order with no indicator.
        emit header->sectionClicked(6);
        QCOMPARE(Column(view, 6, 0, 399), rising);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        emit header->sectionClicked(6);
        QStringList falling = Column(view, 6, 0, 399);
        QCOMPARE(falling.first(), rising.last());
        // Walking the falling list backwards must give a rising one, so the same comparison serves
        // for both directions.
        QVERIFY(std::is_sorted(
            falling.rbegin(), falling.rend(),
            [](const QString& l, const QString& r) { return l.toInt() < r.toInt(); }));
        emit header->sectionClicked(6);
        QCOMPARE(Column(view, 6, 0, 399), original);
        QVERIFY(!header->isSortIndicatorShown());
        // Copy follows the order shown.
        emit header->sectionClicked(6);
        view->selectionModel()->select(view->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window->Copy1Click();
        QVERIFY(QGuiApplication::clipboard()->text().contains(" " + rising.first() + " \"-\""));

        // Over the whole file the header does not sort, and says why.
        window->ButtonWholeFile->click();
        QVERIFY(!header->sectionsClickable());
        QVERIFY(header->toolTip().contains("List"));
        const QStringList fileOrder = Column(view, 6, 0, 9);
        // Calling the sort directly goes around the disabled header, so this shows that the method
        // itself leaves whole-file rows in file order.
        window->SortByColumn(6);
        QCOMPARE(Column(view, 6, 0, 9), fileOrder);
    }

    void cancelledListOpensNoList() {
        TAppForm form;
        form.DosyaAc(files.Write(AccessLog(2000)));
        TFormAnalyzeLog* window = OpenAnalyzer(form);
        window->ButtonWholeFile->click();
        // A control that asks to stop at the count's first step, as the Cancel button does.
        class StopAtOnce : public JobControl {
        protected:
            void Stepped() override { Cancel(); }
        };
        // The factory supplies the control for the window's jobs. Setting an empty one restores
        // the usual behaviour, and the second ListColumn() then shows that a cancelled count
        // leaves the window usable.
        window->Jobs->SetControlFactory([] { return std::make_unique<StopAtOnce>(); });
        QVERIFY(!ListColumn(*window, "Status"));
        window->Jobs->SetControlFactory({});
        QVERIFY(ListColumn(*window, "Status"));
    }

    void valueListSortsByAHeaderClick() {
        TFormListLog list;
        const QStringList values = {"b", "a", "b", "c", "a", "b", "10", "9"};
        list.ProcessAndDisplayStrings(&values);
        const QStringList standard = ItemsOf(list);
        // The standard order is highest count first, then by text among equals. Text order puts
        // "10" before "9", since the character 1 comes before 9.
        QCOMPARE(standard, QStringList({"b:3", "a:2", "10:1", "9:1", "c:1"}));
        QCOMPARE(list.LabelDistinct->text(), QString("5 distinct values in 8 rows"));
        QHeaderView* header = list.findChild<RowView*>("ListView1")->header();
        emit header->sectionClicked(0);
        QCOMPARE(ItemsOf(list), QStringList({"10:1", "9:1", "a:2", "b:3", "c:1"}));
        emit header->sectionClicked(0);
        QCOMPARE(ItemsOf(list), QStringList({"c:1", "b:3", "a:2", "9:1", "10:1"}));
        // Moving to another column starts again at rising, although column 0 was last falling.
        emit header->sectionClicked(1);
        QCOMPARE(ItemsOf(list).last(), QString("b:3"));
        QCOMPARE(ItemsOf(list).first(), QString("10:1"));
        emit header->sectionClicked(1);
        QCOMPARE(ItemsOf(list).first(), QString("b:3"));
        // Falling by count is the exact reverse of rising, ties included, so 10:1 ends up last.
        // The standard order ends with c:1 instead, which is why a third click is needed to get it
        // back.
        QCOMPARE(ItemsOf(list).last(), QString("10:1"));
        emit header->sectionClicked(1); // the third click: the standard order
        QCOMPARE(ItemsOf(list), standard);
        QVERIFY(!header->isSortIndicatorShown());
        QCOMPARE(list.ListView1Data(0, 1), QString("3"));
    }

    void exportCsvWritesWhatIsShown() {
        TFormListLog list;
        // Each value tries one rule: a comma, a quote mark or a leading space puts the field in
        // quotes, inner quote marks are doubled, and plain or non-ASCII text stays bare. "plain"
        // occurs twice to give a count above 1.
        const QStringList values = {"plain", "a,b", "say \"hi\"", "plain", " padded", "K\u00f6ln"};
        list.ProcessAndDisplayStrings(&values);
        QHeaderView* header = list.findChild<RowView*>("ListView1")->header();
        emit header->sectionClicked(0);
        const QString path = files.NextPath() + ".csv";
        testenv::WriteFile(path, "old content that is replaced whole");
        list.ExportCsv(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is compared byte for byte: a UTF-8 mark, a header line, CRLF after each
        // row, and nothing left of the old content.
        QCOMPARE(file.readAll(), QByteArray("\xef\xbb\xbfItem,Count\r\n\" padded\",1\r\n"
                                            "\"a,b\",1\r\nK\xc3\xb6ln,1\r\nplain,2\r\n"
                                            "\"say \"\"hi\"\"\",1\r\n"));
        // The menu item is there, after the original ones.
        const QList<QAction*> actions = ListOf(&list)->actions();
        QCOMPARE(actions.last()->objectName(), QString("ExportCSV1"));
        QCOMPARE(actions.last()->text(), QString("Export CSV..."));
        // A target that cannot be written is reported and nothing is left behind.
        QVERIFY_THROWS_EXCEPTION(FileError, list.ExportCsv(files.path() + "/missing/x.csv"));
    }

    void hintForEachCauseAndItsButton_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8Mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("checkedAfter");
        const QByteArray text = "Caf\xc3\xa9 in K\xc3\xb6ln 200\nzweite Zeile\n";
        QByteArray utf16le, utf16be;
        // Splits each 16-bit unit into two bytes, low byte first for LE and high byte first for
        // BE. For C, 0x0043, that gives 43 00 and 00 43. No mark is written here; the LE row adds
        // its own.
        for (const QChar c : QString::fromUtf8(text)) {
            utf16le += char(c.unicode() & 0xff), utf16le += char(c.unicode() >> 8);
            utf16be += char(c.unicode() >> 8), utf16be += char(c.unicode() & 0xff);
        }
        QTest::newRow("UTF-8 mark")
            << "\xef\xbb\xbf" + text << false << "This file looks like UTF-8."
            << "Reopen as UTF-8"
            << "UTF81";
        QTest::newRow("UTF-16 LE mark")
            << "\xff\xfe" + utf16le << false << "This file looks like UTF-16 LE."
            << "Reopen as UTF-16 LE"
            << "Unicode1";
        QTest::newRow("UTF-8 without a mark") << text << false << "This file looks like UTF-8."
                                              << "Reopen as UTF-8"
                                              << "UTF81";
        QTest::newRow("UTF-16 BE without a mark")
            << utf16be << false << "This file looks like UTF-16 BE."
            << "Reopen as UTF-16 BE"
            << "BigEndianUnicode1";
        QTest::newRow("strict UTF-8 refused")
            << QString::fromUtf8(text).toLatin1().repeated(30) << true
            << "This file is not valid UTF-8 (at byte offset 3), so it did not load."
            << "Reopen as ANSI (Windows-1252)"
            << "ANSI1";
    }
    void hintForEachCauseAndItsButton() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8Mode);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(QString, checkedAfter);
        TAppForm form;
        form.show();
        const QString path = files.Write(bytes);
        if (utf8Mode) {
            form.UTF81Click(form.UTF81);
            // In UTF-8 mode the load stops with an exception and the status stays at "Loading...",
            // yet the hint must still appear, as it is the way to reopen the file.
            QVERIFY_THROWS_EXCEPTION(DecodeError, form.DosyaAc(path));
            QCOMPARE(form.StatusPanel0->text(), QString("Loading..."));
        } else {
            form.DosyaAc(path);
            // Raw stays raw: the hint only offers.
            QVERIFY(form.NoEncoding1->isChecked());
            QVERIFY(form.ListView1Data(0) != QStringLiteral("Caf\u00e9 in K\u00f6ln 200"));
        }
        QVERIFY(form.EncodingHint->isVisible());
        QVERIFY2(form.EncodingHintText->text().startsWith(text),
                 qPrintable(form.EncodingHintText->text()));
        QCOMPARE(form.EncodingHintButton->text(), button);

        // The button switches the mode and reloads in one step, so the menu mark, the line count
        // and the first row can be checked straight away.
        form.EncodingHintButton->click();
        QVERIFY(form.findChild<QAction*>(checkedAfter)->isChecked());
        QVERIFY(!form.EncodingHint->isVisible());
        QCOMPARE(form.LineCount, qint64(utf8Mode ? 60 : 2));
        QCOMPARE(form.ListView1Data(0), QStringLiteral("Caf\u00e9 in K\u00f6ln 200"));
        // A search for the word now finds it.
        form.Edit1->setText(QStringLiteral("K\u00f6ln"));
        form.ButtonSearchClick(form.ButtonSearch);
        // The word stands once in each copy of the text: 30 hits for the repeated file, 1 for the
        // others.
        QCOMPARE(form.SearchResults.size(), qint64(utf8Mode ? 30 : 1));
    }

    void convertedEventLogShownRawGetsTheHint() {
        TAppForm form;
        form.show();
        QTemporaryDir copy;
        const QString source = copy.filePath("Sample.evtx");
        // Opens a copy in a temporary folder, so the fixture and its folder stay as they are.
        QVERIFY(QFile::copy(testenv::Fixture("evtx/omer__new-user-security.evtx"), source));
        form.DosyaAc(source);
        // Raw mode shows the three bytes of the UTF-8 mark as three characters before the first
        // quoted field. The same three would otherwise end up in column 0 of the analyzer.
        QVERIFY(form.ListView1Data(0).startsWith(QString::fromLatin1("\xef\xbb\xbf\"")));
        QVERIFY(form.EncodingHint->isVisible());
        QCOMPARE(form.EncodingHintText->text(), QString("This file looks like UTF-8."));
        form.EncodingHintButton->click();
        QVERIFY(form.UTF81->isChecked());
        // The Level column no longer carries the mark as characters.
        form.StartAnalyzeLog("evtx");
        TFormAnalyzeLog* window = form.findChildren<TFormAnalyzeLog*>().last();
        QVERIFY(!window->ListView1Data(0, 0).startsWith(QChar(0xef)));
        // Needed beside the check above, because an empty cell would also pass for one without the
        // mark.
        QVERIFY(!window->ListView1Data(0, 0).isEmpty());
    }

    void noHintWhereTheModeFits() {
        TAppForm form;
        form.show();
        // Pure ASCII has the same bytes in UTF-8, so raw mode already reads it right and there is
        // nothing to offer.
        form.DosyaAc(files.Write("plain ascii\nlines\n"));
        QVERIFY(!form.EncodingHint->isVisible());
        form.DosyaAc(files.Write("\xef\xbb\xbfmarked\n"));
        QVERIFY(form.EncodingHint->isVisible());
        // The hint belongs to the loaded file, so clearing the window has to take it away as well.
        form.Clear1Click(form.Clear1);
        QVERIFY(!form.EncodingHint->isVisible());
    }
};

RILLVIEW_UI_TEST_MAIN(TestWholeFile)
#include "test_wholefile.moc"
