/*
 * Wraps an ElasticPool with a core of one worker per processor (at least one) and kMaxThreads as
 * its ceiling, and forwards posts and idle waits to it.
 */
#include "application/hotkey_runtime.hpp"

#include <algorithm>
#include <thread>

#include "application/elastic_pool.hpp"

namespace korvala::application {

// hardware_concurrency may return 0, so the max keeps at least one worker.
HotkeyRuntime::HotkeyRuntime() : HotkeyRuntime(std::max(1u, std::thread::hardware_concurrency())) {}

HotkeyRuntime::HotkeyRuntime(std::size_t threads)
    : threads_(std::max<std::size_t>(1, threads)), pool_(std::make_unique<ElasticPool>(threads_, kMaxThreads)) {}

HotkeyRuntime::~HotkeyRuntime() {
    pool_->join();
}

bool HotkeyRuntime::post(std::function<void()> job) {
    return pool_->post(std::move(job));
}

bool HotkeyRuntime::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    return pool_->wait_idle_until(deadline);
}

}  // namespace korvala::application
