/*
 * Tests a row view by feeding it real paint, mouse, key and wheel events and checking what it asks
 * for, selects, scrolls to and draws. Many tests use a model of a hundred million rows, so work
 * done once per row would show up as a hang. The shared fixture logs range hints and cell requests
 * in one list, so their relative order can be checked as well as their contents. A test sets up
 * its model and view, shows the view, acts, and then reads the log, the view's state or a grabbed
 * image. The painting tests measure how much of a small area has a given colour instead of
 * comparing whole pictures.
 */
#include "uitestenv.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "logdata/rows/heldrows.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"

using namespace rillview;

using Ranges = rillview::RowRanges;

namespace {

// Still fits an int, as do the sums and differences formed from it here, yet is far too many rows
// to visit one by one within a test.
constexpr int kHugeRows = 100'000'000;

// One call into the view's owner: a hint (first, last) or a cell request (row, row).
struct Call {
    bool hint = false;
    int first = 0;
    int last = 0;
};

// A shown view over a callback model that records every hint and cell request in order.
struct Fixture {
    // Declared before the view, so it is destroyed after it: members are torn down in reverse
    // order and the view never outlives its model.
    RowModel model;
    RowView view;
    QList<Call> calls;
    // Looked up at the time of each request, so a test may replace it after construction. It has
    // to do so before show() if the first paint is to use the new text.
    std::function<QString(int, int)> text = [](int row, int column) {
        return QStringLiteral("row %1 col %2").arg(row).arg(column);
    };

    // The callbacks capture this, so the fixture has to stay where it was built. Tests therefore
    // create it as a local and pass it on by reference.
    explicit Fixture(int rows, const QStringList& columns = {}) {
        model.setColumns(columns);
        model.setCellText([this](int row, int column) {
            // Logged before the text is made, so the list keeps the order in which the view asked.
            calls.append({false, row, row});
            return text(row, column);
        });
        model.setRows(rows);
        view.setModel(&model);
        // Hints join the same list as the cell requests, which is what lets hintOrderFault()
        // compare the two. A hint emitted before this connection would not be recorded.
        QObject::connect(&view, &RowView::dataHint, [this](int first, int last) {
            calls.append({true, first, last});
        });
        // The horizontal scroll bar cases depend on this width: three columns of 200 make 600 and
        // overflow 420, while two columns of 100 fit.
        view.resize(420, 300);
    }

    // Returns false if the window is not exposed in time. The caller wraps it in QVERIFY, because
    // a failed check inside a helper would leave the helper and not the test.
    bool show() {
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        // Makes sure a complete paint has happened on return, whatever the window system has
        // delivered so far, so calls already holds the first screen's requests.
        paint();
        return true;
    }

    // repaint() paints before it returns, unlike update(), which only queues a paint. The log can
    // therefore be read on the next line.
    void paint() { view.viewport()->repaint(); }

    // The point is in viewport coordinates and follows the scroll position, so a click sent there
    // reaches the row only while that row is on screen.
    QPoint rowCenter(int row) const { return view.visualRect(model.index(row, 0)).center(); }

    // Keeps duplicates and the order of asking, so the size of the result counts requests and not
    // distinct rows.
    QList<int> requestedRows() const {
        QList<int> rows;
        for (const Call& call : calls) {
            if (!call.hint)
                rows.append(call.first);
        }
        return rows;
    }

    int hintCount() const {
        return int(
            std::count_if(calls.cbegin(), calls.cend(), [](const Call& c) { return c.hint; }));
    }

    // Empty when every cell request lies inside the hint emitted last before it.
    QString hintOrderFault() const {
        // Null until the first hint is met, so a cell request made before any hint counts as a
        // fault too. For a last hint of 5000 to 5013, a request for row 4999 is reported and one
        // for row 5013 passes.
        const Call* hint = nullptr;
        for (const Call& call : calls) {
            if (call.hint)
                hint = &call;
            else if (!hint || call.first < hint->first || call.first > hint->last)
                return QStringLiteral("row %1 was asked for outside the last hint").arg(call.first);
        }
        return {};
    }
};

// Drives the view by a script such as "click 2; ctrl 5; key shift+end".
void runScript(Fixture& f, const QString& script) {
    // A misspelt name would otherwise give a default entry from the lookup, so each name is
    // checked with contains() before it is used.
    static const QHash<QString, QPair<int, Qt::KeyboardModifiers>> keys = {
        {"shift+end", {Qt::Key_End, Qt::ShiftModifier}},
        {"shift+home", {Qt::Key_Home, Qt::ShiftModifier}},
        {"shift+down", {Qt::Key_Down, Qt::ShiftModifier}},
        {"shift+up", {Qt::Key_Up, Qt::ShiftModifier}},
        {"ctrl+a", {Qt::Key_A, Qt::ControlModifier}},
        {"ctrl+down", {Qt::Key_Down, Qt::ControlModifier}},
        {"ctrl+space", {Qt::Key_Space, Qt::ControlModifier}},
        {"down", {Qt::Key_Down, Qt::NoModifier}},
    };
    static const QHash<QString, QPair<Qt::MouseButton, Qt::KeyboardModifiers>> clicks = {
        {"click", {Qt::LeftButton, Qt::NoModifier}},
        {"ctrl", {Qt::LeftButton, Qt::ControlModifier}},
        {"shift", {Qt::LeftButton, Qt::ShiftModifier}},
        {"right", {Qt::RightButton, Qt::NoModifier}},
    };
    // Steps are split at semicolons and trimmed, then split at the space into an action and its
    // argument. "click 2; ctrl 5" becomes a plain click on row 2 and a Ctrl+click on row 5.
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.trimmed().split(' ');
        // A failed check here leaves runScript() alone and the calling test goes on. A caller that
        // must stop asks QTest::currentTestFailed() afterwards.
        QCOMPARE(words.size(), 2);
        if (words[0] == "key") {
            QVERIFY2(keys.contains(words[1]), qPrintable(words[1]));
            // Keys go to the view, which handles the keyboard, while the clicks below go to its
            // viewport, where the rows are and to which rowCenter() refers.
            QTest::keyClick(&f.view, Qt::Key(keys[words[1]].first), keys[words[1]].second);
        } else {
            QVERIFY2(clicks.contains(words[0]), qPrintable(words[0]));
            const auto [button, modifiers] = clicks[words[0]];
            QTest::mouseClick(f.view.viewport(), button, modifiers, f.rowCenter(words[1].toInt()));
        }
    }
}

// The share of the pixels in `area` within a few steps of `colour`.
double Share(const QImage& image, const QRect& area, const QColor& colour) {
    int near = 0, all = 0;
    // bottom() and right() of a QRect are the last pixels inside it, hence the <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ++all;
            // Adds one when the three channel differences sum to at most 24. Against (200, 0, 0),
            // a pixel of (210, 10, 4) differs by 10 + 10 + 4 = 24 and still counts; one more step
            // in a channel and it would not.
            near += std::abs(pixel.red() - colour.red()) +
                        std::abs(pixel.green() - colour.green()) +
                        std::abs(pixel.blue() - colour.blue()) <=
                    24;
        }
    // An area without pixels gives 0 and avoids a division by zero.
    return all ? double(near) / all : 0.0;
}

// Where characters from..to of row `row`'s painted text lie in the viewport, a pixel inside.
QRect TextArea(RowView& view, int row, const QString& text, int from, int to) {
    const QRect cell = view.visualRect(view.model()->index(row, 0));
    // Item views start their text one pixel past the focus frame margin, so the same inset is
    // needed to find a character's position.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    const QFontMetrics metrics = view.fontMetrics();
    // Both edges come from the width of the text before them. With characters 8 pixels wide, from
    // 5 to 10 gives offsets 40 and 80 behind the margin.
    const int left = cell.left() + margin + metrics.horizontalAdvance(text.left(from));
    const int right = cell.left() + margin + metrics.horizontalAdvance(text.left(to));
    // The corner points are both inside the rectangle, so offsets 40 and 80 become 41 to 78. The
    // trimmed pixels keep a neighbouring span's colour, or the edge of the row, out of the
    // measurement.
    return QRect(QPoint(left + 1, cell.top() + 2), QPoint(right - 2, cell.bottom() - 2));
}

} // namespace

// Every test builds its own view and model, so no state passes from one slot to the next. Qt Test
// pairs a slot with the one of the same name ending in _data and runs it once for each row added
// there.
class TestRowView : public QObject {
    Q_OBJECT
private slots:
    void coloursArePaintedInTheirLayers();
    void ansiColoursShowAndEscapesHide();
    void gutterMarksTheRowsAndTakesClicks();
    void ctrlWheelAsksToZoom();
    void firstScreenAsksOnlyForVisibleRows();
    void lastRowsReachable_data();
    void lastRowsReachable();
    void selection_data();
    void selection();
    void singleSelectionKeepsOneRow();
    void hintPrecedesDataAndIsNotRepeated();
    void wheelAndPageKeysScroll();
    void dragSelectionAutoScrolls();
    void horizontalScrollBar_data();
    void horizontalScrollBar();
    void headerShowsCaptionsAndStretchFills();
    void rowCountChangesRecomputeRange();
    void gridLinesDrawn();
    void mouseSignalsCarryTheRow();
    void copyShortcutReachesTheOwner();
    void wholeModelChangesCoverShownRows_data();
    void wholeModelChangesCoverShownRows();
    void viewWalksOnlyShownRowsOfAChange();
};

void TestRowView::firstScreenAsksOnlyForVisibleRows() {
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    QCOMPARE(f.view.firstVisibleRow(), 0);
    const int last = f.view.lastVisibleRow();
    QVERIFY(last >= 5);
    // Division rounded up. A viewport of 300 pixels with rows of 22 gives (300 + 21) / 22 = 14
    // rows, the last of them cut off, so the last visible index is 13.
    const int shown = (f.view.viewport()->height() + f.view.rowHeight() - 1) / f.view.rowHeight();
    QCOMPARE(last, shown - 1); // a partly visible row counts
    const QList<int> rows = f.requestedRows();
    QVERIFY(rows.contains(0));
    QVERIFY(rows.contains(last));
    // The highest row asked for bounds the whole first paint. The contains() checks above have
    // already shown that the list is not empty, so the iterator may be dereferenced.
    QVERIFY(*std::max_element(rows.cbegin(), rows.cend()) <= last);
    QCOMPARE(f.view.indexAt(f.rowCenter(last)).row(), last);
    // The scroll bar counts rows, not pixels. With 13 rows fully visible its maximum is
    // 100,000,000 - 13 = 99,999,987, which puts the last row fully on screen.
    QCOMPARE(f.view.verticalScrollBar()->maximum(), kHugeRows - f.view.fullyVisibleRowCount());
}

void TestRowView::lastRowsReachable_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+End") << "ctrl+end";
    QTest::newRow("End") << "end";
    QTest::newRow("scroll bar dragged to the bottom") << "drag";
}

void TestRowView::lastRowsReachable() {
    QFETCH(QString, how);
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    if (how == "drag") {
        QScrollBar* bar = f.view.verticalScrollBar();
        // The option is filled by hand because the scroll bar's own initStyleOption() is
        // protected. The style needs the range, value and page step to work out where the handle
        // is.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        option.subControls = QStyle::SC_All;
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                          QStyle::SC_ScrollBarSlider, bar);
        QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
        // The pointer ends 100 pixels below the bar, well past the end of the handle's travel, so
        // the value has to stop at its maximum.
        QTest::mouseMove(bar, QPoint(handle.center().x(), bar->height() + 100));
        QTest::mouseRelease(bar, Qt::LeftButton, {},
                            QPoint(handle.center().x(), bar->height() + 100));
    } else {
        QTest::keyClick(&f.view, Qt::Key_End,
                        how == "ctrl+end" ? Qt::ControlModifier : Qt::NoModifier);
    }
    // Drops the requests made while scrolling, so the check for the last row below is met by the
    // paint that follows.
    f.calls.clear();
    f.paint();
    const int lastRow = kHugeRows - 1;
    QCOMPARE(f.view.lastVisibleRow(), lastRow);
    QCOMPARE(f.view.firstVisibleRow(), kHugeRows - f.view.fullyVisibleRowCount());
    QVERIFY(f.requestedRows().contains(lastRow));
    const QRect lastRect = f.view.visualRect(f.model.index(lastRow, 0));
    // The rectangle is narrowed to one pixel, since a row may be wider than the viewport and it is
    // the full height that matters here.
    QVERIFY2(f.view.viewport()->rect().contains(lastRect.adjusted(0, 0, -lastRect.width() + 1, 0)),
             "the last row is not fully visible");
    QCOMPARE(f.view.indexAt(lastRect.center()).row(), lastRow);
    // Dragging the scroll bar scrolls without moving the current row, so this holds for the keys
    // alone.
    if (how != "drag")
        QCOMPARE(f.view.currentIndex().row(), lastRow);
    // Ctrl moves the cursor and leaves the selection, as with the arrows.
    if (how == "end")
        QCOMPARE(f.view.selectedRowRanges(), Ranges({{lastRow, lastRow}}));
    else
        QVERIFY(f.view.selectedRowRanges().isEmpty());
}

// Expected ranges are pairs of first and last row, both included, in ascending order and without
// touching each other.
void TestRowView::selection_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<Ranges>("expected");
    const int last = kHugeRows - 1;
    QTest::newRow("click") << "click 3" << Ranges{{3, 3}};
    QTest::newRow("click replaces") << "click 3; click 5" << Ranges{{5, 5}};
    QTest::newRow("ctrl-click adds") << "click 2; ctrl 5" << Ranges{{2, 2}, {5, 5}};
    // The click and Shift+click select 2 to 6; toggling row 4 off then splits that into 2 to 3 and
    // 5 to 6.
    QTest::newRow("ctrl-click removes from a range")
        << "click 2; shift 6; ctrl 4" << Ranges{{2, 3}, {5, 6}};
    QTest::newRow("ctrl-click twice restores") << "click 2; ctrl 5; ctrl 5" << Ranges{{2, 2}};
    QTest::newRow("shift-click upward") << "click 6; shift 2" << Ranges{{2, 6}};
    // The anchor stays at row 6, where the plain click set it. The second Shift+click replaces 2
    // to 6 with 6 to 9 and does not extend it to 2 to 9.
    QTest::newRow("shift-click keeps its anchor") << "click 6; shift 2; shift 9" << Ranges{{6, 9}};
    QTest::newRow("shift+end") << "click 4; key shift+end" << Ranges{{4, last}};
    // Both keys measure from the anchor at row 4, so going Home swaps the range 4 to last for 0 to
    // 4.
    QTest::newRow("shift+end then shift+home")
        << "click 4; key shift+end; key shift+home" << Ranges{{0, 4}};
    // The moving end goes from 3 to 4, to 5 and back to 4, so shrinking has to deselect row 5
    // again.
    QTest::newRow("shift+arrows") << "click 3; key shift+down; key shift+down; key shift+up"
                                  << Ranges{{3, 4}};
    QTest::newRow("ctrl+a") << "click 3; key ctrl+a" << Ranges{{0, last}};
    QTest::newRow("ctrl+a then ctrl-click") << "key ctrl+a; ctrl 5" << Ranges{{0, 4}, {6, last}};
    // The cursor goes from 2 over 3 to 4 without selecting; Ctrl+Space then toggles row 4 and
    // leaves row 2 selected.
    QTest::newRow("ctrl moves the cursor only")
        << "click 2; key ctrl+down; key ctrl+down; key ctrl+space" << Ranges{{2, 2}, {4, 4}};
    QTest::newRow("arrow moves the selection") << "click 2; key down" << Ranges{{3, 3}};
    QTest::newRow("right-click selects an unselected row")
        << "click 2; shift 4; right 7" << Ranges{{7, 7}};
    QTest::newRow("right-click keeps the selection")
        << "click 2; shift 4; right 3" << Ranges{{2, 4}};
}

void TestRowView::selection() {
    QFETCH(QString, script);
    QFETCH(Ranges, expected);
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    runScript(f, script);
    // The checks inside runScript() end only that function, so without this the test would go on
    // to compare a selection from a half-run script.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.view.selectedRowRanges(), expected);
    // Counts Qt's selection ranges, not rows. A selection stored row by row would have up to a
    // hundred million entries after Ctrl+A.
    QVERIFY2(f.view.selectionModel()->selection().size() <= 4, "selection is not kept as ranges");
    QCOMPARE(f.view.firstSelectedRow(), expected.first().first);
    for (const auto& [first, last] : expected) {
        QVERIFY(f.view.isRowSelected(first));
        QVERIFY(f.view.isRowSelected(last));
        // The view and Qt's own selection model must agree, since code may ask either of them.
        QVERIFY(f.view.selectionModel()->isRowSelected(last, {}));
        // For a range that starts at row 0 this asks about row -1, which has to be answered with
        // false.
        QVERIFY(!f.view.isRowSelected(first - 1));
        // The row after the range must be unselected, which proves the range ends there. The last
        // row of the model has no successor to ask about.
        QVERIFY(last == kHugeRows - 1 || !f.view.selectionModel()->isRowSelected(last + 1, {}));
    }
}

void TestRowView::singleSelectionKeepsOneRow() {
    Fixture f(kHugeRows);
    f.view.setSelectionMode(QAbstractItemView::SingleSelection);
    QVERIFY(f.show());
    // In single selection neither modifier can build up a range: the selection moves to the row
    // last clicked, here 4.
    runScript(f, "click 2; shift 6; ctrl 4");
    QCOMPARE(f.view.selectedRowRanges(), Ranges({{4, 4}}));
    // Shift+End moves the one selected row to the end, and Ctrl+A must leave it there and not
    // select the rest.
    runScript(f, "key shift+end; key ctrl+a");
    QCOMPARE(f.view.selectedRowRanges(), Ranges({{kHugeRows - 1, kHugeRows - 1}}));
}

void TestRowView::hintPrecedesDataAndIsNotRepeated() {
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    QVERIFY(!f.calls.isEmpty());
    QVERIFY(f.calls.first().hint);
    QCOMPARE(f.calls.first().first, 0);
    QCOMPARE(f.calls.first().last, f.view.lastVisibleRow());

    f.view.verticalScrollBar()->setValue(5000);
    QVERIFY(f.calls.last().hint); // hinted as soon as the range moves, before any paint
    QCOMPARE(f.calls.last().first, 5000);
    f.paint();
    QVERIFY(f.requestedRows().contains(5000));
    QVERIFY2(f.hintOrderFault().isEmpty(), qPrintable(f.hintOrderFault()));
    QCOMPARE(f.calls.last().first >= 5000, true);

    // Baselines for the next steps: painting again and selecting everything redraw cells, so
    // requests grow, but the visible range is unchanged and no hint may follow.
    const int hints = f.hintCount();
    const qsizetype requests = f.requestedRows().size();
    f.paint();
    f.view.selectAllRows();
    f.paint();
    QCOMPARE(f.hintCount(), hints);
    QVERIFY(f.requestedRows().size() > requests);

    // Going back to the top changes the range once, so it costs exactly one hint, even though the
    // first screen was hinted before.
    f.view.verticalScrollBar()->setValue(0);
    f.paint();
    QCOMPARE(f.hintCount(), hints + 1);
    f.model.setRows(kHugeRows); // same range, new contents: hinted again
    f.paint();
    QCOMPARE(f.hintCount(), hints + 2);
    QVERIFY2(f.hintOrderFault().isEmpty(), qPrintable(f.hintOrderFault()));
}

void TestRowView::wheelAndPageKeysScroll() {
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    const QPoint at = f.rowCenter(1);
    // An angle delta of 120 is one notch of a usual wheel, and a negative value turns it towards
    // the user, so the view moves down by the system's number of lines per notch.
    QWheelEvent wheel(at, f.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.view.viewport(), &wheel);
    QCOMPARE(f.view.firstVisibleRow(), QApplication::wheelScrollLines());

    const int page = f.view.fullyVisibleRowCount();
    // Returns to row 0 so that the page steps can be counted from there. With 13 full rows, Page
    // Down gives 13, Shift+Page Down gives 26 with 13 to 26 selected, and Page Up gives 13 again.
    QTest::keyClick(&f.view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(f.view.firstVisibleRow(), 0);
    QTest::keyClick(&f.view, Qt::Key_PageDown);
    QCOMPARE(f.view.firstVisibleRow(), page);
    QCOMPARE(f.view.currentIndex().row(), page);
    QTest::keyClick(&f.view, Qt::Key_PageDown, Qt::ShiftModifier);
    QCOMPARE(f.view.firstVisibleRow(), 2 * page);
    QCOMPARE(f.view.selectedRowRanges(), Ranges({{page, 2 * page}}));
    QTest::keyClick(&f.view, Qt::Key_PageUp);
    QCOMPARE(f.view.firstVisibleRow(), page);
    QCOMPARE(f.view.selectedRowRanges(), Ranges({{page, page}}));

    // Down from the last fully visible row scrolls by one row.
    for (int i = 0; i < page - 1; ++i)
        QTest::keyClick(&f.view, Qt::Key_Down);
    // After page - 1 steps the cursor is on the last fully visible row: from 13 it reaches 25 with
    // 13 to 25 in view. Nothing has scrolled yet, and the next step to 26 has to.
    QCOMPARE(f.view.firstVisibleRow(), page);
    QTest::keyClick(&f.view, Qt::Key_Down);
    QCOMPARE(f.view.firstVisibleRow(), page + 1);
}

void TestRowView::dragSelectionAutoScrolls() {
    Fixture f(1000);
    QVERIFY(f.show());
    // Kept from before the drag, to prove later that the selection grew past the rows that could
    // be reached without scrolling.
    const int lastAtPress = f.view.lastVisibleRow();
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, f.rowCenter(2));
    QTest::mouseMove(f.view.viewport(), f.rowCenter(4));
    QCOMPARE(f.view.selectedRowRanges(), Ranges({{2, 4}}));
    const QPoint below(10, f.view.viewport()->height() + 30);
    // This is the last move sent before the release, so any scrolling after it has to come from
    // the view itself while the pointer rests below the viewport.
    QTest::mouseMove(f.view.viewport(), below);
    // Polls while running the event loop, so timers can fire, and gives up after a timeout.
    QTRY_VERIFY(f.view.firstVisibleRow() >= 3);
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, below);
    const Ranges ranges = f.view.selectedRowRanges();
    QCOMPARE(ranges.size(), 1);
    // The anchor at row 2 has left the screen by now, but it must still be the start of the single
    // range.
    QCOMPARE(ranges.first().first, 2);
    QVERIFY(ranges.first().second > lastAtPress);
    QCOMPARE(ranges.first().second, f.view.currentIndex().row());
    const int first = f.view.firstVisibleRow();
    QTest::qWait(150); // scrolling stops with the button
    QCOMPARE(f.view.firstVisibleRow(), first);
}

// The lineLength column is the length of one row's text, and a stretch of -1 means that no column
// stretches. Long text is expected to make the view scroll with a single column or a stretch
// column, while among fixed columns it is cut and the column widths alone decide.
void TestRowView::horizontalScrollBar_data() {
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<int>("columnWidth");
    QTest::addColumn<int>("stretch");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("one column, short lines") << QStringList{} << 200 << -1 << 20 << false;
    QTest::newRow("one column, a long line") << QStringList{} << 200 << -1 << 600 << true;
    QTest::newRow("one column wider than the view") << QStringList{} << 900 << -1 << 20 << true;
    QTest::newRow("fixed columns wider than the view")
        << QStringList{"A", "B", "C"} << 200 << -1 << 20 << true;
    QTest::newRow("fixed columns, long text is cut")
        << QStringList{"A", "B"} << 100 << -1 << 600 << false;
    QTest::newRow("stretch column fills") << QStringList{"A", "B"} << 100 << 0 << 20 << false;
    QTest::newRow("stretch column, long text") << QStringList{"A", "B"} << 100 << 0 << 600 << true;
}

void TestRowView::horizontalScrollBar() {
    QFETCH(QStringList, columns);
    QFETCH(int, columnWidth);
    QFETCH(int, stretch);
    QFETCH(int, lineLength);
    QFETCH(bool, scrolls);
    Fixture f(100, columns);
    // Row 3 alone gets the long text. It is on the first screen, so its width is known once that
    // screen has been painted.
    f.text = [lineLength](int row, int) {
        return row == 3 ? QString(lineLength, 'x') : QStringLiteral("short");
    };
    for (int c = 0; c < f.model.columnCount(); ++c)
        f.view.setColumnWidth(c, columnWidth);
    f.view.setStretchColumn(stretch);
    QVERIFY(f.show());
    // Lets queued events run before the scroll bar's range is read.
    QApplication::processEvents();
    QScrollBar* bar = f.view.horizontalScrollBar();
    QCOMPARE(bar->maximum() > 0, scrolls);
    if (!scrolls)
        return;
    QVERIFY(bar->isVisible());
    QTest::keyClick(&f.view, Qt::Key_Right);
    QVERIFY(bar->value() > 0);
    // Cell rectangles are in viewport coordinates, so scrolling right by n pixels puts the left
    // edge of column 0 at -n.
    QCOMPARE(f.view.visualRect(f.model.index(0, 0)).left(), -bar->value());
    // Sorts out the 600-character cases. The furthest position plus the viewport's width is the
    // right-most pixel that can be reached, and it must cover the whole line.
    if (lineLength > 100) // the line fits once scrolled to the end
        QVERIFY(bar->maximum() + f.view.viewport()->width() >=
                f.view.fontMetrics().horizontalAdvance(QString(lineLength, 'x')));
}

void TestRowView::headerShowsCaptionsAndStretchFills() {
    const QStringList captions{"Item", "Count"};
    Fixture f(kHugeRows, captions);
    QHeaderView* header = f.view.header();
    // The window is not shown yet, so isVisible() would be false for any child. isVisibleTo()
    // tells whether the header would appear together with the view.
    QVERIFY(!header->isVisibleTo(&f.view));
    f.view.setHeaderVisible(true);
    f.view.setColumnWidth(1, 100);
    f.view.setStretchColumn(0);
    QVERIFY(f.show());
    QVERIFY(header->isVisible());
    QCOMPARE(header->count(), 2);
    for (int c = 0; c < captions.size(); ++c) {
        QCOMPARE(f.view.model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        // The captions are read from the view's model and from the header's, because the header
        // must show the same ones whichever model it uses.
        QCOMPARE(header->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        QCOMPARE(header->sectionSize(c), f.view.columnWidth(c));
    }
    QVERIFY(f.view.viewport()->geometry().top() >= header->height());
    QCOMPARE(f.view.columnWidth(1), 100);
    // The stretch column takes what the fixed one leaves: the viewport's width minus 100.
    QCOMPARE(f.view.columnWidth(0) + f.view.columnWidth(1), f.view.viewport()->width());
    // Five pixels past the right edge of column 0 is already column 1, so hit testing has to
    // follow the stretched width.
    QCOMPARE(f.view.indexAt(QPoint(f.view.columnWidth(0) + 5, 2)).column(), 1);

    f.view.setHeaderVisible(false);
    QVERIFY(!header->isVisible());
    // Hiding the header must give its height back to the rows.
    QVERIFY(f.view.viewport()->geometry().top() < header->height());
}

void TestRowView::rowCountChangesRecomputeRange() {
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    // Scrolls to the far end first, so that cutting the model to 5 rows leaves the old position
    // well beyond the last row and the view has to pull it back.
    QTest::keyClick(&f.view, Qt::Key_End, Qt::ControlModifier);
    f.paint();

    f.calls.clear();
    f.model.setRows(5);
    f.paint();
    QCOMPARE(f.view.firstVisibleRow(), 0);
    QCOMPARE(f.view.lastVisibleRow(), 4);
    QVERIFY(f.view.selectedRowRanges().isEmpty());
    QVERIFY(!f.calls.isEmpty());
    // A changed row count needs a new hint ahead of the first cell request, and that hint must
    // stop at the new last row, 4.
    QVERIFY(f.calls.first().hint);
    QCOMPARE(f.calls.first().last, 4);
    QCOMPARE(f.view.verticalScrollBar()->maximum(), 0);

    f.calls.clear();
    f.model.setRows(0);
    f.paint();
    // With no rows there is no visible range, which is reported as -1 for both ends.
    QCOMPARE(f.view.firstVisibleRow(), -1);
    QCOMPARE(f.view.lastVisibleRow(), -1);
    QTest::keyClick(&f.view, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(&f.view, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    // Neither the paint nor the keys and the click may hint or ask for a cell when the model is
    // empty.
    QVERIFY(f.calls.isEmpty());
    QCOMPARE(f.view.firstSelectedRow(), -1);
}

void TestRowView::gridLinesDrawn() {
    Fixture f(100, {"A", "B"});
    // Empty text leaves background and grid lines alone in the cells, so no glyph can cover a
    // sampled pixel.
    f.text = [](int, int) { return QString(); };
    f.view.setColumnWidth(0, 120);
    QVERIFY(f.show());
    const int h = f.view.rowHeight();
    const QImage plain = f.view.viewport()->grab().toImage();
    f.view.setGridLines(true);
    const QImage grid = f.view.viewport()->grab().toImage();
    const QRgb line = f.view.palette().color(QPalette::Inactive, QPalette::Midlight).rgb();
    // Lines are drawn inside the cell, on its last pixel row and column: with a row height of 22
    // that is y = 21, and with a column 120 wide it is x = 119.
    QCOMPARE(grid.pixel(60, h - 1), line);  // between rows 0 and 1
    QCOMPARE(grid.pixel(119, h + 3), line); // right edge of column 0
    // The same pixel differs without grid lines, so the match above cannot come from a background
    // of the same colour.
    QVERIFY(plain.pixel(60, h - 1) != line);
}

void TestRowView::mouseSignalsCarryTheRow() {
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    QSignalSpy clicked(&f.view, &QAbstractItemView::clicked);
    QSignalSpy doubleClicked(&f.view, &QAbstractItemView::doubleClicked);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.rowCenter(4));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.first().first().toModelIndex().row(), 4);
    // A real double click is a click followed by the double-click event.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.rowCenter(6));
    QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.rowCenter(6));
    QCOMPARE(doubleClicked.size(), 1);
    QCOMPARE(doubleClicked.first().first().toModelIndex().row(), 6);
    QCOMPARE(f.view.selectedRowRanges(), Ranges({{6, 6}}));
}

void TestRowView::copyShortcutReachesTheOwner() {
    Fixture f(10);
    // Declared after the fixture and so destroyed before it. It thereby leaves the view's list of
    // children in time, and the view does not try to delete an object on the stack.
    QAction copy(&f.view);
    copy.setShortcut(QKeySequence::Copy);
    // This context fires only while the view itself has the focus, which is why setFocus() comes
    // before the key. The view must also let Ctrl+C through and not consume it.
    copy.setShortcutContext(Qt::WidgetShortcut);
    f.view.addAction(&copy);
    QSignalSpy triggered(&copy, &QAction::triggered);
    QVERIFY(f.show());
    f.view.setFocus();
    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(triggered.size(), 1);
}

void TestRowView::wholeModelChangesCoverShownRows_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("firstRow");
    for (const char* change : {"highlight", "row source", "cell text"}) {
        QTest::addRow("%s at the top", change) << change << 0;
        QTest::addRow("%s in the middle", change) << change << kHugeRows / 2;
        // One past the last row is beyond the scroll bar's range, so the bar stops at its maximum
        // and the final rows are shown.
        QTest::addRow("%s at the end", change) << change << kHugeRows;
    }
}

// A change of every row (a search's highlight, another source) is signalled over the rows on
// screen alone, and those are painted again: Qt's views walk every row of the range they get.
void TestRowView::wholeModelChangesCoverShownRows() {
    QFETCH(QString, change);
    QFETCH(int, firstRow);
    Fixture f(kHugeRows);
    QVERIFY(f.show());
    f.view.verticalScrollBar()->setValue(firstRow);
    f.paint();
    const int first = f.view.firstVisibleRow();
    const int last = f.view.lastVisibleRow();
    QVERIFY(first >= 0 && last >= first);

    QList<QPair<int, int>> signalled;
    // Connected after scrolling and painting, so the list holds signals from the change under
    // test.
    connect(&f.model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& from, const QModelIndex& to) {
                signalled.append({from.row(), to.row()});
            });
    f.calls.clear();
    // The lambdas return a reference into this object, so they hold a shared pointer to keep it
    // alive for as long as the model keeps the callback.
    const std::shared_ptr<HeldRows> rows = HeldRows::OfTexts({"one"});
    if (change == "highlight") {
        f.model.setRowSource([rows]() -> const RowSource& { return *rows; });
        // Installing the source signals a change of its own. It is dropped here so that the checks
        // below see what setHighlight() signals.
        signalled.clear();
        f.model.setHighlight([](QStringView, bool) { return std::vector<TextSpan>{}; });
    } else if (change == "row source") {
        f.model.setRowSource([rows]() -> const RowSource& { return *rows; });
    } else {
        // Replaces the fixture's callback, so it has to log its requests itself for the check at
        // the end.
        f.model.setCellText([&](int row, int) {
            f.calls.append({false, row, row});
            return QStringLiteral("new %1").arg(row);
        });
    }
    // Guards the loop below, which would pass without checking anything if no signal had come.
    QVERIFY(!signalled.isEmpty());
    for (const auto& [from, to] : signalled)
        QVERIFY2(from >= first && to <= last && from <= to,
                 qPrintable(QStringLiteral("rows %1 to %2 signalled, %3 to %4 shown")
                                .arg(from)
                                .arg(to)
                                .arg(first)
                                .arg(last)));
    // In the other two cases the text comes from the row source, which does not log requests, so
    // repainting can be seen here only.
    if (change == "cell text") {
        QTRY_VERIFY(f.requestedRows().contains(first)); // painted again without being asked
        QVERIFY(f.requestedRows().contains(last));
    }
}

// A view that counts the cell rectangles it is asked for.
class CountingView : public RowView {
public:
    // Mutable because visualRect() is const, and it is counted there.
    mutable qint64 rects = 0;
    QRect visualRect(const QModelIndex& index) const override {
        ++rects;
        return RowView::visualRect(index);
    }
};

// Any model may signal a change of all its rows: the view looks at the shown ones alone.
void TestRowView::viewWalksOnlyShownRowsOfAChange() {
    // Needs no Q_OBJECT, as it only emits a signal inherited from its base, and a local class
    // could not have one.
    class EveryRow : public QAbstractTableModel {
    public:
        int rowCount(const QModelIndex& = {}) const override { return 1'000'000; }
        int columnCount(const QModelIndex& = {}) const override { return 2; }
        QVariant data(const QModelIndex&, int role) const override {
            return role == Qt::DisplayRole ? QVariant("cell") : QVariant();
        }
        // Signals one range over all million rows and both columns, which a view that walks the
        // range would answer with two million rectangles.
        void changeAll() { emit dataChanged(index(0, 0), index(rowCount() - 1, 1)); }
    } model;
    CountingView view;
    view.setModel(&model);
    view.resize(420, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.verticalScrollBar()->setValue(500'000);
    view.viewport()->repaint();
    // Setting up, scrolling and painting ask for rectangles too, so the count restarts just before
    // the change.
    view.rects = 0;
    model.changeAll();
    const int shown = view.lastVisibleRow() - view.firstVisibleRow() + 1;
    // Allows one rectangle for each shown cell: 14 rows of two columns give at most 28. The signal
    // is handled before changeAll() returns, so the count is complete by then.
    QVERIFY2(view.rects <= 2 * shown, qPrintable(QString::number(view.rects)));
}

// A rule's background under its match, a whole-row rule across the row, a search match on top
// of a rule, the selection over all of them, and text that reads on a dark palette.
void TestRowView::coloursArePaintedInTheirLayers() {
    Fixture f(40);
    // Characters 0 to 3 are the a's, 5 to 14 the two ERRORs and 16 to 19 the b's; the spans and
    // areas below rely on these positions.
    const QString text = QStringLiteral("aaaa ERRORERROR bbbb");
    f.text = [&](int, int) { return text; };
    const Rgb red{200, 0, 0}, grey{160, 160, 160}, yellow{255, 230, 0};
    f.model.setColouring([&](QStringView line, bool, LineNumber number) {
        std::vector<ColourSpan> layers;
        // The model has no row source here, and the test relies on line numbers being equal to row
        // indexes, so this is the layer of row 3.
        if (number == LineNumber(3))
            layers.push_back({0, line.size(), std::nullopt, grey, true});
        layers.push_back({5, 10, std::nullopt, red, false});
        if (number == LineNumber(5))
            layers.push_back({0, 4, std::nullopt, yellow, false}); // no text colour of its own
        return layers;
    });
    // Covers characters 5 to 9, the first ERROR. The rule's red spans 5 to 14, so the second ERROR
    // shows the rule and the first shows the match on top of it.
    f.model.setHighlight([](QStringView, bool) { return std::vector<TextSpan>{{5, 5}}; });
    QVERIFY(f.show());
    const QImage image = f.view.viewport()->grab().toImage();
    const QColor redColour(200, 0, 0), match(255, 226, 80);
    // Half the area is enough, since the glyphs drawn over the background take up the rest.
    QVERIFY(Share(image, TextArea(f.view, 0, text, 10, 15), redColour) > 0.5);
    QVERIFY(Share(image, TextArea(f.view, 0, text, 5, 10), match) > 0.5);
    QCOMPARE(Share(image, TextArea(f.view, 0, text, 0, 4), redColour), 0.0);
    const QRect rowThree = f.view.visualRect(f.model.index(3, 0));
    // Three pixels from the right edge is past the end of the text, so only a layer that fills the
    // whole row can colour it. The same spot one row further down must show the plain base colour.
    QCOMPARE(image.pixelColor(f.view.viewport()->width() - 3, rowThree.center().y()),
             QColor(160, 160, 160));
    QCOMPARE(image.pixelColor(f.view.viewport()->width() - 3,
                              rowThree.center().y() + f.view.rowHeight()),
             f.view.palette().color(QPalette::Base));

    // The selection lies over the colours, which show through it.
    f.view.selectSingleRow(0);
    const QImage selected = f.view.viewport()->grab().toImage();
    // Neither pure red nor the pure highlight colour may be left, which means the two have been
    // blended. An opaque selection would fail the second check.
    QCOMPARE(Share(selected, TextArea(f.view, 0, text, 10, 15), redColour), 0.0);
    QCOMPARE(Share(selected, TextArea(f.view, 0, text, 10, 15),
                   f.view.palette().color(QPalette::Highlight)),
             0.0);

    // On a dark palette the light text would not read on the yellow: it is drawn dark.
    QPalette dark = f.view.palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    f.view.setPalette(dark);
    // The selection has to go before the next grab, so that the colours are measured on their own
    // again.
    f.view.clearSelection();
    const QImage darkImage = f.view.viewport()->grab().toImage();
    const QRect yellowText = TextArea(f.view, 5, text, 0, 4);
    QVERIFY(Share(darkImage, yellowText, QColor(255, 230, 0)) > 0.3);
    QCOMPARE(Share(darkImage, yellowText, QColor(235, 235, 235)), 0.0);
    // The b's of row 3 lie outside both the red rule and the match, so they stand directly on the
    // grey of the whole row.
    const QRect onGrey = TextArea(f.view, 3, text, 16, 20);
    QVERIFY(Share(darkImage, onGrey, QColor(160, 160, 160)) > 0.3);
    QCOMPARE(Share(darkImage, onGrey, QColor(235, 235, 235)), 0.0);
}

void TestRowView::ansiColoursShowAndEscapesHide() {
    Fixture f(10);
    // Sets a red background for four spaces, resets it, and ends with an erase-line sequence,
    // which carries no colour but has to be hidden as well.
    const QString line = QStringLiteral("\x1b[41m    \x1b[0m tail \x1b[K");
    f.text = [&](int, int) { return line; };
    f.model.setAnsiColours(true);
    QVERIFY(f.show());
    const QString painted = f.model.index(0, 0).data(kPaintedTextRole).toString();
    // The four coloured spaces and the one before "tail" remain, which makes five in front and one
    // behind.
    QCOMPARE(painted, QStringLiteral("     tail "));
    QCOMPARE(f.model.index(0, 0).data().toString(), line); // the text searched keeps them
    const QImage image = f.view.viewport()->grab().toImage();
    const QColor ansiRed = QColor(170, 0, 0); // red as tuned for a light background
    // Positions are measured in the painted text, as hidden escapes take no room. Spaces have no
    // glyphs, so nearly the whole area must be red; "tail" at 5 to 8 comes after the reset and
    // must have none.
    QVERIFY(Share(image, TextArea(f.view, 0, painted, 0, 4), ansiRed) > 0.9);
    QCOMPARE(Share(image, TextArea(f.view, 0, painted, 5, 9), ansiRed), 0.0);
    f.model.setAnsiColours(false);
    QCOMPARE(f.model.index(0, 0).data(kPaintedTextRole).toString(), line);
}

void TestRowView::gutterMarksTheRowsAndTakesClicks() {
    RowModel model;
    std::vector<Row> rows;
    for (int n = 0; n < 30; ++n)
        rows.push_back(Row{QStringLiteral("line %1").arg(n), LineNumber(100 + n), 7, false, false});
    // Shared with the callback below, which returns a reference into it, so the rows live as long
    // as the model can ask for them.
    const auto held = std::make_shared<HeldRows>(rows);
    model.setRowSource([held]() -> const RowSource& { return *held; });
    model.setRows(30);
    // Marks are looked up by line number, not by row. Line numbers start at 100, so 102 marks row
    // 2 and 104 marks row 4; the flags are combined with a bitwise or, so a line could carry both.
    model.setGutterMarks([](LineNumber line) {
        return (line == LineNumber(102) ? kMarkedLine : 0) |
               (line == LineNumber(104) ? kResultLine : 0);
    });
    RowView view;
    view.setModel(&model);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // There is no gutter widget until something has to be shown in it, and it is gone again once
    // the last option is switched off.
    QVERIFY(!view.gutter());
    view.setMarkGutterVisible(true);
    QVERIFY(view.gutter() && view.gutterWidth() > 0);
    const int narrow = view.gutterWidth();
    view.setLineNumbersVisible(true);
    QVERIFY(view.gutterWidth() > narrow);
    view.setLineNumbersVisible(false);
    QCOMPARE(view.gutterWidth(), narrow);

    const QImage gutter = view.gutter()->grab().toImage();
    const int h = view.rowHeight();
    // Row n starts at n times the row height in the gutter. Staying 3 pixels inside the cell keeps
    // its border out of the measurement, and the unmarked row 1 must show none of the colour.
    QVERIFY(Share(gutter, QRect(3, 2 * h + 3, narrow - 6, h - 6), QColor(60, 120, 216)) > 0.9);
    QCOMPARE(Share(gutter, QRect(3, 1 * h + 3, narrow - 6, h - 6), QColor(60, 120, 216)), 0.0);
    // The result mark is a strip along the right edge, so only the last 3 pixels of row 4 are
    // measured.
    QVERIFY(Share(gutter, QRect(narrow - 3, 4 * h, 3, h), QColor(230, 140, 0)) > 0.9);

    QSignalSpy clicked(&view, &RowView::gutterClicked);
    QTest::mouseClick(view.gutter(), Qt::LeftButton, {}, QPoint(narrow / 2, 7 * h + h / 2));
    QCOMPARE(clicked.size(), 1);
    // The signal carries the row index 7, not its line number 107.
    QCOMPARE(clicked.first().first().toInt(), 7);
    view.setMarkGutterVisible(false);
    QVERIFY(!view.gutter());
}

void TestRowView::ctrlWheelAsksToZoom() {
    Fixture f(1000);
    QVERIFY(f.show());
    QSignalSpy zoom(&f.view, &RowView::zoomRequested);
    const QPoint at = f.rowCenter(2);
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(at, f.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.viewport(), &event);
    };
    // A full notch asks for one step at once. The first -60 is held back, and the second completes
    // -120 and asks for one step the other way, which makes two signals in all.
    wheel(120, Qt::ControlModifier);
    wheel(-60, Qt::ControlModifier);
    wheel(-60, Qt::ControlModifier); // two half notches make one
    wheel(-120, Qt::NoModifier);     // scrolls, no zoom
    QCOMPARE(zoom.size(), 2);
    QCOMPARE(zoom.at(0).first().toInt(), 1);
    QCOMPARE(zoom.at(1).first().toInt(), -1);
    QVERIFY(f.view.firstVisibleRow() > 0);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included here, after the class.
RILLVIEW_UI_TEST_MAIN(TestRowView)
#include "test_rowview.moc"
