#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_source.hpp"

namespace korvala::testing {

platform::InputEvent key_down(std::uint32_t key_code, std::uint32_t modifiers = 0);
platform::InputEvent key_up(std::uint32_t key_code, std::uint32_t modifiers = 0);
platform::InputEvent button_down(platform::MouseButton button, std::uint32_t modifiers = 0);

// Input that tests type: events go to the listener's thread like real ones.
class MemoryInputSource final : public platform::InputSource {
public:
    Result<void> run(const Handler& handler, const std::function<void()>& ready) override;
    void shutdown() override;

    // Inspection and control.
    // The next run() fails at once with this failure name.
    void fail_with(std::string failure_name);
    // Delivers the event and waits until the listener has handled it; false
    // when no listener took it in time.
    bool inject(const platform::InputEvent& event,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    bool running() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<platform::InputEvent> queue_;
    std::uint64_t injected_ = 0;
    std::uint64_t handled_ = 0;
    bool running_ = false;
    bool shutting_down_ = false;
    std::optional<std::string> failure_;
};

}  // namespace korvala::testing
