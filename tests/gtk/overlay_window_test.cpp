// The recording overlay commands against the real WebKitGTK window: the
// window they create, where the X server shows it, and who hears its event.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shell_commands.hpp"
#include "shell/states.hpp"
#include "shell_fixture.hpp"

#include <X11/Xlib.h>
// Xlib's macro would rewrite names in what follows.
#undef Status

namespace korvala::testing {
namespace {

using nlohmann::json;
using platform::gtk::WindowState;
using namespace std::chrono_literals;

constexpr const char* kOverlay = "recording-overlay";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

// The map state of the top-level X window with this geometry ("200x60+300+200"),
// as the X server reports it; empty when there is no such window.
std::string x_map_state(const std::string& geometry) {
    std::string tree = run("xwininfo -root -children 2>/dev/null");
    for (size_t start = 0; start < tree.size();) {
        size_t end = tree.find('\n', start);
        if (end == std::string::npos) end = tree.size();
        std::string line = tree.substr(start, end - start);
        start = end + 1;
        if (line.find("  " + geometry + "  ") == std::string::npos) continue;
        auto id_at = line.find("0x");
        if (id_at == std::string::npos) continue;
        std::string id = line.substr(id_at, line.find(' ', id_at) - id_at);
        std::string info = run("xwininfo -id " + id + " 2>/dev/null");
        auto state_at = info.find("Map State: ");
        if (state_at == std::string::npos) return "unknown";
        return info.substr(state_at + 11, info.find('\n', state_at) - state_at - 11);
    }
    return {};
}

// Watches the X server's top-level windows from a connection of its own:
// where each window was when the server mapped it.
class MapWatch {
public:
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Place&) const = default;
    };

    MapWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatch() {
        if (display_) XCloseDisplay(display_);
    }

    // Where the window that is now at `now` was when it was first mapped.
    std::optional<Place> first_map_of_window_now_at(const Place& now) {
        if (!display_) return std::nullopt;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == CreateNotify)
                current_[e.xcreatewindow.window] = {e.xcreatewindow.x, e.xcreatewindow.y, e.xcreatewindow.width,
                                                    e.xcreatewindow.height};
            else if (e.type == ConfigureNotify)
                current_[e.xconfigure.window] = {e.xconfigure.x, e.xconfigure.y, e.xconfigure.width,
                                                 e.xconfigure.height};
            else if (e.type == MapNotify && !first_map_.count(e.xmap.window))
                first_map_[e.xmap.window] = current_[e.xmap.window];
        }
        for (const auto& [window, place] : current_) {
            if (place == now && first_map_.count(window)) return first_map_[window];
        }
        return std::nullopt;
    }

private:
    Display* display_;
    std::map<Window, Place> current_;
    std::map<Window, Place> first_map_;
};

class OverlayWindowTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>(), &shell().events());
        states.manage(
            std::make_shared<shell::AppHandle>(shell::AppHandle{events, &shell().windows(), &shell(), &shell()}));
        shell::register_overlay_commands(dispatcher, states);
    }

    // The overlay commands run on the pool and do their window work on the
    // main thread, so the main loop runs while the reply is awaited.
    json call(const std::string& command, const json& args = json::object()) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto reply = std::make_shared<std::pair<bool, std::string>>();
        dispatcher.invoke(command, args.dump(), [done, reply](bool ok, const std::string& text) {
            *reply = {ok, text};
            done->store(true);
        });
        EXPECT_TRUE(wait_until([&] { return done->load(); })) << command << " never replied";
        EXPECT_TRUE(reply->first) << command << ": " << reply->second;
        return reply->first ? json::parse(reply->second) : json(reply->second);
    }

    WindowState state(const std::string& label) { return shell().windows().state(label).value_or(WindowState{}); }

    bool settles(const std::function<bool(const WindowState&)>& check) {
        return wait_until([&] { return check(state(kOverlay)); }, 5s);
    }

    // Makes the page in `label` report every "overlay-state" it hears.
    void report_overlay_state(const std::string& label) {
        shell().windows().run_script(label, R"JS(
          window.__KORVALA__.listen('overlay-state', function (e) {
            window.__KORVALA__.invoke('report', { name: 'overlay-state', value: e.payload });
          }).then(function () { window.__KORVALA__.invoke('report', { name: 'listening', value: true }); });
        )JS");
        ASSERT_EQ(reports.wait_for(label, "listening"), json(true)) << label;
    }

    // The value of a script expression in the page of `label`.
    json page_value(const std::string& label, const std::string& expression) {
        static int next = 0;
        std::string tag = "value-" + std::to_string(++next);
        shell().windows().run_script(
            label, "window.__KORVALA__.invoke('report', { name: '" + tag + "', value: (" + expression + ") });");
        return reports.wait_for(label, tag);
    }

    shell::StateRegistry states;
    shell::Dispatcher dispatcher{2};
};

TEST_F(OverlayWindowTest, CommandsCreateMoveResizeAndParkTheRealOverlayWindow) {
    open_page("overlay-bystander", "/window.html");
    report_overlay_state("overlay-bystander");

    // Before the first show there is no window, and processing or hiding does nothing.
    EXPECT_EQ(call("set_overlay_processing"), json(nullptr));
    EXPECT_EQ(call("hide_recording_overlay"), json(nullptr));
    EXPECT_FALSE(shell().windows().exists(kOverlay));

    // The first show creates the window with the program's overlay page, at the cursor.
    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", 300}, {"cursorY", 200}}), json(nullptr));
    ASSERT_TRUE(shell().windows().exists(kOverlay));
    labels.push_back(kOverlay);
    EXPECT_TRUE(settles([](const WindowState& s) {
        return s.visible && s.x == 300 && s.y == 200 && s.size.width == 200 && s.size.height == 60;
    })) << state(kOverlay).x << "," << state(kOverlay).y << " " << state(kOverlay).size.width << "x"
        << state(kOverlay).size.height;
    EXPECT_TRUE(wait_until([] { return x_map_state("200x60+300+200") == "IsViewable"; }, 5s))
        << "the X server shows no 200x60 window at +300+200";
    ASSERT_TRUE(wait_until([&] { return state(kOverlay).title == "Recording"; }))
        << "overlay page not loaded: " << state(kOverlay).uri;
    EXPECT_EQ(state(kOverlay).uri, "korvala://localhost/overlay.html");
#if KORVALA_HAVE_ASSETS
    // The page's own script ran under its policy: it sized the meter's canvas to the window.
    EXPECT_TRUE(wait_until([&] { return page_value(kOverlay, "document.getElementById('waveform').width") == 200; }))
        << page_value(kOverlay, "document.getElementById('waveform').width");
#endif

    // A later show moves it and tells its page, and only its page, to record.
    report_overlay_state(kOverlay);
    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", 420}, {"cursorY", 310}}), json(nullptr));
    EXPECT_EQ(reports.wait_for(kOverlay, "overlay-state"), json("recording"));
    EXPECT_TRUE(settles([](const WindowState& s) { return s.x == 420 && s.y == 310; }));

    // Processing: half as wide, centred on the same spot.
    EXPECT_EQ(call("set_overlay_processing"), json(nullptr));
    EXPECT_TRUE(settles([](const WindowState& s) {
        return s.x == 470 && s.y == 310 && s.size.width == 100 && s.size.height == 60;
    })) << state(kOverlay).x << "," << state(kOverlay).y << " " << state(kOverlay).size.width;
    EXPECT_TRUE(wait_until([] { return x_map_state("100x60+470+310") == "IsViewable"; }, 5s));

    // Hiding parks it far off screen and unmaps it (a hidden page draws and
    // animates nothing); the window is kept, with its size.
    EXPECT_EQ(call("hide_recording_overlay"), json(nullptr));
    EXPECT_TRUE(settles([](const WindowState& s) { return s.x == -10000 && s.y == -10000 && !s.visible; }))
        << state(kOverlay).x << "," << state(kOverlay).y << " visible " << state(kOverlay).visible;
    EXPECT_TRUE(shell().windows().exists(kOverlay));
    EXPECT_EQ(state(kOverlay).size.width, 100);
    EXPECT_TRUE(wait_until([] { return x_map_state("100x60+-10000+-10000") == "IsUnMapped"; }, 5s))
        << x_map_state("100x60+-10000+-10000");

    // Showing again maps it at the cursor with the recording size, without a
    // second window and without taking the focus.
    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", 100}, {"cursorY", 120}}), json(nullptr));
    EXPECT_TRUE(settles([](const WindowState& s) {
        return s.visible && s.x == 100 && s.y == 120 && s.size.width == 200 && s.size.height == 60;
    }));
    EXPECT_TRUE(wait_until([] { return x_map_state("200x60+100+120") == "IsViewable"; }, 5s));
    EXPECT_FALSE(state(kOverlay).focused);
    EXPECT_TRUE(wait_until([&] { return reports.count(kOverlay, "overlay-state") == 2; }));

    wait_until([] { return false; }, 300ms);
    EXPECT_FALSE(reports.find("overlay-bystander", "overlay-state").has_value());
    EXPECT_EQ(reports.count(kOverlay, "overlay-state"), 2u);
}

TEST_F(OverlayWindowTest, FirstShowMapsTheOverlayAtItsParkingPlaceNotTheScreenCorner) {
    MapWatch watch;
    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", 310}, {"cursorY", 220}}), json(nullptr));
    ASSERT_TRUE(shell().windows().exists(kOverlay));
    labels.push_back(kOverlay);
    ASSERT_TRUE(wait_until([] { return x_map_state("200x60+310+220") == "IsViewable"; }, 5s));

    auto first = watch.first_map_of_window_now_at({310, 220, 200, 60});
    ASSERT_TRUE(first) << "the overlay's X window was never seen mapped";
    EXPECT_EQ(first->x, -10000);
    EXPECT_EQ(first->y, -10000);
}

TEST_F(OverlayWindowTest, CursorPositionsBeyondTheX11RangeAreClamped) {
    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", 300}, {"cursorY", 200}}), json(nullptr));
    ASSERT_TRUE(shell().windows().exists(kOverlay));
    labels.push_back(kOverlay);
    ASSERT_TRUE(settles([](const WindowState& s) { return s.x == 300 && s.y == 200; }));

    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", 1e300}, {"cursorY", -1e300}}), json(nullptr));
    EXPECT_TRUE(settles([](const WindowState& s) { return s.x == 32767 && s.y == -32768; }))
        << state(kOverlay).x << "," << state(kOverlay).y;
    EXPECT_TRUE(wait_until([] { return x_map_state("200x60+32767+-32768") == "IsViewable"; }, 5s))
        << "the X server shows no 200x60 window at +32767+-32768";

    EXPECT_EQ(call("show_recording_overlay", {{"cursorX", -40000.5}, {"cursorY", 1e10}}), json(nullptr));
    EXPECT_TRUE(settles([](const WindowState& s) { return s.x == -32768 && s.y == 32767; }))
        << state(kOverlay).x << "," << state(kOverlay).y;
}

}  // namespace
}  // namespace korvala::testing
