#include <chrono>
#include <cmath>
#include <thread>

#include <spdlog/spdlog.h>

#include "shell/app_state.hpp"
#include "shell/shell_commands.hpp"

namespace korvala::shell {
namespace {

constexpr const char* kOverlay = "recording-overlay";
constexpr double kParked = -10000.0;

platform::WindowSpec overlay_spec() {
    platform::WindowSpec spec;
    spec.label = kOverlay;
    spec.page = "/overlay.html";
    spec.title = "";
    spec.width = 200;
    spec.height = 60;
    spec.visible = true;
    spec.transparent = true;
    spec.decorations = false;
    spec.resizable = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.focus = false;
    // Made where it is parked: shown at the screen's corner first, it would flash there.
    spec.position = {static_cast<int>(kParked), static_cast<int>(kParked)};
    return spec;
}

// Places the overlay at the cursor; after the first-show wait when it was just made.
Result<json::Json> place_overlay_here(const AppHandle& handle, double cursor_x, double cursor_y) {
    auto& windows = *handle.windows;
    if (!windows.exists(kOverlay)) {
        spdlog::warn("show_recording_overlay: overlay window not found after ensure");
        return nullptr;
    }
    double scale = windows.scale_factor("main").value_or(1.0);
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    if (!windows.set_size(kOverlay, {200, 60})) spdlog::warn("show_recording_overlay: set_size failed: window gone");
    handle.events->emit_to(kOverlay, "overlay-state", json::Json("recording"));
    // Hidden since the last recording: mapped where it was parked (off
    // screen, without taking the focus), then moved; a move made while it is
    // hidden is lost when it maps.
    windows.show(kOverlay);
    double x = cursor_x / scale;
    double y = cursor_y / scale;
    if (!windows.set_logical_position(kOverlay, x, y))
        spdlog::warn("show_recording_overlay: set_position failed: window gone");
    if (!windows.set_always_on_top(kOverlay, true))
        spdlog::warn("show_recording_overlay: set_always_on_top failed: not supported");
    spdlog::info("Overlay shown at logical ({:.0f}, {:.0f}), scale={:.2f}", x, y, scale);
    return nullptr;
}

// In one trip to the main thread: on a busy machine each trip waits for its
// turn, and the overlay would show well after the recording began.
Result<json::Json> place_overlay(const AppHandle& handle, double cursor_x, double cursor_y) {
    Result<json::Json> result = nullptr;
    auto place = [&] { result = place_overlay_here(handle, cursor_x, cursor_y); };
    if (handle.app) handle.app->run_on_main(place);
    else place();
    return result;
}

// A new overlay's page needs a moment before it takes events; the wait is a
// timer, so it holds no worker.
Step show_overlay(std::shared_ptr<AppHandle> handle, double cursor_x, double cursor_y) {
    auto& windows = *handle->windows;
    if (windows.exists(kOverlay)) return Step::now(place_overlay(*handle, cursor_x, cursor_y));
    spdlog::info("Creating persistent overlay window (offscreen)");
    if (!windows.create(overlay_spec()))
        return Step::now(fail("Failed to create overlay: the window could not be built"));
    spdlog::info("Overlay just created \u2014 waiting for WebView2 to initialize");
    return Step::after(std::chrono::milliseconds(300), [handle, cursor_x, cursor_y] {
        return place_overlay(*handle, cursor_x, cursor_y);
    });
}

}  // namespace

Result<json::Json> show_recording_overlay_at(StateRegistry& states, double cursor_x, double cursor_y) {
    auto handle = states.get<AppHandle>();
    if (!handle) return fail(state_not_managed("show_recording_overlay"));
    auto step = show_overlay(handle, cursor_x, cursor_y);
    if (!step.rest) return step.result;
    std::this_thread::sleep_for(step.delay);
    return step.rest();
}

void prepare_recording_overlay(StateRegistry& states) {
    auto handle = states.get<AppHandle>();
    if (!handle || handle->windows->exists(kOverlay)) return;
    spdlog::info("Creating persistent overlay window (offscreen)");
    if (!handle->windows->create(overlay_spec()))
        spdlog::warn("The overlay window could not be built; the first show tries again");
}

void register_overlay_commands(Dispatcher& dispatcher, StateRegistry& states) {
    dispatcher.add_stepped(
        "show_recording_overlay", Runs::Async,
        [&states](const CallArgs& call) -> Step {
            auto x = arg<double>(call, "cursorX");
            if (!x) return Step::now(tl::unexpected(x.error()));
            auto y = arg<double>(call, "cursorY");
            if (!y) return Step::now(tl::unexpected(y.error()));
            auto handle = states.get<AppHandle>();
            if (!handle) return Step::now(fail(state_not_managed(call.command)));
            return show_overlay(handle, *x, *y);
        },
        Lane::Quick);

    dispatcher.add("hide_recording_overlay", Runs::Async, [&states](const CallArgs& call) -> Result<json::Json> {
        auto handle = states.get<AppHandle>();
        if (!handle) return fail(state_not_managed(call.command));
        if (!handle->windows->exists(kOverlay)) {
            spdlog::warn("hide_recording_overlay: no overlay window found");
            return nullptr;
        }
        spdlog::info("hide_recording_overlay: moving overlay offscreen");
        handle->windows->set_logical_position(kOverlay, kParked, kParked);
        // Unmapped, its page draws nothing and its animations stop.
        handle->windows->hide(kOverlay);
        return nullptr;
    }, Lane::Quick);

    dispatcher.add("set_overlay_processing", Runs::Async, [&states](const CallArgs& call) -> Result<json::Json> {
        auto handle = states.get<AppHandle>();
        if (!handle) return fail(state_not_managed(call.command));
        auto& windows = *handle->windows;
        if (!windows.exists(kOverlay)) return nullptr;
        if (auto position = windows.outer_position(kOverlay)) {
            double scale = windows.scale_factor(kOverlay).value_or(1.0);
            if (!(scale > 0)) scale = 1.0;
            windows.set_logical_position(kOverlay, position->first / scale + 50, position->second / scale);
        }
        windows.set_size(kOverlay, {100, 60});
        return nullptr;
    }, Lane::Quick);
}

}  // namespace korvala::shell
