/*
 * Exercises the GTK window host through the shell fixture. Pages ask for operations on their own
 * window through a "do" event, and the backend calls the window API directly, including from a
 * second thread. A close hook decides which windows survive a close request, labels must be
 * unique, and a non-resizable window takes its spec size and still follows set_size. Window
 * changes land asynchronously, so tests read WindowState through state() and poll with settles()
 * rather than checking right after a call.
 */
#include <thread>

#include "shell_fixture.hpp"

namespace korvala::testing {
namespace {

using nlohmann::json;
using platform::Size;
using platform::gtk::WindowState;

class WindowTest : public ShellTest {
protected:
    // A label with no window yields a default-constructed WindowState, so a missing window reads
    // as whatever the defaults are instead of failing the lookup.
    WindowState state(const std::string& label) { return shell().windows().state(label).value_or(WindowState{}); }

    // Polls the state of one window for up to five seconds until the predicate holds; returns
    // false if it never does.
    bool settles(const std::string& label, const std::function<bool(const WindowState&)>& check) {
        return wait_until([&] { return check(state(label)); }, std::chrono::seconds(5));
    }

    // Asks the page to run one of its window operations and waits for its answer.
    json page_op(const std::string& label, const std::string& op, json args = json::array()) {
        // The counter is shared by every call in the process, so each request gets a distinct tag
        // such as "hide-3", and the wait below matches only the answer to this request.
        static int next = 0;
        std::string tag = op + "-" + std::to_string(++next);
        shell().events().emit_to(label, "do", json({{"op", op}, {"args", args}, {"tag", tag}}));
        return reports.wait_for(label, tag);
    }
};

TEST_F(WindowTest, PagesOperateOnTheirOwnWindow) {
    open_page("ops", "/window.html");
    open_page("ops-other", "/window.html");
    // Both pages share the same HTML; only "ops" is driven, and "ops-other" shows that operations
    // stay on the sender's window.
    ASSERT_TRUE(settles("ops", [](const WindowState& s) { return s.visible; }));

    EXPECT_EQ(page_op("ops", "setSize", {320, 180}), "ok");
    EXPECT_TRUE(settles("ops", [](const WindowState& s) { return s.size.width == 320 && s.size.height == 180; }));

    EXPECT_EQ(page_op("ops", "hide"), "ok");
    EXPECT_TRUE(settles("ops", [](const WindowState& s) { return !s.visible; }));
    // Read once, without settles, because the other window is never asked to change.
    EXPECT_TRUE(state("ops-other").visible);

    EXPECT_EQ(page_op("ops", "show"), "ok");
    EXPECT_TRUE(settles("ops", [](const WindowState& s) { return s.visible; }));

    // A zero width is answered with a rejection text instead of "ok", and no size change is
    // expected.
    EXPECT_EQ(page_op("ops", "setSize", {0, 100}), json({{"rejected", "setSize expects a positive width and height"}}));
    for (const char* op : {"setDecorations", "requestUserAttention", "setFocus", "minimize", "unminimize"}) {
        // Only setDecorations takes an argument; the rest are sent with an empty argument list and
        // must each answer "ok".
        json args = std::string(op) == "setDecorations" ? json::array({true}) : json::array();
        EXPECT_EQ(page_op("ops", op, args), "ok") << op;
    }
}

TEST_F(WindowTest, TheBackendShowsHidesAndSizesWindowsFromAnyThread) {
    open_page("backend", "/window.html");
    auto& windows = shell().windows();

    // The size and hide calls are made off the test thread to show the window API accepts calls
    // from any thread.
    std::thread worker([&] {
        EXPECT_TRUE(windows.set_size("backend", Size{260, 140}));
        EXPECT_TRUE(windows.hide("backend"));
    });
    // The test thread keeps polling until the hide shows up in the window state, and only then
    // joins the worker.
    ASSERT_TRUE(wait_until([&] { return worker.joinable() && !state("backend").visible; }));
    worker.join();
    EXPECT_TRUE(settles("backend", [](const WindowState& s) { return s.size.width == 260 && s.size.height == 140; }));

    // The window was hidden above, so the settles below shows that focusing also makes it visible
    // again.
    EXPECT_TRUE(windows.focus("backend"));
    EXPECT_TRUE(settles("backend", [](const WindowState& s) { return s.visible; }));
    // The outer width must match the 260 set from the worker thread.
    EXPECT_EQ(windows.outer_size("backend").value_or(Size{}).width, 260);
    auto monitor = windows.monitor_of("backend");
    ASSERT_TRUE(monitor.has_value());
    EXPECT_EQ(monitor->width, 1280);
    EXPECT_EQ(monitor->height, 1024);
    EXPECT_EQ(windows.scale_factor("backend"), 1.0);

    EXPECT_TRUE(windows.set_position("backend", 100, 50));
    EXPECT_TRUE(settles("backend", [](const WindowState& s) { return s.x == 100 && s.y == 50; }));
    EXPECT_EQ(windows.outer_position("backend"), std::make_pair(100, 50));
    EXPECT_TRUE(windows.set_always_on_top("backend", true));

    // Every call on a label with no window returns false instead of acting on some other window.
    for (bool result : {windows.show("nobody"), windows.hide("nobody"), windows.set_size("nobody", Size{10, 10}),
                        windows.close("nobody")}) {
        EXPECT_FALSE(result);
    }
    EXPECT_FALSE(windows.outer_size("nobody").has_value());
}

TEST_F(WindowTest, TheCloseHookDecidesWhichWindowsStay) {
    std::vector<std::string> asked;
    // The hook records every label it is asked about. It keeps "kept" by hiding it and returning
    // true, and lets every other label close.
    shell().set_on_close_request([&](const std::string& label) {
        asked.push_back(label);
        if (label == "kept") shell().windows().hide(label);
        return label == "kept";
    });
    open_page("kept", "/window.html");
    open_page("closed", "/window.html");
    open_page("closed-by-page", "/window.html");

    // close() still reports success when the hook keeps the window; the window then exists but is
    // hidden.
    EXPECT_TRUE(shell().windows().close("kept"));
    EXPECT_TRUE(shell().windows().exists("kept"));
    EXPECT_FALSE(state("kept").visible);

    EXPECT_TRUE(shell().windows().close("closed"));
    EXPECT_FALSE(shell().windows().exists("closed"));

    // A page closing its own window goes through the same hook.
    shell().events().emit_to("closed-by-page", "do", json({{"op", "close"}, {"tag", "close"}}));
    // The page's close is asynchronous, so existence is polled instead of checked once.
    EXPECT_TRUE(wait_until([] { return !shell().windows().exists("closed-by-page"); }));

    // The hook saw all three closes in order, including the one started by the page.
    EXPECT_EQ(asked, (std::vector<std::string>{"kept", "closed", "closed-by-page"}));
}

TEST_F(WindowTest, LabelsAreUnique) {
    open_page("unique", "/window.html");
    platform::WindowSpec again;
    again.label = "unique";
    again.page = "/window.html";
    // A second window with a label already in use is refused.
    EXPECT_FALSE(shell().windows().create(again));
    again.label = "";
    // An empty label is refused too.
    EXPECT_FALSE(shell().windows().create(again));
}

TEST_F(WindowTest, AFixedSizeWindowTakesItsSizeAndFollowsSetSize) {
    platform::WindowSpec spec;
    spec.label = "fixed";
    spec.page = "/window.html";
    spec.width = 485;
    spec.height = 200;
    // The window is not resizable, yet its spec size must still apply at creation.
    spec.resizable = false;
    spec.visible = true;
    ASSERT_TRUE(shell().windows().create(spec));
    labels.push_back("fixed");
    // On failure the actual size is printed, e.g. "480x200", to show how far it drifted.
    EXPECT_TRUE(settles("fixed", [](const WindowState& s) { return s.size.width == 485 && s.size.height == 200; }))
        << state("fixed").size.width << "x" << state("fixed").size.height;

    // Programmatic resizing still works on a window the user cannot resize.
    EXPECT_TRUE(shell().windows().set_size("fixed", Size{300, 120}));
    EXPECT_TRUE(settles("fixed", [](const WindowState& s) { return s.size.width == 300 && s.size.height == 120; }))
        << state("fixed").size.width << "x" << state("fixed").size.height;
}

}  // namespace
}  // namespace korvala::testing
