/*
 * Input that tests inject. run occupies the listener's thread: it reports ready, then takes events
 * from a queue and calls the handler until shutdown. inject waits for a running listener, queues
 * its event and waits until handled_ reaches that event's number, so it returns only after the
 * handler has finished. One condition variable serves every wait.
 */
#include "doubles/memory_input_source.hpp"

namespace korvala::testing {

platform::InputEvent key_down(std::uint32_t key_code, std::uint32_t modifiers) {
    return {platform::InputKind::KeyDown, key_code, platform::MouseButton::Other, modifiers};
}

platform::InputEvent key_up(std::uint32_t key_code, std::uint32_t modifiers) {
    return {platform::InputKind::KeyUp, key_code, platform::MouseButton::Other, modifiers};
}

platform::InputEvent button_down(platform::MouseButton button, std::uint32_t modifiers) {
    return {platform::InputKind::ButtonDown, 0, button, modifiers};
}

Result<void> MemoryInputSource::run(const Handler& handler, const std::function<void()>& ready) {
    std::unique_lock lock(mutex_);
    if (failure_) return fail(*failure_);
    running_ = true;
    lock.unlock();
    // ready runs without the lock, so it may call back into this object.
    ready();
    lock.lock();
    for (;;) {
        changed_.wait(lock, [this] { return shutting_down_ || !queue_.empty(); });
        // Shutdown takes priority over the queue: events still waiting are dropped.
        if (shutting_down_) break;
        auto event = queue_.front();
        queue_.pop_front();
        lock.unlock();
        handler(event);
        lock.lock();
        ++handled_;
        changed_.notify_all();
    }
    running_ = false;
    changed_.notify_all();
    return {};
}

void MemoryInputSource::shutdown() {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    changed_.notify_all();
}

void MemoryInputSource::fail_with(std::string failure_name) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure_name);
}

bool MemoryInputSource::inject(const platform::InputEvent& event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns false if no run starts within the timeout, or if shutdown came before it did.
    if (!changed_.wait_for(lock, timeout, [this] { return running_ || shutting_down_; }) || !running_) return false;
    queue_.push_back(event);
    auto number = ++injected_;
    changed_.notify_all();
    // Events are handled in queue order, so handled_ reaching this event's number means it is
    // done. Each of the two waits gets the full timeout, so a call can take up to twice as long.
    return changed_.wait_for(lock, timeout, [&] { return handled_ >= number; });
}

bool MemoryInputSource::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace korvala::testing
