#include "platform/keptthreads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace rillview {
namespace {

class KeptThreads {
public:
    KeptThreads() = default;
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // The idle threads end at the process's end.
    ~KeptThreads() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void run(std::function<void()> task) {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // A thread of its own for every task that no idle thread is left for.
        if (idle_ < tasks_.size())
            threads_.emplace_back([this] { serve(); });
        else
            wake_.notify_one();
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr; // what it holds goes before the thread waits again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0; // threads waiting for a task
    bool stopping_ = false;
};

KeptThreads& keptThreads() {
    static KeptThreads threads;
    return threads;
}

} // namespace

void RunOnKeptThread(std::function<void()> task) {
    keptThreads().run(std::move(task));
}

} // namespace rillview
