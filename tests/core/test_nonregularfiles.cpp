#include "testenv.h"

#include "analysis/EventLogReader.h"
#include "logdata/logdocument.h"
#include "logdata/search/search.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "platform/errors.h"
#include "platform/machineguid.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace rillview;

namespace {

// Opens the other end of a FIFO if the test has not finished within a few seconds, which
// releases an open that waits on it: even a wrong build never hangs here.
class BlockedOpenRelease {
public:
    explicit BlockedOpenRelease(const QString& path)
        : guard_([this, name = QFile::encodeName(path)] {
              for (int waited = 0; waited < 500 && !finished_; ++waited)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (finished_)
                  return;
              released_ = true;
              const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
              if (writer >= 0)
                  ::close(writer);
          }) {}
    ~BlockedOpenRelease() { Finish(); }

    // True when the open had to be released, that is, when it blocked.
    bool Finish() {
        finished_ = true;
        if (guard_.joinable())
            guard_.join();
        return released_;
    }

private:
    std::atomic<bool> finished_ = false, released_ = false;
    std::thread guard_;
};

// Runs `open` and fails the test if it blocks or does not refuse `path` as a `kind`.
void ExpectRefusedWithoutBlocking(const QString& path, const QString& kind,
                                  const std::function<void()>& open) {
    BlockedOpenRelease release(path);
    QString message;
    try {
        open();
    } catch (const rillview::Error& error) {
        message = error.message();
    }
    QVERIFY2(!release.Finish(), "the open blocked");
    QVERIFY2(message.contains(path) && message.contains(kind), qPrintable(message));
}

} // namespace

class TestNonRegularFiles : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString fifo_;
    QString socket_;
    int socketFd_ = -1;

    void addPaths() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << fifo_ << "a named pipe";
        QTest::newRow("socket") << socket_ << "a socket";
        QTest::newRow("character device") << "/dev/null"
                                          << "a character device";
    }

private slots:
    void initTestCase() {
        fifo_ = dir_.filePath("pipe.log");
        QVERIFY(::mkfifo(QFile::encodeName(fifo_).constData(), 0600) == 0);
        socket_ = dir_.filePath("sock.log");
        socketFd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd_ >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socket_);
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QVERIFY(::bind(socketFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(socketFd_, 1) == 0);
    }
    void cleanupTestCase() { ::close(socketFd_); }

    // Every reader of a log refuses what is not a regular file, names it, and never waits.
    void everyReaderRefuses_data() { addPaths(); }
    void everyReaderRefuses() {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        const ReadMode raw{true, TextEncoding::Ansi};
        const ReadMode utf8{false, TextEncoding::Utf8};
        ExpectRefusedWithoutBlocking(path, kind, [&] {
            qint64 count = 7;
            LineCheckpoints checkpoints;
            rillview::CountLogFile(path, raw, count, checkpoints);
        });
        ExpectRefusedWithoutBlocking(path, kind, [&] { ReadLineRange(path, raw, 0, 10); });
        ExpectRefusedWithoutBlocking(path, kind, [&] { ReadLineRange(path, utf8, 0, 10); });
        ExpectRefusedWithoutBlocking(path, kind, [&] {
            SearchRequest request;
            request.text = "x";
            request.mode = raw;
            SearchResultList results;
            SearchFile(path, request, results);
        });
        ExpectRefusedWithoutBlocking(path, kind, [&] {
            SearchRequest request;
            request.mode = ReadMode{false, TextEncoding::Unicode};
            SearchResultList results;
            SearchFile(path, request, results);
        });
    }

    // A machine ID file that is none of these counts as unreadable: the next one is tried, and
    // with none left the GUID is empty, without waiting on a FIFO.
    void machineIdSkipsThem_data() { addPaths(); }
    void machineIdSkipsThem() {
        QFETCH(QString, path);
        const QString good = dir_.filePath("machine-id");
        testenv::WriteFile(good, "fedcba9876543210fedcba9876543210\n");
        BlockedOpenRelease release(path);
        QString fromNext, fromNone;
        try {
            fromNext = rillview::MachineGuidFromFiles({path, good});
            fromNone = rillview::MachineGuidFromFiles({path});
        } catch (const rillview::Error& error) {
            fromNone = error.message();
        }
        QVERIFY2(!release.Finish(), "the open blocked");
        QCOMPARE(fromNext, rillview::MachineGuidFromId("fedcba9876543210fedcba9876543210"));
        QCOMPARE(fromNone, QString());
    }

    // The event-log conversion fails on a FIFO named like an event log instead of waiting.
    void eventLogConversionDoesNotWait() {
        const QString path = dir_.filePath("pipe.evtx");
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        BlockedOpenRelease release(path);
        bool converted = true;
        try {
            converted = ConvertEvtxFile(path, dir_.filePath("out.csv")).converted;
        } catch (const rillview::Error&) {
            converted = false;
        }
        QVERIFY2(!release.Finish(), "the conversion blocked");
        QVERIFY(!converted);
    }
};

RILLVIEW_TEST_MAIN(TestNonRegularFiles)
#include "test_nonregularfiles.moc"
