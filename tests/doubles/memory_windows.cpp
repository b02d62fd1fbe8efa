#include "doubles/memory_windows.hpp"

#include <cmath>

namespace korvala::testing {

// Finds the window, applies `f` to its record and logs the operation, all under the lock. An
// unknown label returns false, changes nothing and logs nothing. `f` runs while the mutex is held,
// so it must not call back into the host.
template <class F>
bool MemoryWindowHost::change(const std::string& label, const char* operation, F&& f) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    f(it->second);
    operations_.push_back(label + ":" + operation);
    return true;
}

bool MemoryWindowHost::create(const platform::WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    // A duplicate label is refused: the existing record stays as it was and no operation is
    // logged.
    if (windows_.count(spec.label)) return false;
    WindowRecord r;
    r.spec = spec;
    r.visible = spec.visible;
    r.decorated = spec.decorations;
    r.always_on_top = spec.always_on_top;
    r.size = {spec.width, spec.height};
    // The spec position is multiplied by `scale` and truncated toward zero, so (101, 0) at scale
    // 1.25 becomes 126.25 and is stored as x = 126.
    if (spec.position) {
        r.x = static_cast<int>(spec.position->first * scale);
        r.y = static_cast<int>(spec.position->second * scale);
    }
    windows_[spec.label] = r;
    operations_.push_back(spec.label + ":create");
    return true;
}

bool MemoryWindowHost::exists(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.count(label) > 0;
}

bool MemoryWindowHost::show(const std::string& label) {
    return change(label, "show", [](WindowRecord& w) { w.visible = true; });
}
bool MemoryWindowHost::hide(const std::string& label) {
    return change(label, "hide", [](WindowRecord& w) {
        w.visible = false;
        // Hiding also drops focus, so a hidden window reads as unfocused until `focus` is called
        // again.
        w.focused = false;
    });
}
bool MemoryWindowHost::close(const std::string& label) {
    std::lock_guard lock(mutex_);
    // Logged before the erase and whatever its outcome, so an unknown label still appears as
    // ":close" in `operations()` while the call returns false.
    operations_.push_back(label + ":close");
    return windows_.erase(label) > 0;
}
bool MemoryWindowHost::minimize(const std::string& label) {
    return change(label, "minimize", [](WindowRecord& w) { w.minimized = true; });
}
bool MemoryWindowHost::unminimize(const std::string& label) {
    return change(label, "unminimize", [](WindowRecord& w) { w.minimized = false; });
}
bool MemoryWindowHost::focus(const std::string& label) {
    return change(label, "focus", [](WindowRecord& w) { w.focused = true; });
}
bool MemoryWindowHost::set_size(const std::string& label, platform::Size logical) {
    // The size is kept logical, as given; `outer_size` applies the scale when read.
    return change(label, "set_size", [&](WindowRecord& w) { w.size = logical; });
}
bool MemoryWindowHost::set_position(const std::string& label, int x, int y) {
    // Stored as given, with no scaling, unlike a spec position at `create`; `outer_position`
    // returns these numbers unchanged.
    return change(label, "set_position", [&](WindowRecord& w) {
        w.x = x;
        w.y = y;
    });
}
bool MemoryWindowHost::set_decorations(const std::string& label, bool decorated) {
    return change(label, "set_decorations", [&](WindowRecord& w) { w.decorated = decorated; });
}
bool MemoryWindowHost::request_attention(const std::string& label) {
    // No state to change: the call only logs, so tests can see that the request reached an
    // existing window.
    return change(label, "request_attention", [](WindowRecord&) {});
}
bool MemoryWindowHost::start_dragging(const std::string& label) {
    return change(label, "start_dragging", [](WindowRecord&) {});
}

std::optional<platform::Size> MemoryWindowHost::outer_size(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    // The logical size is multiplied by `scale` and rounded to the nearest integer. For example,
    // 801×600 at 1.25 gives 1001.25 and 750, so the result is 1001×750.
    return platform::Size{static_cast<int>(std::lround(it->second.size.width * scale)),
                          static_cast<int>(std::lround(it->second.size.height * scale))};
}

std::optional<platform::Rect> MemoryWindowHost::monitor_of(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) return std::nullopt;
    // Every existing window reports the same public `monitor` rect, whatever its position.
    return monitor;
}

std::optional<double> MemoryWindowHost::scale_factor(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) return std::nullopt;
    return scale;
}

std::optional<std::pair<int, int>> MemoryWindowHost::outer_position(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return std::pair<int, int>{it->second.x, it->second.y};
}

bool MemoryWindowHost::set_always_on_top(const std::string& label, bool on_top) {
    return change(label, "set_always_on_top", [&](WindowRecord& w) { w.always_on_top = on_top; });
}

std::optional<WindowRecord> MemoryWindowHost::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    // A copy of the record, so later calls do not change what the test holds.
    return it->second;
}

std::vector<WindowRecord> MemoryWindowHost::all() const {
    std::lock_guard lock(mutex_);
    std::vector<WindowRecord> out;
    // The records come in label order, because `windows_` is a std::map.
    for (const auto& [label, w] : windows_) out.push_back(w);
    return out;
}

std::vector<std::string> MemoryWindowHost::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

bool MemoryStatusItem::build(const platform::StatusItemSpec& spec) {
    // Not locked: `MemoryStatusItem` has no mutex, and a second `build` replaces the saved spec.
    spec_ = spec;
    built_ = true;
    return true;
}

bool MemoryUrlOpener::open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return true;
}

std::vector<std::string> MemoryUrlOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void MemoryAppControl::exit(int code) {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
}

void MemoryAppControl::restart() {
    std::lock_guard lock(mutex_);
    ++restarts_;
}

std::vector<int> MemoryAppControl::exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

int MemoryAppControl::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

void MemoryAppControl::begin_exit() {
    std::lock_guard lock(mutex_);
    exit_began_ = true;
    // Pending timed tasks are dropped here, and `run_on_main_after` ignores new ones from now on,
    // so an exit under way never runs a delayed task.
    timed_.clear();
}

void MemoryAppControl::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!exit_began_) timed_.emplace_back(delay, std::move(fn));
}

std::vector<std::chrono::milliseconds> MemoryAppControl::pending_delays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& [delay, fn] : timed_) delays.push_back(delay);
    return delays;
}

void MemoryAppControl::run_pending() {
    decltype(timed_) due;
    {
        std::lock_guard lock(mutex_);
        // The tasks are swapped out under the lock and run after it is released. A task may then
        // call `run_on_main_after` without deadlocking, and what it asks for waits for the next
        // `run_pending`.
        due.swap(timed_);
    }
    for (auto& [delay, fn] : due) fn();
}

}  // namespace korvala::testing
