#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace korvala::platform::gtk {

// Work handed to the GLib main loop from any thread, run in order on the
// thread that created the queue. Tasks posted after shutdown are dropped, and
// run_and_wait never blocks once the queue is closed.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Never waits for the main thread.
    void post(std::function<void()> task);

    // Runs `fn` on the main thread and waits for it; inline when already there.
    void run_and_wait(const std::function<void()>& fn);

    // Drops what is pending and releases every waiter. Main thread only.
    void shutdown();

private:
    static int dispatch(void* self);
    void drain();

    std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    unsigned source_id_ = 0;
    bool closed_ = false;
};

}  // namespace korvala::platform::gtk
