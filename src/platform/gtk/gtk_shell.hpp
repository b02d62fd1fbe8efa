#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/event_sink.hpp"
#include "domain/result.hpp"
#include "platform/gtk/asset_source.hpp"
#include "platform/gtk/bridge_router.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/web_windows.hpp"
#include "platform/windows.hpp"

namespace korvala::platform::gtk {

struct ShellOptions {
    std::string app_id;    // names the single-instance socket; the status item's id
    std::string title;     // the status item's title
    AssetSource assets;    // bundled_assets() in the program
    std::function<bool(const std::string& url)> open_url;  // empty: the desktop's default handler
    std::string icon_png;  // window and status-item icon; empty: a themed icon
};

// The desktop side of the program on GTK 3 and WebKitGTK: the main loop on
// the main thread, the windows, the page bridge, events, the status item,
// the single-instance guard, signals, exit and restart. Create it, set the
// hooks, then run().
class GtkShell final : public AppControl, public UrlOpener {
public:
    // Opens the display; fails with a text for the user when there is none.
    static Result<std::unique_ptr<GtkShell>> create(ShellOptions options, int& argc, char**& argv);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Hooks of the shell logic; they run on the main thread.
    void set_dispatcher(CommandDispatcher dispatcher);
    // Asked before any window closes; true keeps the window.
    void set_on_close_request(std::function<bool(const std::string& label)> hook);
    // A window's page starts anew: loaded again, or its web process ended.
    void set_on_page_reset(std::function<void(const std::string& label)> hook);
    // SIGTERM, SIGINT, SIGHUP or the end of the session: runs after begin_exit(),
    // then the shell exits with 0.
    void set_on_terminate(std::function<void()> hook);

    // True: the first instance, now listening. False: another instance of this
    // user runs and was told to come forward; end this process with 0.
    bool claim_single_instance(std::function<void()> on_second_instance);
    // Takes a guard claimed before the shell existed (claim() was First or
    // Unguarded) and serves later launches with `on_second_instance`.
    void adopt_single_instance(std::unique_ptr<SingleInstance> claimed, std::function<void()> on_second_instance);

    WebWindows& windows();  // a WindowHost, plus state() and load_html()
    EventSink& events();
    StatusItem& status_item();

    // Runs the main loop until exit(); returns the exit code.
    int run();

    // Gives up what is in flight (the program's stop), hides the windows and
    // withdraws the status item. Once; the signals do it too.
    void begin_exit() override;
    // When begin_exit() first ran.
    std::optional<std::chrono::steady_clock::time_point> exit_began() const;
    void exit(int code) override;
    // Re-executes /proc/self/exe with the original arguments; the caller
    // stops the services first. No descriptor passes to the new image; it
    // reaps the old image's children. Returns only if that fails (then exits 1).
    void restart() override;
    void run_on_main(const std::function<void()>& fn) override;
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

    // Only mailto:, tel:, http:// and https:// addresses.
    bool open(const std::string& url) override;

private:
    struct Impl;
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvala::platform::gtk
