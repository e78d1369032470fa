// CPU time an open About window costs while its letters fall: the window is shown for a while
// and the process's user + system time over that span is reported. Run it on a real display
// server (xvfb-run works) to count the drawing that reaches the screen.
//
//   bench_about [--seconds N] [--slide-after N]

#include <sys/resource.h>

#include <cstdio>

#include <QApplication>
#include <QTimer>

#include "identity/startup.h"
#include "ui/about.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int IntOption(const QStringList& arguments, const QString& name, int fallback) {
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitIdentity(QCoreApplication::applicationFilePath());
    const QStringList arguments = app.arguments();
    const int seconds = IntOption(arguments, "--seconds", 20);
    const int slideAfter = IntOption(arguments, "--slide-after", -1);

    TAboutBox box;
    box.show();

    // The first second (start-up, first paint) is left out of the figure.
    constexpr int warmUpMs = 1000;
    double cpuAtStart = 0;
    QTimer::singleShot(warmUpMs, [&] { cpuAtStart = CpuSeconds(); });
    if (slideAfter >= 0)
        QTimer::singleShot(slideAfter * 1000, [&] { box.Image1DblClick(&box); });
    QTimer::singleShot(warmUpMs + seconds * 1000, [&] {
        const double cpu = CpuSeconds() - cpuAtStart;
        std::printf("About window open %d s on %s: CPU %.3f s, %.2f %% of one core, %d drops\n",
                    seconds, qPrintable(QGuiApplication::platformName()), cpu,
                    100.0 * cpu / seconds, box.Rain.dropCount);
        app.quit();
    });
    return app.exec();
}
