#include "formtest.h"
#include "uitestenv.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTimeZone>

#include <algorithm>

#include "ui/logpane.h"
#include "ui/main.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

// A line of a generated log: its text, and the time (ms after the start) its record has.
struct Line {
    QString text;
    qint64 ms;
};

const QDateTime kStart(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc());

// Records every `stepMs` from `fromMs`, in UTC with a Z or at +02:00; every third an ERROR with
// a trace line after it.
std::vector<Line> Records(const QString& tag, int count, qint64 fromMs, qint64 stepMs,
                          bool offset) {
    std::vector<Line> lines;
    for (int i = 0; i < count; ++i) {
        const qint64 ms = fromMs + i * stepMs;
        const QDateTime at = kStart.addMSecs(ms);
        const QString time =
            offset ? at.toOffsetFromUtc(7200).toString("yyyy-MM-ddTHH:mm:ss.zzz") + "+02:00"
                   : at.toString("yyyy-MM-ddTHH:mm:ss.zzz") + "Z";
        const bool error = i % 3 == 2;
        lines.push_back({QStringLiteral("%1 %2 [main] %3.Service: %3 step %4")
                             .arg(time, error ? "ERROR" : "INFO ", tag)
                             .arg(i),
                         ms});
        if (error)
            lines.push_back(
                {QStringLiteral("\tat %1.Service.run(Service.java:%2)").arg(tag).arg(i), ms});
    }
    return lines;
}

QByteArray Bytes(const std::vector<Line>& lines) {
    QByteArray bytes;
    for (const Line& line : lines)
        bytes += line.text.toUtf8() + '\n';
    return bytes;
}

// Where a row of the merge comes from, and its text.
struct Expected {
    int log;
    qint64 line;
    QString text;
};

// The reference order: by record time, equal times in the order of the logs, each log's lines in
// its order.
std::vector<Expected> MergedReference(const std::vector<std::vector<Line>>& logs) {
    struct Key {
        qint64 ms;
        int log;
        qint64 line;
    };
    std::vector<Key> keys;
    for (int l = 0; l < int(logs.size()); ++l)
        for (qint64 i = 0; i < qint64(logs[std::size_t(l)].size()); ++i)
            keys.push_back({logs[std::size_t(l)][std::size_t(i)].ms, l, i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.ms < b.ms || (a.ms == b.ms && a.log < b.log);
    });
    std::vector<Expected> out;
    for (const Key& key : keys)
        out.push_back({key.log, key.line, logs[std::size_t(key.log)][std::size_t(key.line)].text});
    return out;
}

QVariant Cell(TAppForm& form, int row, int column, int role = Qt::DisplayRole) {
    return form.ListView1->model()->index(row, column).data(role);
}

} // namespace

// Several logs as one: a tab that merges open tabs by time, showing each row's log, and one
// search over every tab, through the window's names.
class TestMergeTabs : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

    // Three logs in three tabs: a and c in UTC, b at +02:00, their records interleaving.
    struct Three {
        std::vector<std::vector<Line>> lines;
        QStringList paths;
    };
    Three OpenThree(TAppForm& form) {
        Three three;
        three.lines = {Records("alpha", 30, 0, 1000, false), Records("beta", 25, 500, 1200, true),
                       Records("gamma", 20, 0, 1500, false)};
        for (const auto& lines : three.lines)
            three.paths << files_.Write(Bytes(lines));
        form.DosyaAc(three.paths[0]);
        form.OpenInNewTab(three.paths[1]);
        form.OpenInNewTab(three.paths[2]);
        return three;
    }

private slots:
    // The merged tab: every line in its record's time order (a trace with its record), column 0
    // the text, column 1 the log's name with its path as tip, a colour per log, line numbers of
    // each line's own log, Go to Line by merged row, the Encoding items off.
    void mergedTabShowsEveryLineInTimeOrder() {
        TAppForm form;
        form.resize(1200, 700);
        form.show();
        const Three three = OpenThree(form);
        QVERIFY(!form.CheckBoxAllTabs->isHidden());
        QCOMPARE(form.MergeTabs1->text(), QString("Merge Tabs by Time..."));
        QCOMPARE(form.MergeTabs1->parent()->objectName(), QString("View1"));

        const int tab = form.MergeTabs({0, 1, 2});
        QCOMPARE(tab, 3);
        QCOMPARE(form.CurrentTab(), 3);
        QCOMPARE(form.LogTabs->tabText(3), QString("Merged: 3 logs"));
        const std::vector<Expected> want = MergedReference(three.lines);
        QCOMPARE(form.ListView1->model()->rowCount(), int(want.size()));
        QCOMPARE(form.StatusPanel1->text(), "Lines: " + FormatCount(qint64(want.size())));
        form.ListView1->scrollTo(form.ListView1->model()->index(0, 0));
        QColor colours[3];
        for (int r = 0; r < int(want.size()); ++r) {
            form.ListView1DataHint(r, r);
            const Expected& row = want[std::size_t(r)];
            QCOMPARE(Cell(form, r, 0).toString(), row.text);
            QCOMPARE(Cell(form, r, 1).toString(), QFileInfo(three.paths[row.log]).fileName());
            QCOMPARE(Cell(form, r, 1, Qt::ToolTipRole).toString(), three.paths[row.log]);
            QCOMPARE(Cell(form, r, 0, kLineNumberRole).toLongLong(), row.line + 1);
            const QColor colour = Cell(form, r, 0, kSourceColourRole).value<QColor>();
            QVERIFY(colour.isValid());
            if (!colours[row.log].isValid())
                colours[row.log] = colour;
            QCOMPARE(colour, colours[row.log]);
        }
        QVERIFY(colours[0] != colours[1] && colours[1] != colours[2] && colours[0] != colours[2]);
        QVERIFY(form.ListView1->sourceStripVisible());
        QVERIFY(!form.UTF81->isEnabled());
        QVERIFY(!form.NoEncoding1->isEnabled());

        QVERIFY(form.GoToLine(40));
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(39));
        const testenv::SeenBox outside =
            testenv::CloseNextMessageBox([&] { QVERIFY(!form.GoToLine(qint64(want.size()) + 1)); });
        QVERIFY(outside.shown);

        // The log column can be hidden; the text stays in column 0.
        QVERIFY(form.LogColumn1->isEnabled() && form.LogColumn1->isChecked());
        form.LogColumn1->setChecked(false);
        QCOMPARE(form.ListView1->columnWidth(1), 0);
        QCOMPARE(Cell(form, 0, 0).toString(), want[0].text);
        form.LogColumn1->setChecked(true);
        QVERIFY(form.ListView1->columnWidth(1) > 0);

        // Copy takes the rows' texts in the merged order.
        form.ListView1->selectSingleRow(10);
        QCOMPARE(form.SelectedRowsText(), want[10].text + "\r\n");

        if (const QByteArray folder = qgetenv("RILLVIEW_SCREENSHOTS"); !folder.isEmpty()) {
            form.LineNumbers1->setChecked(true);
            form.ListView1->selectSingleRow(12);
            QVERIFY(form.grab().save(QString::fromLocal8Bit(folder) + "/merged-tabs.png"));
            form.LineNumbers1->setChecked(false);
        }

        // Another tab has its Encoding items back.
        form.SetCurrentTab(0);
        QVERIFY(form.UTF81->isEnabled());
        QVERIFY(form.NoEncoding1->isEnabled());
    }

    // Search, Find Next and Show in File on the merged tab: results in the merged order, each
    // with its log; Show in File goes to the line in its log's tab, and opens that log again
    // when its tab was closed.
    void searchAndShowInFileOnTheMerge() {
        TAppForm form;
        form.show();
        const Three three = OpenThree(form);
        form.MergeTabs({0, 1, 2});
        const std::vector<Expected> all = MergedReference(three.lines);
        std::vector<Expected> want;
        for (const Expected& row : all)
            if (row.text.contains("ERROR"))
                want.push_back(row);

        // Find Next from the top: the first ERROR row of the merge.
        form.Edit1->setText("error");
        form.FindNext1Click(nullptr);
        const auto firstError = std::find_if(
            all.begin(), all.end(), [](const Expected& row) { return row.text.contains("ERROR"); });
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(firstError - all.begin()));

        form.ButtonSearchClick(nullptr);
        QVERIFY(form.Pane(3)->ResultsMode());
        QCOMPARE(form.ListView1->model()->rowCount(), int(want.size()));
        QCOMPARE(form.StatusPanel0->text(), "Found: " + FormatCount(qint64(want.size())));
        for (int r = 0; r < int(want.size()); ++r) {
            form.ListView1DataHint(r, r);
            QCOMPARE(Cell(form, r, 0).toString(), want[std::size_t(r)].text);
            QCOMPARE(Cell(form, r, 1).toString(),
                     QFileInfo(three.paths[want[std::size_t(r)].log]).fileName());
        }
        QVERIFY(form.ButtonSave->isEnabled());

        // Show in File: the result's line in its log's own tab.
        const Expected& shown = want[3];
        form.ListView1->selectSingleRow(3);
        form.ShowInFile1Click(nullptr);
        QCOMPARE(form.CurrentTab(), shown.log);
        QCOMPARE(form.CurrentLogFile, three.paths[shown.log]);
        QCOMPARE(form.ListView1->firstSelectedRow(), shown.line);

        // The tab of beta closed: the merge still reads it, and Show in File opens it anew.
        form.SetCurrentTab(3);
        form.CloseTab(1);
        QCOMPARE(form.CurrentTab(), 2);
        const auto beta = std::find_if(want.begin(), want.end(),
                                       [](const Expected& row) { return row.log == 1; });
        QVERIFY(beta != want.end());
        const int row = int(beta - want.begin());
        form.ListView1DataHint(row, row);
        QCOMPARE(Cell(form, row, 0).toString(), beta->text);
        form.ListView1->selectSingleRow(row);
        form.ShowInFile1Click(nullptr);
        QCOMPARE(form.TabCount(), 4);
        QCOMPARE(form.CurrentTab(), 3);
        QCOMPARE(form.CurrentLogFile, three.paths[1]);
        QCOMPARE(form.ListView1->firstSelectedRow(), beta->line);
    }

    // Follow File on the merged tab: lines appended to its logs join it at their times; Save
    // writes the merge's results in their order.
    void mergedTabFollowsAndSaves() {
        TAppForm form;
        form.show();
        Three three = OpenThree(form);
        form.MergeTabs({0, 1, 2});
        QVERIFY(form.Follow1->isEnabled());
        form.Follow1->setChecked(true);
        const int before = form.ListView1->model()->rowCount();
        // After every record of the three logs; beta's (+02:00) earlier than alpha's.
        const std::vector<Line> alpha = Records("alpha", 1, 90'000, 1000, false);
        const std::vector<Line> beta = Records("beta", 1, 80'000, 1000, true);
        QFile a(three.paths[0]), b(three.paths[1]);
        QVERIFY(a.open(QIODevice::Append) && b.open(QIODevice::Append));
        a.write(Bytes(alpha));
        b.write(Bytes(beta));
        a.close();
        b.close();
        QTRY_COMPARE_WITH_TIMEOUT(form.ListView1->model()->rowCount(), before + 2, 5000);
        form.ListView1DataHint(before, before + 1);
        QCOMPARE(Cell(form, before, 0).toString(), beta[0].text);
        QCOMPARE(Cell(form, before + 1, 0).toString(), alpha[0].text);
        QCOMPARE(Cell(form, before + 1, 0, kLineNumberRole).toLongLong(),
                 qint64(three.lines[0].size()) + 1);
        form.Follow1->setChecked(false);

        three.lines[0].push_back(alpha[0]);
        three.lines[1].push_back(beta[0]);
        QStringList want;
        for (const Expected& row : MergedReference(three.lines))
            if (row.text.contains("step 2"))
                want << row.text;
        form.Edit1->setText("step 2");
        form.ButtonSearchClick(nullptr);
        const QString saved = files_.filePath("merged-results.txt");
        // Chosen before the dialog shows: a shown dialog keeps its focused name field as it is.
        form.SaveDialog1->selectFile(saved);
        testenv::HandleNextModal([&] { form.ButtonSave->click(); },
                                 [&](QWidget* dialog) {
                                     QVERIFY(qobject_cast<QFileDialog*>(dialog));
                                     static_cast<QDialog*>(dialog)->accept();
                                 });
        QTRY_VERIFY_WITH_TIMEOUT(!form.Pane(3)->Busy(), 5000);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "\xEF\xBB\xBF" + (want.join("\r\n") + "\r\n").toUtf8());
    }

    // A log without times is left out of the merge, and a message names it.
    void logWithoutTimesIsNamed() {
        TAppForm form;
        form.show();
        const Three three = OpenThree(form);
        QByteArray plain;
        for (int i = 0; i < 40; ++i)
            plain += "plain text line " + QByteArray::number(i) + " without a time\n";
        const QString plainPath = files_.Write(plain);
        form.OpenInNewTab(plainPath);
        const testenv::SeenBox box = testenv::CloseNextMessageBox([&] {
            QCOMPARE(form.MergeTabs({0, 1, 2, 3}), 4);
        });
        QVERIFY(box.shown);
        QVERIFY2(box.text.contains(plainPath), qPrintable(box.text));
        QCOMPARE(form.LogTabs->tabText(4), QString("Merged: 3 logs"));
        QCOMPARE(form.ListView1->model()->rowCount(), int(MergedReference(three.lines).size()));
    }

    // All Tabs: one search over every tab of one log (not the merged tab), its results in a tab
    // of their own ordered by time, each marked with its log; by tab when a log has no times.
    void allTabsSearch_data() {
        QTest::addColumn<bool>("plainLog");
        QTest::newRow("every log has times") << false;
        QTest::newRow("a log without times") << true;
    }
    void allTabsSearch() {
        QFETCH(bool, plainLog);
        TAppForm form;
        form.show();
        QVERIFY(form.CheckBoxAllTabs->isHidden());
        const Three three = OpenThree(form);
        form.MergeTabs({0, 1});
        std::vector<std::vector<Line>> logs = three.lines;
        QStringList paths = three.paths;
        if (plainLog) {
            std::vector<Line> plain;
            for (int i = 0; i < 12; ++i)
                plain.push_back({QStringLiteral("plain step %1").arg(i), 0});
            paths << files_.Write(Bytes(plain));
            logs.push_back(plain);
            form.OpenInNewTab(paths.last());
        }
        form.Edit1->setText("step 1");
        form.CheckBoxAllTabs->setChecked(true);
        const int before = form.TabCount();
        form.ButtonSearchClick(nullptr);
        QCOMPARE(form.TabCount(), before + 1);
        QCOMPARE(form.CurrentTab(), before);

        // The tabs of one log in tab order: alpha, beta, gamma, then the plain log.
        const std::vector<int> logOfTab = {0, 1, 2, 3};
        std::vector<Expected> want;
        if (plainLog) {
            for (int l = 0; l < int(logs.size()); ++l)
                for (qint64 i = 0; i < qint64(logs[std::size_t(l)].size()); ++i)
                    if (logs[std::size_t(l)][std::size_t(i)].text.contains("step 1"))
                        want.push_back({l, i, logs[std::size_t(l)][std::size_t(i)].text});
        } else {
            for (const Expected& row : MergedReference(logs))
                if (row.text.contains("step 1"))
                    want.push_back(row);
        }
        QCOMPARE(form.ListView1->model()->rowCount(), int(want.size()));
        for (int r = 0; r < int(want.size()); ++r) {
            form.ListView1DataHint(r, r);
            QCOMPARE(Cell(form, r, 0).toString(), want[std::size_t(r)].text);
            QCOMPARE(Cell(form, r, 1).toString(),
                     QFileInfo(paths[logOfTab[std::size_t(want[std::size_t(r)].log)]]).fileName());
        }
        // Show in File goes to the line in its tab.
        const Expected& shown = want.back();
        form.ListView1->selectSingleRow(int(want.size()) - 1);
        form.ShowInFile1Click(nullptr);
        QCOMPARE(form.CurrentLogFile, paths[shown.log]);
        QCOMPARE(form.ListView1->firstSelectedRow(), shown.line);
    }
};

RILLVIEW_UI_TEST_MAIN(TestMergeTabs)
#include "test_mergetabs.moc"
