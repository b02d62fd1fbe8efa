#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvala::platform {

struct WindowSpec {
    std::string label;
    std::string page;  // path in the asset table, e.g. "/index.html"
    std::string title;
    int width = 0;  // logical pixels
    int height = 0;
    bool visible = false;
    bool transparent = true;
    bool decorations = false;
    bool resizable = true;
    bool centered = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // Where the window first appears (logical pixels), set before it is
    // mapped; none: where the window manager puts it.
    std::optional<std::pair<int, int>> position;
};

// A logical coordinate as a physical window position, held to the range an
// X11 window position can take; none for a coordinate that is no number.
inline std::optional<int> window_coordinate(double logical, double scale) {
    if (!std::isfinite(logical) || !std::isfinite(scale)) return std::nullopt;
    return static_cast<int>(std::clamp(logical * scale, -32768.0, 32767.0));
}

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// The program's windows by label. Every operation may fail (window gone, no
// display); failures come back as false / none and callers ignore them.
// Implementations run the work on the main thread and may be called from any thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual bool create(const WindowSpec& spec) = 0;
    virtual bool exists(const std::string& label) = 0;
    virtual bool show(const std::string& label) = 0;
    virtual bool hide(const std::string& label) = 0;
    virtual bool close(const std::string& label) = 0;
    virtual bool minimize(const std::string& label) = 0;
    virtual bool unminimize(const std::string& label) = 0;
    virtual bool focus(const std::string& label) = 0;
    virtual bool set_size(const std::string& label, Size logical) = 0;
    virtual bool set_position(const std::string& label, int x, int y) = 0;  // physical pixels
    virtual bool set_decorations(const std::string& label, bool decorated) = 0;
    virtual bool request_attention(const std::string& label) = 0;
    virtual bool start_dragging(const std::string& label) = 0;
    virtual std::optional<Size> outer_size(const std::string& label) = 0;  // physical, frame included
    virtual std::optional<Rect> monitor_of(const std::string& label) = 0;  // physical
    virtual std::optional<double> scale_factor(const std::string& label) = 0;

    // Logical pixels, converted with the scale of the screen the window is on.
    // A coordinate that is no number leaves the window where it is.
    virtual bool set_logical_position(const std::string& label, double x, double y) {
        auto scale = scale_factor(label).value_or(1.0);
        auto physical_x = window_coordinate(x, scale);
        auto physical_y = window_coordinate(y, scale);
        if (!physical_x || !physical_y) return exists(label);
        return set_position(label, *physical_x, *physical_y);
    }
    virtual std::optional<std::pair<int, int>> outer_position(const std::string& label) {  // physical
        (void)label;
        return std::nullopt;
    }
    virtual bool set_always_on_top(const std::string& label, bool on_top) {
        (void)label;
        (void)on_top;
        return false;
    }
};

struct MenuItem {
    std::string id;
    std::string text;
};

struct StatusItemSpec {
    std::string tooltip;
    std::vector<MenuItem> items;
    std::function<void()> on_activate;                   // left click released
    std::function<void(const std::string&)> on_menu;     // menu item chosen, by id
};

// The status-bar item with its menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual bool build(const StatusItemSpec& spec) = 0;
};

// Opens links with the user's default handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const std::string& url) = 0;
};

// Ending or restarting the process through the platform's event loop.
class AppControl {
public:
    virtual ~AppControl() = default;
    // The program is about to end: what is in flight is given up and the
    // user sees it gone (windows, status item) before anything is waited for.
    virtual void begin_exit() {}
    virtual void exit(int code) = 0;
    virtual void restart() = 0;
    // Runs `fn` on the main thread and waits for it; inline when already there.
    virtual void run_on_main(const std::function<void()>& fn) = 0;
    // Runs `fn` on the main thread after `delay`, unless the exit has begun by
    // then: what it uses may be gone once the main loop has ended.
    virtual void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

}  // namespace korvala::platform
