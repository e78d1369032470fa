// First paint, memory and selection cost of the row view over a 100,000,000-row model.
// Run with QT_QPA_PLATFORM=offscreen for figures that do not depend on a display.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>

#include <cstdio>

#include "analysis/highlightrules.h"
#include "procstat.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

// Puts a RowView over a RowModel whose cell text is made up on demand, and times painting, key
// handling, selection and scrolling. The shared state is lastAsked: the model's callback stores
// the row it was last asked for, and waitForPaint compares that with the view's last visible row.
// The key steps that are timed set it back to -1 first, so that an old request cannot pass for a
// new paint. Later steps call repaint() instead, which paints before it returns. The row count
// fits an int, but products with it need qint64.
constexpr int kRows = 100'000'000;

// Processes events until the view has painted through its last visible row, or 10 s have passed.
bool waitForPaint(const int& lastAsked, const RowView& view) {
    QElapsedTimer timer;
    timer.start();
    // A paint counts as complete when the last row asked for is the last one on screen; -1 means
    // that nothing has been asked for yet. lastAsked is a reference because the callback changes
    // it while the loop below runs events.
    auto painted = [&] { return lastAsked >= 0 && lastAsked == view.lastVisibleRow(); };
    while (!painted() && timer.elapsed() < 10'000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return painted();
}

// sendEvent returns after the handler has run, so the events can live on the stack. The repaint a
// key causes may still be pending then, which is why callers wait for it.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void printRow(const char* what, double ms, const char* note = "") {
    std::printf("| %-38s | %10.2f | %-28s |\n", what, ms, note);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Taken after QApplication is up but before the model and view exist, so the difference from
    // the later figures is not Qt's start-up.
    const double baseRss = benchstat::MemoryMiB("VmRSS");

    int lastAsked = -1;
    QElapsedTimer timer;
    timer.start();
    RowModel model;
    model.setColumns({"Rows"});
    model.setCellText([&lastAsked](qint64 row, int) {
        lastAsked = int(row);
        return QStringLiteral(
                   "192.0.2.%1 - - [16/Dec/2024:02:08:%2 +0000] \"GET /item/%3 HTTP/1.1\" 200 %4")
            .arg(row % 256)
            .arg(row % 60, 2, 10, QChar('0'))
            .arg(row)
            .arg(row % 9000 + 100);
    });
    model.setRows(kRows);
    RowView view;
    view.setModel(&model);
    view.setColumnWidth(0, 700);
    view.resize(741, 466);
    view.show();
    const bool painted = waitForPaint(lastAsked, view);
    const double firstPaint = timer.nsecsElapsed() / 1e6;

    std::printf("Row view over %d rows (%d rows on screen)\n\n", kRows,
                view.lastVisibleRow() - view.firstVisibleRow() + 1);
    std::printf("| %-38s | %10s | %-28s |\n", "step", "ms", "note");
    // The dashes are two longer than the column widths 38, 10 and 28, for the space on each side
    // of a cell. printRow uses the same widths.
    std::printf("|%s|%s|%s|\n", QByteArray(40, '-').constData(), QByteArray(12, '-').constData(),
                QByteArray(30, '-').constData());
    printRow("first paint (model, view, show)", firstPaint,
             painted ? "target 200 ms" : "NOT PAINTED");

    lastAsked = -1;
    timer.restart();
    sendKey(&view, Qt::Key_End, Qt::ControlModifier);
    // The wait alone would accept any painted screen; the second test requires that the last row,
    // 99,999,999, was the one asked for.
    const bool atEnd = waitForPaint(lastAsked, view) && lastAsked == kRows - 1;
    printRow("Ctrl+End to last row painted", timer.nsecsElapsed() / 1e6,
             atEnd ? "" : "LAST ROW NOT PAINTED");

    // Untimed set-up: back to the top, then one row down, so that the selection extended below
    // starts at row 1.
    sendKey(&view, Qt::Key_Home, Qt::ControlModifier);
    sendKey(&view, Qt::Key_Down, Qt::NoModifier);
    waitForPaint(lastAsked, view);
    lastAsked = -1;
    timer.restart();
    sendKey(&view, Qt::Key_End, Qt::ShiftModifier);
    // The wait has to come first, since the tests after it read what the paint and the key left
    // behind. value(0) gives a default pair when nothing is selected, so an empty selection fails
    // the comparison instead of reading past the list.
    const bool extended =
        waitForPaint(lastAsked, view) && lastAsked == kRows - 1 &&
        view.selectedRowRanges().value(0) == qMakePair(qint64(1), qint64(kRows - 1));
    printRow("Shift+End from row 1 to last, painted", timer.nsecsElapsed() / 1e6,
             extended ? "" : "LAST ROW NOT PAINTED");

    timer.restart();
    view.selectAllRows();
    const double selectAll = timer.nsecsElapsed() / 1e6;
    view.viewport()->repaint();
    // Includes the selecting as well as the repaint, as the timer is not restarted in between.
    const double selectAllPainted = timer.nsecsElapsed() / 1e6;
    printRow("select all", selectAll);
    printRow("select all, repainted", selectAllPainted,
             view.selectedRowRanges().size() == 1 ? "one range" : "SELECTION WRONG");

    timer.restart();
    for (int i = 0; i < 100; ++i) {
        // Widened before multiplying: from i = 22 on, the product passes 2,147,483,647 and would
        // overflow an int. For i = 50 the value is 50,000,000.
        view.verticalScrollBar()->setValue(int(qint64(kRows) * i / 100));
        view.viewport()->repaint();
    }
    printRow("100 jumps across the list, each", timer.nsecsElapsed() / 1e6 / 100);

    // Ten highlight rules of every kind and a search's matches: each paint of a whole screen,
    // at the window's first size and at a large one, beside the same screens without them.
    const auto ruleOf = [](const char* text, bool regex, bool wholeLine, Rgb background) {
        HighlightRule rule;
        rule.text = QString::fromLatin1(text);
        rule.regex = regex;
        rule.wholeLine = wholeLine;
        rule.background = background;
        rule.foreground = Rgb{0, 0, 0};
        return rule;
    };
    // The patterns fit the made-up rows, some on every row and some on a few. "02:08:3" needs a
    // second from 30 to 39, the whole-line rule an address ending in 10 to 19, and "\\d{4}$" a
    // size of at least 1000, so row % 9000 of 900 or more. Changing the row text changes how much
    // work the rules do.
    const HighlightRules rules({ruleOf("GET", false, false, {255, 224, 102}),
                                ruleOf("HTTP/1.1", false, false, {160, 230, 150}),
                                ruleOf("\\b200\\b", true, false, {156, 200, 255}),
                                ruleOf("192\\.0\\.2\\.1\\d\\b", true, true, {255, 179, 209}),
                                ruleOf("Dec", false, false, {255, 184, 112}),
                                ruleOf("item/\\d+7 ", true, false, {201, 179, 255}),
                                ruleOf("+0000", false, false, {143, 227, 227}),
                                ruleOf("\\d{4}$", true, false, {255, 150, 140}),
                                ruleOf("02:08:3", false, false, {255, 224, 102}),
                                ruleOf("- -", false, false, {160, 230, 150})});
    const MatchMarker match(QStringLiteral("item"), false, false);
    // Drops the selection left by the select-all step, so the screens below are painted without
    // it.
    view.clearSelection();
    const auto paintScreens = [&](const char* what) {
        // Handles what the resize and the model changes have queued, so that it is not charged to
        // the first screen.
        QApplication::processEvents();
        constexpr int kScreens = 50;
        double slowest = 0;
        const double cpuStart = (benchstat::CpuSeconds(RUSAGE_THREAD) * 1e3);
        timer.restart();
        for (int i = 0; i < kScreens; ++i) {
            // Steps of 2,000,000 rows. The average covers this move and the repaint, while the
            // slowest figure times the repaint alone.
            view.verticalScrollBar()->setValue(int(qint64(kRows) * i / kScreens));
            QElapsedTimer one;
            one.start();
            view.viewport()->repaint();
            slowest = std::max(slowest, one.nsecsElapsed() / 1e6);
        }
        const double each = timer.nsecsElapsed() / 1e6 / kScreens;
        const double cpu = ((benchstat::CpuSeconds(RUSAGE_THREAD) * 1e3) - cpuStart) / kScreens;
        char note[64];
        std::snprintf(note, sizeof note, "%d rows; CPU %.2f; slowest %.2f",
                      view.lastVisibleRow() - view.firstVisibleRow() + 1, cpu, slowest);
        printRow(what, each, note);
    };
    for (const QSize size : {QSize(741, 466), QSize(1600, 1000)}) {
        view.resize(size);
        // Both are cleared for each size, because the second size would otherwise start with the
        // rules and matches set for the first.
        model.setColouring({});
        model.setHighlight({});
        paintScreens(size.width() < 1000 ? "screen, plain" : "large screen, plain");
        model.setColouring(
            [&rules](QStringView text, bool cut, LineNumber) { return rules.Spans(text, cut); });
        model.setHighlight([&match](QStringView text, bool cut) { return match.Spans(text, cut); });
        paintScreens(size.width() < 1000 ? "screen, ten rules and matches (10 ms)"
                                         : "large screen, ten rules and matches");
    }

    std::printf("\nMemory: base %.1f MiB, current %.1f MiB, peak %.1f MiB (target under 50 MB)\n\n",
                baseRss, benchstat::MemoryMiB("VmRSS"), benchstat::MemoryMiB("VmHWM"));
    // The exit status depends on the three waited-for paints and the extended range. A time or
    // memory figure over its target still exits with 0.
    return painted && atEnd && extended ? 0 : 1;
}
