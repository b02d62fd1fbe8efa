/*
 * Tests the window logic that decides what closing, quitting, restarting, the splash timeout, the
 * status item and a second launch do to the main window and to the app. The fixture starts with a
 * hidden main window and a visible splash, both 485×200, and registers the window-mode and
 * close-on-X states that each test sets before it acts. It also counts calls to the stop callback
 * that the logic receives. The app-control double records exit requests, restarts and delayed
 * tasks, so a test can inspect them and run pending delays by hand.
 */
#include <gtest/gtest.h>

#include "doubles/memory_windows.hpp"
#include "shell/window_logic.hpp"

namespace korvala {
namespace {

using testing::MemoryAppControl;
using testing::MemoryWindowHost;

// Builds a 485×200 window spec with the given label and visibility.
platform::WindowSpec spec(const std::string& label, bool visible) {
    platform::WindowSpec s;
    s.label = label;
    s.width = 485;
    s.height = 200;
    s.visible = visible;
    return s;
}

struct Fixture {
    MemoryWindowHost windows;
    MemoryAppControl app;
    shell::StateRegistry states;
    // Counts how many times the logic runs the stop callback it was given.
    int stops = 0;
    shell::WindowLogic logic{windows, app, states, [this] { ++stops; }};

    Fixture() {
        windows.create(spec("main", false));
        windows.create(spec("splashscreen", true));
        states.manage(std::make_shared<shell::WindowModeState>());
        states.manage(std::make_shared<shell::CloseOnXState>());
    }
};

TEST(MainWindowClose, HidesOrMinimisesByWindowMode) {
    struct Case {
        std::string mode;
        bool minimized;
    };
    // The tray modes hide main without minimising it, and the taskbar modes minimise it while it
    // stays visible. In every mode the close is taken over (the call returns true), with no stop
    // and no exit.
    for (const auto& c : std::vector<Case>{{"usually_tray", false},
                                           {"always_tray", false},
                                           {"tray", false},
                                           {"usually_taskbar", true},
                                           {"always_taskbar", true}}) {
        Fixture f;
        f.windows.show("main");
        f.states.get<shell::WindowModeState>()->set(c.mode);
        EXPECT_TRUE(f.logic.on_close_request("main")) << c.mode;
        auto main = f.windows.window("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->minimized, c.minimized) << c.mode;
        EXPECT_EQ(main->visible, c.minimized) << c.mode;
        EXPECT_EQ(f.stops, 0);
        EXPECT_TRUE(f.app.exits().empty());
    }
}

TEST(MainWindowClose, QuitsWithCloseOnXAndLeavesOtherWindowsAlone) {
    Fixture f;
    // A close request on any window other than main returns false. Exits other than a restart are
    // refused until a quit has begun.
    EXPECT_FALSE(f.logic.on_close_request("splashscreen"));
    EXPECT_FALSE(f.logic.allow_exit(0));
    f.states.get<shell::CloseOnXState>()->set(true);
    // With close-on-X set, closing main returns false, runs stop once and asks for exit code 0.
    // From then on, exit 0 is allowed.
    EXPECT_FALSE(f.logic.on_close_request("main"));
    EXPECT_EQ(f.stops, 1);
    EXPECT_EQ(f.app.exits(), std::vector<int>{0});
    EXPECT_TRUE(f.logic.allow_exit(0));
}

TEST(ExitRule, RefusesForeignExitsButNeverARestart) {
    Fixture f;
    EXPECT_FALSE(f.logic.allow_exit(0));
    EXPECT_FALSE(f.logic.allow_exit(1));
    // The restart exit code is allowed even before any quit.
    EXPECT_TRUE(f.logic.allow_exit(shell::kRestartExitCode));
    // The tray "quit" entry begins the quit, so exit 0 becomes allowed, and it runs stop once.
    f.logic.on_tray_menu("quit");
    EXPECT_TRUE(f.logic.allow_exit(0));
    EXPECT_EQ(f.stops, 1);
}

TEST(CloseSplash, PlacesAndShowsMainOnceOnly) {
    Fixture f;
    f.windows.set_size("main", {800, 600});
    f.logic.close_splash();
    EXPECT_FALSE(f.windows.exists("splashscreen"));
    auto main = f.windows.window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    // These values equal the first case of the next test, so the host double's monitor acts like
    // the 1920×1080 rectangle at the origin.
    EXPECT_EQ(main->x, 560);
    EXPECT_EQ(main->y, 60);
    auto before = f.windows.operations().size();
    // A second close_splash does nothing: the host records no further operations.
    f.logic.close_splash();
    EXPECT_EQ(f.windows.operations().size(), before);
}

TEST(CloseSplash, PositionArithmeticTruncatesTowardZero) {
    struct Case {
        platform::Rect monitor;
        platform::Size window;
        int x, y;
    };
    // Every case fits x = left + (monitor width − window width)/2 and y = top + monitor height/3 −
    // window height/2, with each division truncating toward zero. For example, 1024/3 = 341 and
    // 201/2 = 100, so y = 241; and (800 − 1001)/2 = −100, not −101.
    std::vector<Case> cases{{{0, 0, 1920, 1080}, {800, 600}, 560, 60},
                            {{0, 0, 1920, 1080}, {485, 200}, 717, 260},
                            {{1920, 0, 1280, 1024}, {485, 201}, 2317, 241},
                            {{0, 0, 800, 600}, {1001, 900}, -100, -250}};
    for (const auto& c : cases) {
        auto [x, y] = shell::main_window_position(c.monitor, c.window);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(SplashTimeout, ForcesTheCloseOnlyWhenStillOpen) {
    Fixture f;
    f.logic.start_splash_timeout();
    // Starting the timeout queues exactly one 10-second delay, and the splash stays open until
    // that delay runs.
    EXPECT_EQ(f.app.pending_delays(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
    EXPECT_FALSE(f.logic.splash_closed());
    f.app.run_pending();
    EXPECT_TRUE(f.logic.splash_closed());
    EXPECT_TRUE(f.windows.window("main")->visible);

    Fixture g;
    g.logic.start_splash_timeout();
    // Here the splash is closed by hand and main is hidden before the delay fires, so running the
    // timeout must not show main again.
    g.logic.close_splash();
    g.windows.hide("main");
    g.app.run_pending();
    EXPECT_FALSE(g.windows.window("main")->visible);

    // Quit begins the exit, which drops the timeout with what it would use.
    Fixture h;
    h.logic.start_splash_timeout();
    h.logic.quit();
    EXPECT_TRUE(h.app.pending_delays().empty());
}

TEST(StatusItem, MenuAndClickDriveTheMainWindow) {
    Fixture f;
    // status_item_spec is static and takes the logic whose main window its callbacks drive.
    auto spec = shell::WindowLogic::status_item_spec(f.logic);
    EXPECT_EQ(spec.tooltip, "Korvala");
    ASSERT_EQ(spec.items.size(), 3u);
    EXPECT_EQ(spec.items[0].id, "show");
    EXPECT_EQ(spec.items[1].text, "Restart");
    EXPECT_EQ(spec.items[2].text, "Quit");
    spec.on_activate();
    EXPECT_TRUE(f.windows.window("main")->visible);
    f.windows.hide("main");
    spec.on_menu("show");
    EXPECT_TRUE(f.windows.window("main")->visible);
    // A menu id that is not known is ignored and triggers no stop.
    spec.on_menu("nothing");
    EXPECT_EQ(f.stops, 0);
    // Restart runs stop once and asks the app for one restart, but it does not mark the logic as
    // quitting.
    spec.on_menu("restart");
    EXPECT_EQ(f.stops, 1);
    EXPECT_EQ(f.app.restarts(), 1);
    EXPECT_FALSE(f.logic.quitting());
}

TEST(SecondLaunch, BringsMainToFrontUnminimised) {
    Fixture f;
    f.windows.minimize("main");
    // A second instance brings main back: it is un-minimised, shown and focused.
    f.logic.on_second_instance();
    auto main = f.windows.window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
}

}  // namespace
}  // namespace korvala
