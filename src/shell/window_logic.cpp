#include "shell/window_logic.hpp"

#include <cstdint>

#include <spdlog/spdlog.h>

namespace korvala::shell {

WindowLogic::WindowLogic(platform::WindowHost& windows, platform::AppControl& app, StateRegistry& states,
                         std::function<void()> stop_services)
    : windows_(windows), app_(app), states_(states), stop_services_(std::move(stop_services)) {}

std::pair<int, int> main_window_position(const platform::Rect& monitor, const platform::Size& window) {
    auto x = static_cast<std::int32_t>(monitor.x + (monitor.width - window.width) / 2);
    auto y = static_cast<std::int32_t>(monitor.y + monitor.height / 3 - window.height / 2);
    return {x, y};
}

bool WindowLogic::on_close_request(const std::string& label) {
    if (label != "main") return false;
    auto close_on_x = states_.get<CloseOnXState>();
    if (close_on_x && close_on_x->get()) {
        quit();
        return false;
    }
    auto mode_state = states_.get<WindowModeState>();
    std::string mode = mode_state ? mode_state->get() : "usually_tray";
    if (mode == "usually_taskbar" || mode == "always_taskbar") {
        windows_.minimize("main");
    } else {
        windows_.hide("main");
    }
    return true;
}

bool WindowLogic::allow_exit(int code) const { return quitting_.load() || code == kRestartExitCode; }

void WindowLogic::close_splash() {
    spdlog::info("[close_splash] called");
    if (splash_closed_.exchange(true)) {
        spdlog::info("[close_splash] already closed, skipping");
        return;
    }
    if (windows_.exists("splashscreen")) windows_.close("splashscreen");
    if (!windows_.exists("main")) return;
    auto monitor = windows_.monitor_of("main");
    auto size = windows_.outer_size("main");
    if (monitor && size) {
        auto [x, y] = main_window_position(*monitor, *size);
        windows_.set_position("main", x, y);
    }
    windows_.show("main");
    windows_.focus("main");
}

void WindowLogic::start_splash_timeout(std::chrono::milliseconds wait) {
    app_.run_on_main_after(wait, [this] { splash_timeout(); });
}

void WindowLogic::splash_timeout() {
    if (splash_closed_.load()) return;
    spdlog::warn("[splash-timeout] The interface did not close the splash within 10 s; closing it now");
    close_splash();
}

void WindowLogic::show_and_focus_main() {
    windows_.show("main");
    windows_.focus("main");
}

void WindowLogic::on_tray_activate() { show_and_focus_main(); }

void WindowLogic::on_tray_menu(const std::string& id) {
    if (id == "show") {
        show_and_focus_main();
    } else if (id == "restart") {
        if (stop_services_) stop_services_();
        app_.restart();
    } else if (id == "quit") {
        quit();
    }
}

void WindowLogic::on_second_instance() {
    windows_.show("main");
    windows_.unminimize("main");
    windows_.focus("main");
}

void WindowLogic::quit() {
    app_.begin_exit();
    if (stop_services_) stop_services_();
    quitting_.store(true, std::memory_order_seq_cst);
    app_.exit(0);
}

platform::StatusItemSpec WindowLogic::status_item_spec(WindowLogic& logic) {
    platform::StatusItemSpec spec;
    spec.tooltip = "Korvala";
    spec.items = {{"show", "Show"}, {"restart", "Restart"}, {"quit", "Quit"}};
    spec.on_activate = [&logic] { logic.on_tray_activate(); };
    spec.on_menu = [&logic](const std::string& id) { logic.on_tray_menu(id); };
    return spec;
}

}  // namespace korvala::shell
