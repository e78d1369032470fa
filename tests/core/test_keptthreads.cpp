#include "testenv.h"

#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "platform/keptthreads.h"

// Kept threads run every task at once, waiting for none, and take the next tasks themselves.
class TestKeptThreads : public QObject {
    Q_OBJECT

private slots:
    // Tasks that wait for one another all end: each has a thread of its own, round after round.
    void tasksNeverWaitForEachOther() {
        for (int round = 0; round < 3; ++round) {
            constexpr int kTasks = 6;
            std::latch started(kTasks);
            std::latch ended(kTasks);
            std::set<std::thread::id> threads;
            for (int i = 0; i < kTasks; ++i) {
                rillview::RunOnKeptThread([&] {
                    started.arrive_and_wait();
                    record(threads);
                    ended.count_down();
                });
            }
            ended.wait();
            QCOMPARE(int(threads.size()), kTasks);
            record(seen_, threads);
        }
    }

    // Tasks after others ended run on their threads, once those wait again.
    void idleThreadsTakeTheNextTasks() {
        int kept = 0;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::latch ended(1);
            std::thread::id id;
            rillview::RunOnKeptThread([&] {
                id = std::this_thread::get_id();
                ended.count_down();
            });
            ended.wait();
            kept += seen_.count(id) == 1;
        }
        QVERIFY(kept > 0);
    }

private:
    void record(std::set<std::thread::id>& into,
                const std::set<std::thread::id>& ids = {std::this_thread::get_id()}) {
        const std::lock_guard lock(mutex_);
        into.insert(ids.begin(), ids.end());
    }

    std::mutex mutex_;
    std::set<std::thread::id> seen_; // threads of the rounds before
};

RILLVIEW_TEST_MAIN(TestKeptThreads)
#include "test_keptthreads.moc"
