// A gzip log read in place through the main window: the open (counting and taking access
// points), the last screen and screens anywhere painted, a search, and the index's memory. With
// --unpack, the unpack of a compressed log into a file.
//   bench_gzip <log.gz> [text]
//   bench_gzip --unpack <compressed log> <target>
// Prints one "name value" pair per line for bench/gzip-bench.sh.

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

#include "logdata/sources/gzipsource.h"
#include "logdata/sources/unpack.h"
#include "paintwatch.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

void Print(const char* name, double value) {
    std::printf("%s %.6f\n", name, value);
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Milliseconds from `move` until the list has painted.
double PaintedMs(TAppForm& form, const std::function<void()>& move) {
    PaintWatch painted(form.ListView1->viewport());
    QElapsedTimer timer;
    timer.start();
    move();
    painted.waitForPaint();
    return timer.nsecsElapsed() / 1e6;
}

int Unpack(const QString& source, const QString& target) {
    QElapsedTimer timer;
    timer.start();
    UnpackLog(source, target);
    Print("unpack_s", timer.nsecsElapsed() / 1e9);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "--unpack")
        return Unpack(args[1], args[2]);
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: bench_gzip <log.gz> [text]\n"
                             "       bench_gzip --unpack <compressed log> <target>\n");
        return 2;
    }
    const QString path = args[0];
    const QString text = args.size() > 1 ? args[1] : QStringLiteral("Googlebot");

    TAppForm form;
    form.resize(1000, 800);
    form.show();
    QElapsedTimer timer;
    timer.start();
    form.DosyaAc(path);
    Print("open_s", timer.nsecsElapsed() / 1e9);
    std::printf("lines %lld\n", static_cast<long long>(form.LineCount));

    const auto gzip = std::dynamic_pointer_cast<const GzipOpener>(form.Document->Log().Opener());
    if (!gzip) {
        std::fprintf(stderr, "%s is not read as gzip\n", qPrintable(path));
        return 1;
    }
    const std::shared_ptr<const GzipIndex> index = gzip->Index();
    const double mib = double(index->covered) / (1024 * 1024);
    Print("text_bytes", double(index->covered));
    Print("access_points", double(index->points.size()));
    Print("index_bytes", double(index->memoryBytes));
    Print("index_bytes_per_mib", index->memoryBytes / mib);

    Print("last_screen_painted_ms", PaintedMs(form, [&] {
              QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
              QApplication::sendEvent(form.ListView1, &press);
          }));
    // Screens anywhere, as a jump to a line brings them: every one a miss of the row cache.
    QRandomGenerator random(42);
    std::vector<double> screens;
    const int rows = int(std::min<qint64>(form.LineCount, TAppForm::MaxListRows));
    for (int i = 0; i < 20; ++i) {
        const int row = random.bounded(std::max(1, rows - 40));
        screens.push_back(
            PaintedMs(form, [&] { form.ListView1->verticalScrollBar()->setValue(row); }));
    }
    std::sort(screens.begin(), screens.end());
    Print("any_screen_painted_median_ms", screens[screens.size() / 2]);
    Print("any_screen_painted_max_ms", screens.back());

    form.Edit1->setText(text);
    timer.start();
    form.ButtonSearchClick(form.ButtonSearch);
    Print("search_s", timer.nsecsElapsed() / 1e9);
    std::printf("matches %lld\n", static_cast<long long>(form.SearchResults.size()));
    Print("rss_peak_kib", double(PeakRssKiB()));
    return 0;
}
