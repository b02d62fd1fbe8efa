/*
 * Declares the in-memory platform doubles for tests, together with `WindowRecord`, the state the
 * window host keeps for each label and hands back by copy. Tests set `monitor` and `scale` as
 * plain public fields, and the host reads them on each call. Each double exposes inspection
 * methods that return copies of what it recorded.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace korvala::testing {

// `spec` keeps the values passed to `create`; later operations change only the fields below it.
struct WindowRecord {
    platform::WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool decorated = false;
    bool always_on_top = false;
    platform::Size size;  // logical
    // These start as the spec position times `scale`, and `set_position` stores later values
    // unscaled.
    int x = 0;
    int y = 0;
};

// Windows kept in memory: operations change the records; tests read them back.
class MemoryWindowHost final : public platform::WindowHost {
public:
    // Returned by `monitor_of` for every known window.
    platform::Rect monitor{0, 0, 1920, 1080};
    // Used to scale spec positions at `create` and sizes in `outer_size`; not applied by
    // `set_position`.
    double scale = 1.0;

    bool create(const platform::WindowSpec& spec) override;
    bool exists(const std::string& label) override;
    bool show(const std::string& label) override;
    bool hide(const std::string& label) override;
    bool close(const std::string& label) override;
    bool minimize(const std::string& label) override;
    bool unminimize(const std::string& label) override;
    bool focus(const std::string& label) override;
    bool set_size(const std::string& label, platform::Size logical) override;
    bool set_position(const std::string& label, int x, int y) override;
    bool set_decorations(const std::string& label, bool decorated) override;
    bool request_attention(const std::string& label) override;
    bool start_dragging(const std::string& label) override;
    std::optional<platform::Size> outer_size(const std::string& label) override;
    std::optional<platform::Rect> monitor_of(const std::string& label) override;
    std::optional<double> scale_factor(const std::string& label) override;
    std::optional<std::pair<int, int>> outer_position(const std::string& label) override;
    bool set_always_on_top(const std::string& label, bool on_top) override;

    // Inspection.
    std::optional<WindowRecord> window(const std::string& label) const;
    std::vector<WindowRecord> all() const;
    std::vector<std::string> operations() const;

private:
    template <class F>
    bool change(const std::string& label, const char* operation, F&& f);

    mutable std::mutex mutex_;
    std::map<std::string, WindowRecord> windows_;
    std::vector<std::string> operations_;
};

// Keeps the spec from `build` so a test can fire its callbacks. `click` and `choose` need `build`
// to have run first with those callbacks set.
class MemoryStatusItem final : public platform::StatusItem {
public:
    bool build(const platform::StatusItemSpec& spec) override;
    bool built() const { return built_; }
    const platform::StatusItemSpec& spec() const { return spec_; }
    // Runs `on_activate` as if the item were clicked.
    void click() { spec_.on_activate(); }
    // Runs `on_menu` with `id` as if that menu entry were chosen.
    void choose(const std::string& id) { spec_.on_menu(id); }

private:
    bool built_ = false;
    platform::StatusItemSpec spec_;
};

// Records each URL in order and always reports success.
class MemoryUrlOpener final : public platform::UrlOpener {
public:
    bool open(const std::string& url) override;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

class MemoryAppControl final : public platform::AppControl {
public:
    void exit(int code) override;
    void restart() override;
    void begin_exit() override;
    // Runs `fn` at once on the caller's thread, without taking the lock.
    void run_on_main(const std::function<void()>& fn) override { fn(); }
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

    std::vector<int> exits() const;
    int restarts() const;
    // The delays of the timed tasks still pending, in the order asked.
    std::vector<std::chrono::milliseconds> pending_delays() const;
    // Runs the timed tasks pending, as their time had come.
    void run_pending();

private:
    mutable std::mutex mutex_;
    std::vector<int> exits_;
    int restarts_ = 0;
    bool exit_began_ = false;
    // Each entry is a requested delay and its task, kept in the order asked; the delay is only
    // reported and never waited for.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timed_;
};

}  // namespace korvala::testing
