#include "application/hotkey_runtime.hpp"

#include <algorithm>
#include <thread>

#include "application/elastic_pool.hpp"

namespace korvala::application {

HotkeyRuntime::HotkeyRuntime() : HotkeyRuntime(std::max(1u, std::thread::hardware_concurrency())) {}

HotkeyRuntime::HotkeyRuntime(std::size_t threads)
    : threads_(std::max<std::size_t>(1, threads)), pool_(std::make_unique<ElasticPool>(threads_, kMaxThreads)) {}

HotkeyRuntime::~HotkeyRuntime() {
    pool_->join();
}

void HotkeyRuntime::post(std::function<void()> job) {
    pool_->post(std::move(job));
}

}  // namespace korvala::application
