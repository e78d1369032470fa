#include "testenv.h"

#include <QFileInfo>

#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logdata/logdocument.h"
#include "logdata/sources/spool.h"
#include "logdata/sources/streamsource.h"
#include "logdata/text/linecount.h"
#include "platform/diskspace.h"
#include "platform/errors.h"

extern char** environ;

using namespace rillview;

namespace {

// A shell command whose standard output is the write end of a pipe; the test reads the other.
class Writer {
public:
    explicit Writer(const QByteArray& script) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            qFatal("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const char* argv[] = {"/bin/sh", "-c", script.constData(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ))
            qFatal("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        readEnd_ = ends[0];
    }
    ~Writer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(5000);
        }
        if (readEnd_ >= 0)
            ::close(readEnd_);
    }
    // The read end, handed over to the reader.
    int TakeReadEnd() { return std::exchange(readEnd_, -1); }
    // Waits up to `ms` for the writer to exit; its wait status, or -1 while it runs.
    int Wait(int ms) {
        for (int waited = 0; pid_ > 0; waited += 5) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (waited >= ms)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
};

QByteArray SeqBytes(int count) {
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += QByteArray::number(i) + '\n';
    return bytes;
}

QByteArray ReadAll(const SourceOpener& opener) {
    const auto source = opener.Open();
    QByteArray bytes(source->Size(), Qt::Uninitialized);
    bytes.truncate(qsizetype(source->ReadAt(ByteOffset(0), bytes.data(), bytes.size())));
    return bytes;
}

// Waits until the log stops arriving; false after `ms`.
bool WaitForTheEnd(const SourceOpener& opener, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (opener.Arrival()->phase != ArrivalState::Phase::Arriving)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A disk of `total` bytes with `available` free before the spool at `spool` took its share.
DiskSpaceProbe FakeDisk(qint64 available, qint64 total, const QString& spool) {
    return [=](const QString&) { return DiskSpace{available - QFileInfo(spool).size(), total}; };
}

} // namespace

class TestStreams : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;
    int spools_ = 0;

    QString SpoolPath() { return files_.filePath(QStringLiteral("spool-%1.log").arg(++spools_)); }

private slots:
    // The writer finishes without anyone reading the log: the reader drained the pipe as it
    // came, far more than the pipe holds, and kept every byte in order.
    void aFastWriterIsNeverHeldUp() {
        Writer writer("seq 1 2000000");
        const SharedOpener opener =
            OpenStream(writer.TakeReadEnd(), QStringLiteral("seq"), SpoolPath());
        const int status = writer.Wait(20000);
        QVERIFY2(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 "the writer was held up");
        QVERIFY(WaitForTheEnd(*opener));
        QCOMPARE(opener->Arrival()->phase, ArrivalState::Phase::Ended);
        QCOMPARE(opener->Arrival()->message, QStringLiteral("The stream seq ended."));
        QCOMPARE(opener->Name(), QStringLiteral("seq"));
        const QByteArray expected = SeqBytes(2'000'000);
        QCOMPARE(ReadAll(*opener).size(), expected.size());
        QVERIFY(ReadAll(*opener) == expected);
    }

    // Lines appear as they come: a document following the stream counts each burst while the
    // writer waits between them, is told of it, and learns of the end. The writer waits before
    // its first burst, so that the notice is set before anything arrives.
    void aFollowedStreamGrowsAndEnds() {
        Writer writer("sleep 0.3; for i in 1 2 3; do echo \"burst $i a\"; echo \"burst $i b\"; "
                      "sleep 0.3; done; printf 'no end'");
        const SharedOpener opener =
            OpenStream(writer.TakeReadEnd(), QStringLiteral("bursts"), SpoolPath());
        LogDocument document;
        document.SetRaw(true);
        document.BeginLoad(opener);
        document.Load();
        document.SetFollowing(true);
        // Following took the notice for the document; the test steps by hand and counts them.
        std::atomic<int> notices = 0;
        opener->SetArrivalNotice([&] { ++notices; });
        QList<qint64> counts;
        for (int waited = 0; waited < 10000; waited += 10) {
            document.FollowStep();
            if (counts.isEmpty() || counts.last() != document.LineCount())
                counts << document.LineCount();
            if (opener->Arrival()->phase == ArrivalState::Phase::Ended) {
                document.FollowStep();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QCOMPARE(opener->Arrival()->phase, ArrivalState::Phase::Ended);
        QCOMPARE(document.LineCount(), qint64(7));
        QVERIFY2(counts.contains(2) && counts.contains(4) && counts.contains(6),
                 qPrintable(QStringLiteral("counts seen: %1").arg(counts.size())));
        QVERIFY(notices >= 4); // three bursts and the end, at least
        opener->SetArrivalNotice({});
        QCOMPARE(document.FileLines().ReadRows(6, 6).front().text, QStringLiteral("no end"));
        QCOMPARE(document.IsFollowing(), true);
    }

    // At the free-space reserve the copy stops with a message, keeps every byte it took, and
    // lets the writer go (it is not left blocked on a full pipe).
    void theSpoolStopsAtTheReserve() {
        const qint64 total = qint64(100) << 30; // 5 GiB would be 5 %: the reserve is 1 GiB
        const qint64 reserve = qint64(1) << 30;
        const qint64 room = 300'000;
        Writer writer("seq 1 1000000");
        const QString spool = SpoolPath();
        SetDiskSpaceProbe(FakeDisk(reserve + room, total, spool));
        const auto restore = qScopeGuard([] { SetDiskSpaceProbe({}); });
        const SharedOpener opener = OpenStream(writer.TakeReadEnd(), QStringLiteral("seq"), spool);
        QVERIFY(WaitForTheEnd(*opener));
        const ArrivalState state = *opener->Arrival();
        QCOMPARE(state.phase, ArrivalState::Phase::Stopped);
        QVERIFY2(state.message.contains(QStringLiteral("stopped at")) &&
                     state.message.contains(QStringLiteral("1.0 GiB")),
                 qPrintable(state.message));
        const QByteArray kept = ReadAll(*opener);
        QCOMPARE(kept.size(), qsizetype(room));
        QVERIFY(SeqBytes(1'000'000).startsWith(kept));
        const int status = writer.Wait(10000);
        QVERIFY2(status >= 0, "the writer was left blocked");
    }

    // A named pipe opens at once without a writer; the first writer's bytes are the log, and
    // its close is the end.
    void aNamedPipeOpensWithoutAWriter() {
        const QString fifo = files_.filePath(QStringLiteral("in.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(IsNamedPipe(fifo));
        QVERIFY(!IsNamedPipe(files_.Write("plain\n")));
        const SharedOpener opener = OpenNamedPipe(fifo, SpoolPath());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(opener->Arrival()->phase, ArrivalState::Phase::Arriving);
        QCOMPARE(opener->Identity().size, qint64(0));
        Writer writer("printf 'one\\ntwo\\n' > '" + QFile::encodeName(fifo) + "'");
        QVERIFY(WaitForTheEnd(*opener));
        QCOMPARE(opener->Arrival()->message, QStringLiteral("The pipe %1 ended.").arg(fifo));
        QCOMPARE(ReadAll(*opener), QByteArray("one\ntwo\n"));
        QCOMPARE(opener->Name(), fifo);

        QVERIFY_THROWS_EXCEPTION(FileError, OpenNamedPipe(files_.Write("x"), SpoolPath()));
    }

    // The spool is made new: a file or a link at its name is refused and left as it was.
    void aSpoolIsNeverWrittenThroughALink() {
        const QString target = files_.Write("precious\n");
        const QString link = files_.filePath(QStringLiteral("link.log"));
        QVERIFY(QFile::link(target, link));
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[1]);
        QVERIFY_THROWS_EXCEPTION(FileError, OpenStream(ends[0], QStringLiteral("x"), link));
        QVERIFY_THROWS_EXCEPTION(FileError, Spool(target, QStringLiteral("x")));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious\n"));
    }

    // Closing the log while the writer still writes stops the reader at once and removes the
    // spool; sources still open keep it until they go.
    void closingRemovesTheSpool() {
        Writer writer("while :; do echo tick; sleep 0.01; done");
        const QString path = SpoolPath();
        SharedOpener opener = OpenStream(writer.TakeReadEnd(), QStringLiteral("ticks"), path);
        for (int waited = 0; waited < 5000 && opener->Identity().size == 0; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QVERIFY(opener->Identity().size > 0);
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        std::unique_ptr<ByteSource> source = opener->Open();
        opener.reset();
        QVERIFY(QFileInfo::exists(path));
        char byte = 0;
        QCOMPARE(source->ReadAt(ByteOffset(0), &byte, 1), std::size_t(1));
        QCOMPARE(byte, 't');
        source.reset();
        QVERIFY(!QFileInfo::exists(path));
    }
};

RILLVIEW_TEST_MAIN(TestStreams)
#include "test_streams.moc"
