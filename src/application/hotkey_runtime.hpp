#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace korvala::application {

class ElasticPool;

// The worker pool that carries the actions started by hotkeys, apart from
// the pool that runs the commands. It grows while all workers are busy, up
// to kMaxThreads, so a run hanging at one server never holds up another.
class HotkeyRuntime {
public:
    static constexpr std::size_t kMaxThreads = 128;
    // One worker per processor kept.
    HotkeyRuntime();
    explicit HotkeyRuntime(std::size_t threads);
    // Waits for the work already handed over.
    ~HotkeyRuntime();
    HotkeyRuntime(const HotkeyRuntime&) = delete;
    HotkeyRuntime& operator=(const HotkeyRuntime&) = delete;

    // Runs `work` on a worker and blocks the calling thread until it is done.
    // What `work` throws is thrown here; work the runtime drops unrun (it is
    // shutting down, or no worker can be started) throws std::future_error.
    template <class T>
    T block_on(std::function<T()> work) {
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
        std::future<T> done = task->get_future();
        if (!post([task] { (*task)(); })) throw std::future_error(std::future_errc::broken_promise);
        return done.get();
    }

    // Waits until no work runs or waits, or until `deadline`; true when idle.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

    std::size_t threads() const { return threads_; }

private:
    bool post(std::function<void()> job);

    std::size_t threads_;
    std::unique_ptr<ElasticPool> pool_;
};

}  // namespace korvala::application
