// Show Line on one long line, in a fresh process: the time from the command to the end of the
// first paint of its window (or to the message that refuses the line), the longest stall of the
// window's event loop meanwhile, and the peak memory.
//   bench_showline <MiB>       a log of a short line and one line of that many MiB (ASCII)
// Run under xvfb-run or with QT_QPA_PLATFORM=offscreen.

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "procstat.h"
#include "ui/main.h"
#include "ui/rowview.h"
#include "ui/showline.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    QTemporaryDir folder;
    const QString path = folder.filePath("long.log");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write("short\n");
        QByteArray block;
        while (block.size() < (1 << 20))
            block +=
                "{\"ts\":\"2024-05-01T12:00:00Z\",\"msg\":\"served\",\"path\":\"/api/v1/items\"},";
        block.truncate(1 << 20);
        for (qint64 i = 0; i < mib; ++i)
            file.write(block);
        file.write("\n");
    }
    TAppForm form;
    form.resize(741, 466);
    form.show();
    form.DosyaAc(path);
    form.ListView1->selectSingleRow(1);
    QApplication::processEvents();
    const double rssBefore = benchstat::MemoryMiB("VmRSS");

    // The longest gap between ticks of a 2 ms timer.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer ticks;
    ticks.setInterval(2);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        last = clock.nsecsElapsed();
    });
    QString outcome;
    double doneMs = -1;
    // A refusal is a message box: closed as soon as it shows.
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            doneMs = clock.nsecsElapsed() / 1e6;
            outcome = "refused: " + box->text();
            box->accept();
        }
    });
    clock.start();
    ticks.start();
    closer.start();
    QTimer::singleShot(5, [&] {
        form.ShowLine1->trigger();
        if (auto* window = form.findChild<TFormShowLine*>()) {
            window->Memo1->viewport()->repaint();
            doneMs = clock.nsecsElapsed() / 1e6;
            outcome = QStringLiteral("shown, %1 characters")
                          .arg(window->Memo1->document()->characterCount());
        }
    });
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, [&] {
        if (doneMs >= 0)
            loop.quit();
    });
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    while (doneMs < 0 || clock.elapsed() < doneMs + 200) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (clock.elapsed() > 600'000)
            break;
    }
    std::printf("| Show Line, a line of %lld MiB | %s | %.0f ms to the paint or the message | "
                "longest stall %.0f ms | RSS %.0f MiB before, peak %.0f MiB |\n",
                static_cast<long long>(mib), qPrintable(outcome.left(120)), doneMs - 5,
                longest / 1e6, rssBefore, benchstat::MemoryMiB("VmHWM"));
    return 0;
}
