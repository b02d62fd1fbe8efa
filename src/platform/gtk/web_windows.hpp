#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/bridge_router.hpp"
#include "platform/gtk/main_queue.hpp"
#include "platform/windows.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef unsigned int guint;

namespace korvala::platform::gtk {

// What a window looks like right now (logical pixels).
struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    Size size;
    int x = 0;
    int y = 0;
    std::string uri;    // the page shown
    std::string title;  // the page's document title
};

// The program's windows by label: a GtkWindow holding a WebKitWebView each,
// showing pages of our own scheme with the bridge script in every page.
// Callable from any thread; the work runs on the main thread.
class WebWindows final : public WindowHost {
public:
    struct Hooks {
        // A page posted a bridge message (main thread).
        std::function<void(const std::string& label, const std::string& page_uri, std::string message,
                           CommandReply reply)>
            message;
        // A link that leaves our pages was followed.
        std::function<bool(const std::string& url)> open_external;
    };

    WebWindows(std::shared_ptr<MainQueue> queue, WebKitWebContext* context, Hooks hooks);
    ~WebWindows() override;
    WebWindows(const WebWindows&) = delete;
    WebWindows& operator=(const WebWindows&) = delete;

    // Asked before a window closes (by the user, a page or close()); true keeps it.
    void set_close_request(std::function<bool(const std::string& label)> hook);
    // A window's page starts anew: it loads again, or its web process ended
    // (main thread).
    void set_page_reset(std::function<void(const std::string& label)> hook);

    bool create(const WindowSpec& spec) override;
    bool exists(const std::string& label) override;
    bool show(const std::string& label) override;
    bool hide(const std::string& label) override;
    bool close(const std::string& label) override;
    bool minimize(const std::string& label) override;
    bool unminimize(const std::string& label) override;
    bool focus(const std::string& label) override;
    bool set_size(const std::string& label, Size logical) override;
    bool set_position(const std::string& label, int x, int y) override;
    bool set_decorations(const std::string& label, bool decorated) override;
    bool request_attention(const std::string& label) override;
    bool start_dragging(const std::string& label) override;
    std::optional<Size> outer_size(const std::string& label) override;
    std::optional<Rect> monitor_of(const std::string& label) override;
    std::optional<double> scale_factor(const std::string& label) override;
    std::optional<std::pair<int, int>> outer_position(const std::string& label) override;
    bool set_always_on_top(const std::string& label, bool on_top) override;

    // Every window off the screen at once, drawn so before this returns: the
    // program is ending.
    void hide_all();

    std::optional<WindowState> state(const std::string& label);
    // Whether the window's view composites now (it does only while its page
    // shows a blur); none for an unknown window.
    std::optional<bool> compositing(const std::string& label);
    // Shows `html` as if loaded from `base_uri`; a load the program asks for
    // itself, so it is not subject to the navigation rule for pages.
    bool load_html(const std::string& label, const std::string& html, const std::string& base_uri);
    // Runs `script` in the window with `label`, or in every window when none;
    // only pages of our own scheme receive it. Main thread.
    void run_script(const std::optional<std::string>& label, const std::string& script);
    // Runs `fn` once from the main loop when the shown pages have loaded and
    // been drawn since, or after a while when that does not happen.
    void after_shown_pages_painted(std::function<void()> fn);

    struct Window;
    // Seconds a load of a page may go without progress before it starts again.
    static constexpr guint kLoadWatchSeconds = 30;

private:
    template <class Fn>
    auto on_main(Fn&& fn) -> decltype(fn());
    Window* find(const std::string& label);
    bool keep_on_close(const std::string& label);
    void page_reset(const std::string& label);
    bool close_now(const std::string& label);
    void shown_page_loaded(Window* w);
    void load_deferred_pages();
    // Loads the window's own page and watches that the load goes on.
    void load_page(Window* w);
    void watch_load(Window* w);
    void load_progressed(Window* w, bool finished);
    void stop_watching_load(Window* w);
    void schedule_after_painted(guint delay_ms);
    void run_after_painted();
    // A one-shot timer kept in `slot` (0 when none is pending); a new one replaces it.
    void start_timer(guint& slot, guint delay_ms, void (WebWindows::*fire)());

    friend struct WindowCallbacks;

    std::shared_ptr<MainQueue> queue_;
    WebKitWebContext* context_;
    Hooks hooks_;
    std::function<bool(const std::string&)> close_request_;
    std::function<void(const std::string&)> page_reset_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    // Hidden windows wait with their page until the shown ones have loaded theirs:
    // one web process serves all pages, and a heavy hidden page would keep the
    // splash from being painted.
    int shown_pages_loading_ = 0;
    std::vector<std::string> deferred_loads_;
    guint deferred_timer_ = 0;
    std::vector<std::function<void()>> after_painted_;
    guint after_painted_timer_ = 0;
};

}  // namespace korvala::platform::gtk
