#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/windows.hpp"
#include "shell/states.hpp"

namespace korvala::shell {

inline constexpr int kRestartExitCode = 2147483647;

// What the program does with its windows, the status item, a second launch
// and exit requests. The platform layer calls in; all window work goes
// through the WindowHost port.
class WindowLogic {
public:
    WindowLogic(platform::WindowHost& windows, platform::AppControl& app, StateRegistry& states,
                std::function<void()> stop_services);

    // A close request of a window; true prevents the close.
    bool on_close_request(const std::string& label);
    // Whether an exit request with this code may pass.
    bool allow_exit(int code) const;

    void close_splash();
    // Closes the splash after `wait` if the page has not, on the main loop:
    // a thread of its own could still be waiting when this object is gone.
    void start_splash_timeout(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // What the splash timeout does once its time has come.
    void splash_timeout();

    void on_tray_activate();
    void on_tray_menu(const std::string& id);
    void on_second_instance();

    void quit();
    bool quitting() const { return quitting_.load(); }
    bool splash_closed() const { return splash_closed_.load(); }

    static platform::StatusItemSpec status_item_spec(WindowLogic& logic);

private:
    void show_and_focus_main();

    platform::WindowHost& windows_;
    platform::AppControl& app_;
    StateRegistry& states_;
    std::function<void()> stop_services_;
    std::atomic<bool> quitting_{false};
    std::atomic<bool> splash_closed_{false};
};

// Where the main window goes when the splash closes: centred horizontally,
// its middle at one third of the monitor's height (signed 32-bit, truncating).
std::pair<int, int> main_window_position(const platform::Rect& monitor, const platform::Size& window);

}  // namespace korvala::shell
