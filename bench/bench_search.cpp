// Times the search against grep on the same warm file and prints the ratios.
//
//   bench_search [--utf8] [--runs N] <log file> <text>...
//   bench_search --generate <log file> <MiB>    (a plain access log, when no generator is built)

#include <sys/resource.h>

#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include "logdata/search/search.h"

using namespace rillview;

namespace {

// Runs grep as a child process and SearchFile in this process on the same file, and prints a table
// line per text with the time of one divided by the other. BestOf does the timing: it owns the
// result list, lends it to a callback and takes the count that the callback returns. WarmUp has to
// run before the first timing, or the first tool measured would pay for reading the disk. Generate
// is a separate path that writes a log and ends the program.
struct Timed {
    double seconds;
    qint64 count;
};

// The results of a run are freed before the next one starts, outside the timed part, as the
// viewer keeps them until the next search.
Timed BestOf(int runs, const std::function<qint64(SearchResultList&)>& work) {
    // 1e30 is larger than any real time, so the first run replaces it. This needs at least one
    // run, which main ensures. The time is the fastest run's, the count the last run's.
    Timed best{1e30, 0};
    SearchResultList results;
    for (int i = 0; i < runs; ++i) {
        results.clear();
        QElapsedTimer timer;
        timer.start();
        const qint64 count = work(results);
        best.seconds = std::min(best.seconds, timer.nsecsElapsed() / 1e9);
        best.count = count;
    }
    return best;
}

// The options must include -c, so that the output is a number such as "12\n", which is trimmed and
// parsed. grep exits with 1 when no line matches, so only a crash is treated as failure, not a
// non-zero code. The measured time includes starting the process.
qint64 GrepCount(const QStringList& options, const QString& text, const QString& path) {
    QProcess grep;
    grep.start("grep", options + QStringList{"-e", text, path});
    if (!grep.waitForFinished(-1) || grep.exitStatus() != QProcess::NormalExit)
        qFatal("grep did not run");
    return grep.readAllStandardOutput().trimmed().toLongLong();
}

// Fills the caller's list and returns the count. A search that stopped early would give a partial
// count and a flattering time, so it ends the program instead.
qint64 SearchCount(const QString& path, const QString& text, bool caseSensitive, ReadMode mode,
                   SearchResultList& results, rillview::JobControl* control = nullptr) {
    SearchRequest request;
    request.text = text;
    request.caseSensitive = caseSensitive;
    request.mode = mode;
    const SearchOutcome outcome = SearchFile(path, request, results, control);
    if (outcome.stopped)
        qFatal("the search ran out of its memory budget");
    return outcome.count;
}

// Reads the whole file and drops the bytes, which leaves them in the system's page cache as far as
// memory allows. The loop ends on 0 at the end of the file and on -1 on an error.
void WarmUp(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        qFatal("cannot open %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (file.read(block.data(), block.size()) > 0) {
    }
}

int Generate(const QString& path, qint64 mebibytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    // Repeated entries set the weights: GET comes up 3 times in 5, status 200 4 times in 7.
    // bounded(n) gives 0 to n - 1, so the numbers passed to it below must stay equal to the
    // lengths of these tables.
    const char* methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
    const char* pages[] = {"/index.html", "/images/logo.png", "/api/v1/items?id=", "/Login",
                           "/search?q=Error+report&page="};
    const char* agents[] = {"Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0",
                            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0", "curl/7.88.1",
                            "Googlebot/2.1 (+http://www.google.com/bot.html)"};
    const int statuses[] = {200, 200, 200, 200, 304, 404, 500};
    // The fixed seed makes the same size give the same log each time.
    QRandomGenerator random(7);
    QByteArray chunk;
    qint64 written = 0;
    while (written < mebibytes << 20) {
        // Each arg() fills the lowest-numbered marker left, so the calls must keep the order %1 to
        // %11. A value put in must not itself contain a percent sign followed by a digit, or a
        // later call would fill that.
        chunk += QString("10.%1.%2.%3 - - [12/Mar/2024:10:%4:%5 +0000] \"%6 %7%8 HTTP/1.1\" %9 "
                         "%10 \"-\" \"%11\"\n")
                     .arg(random.bounded(256))
                     .arg(random.bounded(256))
                     .arg(random.bounded(256))
                     .arg(random.bounded(60), 2, 10, QChar('0'))
                     .arg(random.bounded(60), 2, 10, QChar('0'))
                     .arg(methods[random.bounded(5)])
                     .arg(pages[random.bounded(5)])
                     .arg(random.bounded(100000))
                     .arg(statuses[random.bounded(7)])
                     .arg(random.bounded(50000))
                     .arg(agents[random.bounded(4)])
                     .toLatin1();
        // written grows only here, so the loop can end only just after a flush and no lines are
        // left over. Chunks end on a whole line, so the file comes out slightly larger than asked;
        // 0 MiB gives an empty file.
        if (chunk.size() >= (1 << 20)) {
            file.write(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Tested before the option loop, which would take "--generate" as an option it does not know
    // and drop it.
    if (args.size() == 3 && args[0] == "--generate")
        return Generate(args[1], args[2].toLongLong());

    bool utf8 = false;
    int runs = 3;
    // Stops at the first argument without "--", the log file, so a text after it may itself begin
    // with dashes. A run count of 0, or one that is not a number, becomes 1.
    while (!args.isEmpty() && args.front().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--utf8")
            utf8 = true;
        else if (option == "--runs" && !args.isEmpty())
            runs = std::max(1, args.takeFirst().toInt());
    }
    if (args.size() < 2) {
        fprintf(stderr, "usage: bench_search [--utf8] [--runs N] <log file> <text>...\n");
        return 2;
    }
    const QString path = args.takeFirst();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    WarmUp(path);

    const double gib = QFile(path).size() / double(1 << 30);
    // grep inherits this environment, and its case folding and speed can depend on the locale, so
    // the setting is shown beside the figures.
    printf("file %s, %.2f GiB; best of %d runs; grep under LC_ALL=%s\n", qPrintable(path), gib,
           runs, qgetenv("LC_ALL").isEmpty() ? "(unset)" : qgetenv("LC_ALL").constData());
    printf("%-14s %10s | %8s %8s %6s | %8s %8s %6s %6s\n", "text", "lines", "grep -F", "search",
           "ratio", "grep -i", "search-i", "/-F", "/-i");
    const ReadMode raw;
    for (const QString& text : args) {
        // The list goes unused here, as grep does its counting in its own process.
        const Timed grep = BestOf(runs, [&](SearchResultList&) {
            return GrepCount({"-F", "-c"}, text, path);
        });
        const Timed ours = BestOf(
            runs, [&](SearchResultList& r) { return SearchCount(path, text, true, raw, r); });
        const Timed grepI = BestOf(runs, [&](SearchResultList&) {
            return GrepCount({"-F", "-i", "-c"}, text, path);
        });
        const Timed oursI = BestOf(
            runs, [&](SearchResultList& r) { return SearchCount(path, text, false, raw, r); });
        // Below 1 means that the search was faster. The insensitive search is set against both
        // grep runs: 0.6 s against 0.5 s for -F and 1.2 s for -i prints 1.20x and 0.50x.
        printf("%-14s %10lld | %8.3f %8.3f %5.2fx | %8.3f %8.3f %5.2fx %5.2fx\n",
               qPrintable("\"" + text + "\""), ours.count, grep.seconds, ours.seconds,
               ours.seconds / grep.seconds, grepI.seconds, oursI.seconds,
               oursI.seconds / grep.seconds, oursI.seconds / grepI.seconds);
        // The same search reporting progress and watching for a cancel, as the window runs it.
        const Timed watched = BestOf(runs, [&](SearchResultList& r) {
            // A new control for each run, so no state carries over from the run before. Making it
            // falls inside the timed part.
            rillview::JobControl control;
            return SearchCount(path, text, true, raw, r, &control);
        });
        // 1.02 s against 1.00 s prints +2.0%. The target is only printed, not enforced.
        printf("%-14s %10s | with progress and cancel %8.3f s, %+.1f%% (target <= +2%%)\n", "", "",
               watched.seconds, (watched.seconds / ours.seconds - 1) * 100);
        // The ratios compare like with like only if both found the same number of lines. A
        // difference is reported and the run goes on.
        if (ours.count != grep.count || oursI.count != grepI.count)
            printf("  note: counts differ from grep: %lld/%lld sensitive, %lld/%lld insensitive\n",
                   ours.count, grep.count, oursI.count, grepI.count);
        if (utf8) {
            const ReadMode utf8Mode{false, TextEncoding::Utf8};
            // Timed once, whatever --runs says, yet divided by grep's best time, so this ratio is
            // the noisier one.
            const Timed u = BestOf(
                1, [&](SearchResultList& r) { return SearchCount(path, text, true, utf8Mode, r); });
            const Timed uI = BestOf(1, [&](SearchResultList& r) {
                return SearchCount(path, text, false, utf8Mode, r);
            });
            printf("%-14s %10lld | UTF-8 mode: %8.3f s (%5.2fx grep -F), insensitive %8.3f s "
                   "(%5.2fx grep -F)\n",
                   "", u.count, u.seconds, u.seconds / grep.seconds, uI.seconds,
                   uI.seconds / grep.seconds);
        }
    }
    rusage usage{};
    // RUSAGE_SELF leaves out the grep processes. ru_maxrss is in KiB on Linux, and it is the peak
    // over all texts and modes, not that of one search.
    getrusage(RUSAGE_SELF, &usage);
    printf("peak RSS %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
