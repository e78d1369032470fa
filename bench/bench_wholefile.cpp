// Whole-file analysis: "List" on one column over every line of a log (the counting engine, in a
// fresh process so that its peak memory is its own), the memory per distinct value, and the
// Analyze window switched to the whole file until its first screen is painted.
//
//   bench_wholefile count LOG FIELD [--workers N] [--runs N] [--mode raw|utf8] [--budget BYTES]
//   bench_wholefile distinct PATH N      writes a log whose IP column has N distinct values
//   bench_wholefile paint LOG [--runs N]

#include <cstdio>
#include <ctime>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>

#include "analysis/columncount.h"
#include "bench/memoryuse.h"
#include "bench/paintwatch.h"
#include "logdata/rows/filerows.h"
#include "logdata/rows/wholefilerows.h"
#include "logdata/text/linecount.h"
#include "ui/analyzelog.h"

using namespace rillview;

namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

QString Arg(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

ReadMode ModeOf(const QString& name) {
    return name == "utf8" ? ReadMode{false, TextEncoding::Utf8} : ReadMode{};
}

// Prints key value lines for the script: the best time of the runs, the CPU it took, what was
// counted and the memory it took.
int Count(const QStringList& args) {
    const QString path = args.value(2);
    const int field = args.value(3).toInt();
    const int workers = Arg(args, "--workers", "0").toInt();
    const int runs = Arg(args, "--runs", "1").toInt();
    const ReadMode mode = ModeOf(Arg(args, "--mode", "raw"));
    const qint64 budget =
        Arg(args, "--budget", QString::number(DefaultListMemoryBudget())).toLongLong();
    const SharedOpener opener = OpenerFor(path);
    const long baseKib = CurrentRssKiB();
    double best = 1e30, bestCpu = 1e30;
    qint64 distinct = 0, rows = 0, textUnits = 0;
    bool stopped = false;
    std::size_t tableBytes = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = CpuSeconds();
        ColumnRequest request{"apache", field, mode, 0, workers};
        request.memoryBudget = budget;
        const ValueTable table = CountColumn(*opener, request);
        best = std::min(best, wall.nsecsElapsed() / 1e9);
        bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
        distinct = table.size();
        stopped = table.countStopped();
        rows = table.rows();
        tableBytes = table.bytes();
        textUnits = 0;
        for (qint64 i = 0; i < table.size(); ++i)
            textUnits += table.Text(i).size();
    }
    std::printf("seconds %.3f\ncpu_seconds %.3f\ndistinct %lld\nrows %lld\nstopped_at_budget %d\n",
                best, bestCpu, qlonglong(distinct), qlonglong(rows), int(stopped));
    std::printf("base_rss_kib %ld\npeak_rss_kib %ld\ntable_bytes %zu\ntext_units %lld\n", baseKib,
                PeakRssKiB(), tableBytes, qlonglong(textUnits));
    return 0;
}

// Access-log lines whose first field is a distinct address-like value on every line.
int WriteDistinct(const QStringList& args) {
    QFile file(args.value(2));
    const int count = args.value(3).toInt();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    QByteArray chunk;
    char line[256];
    for (int n = 0; n < count; ++n) {
        const int size = std::snprintf(
            line, sizeof line,
            "10.%d.%d.%d - - [01/Jan/2023:00:00:01 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"b\"\n",
            n >> 16, (n >> 8) & 0xff, n & 0xff);
        chunk.append(line, size);
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return 0;
}

// The Analyze window over the log's cached rows, switched to the whole file, until the first
// screen of the whole file is painted.
int Paint(QApplication& app, const QStringList& args) {
    const QString path = args.value(2);
    const int runs = Arg(args, "--runs", "5").toInt();
    LoadedLog log;
    log.Use(OpenerFor(path));
    CountLogFile(*log.Opener(), log.mode, log.lineCount, log.checkpoints);
    log.marks.identity = log.Opener()->Identity();
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        TFormAnalyzeLog window;
        window.LogType = "apache";
        window.CreateColumns();
        window.SetRows(QStringList{"a", "b"});
        window.SetWholeFile(std::make_shared<WholeFileRows>(log), log.lineCount);
        window.show();
        app.processEvents();
        auto* view = window.findChild<QAbstractItemView*>("ListView1");
        PaintWatch painted(view->viewport());
        QElapsedTimer wall;
        wall.start();
        window.findChild<QPushButton*>("ButtonWholeFile")->click();
        painted.waitForPaint();
        best = std::min(best, wall.nsecsElapsed() / 1e9);
    }
    std::printf("whole_file_first_paint_seconds %.4f\nlines %lld\n", best,
                qlonglong(log.lineCount));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString what = args.value(1);
    if (what == "count")
        return Count(args);
    if (what == "distinct")
        return WriteDistinct(args);
    if (what == "paint")
        return Paint(app, args);
    std::fprintf(stderr, "usage: bench_wholefile count LOG FIELD | distinct PATH N | paint LOG\n");
    return 2;
}
