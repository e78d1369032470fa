// Following a growing log in the main window: how soon an appended line is painted, what a
// quiet followed log costs, how the window keeps up with a fast writer, and a 1 GiB append.
//   bench_follow [--appends N] [--idle SECONDS] [--rate LINES_PER_S] [--seconds S] [--big GIB]
//                [--huge ROWS] [--only-huge]
//   bench_follow --stalls FILE [--word TEXT] [--pattern REGEX]   (taskset -c 0,1 for two cores)
// With --soak MINUTES it runs the soak alone instead: a writer with rotations followed for that
// long (--soak-rate lines a second, a rotation every --rotate seconds).
// Run under xvfb-run or with QT_QPA_PLATFORM=offscreen. Every part writes its log in a
// temporary folder of its own.

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logdata/text/linecount.h"
#include "platform/cores.h"
#include "procstat.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

QByteArray Line(qint64 number) {
    return "203.0.113." + QByteArray::number(number % 250) +
           " - - [16/Dec/2024:10:00:00 +0000] \"GET /item/" + QByteArray::number(number) +
           " HTTP/1.1\" 200 512\n";
}

// A file opened for appending, written with plain write() calls as a logging program does.
class Appender {
public:
    explicit Appender(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT, 0644)) {}
    ~Appender() { ::close(fd_); }
    void Write(const QByteArray& bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t put =
                ::write(fd_, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (put <= 0)
                qFatal("cannot write the benchmark log");
            done += put;
        }
    }

private:
    int fd_;
};

// Notes the longest gap between ticks of a fast timer: how long the event loop was held up.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    double LongestMs() const { return longest_ / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

struct Window {
    explicit Window(const QString& path) {
        form.resize(741, 466);
        form.show();
        form.DosyaAc(path);
        form.Follow1->setChecked(true);
        form.ListView1->scrollToLastRow();
        QApplication::processEvents();
    }
    TAppForm form;
};

// Runs the event loop until `done` holds (looked at every millisecond) or the time is up.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop for `ms` milliseconds with nothing of the benchmark's own to do.
void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[at];
}

// The time from the end of a write() of one line to the end of the first paint of the list that
// shows it, over `appends` appends a few milliseconds apart.
void AppendToPaint(const QString& folder, int appends) {
    const QString path = folder + "/latency.log";
    QByteArray start;
    for (int i = 0; i < 10'000; ++i)
        start += Line(i);
    QFile::remove(path);
    Appender(path).Write(start);
    Window window(path);
    TAppForm& form = window.form;
    qint64 paintedRows = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 paintedAt = 0;
    struct PaintSpy : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                QTimer::singleShot(0, [this] { onPaint(); }); // after the paint has ended
            return false;
        }
    } spy;
    spy.onPaint = [&] {
        paintedRows = form.ListView1->lastVisibleRow() + 1;
        paintedAt = clock.nsecsElapsed();
    };
    form.ListView1->viewport()->installEventFilter(&spy);
    Appender appender(path);
    std::vector<double> latencies;
    for (int i = 0; i < appends; ++i) {
        const qint64 rows = form.LineCount + 1;
        appender.Write(Line(10'000 + i));
        const qint64 written = clock.nsecsElapsed();
        if (!WaitFor([&] { return paintedRows >= rows && paintedAt > written; }, 5000)) {
            std::printf("append %d was not painted within 5 s\n", i);
            return;
        }
        latencies.push_back((paintedAt - written) / 1e6);
        Idle(3 + i % 7); // a few quiet milliseconds between lines
    }
    std::printf("| append-to-paint latency, %d appends | median %.1f ms | 99th percentile %.1f ms "
                "| longest %.1f ms |\n",
                appends, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));
}

// CPU of the whole process while it follows a log that nothing writes to.
void IdleCost(const QString& folder, int seconds) {
    const QString path = folder + "/quiet.log";
    QFile::remove(path);
    Appender(path).Write(Line(1));
    Window window(path);
    Idle(500);
    const double cpu = benchstat::CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    Idle(seconds * 1000);
    const double used = benchstat::CpuSeconds() - cpu;
    std::printf("| idle, following a quiet log for %d s | CPU %.3f s | %.3f %% of a core |\n",
                seconds, used, 100.0 * used / (clock.nsecsElapsed() / 1e9));
}

// A writer thread adds `rate` lines a second for `seconds` seconds, in batches every
// millisecond; the window follows. Reports the longest stall of the event loop, the time to
// count the last line once the writer stopped, the CPU of the window's thread and memory.
void FastWriter(const QString& folder, int rate, int seconds) {
    const QString path = folder + "/fast.log";
    QFile::remove(path);
    Appender(path).Write(Line(0));
    Window window(path);
    TAppForm& form = window.form;
    const double rssBefore = benchstat::MemoryMiB("VmRSS");
    StallMeter stalls;
    std::atomic<bool> done{false};
    const qint64 total = qint64(rate) * seconds;
    const double cpu = benchstat::CpuSeconds(RUSAGE_THREAD);
    QElapsedTimer clock;
    clock.start();
    stalls.Start();
    std::thread writer([&] {
        Appender appender(path);
        const auto begin = std::chrono::steady_clock::now();
        qint64 written = 0;
        for (int ms = 1; written < total; ++ms) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(ms));
            const qint64 due = std::min(total, qint64(rate) * ms / 1000);
            QByteArray batch;
            for (; written < due; ++written)
                batch += Line(1 + written);
            appender.Write(batch);
        }
        done = true;
    });
    WaitFor([&] { return done.load(); }, (seconds + 30) * 1000);
    const qint64 writerDone = clock.nsecsElapsed();
    const bool counted = WaitFor([&] { return form.LineCount == total + 1; }, 30'000);
    const double catchUp = (clock.nsecsElapsed() - writerDone) / 1e6;
    writer.join();
    const double used = benchstat::CpuSeconds(RUSAGE_THREAD) - cpu;
    std::printf("| writer, %d lines/s for %d s | every line counted: %s (%lld) | longest stall "
                "%.1f ms | last line counted %.0f ms after the writer stopped | window thread "
                "CPU %.2f s (%.1f %% of a core) | RSS %.1f -> %.1f MiB, peak %.1f MiB |\n",
                rate, seconds, counted ? "yes" : "NO", static_cast<long long>(form.LineCount),
                stalls.LongestMs(), catchUp, used, 100.0 * used / (clock.nsecsElapsed() / 1e9),
                rssBefore, benchstat::MemoryMiB("VmRSS"), benchstat::MemoryMiB("VmHWM"));
}

// A followed log gains `gib` GiB at once: it is counted a step at a time from its old end. Reports
// the time, the bytes the process read while counting, the longest stall, and the time a
// count of the whole file from its start takes, for scale.
void BigAppend(const QString& folder, double gib) {
    const QString path = folder + "/big.log";
    QFile::remove(path);
    Appender(path).Write(Line(0));
    Window window(path);
    TAppForm& form = window.form;
    // Written beforehand into a second file and appended with one copy, so that the follower sees
    // the bytes arrive at disk speed.
    const qint64 bytes = qint64(gib * double(qint64(1) << 30));
    QByteArray block;
    qint64 lines = 0;
    while (block.size() < (1 << 20))
        block += Line(++lines);
    const qint64 blocks = bytes / block.size();
    {
        form.Follow1->setChecked(false);
        Appender appender(path);
        for (qint64 i = 0; i < blocks; ++i)
            appender.Write(block);
    }
    const qint64 expected = 1 + lines * blocks;
    ::sync();
    StallMeter stalls;
    const qint64 readBefore = benchstat::BytesRead();
    QElapsedTimer clock;
    clock.start();
    stalls.Start();
    form.Follow1->setChecked(true);
    const bool counted = WaitFor([&] { return form.LineCount == expected; }, 300'000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 read = benchstat::BytesRead() - readBefore;
    // For scale: the same file counted from its first byte.
    clock.restart();
    qint64 whole = 0;
    LineCheckpoints checkpoints;
    CountLogFile(path, ReadMode{}, whole, checkpoints);
    const double full = clock.nsecsElapsed() / 1e9;
    std::printf(
        "| %.2f GiB appended to a followed log | counted: %s (%lld lines) in %.2f s | read "
        "%.3f GiB while counting | longest stall %.1f ms | a count from the start: %.2f s |\n",
        double(blocks * block.size()) / double(qint64(1) << 30), counted ? "yes" : "NO",
        static_cast<long long>(form.LineCount), seconds, double(read) / double(qint64(1) << 30),
        stalls.LongestMs(), full);
    QFile::remove(path);
}

// Go to Line on a log of `lines` short lines: from the call to the end of the paint that shows
// the line, its row read through the checkpoints.
void GoToLineOnHugeLog(const QString& folder, qint64 lines) {
    const QString path = folder + "/huge.log";
    {
        QFile::remove(path);
        Appender appender(path);
        QByteArray block;
        qint64 number = 0;
        while (number < lines) {
            block.clear();
            for (int i = 0; i < 100'000 && number < lines; ++i)
                block += QByteArray::number(++number).rightJustified(8, '0') + '\n';
            appender.Write(block);
        }
    }
    TAppForm form;
    form.resize(741, 466);
    form.show();
    QElapsedTimer clock;
    clock.start();
    form.DosyaAc(path);
    const double load = clock.nsecsElapsed() / 1e9;
    Idle(200);
    std::vector<double> times;
    for (const qint64 line : {lines - 1000, lines / 2, lines / 3 * 2, qint64(12'345'678), lines}) {
        bool painted = false;
        struct PaintSpy : QObject {
            bool* painted;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    *painted = true;
                return false;
            }
        } spy;
        spy.painted = &painted;
        clock.restart();
        form.GoToLine(line);
        form.ListView1->viewport()->installEventFilter(&spy);
        WaitFor([&] { return painted; }, 5000);
        form.ListView1->viewport()->removeEventFilter(&spy);
        QApplication::processEvents();
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (form.ListView1Data(form.ListView1->firstSelectedRow()) !=
            QString::number(line).rightJustified(8, '0'))
            std::printf("line %lld shows the wrong text\n", static_cast<long long>(line));
    }
    QString each;
    for (const double time : times)
        each += QString::asprintf(" %.2f", time);
    std::printf("| Go to Line on %lld lines (loaded in %.2f s) | slowest %.2f ms, median %.2f ms "
                "from the call to the painted row (in order:%s) |\n",
                static_cast<long long>(form.LineCount), load, Percentile(times, 1.0),
                Percentile(times, 0.5), qPrintable(each));
    QFile::remove(path);
}

// The longest stall of the window's event loop from the start of `step` (run from the loop) to
// 50 ms after it returned, and the milliseconds up to its end.
std::pair<double, double> StallDuring(const std::function<void()>& step) {
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.Start();
    bool ran = false;
    QTimer::singleShot(5, [&] {
        step();
        ran = true;
    });
    WaitFor([&] { return ran; }, 600'000);
    Idle(50);
    return {stalls.LongestMs(), clock.nsecsElapsed() / 1e6 - 50};
}

// The window's thread while a job works on every core the process may use (pin the bench to two
// with taskset): the longest stall of its event loop during the load of `path` (its count), a
// search for a word no line holds, and one for a regular expression.
void JobStalls(const QString& path, const QString& word, const QString& pattern) {
    TAppForm form;
    form.resize(741, 466);
    form.show();
    Idle(200);
    const auto [loadStall, loadMs] = StallDuring([&] { form.DosyaAc(path); });
    const qint64 lines = form.LineCount;
    Idle(200);
    form.CheckBoxRegex->setChecked(false);
    form.Edit1->setText(word);
    const auto [wordStall, wordMs] =
        StallDuring([&] { form.ButtonSearchClick(form.ButtonSearch); });
    const qint64 wordFound = form.Document->Rows().Count();
    Idle(200);
    form.CheckBoxRegex->setChecked(true);
    form.Edit1->setText(pattern);
    const auto [regexStall, regexMs] =
        StallDuring([&] { form.ButtonSearchClick(form.ButtonSearch); });
    const qint64 regexFound = form.Document->Rows().Count();
    std::printf("| %d cores | load (%lld lines): longest stall %.1f ms of %.0f ms | search \"%s\" "
                "(%lld rows): longest stall %.1f ms of %.0f ms | regex /%s/ (%lld rows): longest "
                "stall %.1f ms of %.0f ms |\n",
                rillview::UsableCores(), static_cast<long long>(lines), loadStall, loadMs,
                qPrintable(word), static_cast<long long>(wordFound), wordStall, wordMs,
                qPrintable(pattern), static_cast<long long>(regexFound), regexStall, regexMs);
}

// The window's thread while the list shows `rows` rows: the longest stall of its event loop
// from the start of a search (for a text no line holds) and from the start of the opening of
// another file, each to the end of the paint that follows. The log is `rows` empty lines, so
// the work of the count and the search is small and what is left is the window's own.
void HugeListStalls(const QString& folder, qint64 rows) {
    const QString path = folder + "/empty-lines.log";
    const QString other = folder + "/other.log";
    {
        QFile::remove(path);
        Appender appender(path);
        const QByteArray block(1 << 20, '\n');
        for (qint64 left = rows; left > 0; left -= block.size())
            appender.Write(left >= block.size() ? block : block.left(left));
        QFile::remove(other);
        Appender(other).Write(Line(1));
    }
    TAppForm form;
    form.resize(741, 466);
    form.show();
    Idle(200);
    const auto& timed = StallDuring;
    const auto [loadStall, loadMs] = timed([&] { form.DosyaAc(path); });
    const qint64 loaded = form.LineCount;
    Idle(200);
    const auto [openStall, openMs] = timed([&] { form.DosyaAc(other); });
    const qint64 otherLines = form.LineCount;
    form.DosyaAc(path);
    Idle(200);
    form.Edit1->setText("x");
    const auto [searchStall, searchMs] = timed([&] { form.ButtonSearchClick(form.ButtonSearch); });
    const qint64 found = form.Document->Rows().Count();
    std::printf("| %lld rows in the list | loading them: longest stall %.1f ms of %.0f ms | "
                "search (%lld found): longest stall %.1f ms of %.0f ms | opening another file "
                "(%lld lines): longest stall %.1f ms of %.0f ms |\n",
                static_cast<long long>(loaded), loadStall, loadMs, static_cast<long long>(found),
                searchStall, searchMs, static_cast<long long>(otherLines), openStall, openMs);
    QFile::remove(path);
}

quint64 InodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The soak: a writer thread appends `rate` lines a second for `minutes` minutes, and every
// `rotateSeconds` seconds renames the log and creates a new one at its name, as a logger rotated
// by time does; the window follows it throughout. For each generation of the file: the lines
// written to it, the lines it holds on disk, and the most the window counted of it (told apart
// by inode). Every 10 s: resident memory, and how often a 1 ms timer ticked on the window's
// thread (near 1,000 a second while the window keeps up).
void Soak(const QString& folder, int rate, int minutes, int rotateSeconds) {
    const QString path = folder + "/soak.log";
    QFile::remove(path);
    Appender(path).Write(Line(0));
    Window window(path);
    TAppForm& form = window.form;

    struct Generation {
        quint64 inode = 0;
        QString movedTo; // where the rotation put it
        qint64 written = 0;
        qint64 seen = 0; // the largest count the window showed of it
    };
    std::mutex mutex;
    std::vector<Generation> generations{{InodeOf(path), path, 1, 0}};
    std::atomic<bool> done{false};
    const qint64 total = qint64(rate) * minutes * 60;

    std::thread writer([&] {
        auto appender = std::make_unique<Appender>(path);
        const auto begin = std::chrono::steady_clock::now();
        qint64 written = 0;
        int rotations = 0;
        for (int ms = 1; written < total; ++ms) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(ms));
            if (ms / (rotateSeconds * 1000) > rotations) {
                ++rotations;
                const QString moved = path + "." + QString::number(rotations);
                appender.reset();
                if (::rename(QFile::encodeName(path).constData(),
                             QFile::encodeName(moved).constData()) != 0)
                    qFatal("cannot rotate the soak log");
                appender = std::make_unique<Appender>(path);
                const std::lock_guard lock(mutex);
                generations.back().movedTo = moved;
                generations.push_back({InodeOf(path), path, 0, 0});
            }
            const qint64 due = std::min(total, qint64(rate) * ms / 1000);
            QByteArray batch;
            for (qint64 line = written; line < due; ++line)
                batch += Line(1 + line);
            appender->Write(batch);
            const std::lock_guard lock(mutex);
            generations.back().written += due - written;
            written = due;
        }
        done = true;
    });

    // What the window shows, looked at every 5 ms.
    QTimer look;
    look.setInterval(5);
    const auto lookAtWindow = [&] {
        const quint64 inode = form.Document->Log().marks.identity.inode;
        const std::lock_guard lock(mutex);
        for (Generation& generation : generations) {
            if (generation.inode == inode)
                generation.seen = std::max(generation.seen, qint64(form.LineCount));
        }
    };
    QObject::connect(&look, &QTimer::timeout, lookAtWindow);
    // And at every count: the last count of a generation (its tail, counted from the renamed
    // file just before the new one is loaded) may stand for less than the 5 ms between looks.
    QObject::connect(form.Document, &LogDocument::grown, lookAtWindow);
    qint64 ticks = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    // The ticks of each 10 s and the window thread's share of a core then: few ticks with a small
    // share mean the machine's other work held the thread up, not the following.
    std::vector<double> ticksPerSecond;
    double cpuBefore = benchstat::CpuSeconds(RUSAGE_THREAD);
    std::printf("| soak: seconds | resident MiB | timer ticks a second (of 1,000) | window thread "
                "CPU |\n|---|---|---|---|\n");
    QTimer report;
    report.setInterval(10'000);
    QObject::connect(&report, &QTimer::timeout, [&] {
        const double cpu = benchstat::CpuSeconds(RUSAGE_THREAD);
        ticksPerSecond.push_back(ticks / 10.0);
        std::printf("| %.0f | %.1f | %lld | %.1f %% |\n", clock.nsecsElapsed() / 1e9,
                    benchstat::MemoryMiB("VmRSS"), static_cast<long long>(ticks / 10),
                    (cpu - cpuBefore) * 10.0);
        std::fflush(stdout);
        cpuBefore = cpu;
        ticks = 0;
    });
    look.start();
    tick.start();
    report.start();
    stalls.Start();
    WaitFor([&] { return done.load(); }, (minutes * 60 + 60) * 1000);
    writer.join();
    // The last generation is counted to its end before the books are closed.
    const qint64 last = [&] {
        const std::lock_guard lock(mutex);
        return generations.back().written;
    }();
    WaitFor([&] { return form.LineCount == last; }, 30'000);
    lookAtWindow();
    look.stop();
    tick.stop();
    report.stop();

    std::printf("\n| generation | lines written | lines in the file | most the window counted |\n"
                "|---|---|---|---|\n");
    qint64 written = 0, seen = 0;
    for (std::size_t i = 0; i < generations.size(); ++i) {
        const Generation& generation = generations[i];
        written += generation.written;
        seen += generation.seen;
        qint64 onDisk = 0;
        LineCheckpoints checkpoints;
        CountLogFile(generation.movedTo, ReadMode{}, onDisk, checkpoints);
        std::printf("| %zu | %lld | %lld | %lld |\n", i, static_cast<long long>(generation.written),
                    static_cast<long long>(onDisk), static_cast<long long>(generation.seen));
    }
    std::printf("| all | %lld | | %lld |\n\nLines written and never counted: %lld.\n\nTimer ticks "
                "a second over 10 s: lowest %.0f, median "
                "%.0f. Longest stall of the event loop %.1f ms; RSS at the end %.1f MiB, peak "
                "%.1f MiB.\n",
                static_cast<long long>(written), static_cast<long long>(seen),
                static_cast<long long>(written - seen),
                ticksPerSecond.empty() ? 0.0 : Percentile(ticksPerSecond, 0.0),
                ticksPerSecond.empty() ? 0.0 : Percentile(ticksPerSecond, 0.5), stalls.LongestMs(),
                benchstat::MemoryMiB("VmRSS"), benchstat::MemoryMiB("VmHWM"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"appends", "Appends timed for latency.", "n", "1000"});
    parser.addOption({"idle", "Seconds of following a quiet log.", "s", "60"});
    parser.addOption({"rate", "Lines per second of the fast writer.", "n", "100000"});
    parser.addOption({"seconds", "Seconds the fast writer writes.", "s", "10"});
    parser.addOption({"big", "GiB appended at once.", "gib", "1"});
    parser.addOption({"goto", "Lines of the log Go to Line is timed on.", "n", "100000000"});
    parser.addOption(
        {"huge", "Rows in the list while a search and an open are timed.", "n", "100000000"});
    parser.addOption({"only-huge", "Times the huge list alone."});
    parser.addOption({"soak", "Minutes of the soak, run alone.", "min", "0"});
    parser.addOption({"soak-rate", "Lines per second of the soak's writer.", "n", "10000"});
    parser.addOption({"rotate", "Seconds between the soak's rotations.", "s", "120"});
    parser.addOption(
        {"stalls", "Times the stalls of a load and two searches of FILE alone.", "file"});
    parser.addOption({"word", "The --stalls search's word.", "text", "FATALXYZ"});
    parser.addOption({"pattern", "The --stalls search's pattern.", "regex", R"(Safari/537\.36"$)"});
    parser.process(app);
    if (parser.isSet("stalls")) {
        JobStalls(parser.value("stalls"), parser.value("word"), parser.value("pattern"));
        return 0;
    }
    QTemporaryDir folder;
    if (parser.value("soak").toInt() > 0) {
        Soak(folder.path(), parser.value("soak-rate").toInt(), parser.value("soak").toInt(),
             parser.value("rotate").toInt());
        return 0;
    }
    if (parser.isSet("only-huge")) {
        HugeListStalls(folder.path(), parser.value("huge").toLongLong());
        return 0;
    }
    AppendToPaint(folder.path(), parser.value("appends").toInt());
    std::fflush(stdout);
    IdleCost(folder.path(), parser.value("idle").toInt());
    std::fflush(stdout);
    FastWriter(folder.path(), parser.value("rate").toInt(), parser.value("seconds").toInt());
    std::fflush(stdout);
    BigAppend(folder.path(), parser.value("big").toDouble());
    std::fflush(stdout);
    GoToLineOnHugeLog(folder.path(), parser.value("goto").toLongLong());
    std::fflush(stdout);
    HugeListStalls(folder.path(), parser.value("huge").toLongLong());
    return 0;
}
