// Times the Analyze Log window over a large result set: opening it (rows handed over, shown,
// first screen painted) and "List" on a few columns, with a cut | sort | uniq -c pipeline over
// the same lines as the yardstick for counting one column.
//
//   bench_analyze [--lines N] [--runs N]

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/paintwatch.h"
#include "logdata/rows/heldrows.h"
#include "ui/analyzelog.h"
#include "ui/listlog.h"

using namespace rillview;

namespace {

// Combined-layout lines with realistic spreads: many client addresses, few status codes,
// a few thousand distinct user agents, brackets inside some of them.
QStringList GenerateCombinedLines(int count) {
    std::mt19937 random(42);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const char* methods[] = {"GET", "GET", "GET", "GET", "POST", "HEAD"};
    const char* paths[] = {"/index.html",
                           "/images/logo.png",
                           "/api/v1/items?id=",
                           "/login",
                           "/search?q=error+report&page=",
                           "/static/app.js"};
    const int statuses[] = {200, 200, 200, 200, 200, 200, 304, 304, 404, 301, 500, 403};
    const char* referrers[] = {"-", "http://example.com/", "https://www.example.org/search?q=x",
                               "http://intranet.example/dashboard"};
    const char* agents[] = {"Mozilla/5.0 (X11; Linux x86_64; rv:%d) Gecko/20100101 Firefox/%d",
                            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/%d.0.%d Safari/537",
                            "Opera/9.80 [en] (X11; Linux) Presto/2.%d Version/%d", "curl/7.%d.%d",
                            "Googlebot/2.1 (+http://www.google.com/bot.html; %d.%d)"};
    QStringList lines;
    lines.reserve(count);
    char agent[160];
    char line[512];
    for (int n = 0; n < count; ++n) {
        std::snprintf(agent, sizeof agent, agents[pick(5)], pick(60), pick(30));
        const int second = n / 20;
        std::snprintf(line, sizeof line,
                      "%d.%d.%d.%d - %s [%02d/May/2015:%02d:%02d:%02d +0000] \"%s %s%d HTTP/1.1\" "
                      "%d %d \"%s\" \"%s\"",
                      10 + pick(3), pick(40), pick(25), pick(20), pick(10) ? "-" : "frank",
                      17 + second / 86400, second / 3600 % 24, second / 60 % 60, second % 60,
                      methods[pick(6)], paths[pick(6)], pick(5000), statuses[pick(12)],
                      pick(200000), referrers[pick(4)], agent);
        lines.append(QString::fromLatin1(line));
    }
    return lines;
}

QWidget* ViewportOf(QWidget* window) {
    return window->findChild<QAbstractItemView*>("ListView1")->viewport();
}

// Wall time and this process's CPU time: the machine is shared, and CPU time is what our
// own code spent whatever else runs beside it.
struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart() {
        wall_.start();
        cpu_ = CpuSeconds();
    }
    Timing elapsed() const { return {wall_.nsecsElapsed() / 1e9, CpuSeconds() - cpu_}; }

private:
    static double CpuSeconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return now.tv_sec + now.tv_nsec / 1e9;
    }
    QElapsedTimer wall_;
    double cpu_ = 0;
};

Timing BestOf(int runs, const std::function<Timing()>& run) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const Timing t = run();
        best = {std::min(best.wall, t.wall), std::min(best.cpu, t.cpu)};
    }
    return best;
}

void Report(const char* what, const Timing& t) {
    std::printf("%-46s %7.3f s wall, %7.3f s CPU\n", what, t.wall, t.cpu);
}

Timing OpenWindow(const QStringList& lines) {
    const Stopwatch watch;
    TFormAnalyzeLog window;
    window.LogType = QStringLiteral("apache");
    window.CreateColumns();
    window.SetRows(lines);
    PaintWatch painted(ViewportOf(&window));
    window.show();
    painted.waitForPaint();
    return watch.elapsed();
}

// "List" on one column until the frequency window has painted its first screen.
Timing ListColumn(TFormAnalyzeLog& window, const QString& caption, qsizetype& distinct) {
    auto* combo = window.findChild<QComboBox*>("ComboBox1");
    combo->setCurrentIndex(combo->findText(caption));
    const Stopwatch watch;
    window.Button1Click();
    // Closed windows stay until exit in the program; here each run frees its own.
    const std::unique_ptr<TFormListLog> list(window.findChildren<TFormListLog*>().last());
    {
        PaintWatch painted(ViewportOf(list.get()));
        painted.waitForPaint();
    }
    distinct = list->MyDataList.size();
    return watch.elapsed();
}

// The parts of "List" without the window: splitting out the column, counting and sorting.
void ReportParts(const QStringList& lines, int field, int runs) {
    QStringList values;
    Report("  collect the column", BestOf(runs, [&] {
               values = QStringList();
               const Stopwatch watch;
               values = rillview::CollectField(*rillview::HeldRows::OfTexts(lines),
                                               QStringLiteral("apache"), field);
               return watch.elapsed();
           }));
    Report("  count and sort", BestOf(runs, [&] {
               const Stopwatch watch;
               const QList<TItemCount> items = rillview::CountAndSortValues(values);
               return watch.elapsed();
           }));
}

double PipelineSeconds(const QStringList& lines, int field) {
    QTemporaryDir dir;
    const QString path = dir.filePath("access.log");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(lines.join(u'\n').toUtf8() + '\n');
    file.close();
    const QString command =
        QStringLiteral(
            "cut -d' ' -f%1 '%2' | LC_ALL=C sort | uniq -c | LC_ALL=C sort -rn >/dev/null")
            .arg(field)
            .arg(path);
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute("sh", {"-c", command}) != 0)
        qFatal("the cut | sort | uniq pipeline failed");
    return timer.nsecsElapsed() / 1e9;
}

int ArgValue(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = ArgValue(args, "--lines", 1000000);
    const int runs = ArgValue(args, "--runs", 3);

    Stopwatch watch;
    const QStringList lines = GenerateCombinedLines(count);
    std::printf("generated %d combined lines in %.3f s\n", count, watch.elapsed().wall);

    Report("open window (rows, show, first paint)",
           BestOf(runs, [&] { return OpenWindow(lines); }));

    TFormAnalyzeLog window;
    window.LogType = QStringLiteral("apache");
    window.CreateColumns();
    window.SetRows(lines);
    window.show();
    Timing status;
    for (const QString caption : {"Status", "IP Address", "User Agent"}) {
        qsizetype distinct = 0;
        const Timing best = BestOf(runs, [&] { return ListColumn(window, caption, distinct); });
        const QString title = QStringLiteral("List on %1 (%2 distinct)").arg(caption).arg(distinct);
        Report(qPrintable(title), best);
        ReportParts(lines, window.findChild<QComboBox*>("ComboBox1")->findText(caption), runs);
        if (caption == "Status")
            status = best;
    }
    // Status is field 9 for cut: the time stamp holds a blank.
    const double pipeline = PipelineSeconds(lines, 9);
    std::printf("cut | sort | uniq -c | sort -rn on Status: %.3f s wall; "
                "List on Status takes %.2fx its time\n",
                pipeline, status.wall / pipeline);
    return 0;
}
