#include "application/hotkey_runtime.hpp"

#include <algorithm>
#include <asio.hpp>
#include <thread>

namespace korvala::application {

HotkeyRuntime::HotkeyRuntime() : HotkeyRuntime(std::max(1u, std::thread::hardware_concurrency())) {}

HotkeyRuntime::HotkeyRuntime(std::size_t threads)
    : threads_(std::max<std::size_t>(1, threads)), pool_(std::make_unique<asio::thread_pool>(threads_)) {}

HotkeyRuntime::~HotkeyRuntime() {
    pool_->join();
}

void HotkeyRuntime::post(std::function<void()> job) {
    asio::post(*pool_, std::move(job));
}

}  // namespace korvala::application
