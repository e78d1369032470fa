// One search in a fresh process through the main window, then what a user does with its
// results: the last result scrolled into view and painted, the results saved (against grep -F
// writing the same lines), and optionally the Analyze window with "List" on Status.
//
//   bench_results [--analyze] <log file> <text>
// Prints "name value" pairs, one per line, for bench/search-bench.sh.

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/memoryuse.h"
#include "bench/paintwatch.h"
#include "logdata/results/resultswriter.h"
#include "ui/analyzelog.h"
#include "ui/listlog.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

// Drives one TAppForm through its own handlers and prints each figure as soon as it is known. The
// order matters: the search fills form.SearchResults, which the save then writes out. The main
// timer is restarted before each timed step, while the grep run keeps its own. Memory is read just
// before and just after the search, and the peak is read last, over all that ran.
void Print(const char* name, double value) {
    std::printf("%s %.6f\n", name, value);
}

// Counts the CPU time of all threads of this process, so it can exceed the wall time of the same
// step. Child processes such as grep are not in it.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// The time includes starting the process. "-e" keeps a text that begins with a dash from being
// read as an option, and -1 waits without a limit.
double GrepWriteSeconds(const QString& text, const QString& path, const QString& out) {
    QProcess grep;
    grep.setStandardOutputFile(out);
    QElapsedTimer timer;
    timer.start();
    grep.start("grep", {"-F", "-e", text, path});
    if (!grep.waitForFinished(-1))
        qFatal("grep did not run");
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built, which picks its platform then. A value already in
    // the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool analyze = args.removeAll("--analyze") > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_results [--analyze] <log file> <text>\n");
        return 2;
    }
    const QString path = args[0], text = args[1];
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    TAppForm form;
    form.show();
    form.DosyaAc(path);
    const long rssBefore = CurrentRssKiB();
    form.Edit1->setText(text);
    QElapsedTimer timer;
    timer.start();
    form.ButtonSearchClick(form.ButtonSearch);
    Print("search_s", timer.nsecsElapsed() / 1e9);
    const qint64 count = form.SearchResults.size();
    std::printf("matches %lld\n", static_cast<long long>(count));
    const long rssAfter = CurrentRssKiB();
    // KiB become bytes here: growth of 2048 KiB over 100,000 matches prints about 20.97. No
    // matches print 0 instead of dividing by zero.
    Print("results_bytes_per_match",
          count ? double(rssAfter - rssBefore) * 1024 / double(count) : 0.0);

    {
        // The watch exists before the key is sent, so the paint that the key causes falls within
        // its life.
        PaintWatch painted(form.ListView1->viewport());
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(form.ListView1, &press);
        painted.waitForPaint();
        Print("last_result_painted_ms", timer.nsecsElapsed() / 1e6);
    }

    // Each writer starts with no dirty pages waiting, so neither pays for the other's writeback.
    QTemporaryDir dir;
    ::sync();
    Print("grep_write_s", GrepWriteSeconds(text, path, dir.filePath("grep.txt")));
    ::sync();
    timer.start();
    const double cpuBefore = CpuSeconds();
    rillview::WriteResultLines(dir.filePath("ours.txt"), form.SearchResults);
    Print("save_s", timer.nsecsElapsed() / 1e9);
    Print("save_cpu_s", CpuSeconds() - cpuBefore);

    if (analyze) {
        timer.start();
        const double cpuOpen = CpuSeconds();
        form.StartAnalyzeLog("apache");
        // last() needs a non-empty list, so the window must already be a child of the form when
        // StartAnalyzeLog returns.
        auto* window = form.findChildren<TFormAnalyzeLog*>().last();
        {
            PaintWatch painted(window->findChild<QAbstractItemView*>("ListView1")->viewport());
            painted.waitForPaint();
        }
        Print("analyze_open_s", timer.nsecsElapsed() / 1e9);
        Print("analyze_open_cpu_s", CpuSeconds() - cpuOpen);
        auto* combo = window->findChild<QComboBox*>("ComboBox1");
        // Chosen before the timer restarts, so the figure covers only the click and the list's
        // paint.
        combo->setCurrentIndex(combo->findText("Status"));
        timer.start();
        window->Button1Click();
        auto* list = window->findChildren<TFormListLog*>().last();
        {
            PaintWatch painted(list->findChild<QAbstractItemView*>("ListView1")->viewport());
            painted.waitForPaint();
        }
        Print("list_status_s", timer.nsecsElapsed() / 1e9);
    }
    std::printf("peak_rss_kib %ld\n", PeakRssKiB());
    return 0;
}
