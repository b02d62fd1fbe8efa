/*
 * Drives the shell and overlay commands through a real command dispatcher, with in-memory doubles
 * for the window host, the app control and the event sink. Each test builds a Fixture, whose
 * constructor first registers the window-mode, close-on-X and app-handle states, then registers
 * both command sets and creates a 485×200 main window. call() sends a command name with JSON
 * arguments and blocks until the reply arrives. No AppState is registered, so get_health fails
 * until a test adds one. The overlay tests inspect the window double's position, size and
 * visibility, the recorded events and the captured log lines.
 */
#include <gtest/gtest.h>

#include <future>

#include "doubles/log_capture.hpp"
#include "doubles/memory_windows.hpp"
#include "doubles/recording_event_sink.hpp"
#include "shell/app_state.hpp"
#include "shell/shell_commands.hpp"

namespace korvala {
namespace {

// One command reply. ok is the success flag, and value is the parsed JSON; on failure the value is
// the error message held as a JSON string.
struct Reply {
    bool ok;
    nlohmann::json value;
};

struct Fixture {
    testing::MemoryWindowHost windows;
    testing::MemoryAppControl app;
    std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
    shell::StateRegistry states;
    // The stop callback is a no-op, so nothing in these tests counts stops.
    shell::WindowLogic logic{windows, app, states, [] {}};
    shell::Dispatcher dispatcher{4};

    Fixture() {
        states.manage(std::make_shared<shell::WindowModeState>());
        states.manage(std::make_shared<shell::CloseOnXState>());
        // The handle gives commands the event sink, the window host and the app control; its last
        // member is left null.
        states.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{events, &windows, &app, nullptr}));
        shell::register_shell_commands(dispatcher, states, logic);
        shell::register_overlay_commands(dispatcher, states);
        platform::WindowSpec main;
        main.label = "main";
        main.width = 485;
        main.height = 200;
        windows.create(main);
    }

    Reply call(const std::string& name, const std::string& args = "{}") {
        std::promise<Reply> done;
        // The callback captures done by reference. That is valid only because get() below blocks
        // until the callback has set the value. A command that never replies would block the test
        // forever.
        dispatcher.invoke(name, args, [&](bool ok, const std::string& json) {
            done.set_value({ok, nlohmann::json::parse(json)});
        });
        return done.get_future().get();
    }
};

TEST(ShellCommands, HealthWaitsForTheApplicationState) {
    Fixture f;
    // AppState is not registered yet, so this call fails with a message that names the command.
    auto early = f.call("get_health");
    EXPECT_FALSE(early.ok);
    EXPECT_NE(early.value.get<std::string>().find("get_health"), std::string::npos);
    // The window states exist from the start.
    EXPECT_TRUE(f.call("set_close_on_x", R"({"close":true})").ok);
    // The commands were registered before this state existed, yet the next call succeeds, so the
    // state is looked up on each call rather than at registration.
    f.states.manage(std::make_shared<shell::AppState>());
    auto later = f.call("get_health");
    EXPECT_TRUE(later.ok);
    // The version is the same text as the catalogue's app.version entry.
    EXPECT_EQ(later.value.dump(), R"({"status":"ok","version":"0.3.0"})");
}

TEST(ShellCommands, UiTextAndWindowStates) {
    Fixture f;
    auto texts = f.call("get_ui_text");
    ASSERT_TRUE(texts.ok);
    // 324 is the full catalogue size, which the ui_text tests also check.
    EXPECT_EQ(texts.value.size(), 324u);
    EXPECT_EQ(texts.value["app.name"], "Korvala");

    EXPECT_TRUE(f.call("set_window_mode", R"({"mode":"tray"})").ok);
    EXPECT_EQ(f.states.get<shell::WindowModeState>()->get(), "tray");
    auto bad = f.call("set_window_mode", R"({"mode":3})");
    EXPECT_FALSE(bad.ok);
    // An argument of the wrong type is rejected with a message that names the argument, the
    // command, the type found and the type expected.
    EXPECT_EQ(bad.value, "invalid args `mode` for command `set_window_mode`: invalid type: integer `3`, expected a string");
    EXPECT_TRUE(f.call("set_close_on_x", R"({"close":false})").ok);
    EXPECT_FALSE(f.states.get<shell::CloseOnXState>()->get());
    EXPECT_TRUE(f.call("close_splash").ok);
    EXPECT_TRUE(f.windows.window("main")->visible);
}

// Built at start-up, the overlay shows at the first press as at any later one.
TEST(OverlayCommands, APreparedOverlayShowsAtOnceOnTheFirstShow) {
    Fixture f;
    testing::LogCapture logs;
    // Preparing creates the overlay parked offscreen at x = −10000 with its page already set, and
    // calling it a second time creates no second window.
    shell::prepare_recording_overlay(f.states);
    auto overlay = f.windows.window("recording-overlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->x, -10000) << "parked";
    EXPECT_EQ(overlay->spec.page, "/overlay.html");
    shell::prepare_recording_overlay(f.states);
    EXPECT_EQ(logs.containing("Creating persistent overlay window (offscreen)").size(), 1u) << "made once";

    EXPECT_TRUE(f.call("show_recording_overlay", R"({"cursorX":300,"cursorY":200})").ok);
    EXPECT_TRUE(logs.containing("Overlay just created").empty()) << "no wait for a page that is long loaded";
    // For a prepared overlay the cursor x reaches the window unchanged, and exactly one
    // overlay-state event is sent.
    EXPECT_EQ(f.windows.window("recording-overlay")->x, 300);
    EXPECT_EQ(f.events->named("overlay-state").size(), 1u);
}

TEST(OverlayCommands, ShowProcessingAndHide) {
    Fixture f;
    testing::LogCapture logs;
    // Cursor coordinates are divided by this scale to give logical ones, as the logged (500, 250)
    // for a cursor at (1000, 500) shows.
    f.windows.scale = 2.0;
    // Hiding, and switching to processing, both succeed before any overlay exists and create
    // nothing; hide only logs that no window was found.
    EXPECT_TRUE(f.call("hide_recording_overlay").ok);
    EXPECT_TRUE(f.call("set_overlay_processing").ok);
    EXPECT_FALSE(f.windows.exists("recording-overlay"));

    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.call("show_recording_overlay", R"({"cursorX":1000,"cursorY":500})").ok);
    // The first show on an overlay that was never prepared creates it and waits for its page, so
    // the call takes at least about 290 ms. The prepared overlay in the previous test skips this
    // wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
    auto overlay = f.windows.window("recording-overlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->spec.page, "/overlay.html");
    EXPECT_EQ(overlay->size.width, 200);
    EXPECT_TRUE(overlay->always_on_top);
    EXPECT_EQ(overlay->x, 1000);  // logical (500, 250) at scale 2
    EXPECT_EQ(overlay->y, 500);
    auto state = f.events->named("overlay-state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].label, "recording-overlay");
    EXPECT_EQ(state[0].payload, "recording");
    EXPECT_FALSE(logs.containing("Overlay shown at logical (500, 250), scale=2.00").empty());
    EXPECT_FALSE(logs.containing("hide_recording_overlay: no overlay window found").empty());

    f.windows.scale = 1.0;
    EXPECT_TRUE(f.call("show_recording_overlay", R"({"cursorX":500,"cursorY":250})").ok);
    EXPECT_TRUE(f.call("set_overlay_processing").ok);
    overlay = f.windows.window("recording-overlay");
    // Processing shrinks the overlay from 200 to 100 wide and moves it right by 50, which keeps
    // its centre in place: it was shown at x 500 with centre 500 + 200/2 = 600, and now 550 +
    // 100/2 = 600.
    EXPECT_EQ(overlay->x, 550);
    EXPECT_EQ(overlay->y, 250);
    EXPECT_EQ(overlay->size.width, 100);
    EXPECT_TRUE(f.call("hide_recording_overlay").ok);
    // Hiding parks the window back at x = −10000 and unmaps it, but keeps it in existence.
    EXPECT_EQ(f.windows.window("recording-overlay")->x, -10000);
    EXPECT_FALSE(f.windows.window("recording-overlay")->visible) << "a hidden overlay is unmapped";
    EXPECT_FALSE(logs.containing("hide_recording_overlay: moving overlay offscreen").empty());
    EXPECT_TRUE(f.call("show_recording_overlay", R"({"cursorX":1,"cursorY":2})").ok);
    // Showing it again restores the full width of 200 that it had before processing.
    EXPECT_EQ(f.windows.window("recording-overlay")->size.width, 200);
    EXPECT_TRUE(f.windows.window("recording-overlay")->visible);

    // A missing required key fails with a message that names both the key and the command.
    auto missing = f.call("show_recording_overlay", R"({"cursorX":1})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `cursorY` for command `show_recording_overlay`: command show_recording_overlay missing "
              "required key cursorY");
}

}  // namespace
}  // namespace korvala
