/*
 * Hands tasks from any thread to the default GLib main loop. post() appends under a mutex and
 * schedules one idle source when none is pending, and that source drains the whole batch.
 * run_and_wait() posts a task that holds a CompleteOnDestroy guard and blocks on a Completion. The
 * guard signals when the task is destroyed, whether it ran or was dropped by shutdown(), so the
 * waiter is released in both cases. Exceptions from tasks are logged and go no further.
 */
#include "platform/gtk/main_queue.hpp"

#include <condition_variable>

#include <glib.h>
#include <spdlog/spdlog.h>

namespace korvala::platform::gtk {

namespace {

// Signals the waiter when destroyed, so a task that is dropped unrun still
// releases the thread waiting for it.
class Completion {
public:
    // done_ is set under the lock before the notify, so a waiter cannot miss it between its check
    // and its wait.
    void done() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Completes when the last shared_ptr to it goes, which is when the posted task holding it is
// destroyed.
struct CompleteOnDestroy {
    std::shared_ptr<Completion> completion;
    CompleteOnDestroy() = default;
    CompleteOnDestroy(const CompleteOnDestroy&) = delete;
    CompleteOnDestroy& operator=(const CompleteOnDestroy&) = delete;
    ~CompleteOnDestroy() {
        if (completion) completion->done();
    }
};

void run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        spdlog::error("A main-loop task failed: {}", e.what());
    } catch (...) {
        spdlog::error("A main-loop task failed");
    }
}

}  // namespace

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
    shutdown();
}

void MainQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    // Only one idle source exists at a time; tasks posted while one is pending join the same
    // drain.
    if (source_id_ == 0) {
        source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::dispatch), this,
                                     nullptr);
    }
}

// On the main thread it runs inline, because waiting there would block the loop that has to run
// it.
void MainQueue::run_and_wait(const std::function<void()>& fn) {
    if (on_main_thread()) {
        run_guarded(fn);
        return;
    }
    auto completion = std::make_shared<Completion>();
    auto guard = std::make_shared<CompleteOnDestroy>();  // built in place: a copy would signal early
    guard->completion = completion;
    post([fn, guard = std::move(guard)] { run_guarded(fn); });
    completion->wait();
}

int MainQueue::dispatch(void* self) {
    static_cast<MainQueue*>(self)->drain();
    return G_SOURCE_REMOVE;
}

// Tasks are swapped out under the lock and run without it. source_id_ is cleared first, so tasks
// posted during the drain schedule a new idle source instead of being stranded.
void MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        source_id_ = 0;
    }
    for (auto& task : batch) {
        run_guarded(task);
        task = nullptr;  // release captures (and wake waiters) as soon as each task ends
    }
}

// The dropped tasks are destroyed after the lock is released, because destroying one can call
// post(), which locks the same mutex.
void MainQueue::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
        if (source_id_ != 0) g_source_remove(source_id_);
        source_id_ = 0;
    }
    dropped.clear();
}

}  // namespace korvala::platform::gtk
