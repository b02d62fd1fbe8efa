/*
 * Manages the program's top-level GTK windows, each a WebKit view showing one of the program's
 * pages, kept by label in windows_. Public methods hop to the main loop with on_main or
 * run_and_wait and look the window up there, returning false or nothing for unknown labels. Page
 * messages reach the hooks through the main queue, and navigation away from the program's pages is
 * refused and may be passed to open_external. Visible pages load first and hidden ones are
 * deferred until those finish or a timer fires; work queued with after_shown_pages_painted waits
 * for the first paint. A watch timer restarts loads that stop making progress.
 */
#include "platform/gtk/web_windows.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/main_context.hpp"
#include "platform/gtk/script_reply.hpp"
#include "shell/url_policy.hpp"

namespace korvala::platform::gtk {

// One record per label, owned by windows_ and deleted when on_destroy erases its entry; signal
// handlers and timers hold raw pointers to it, which the destructor disconnects or removes first.
struct WebWindows::Window {
    WebWindows* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;                // own reference
    WebKitUserContentManager* content = nullptr;  // own reference
    // Handler ids kept so the destructor can disconnect them from the content manager before
    // releasing its reference.
    gulong message_handler = 0;
    gulong compositing_handler = 0;
    gulong destroy_handler = 0;
    bool fixed_size = false;
    bool closing = false;
    bool loading_shown_page = false;  // counted in shown_pages_loading_
    std::string page_uri;             // the program's page this window shows
    std::string pending_uri;          // a deferred first load
    bool committed = false;           // a load of the page has reached its content
    guint load_watch = 0;             // pending while a load of the page shows no progress
    std::string trusted_uri;  // a load the program itself started
    // The last button press on the view, which start_dragging() uses to begin a move with the real
    // button, position and time.
    struct {
        bool valid = false;
        guint button = 1;
        int x_root = 0;
        int y_root = 0;
        guint32 time = 0;
    } press;

    // The load watch timer holds a raw pointer to this record, so it is removed before anything
    // else.
    ~Window() {
        if (load_watch) g_source_remove(load_watch);
        // The window goes before GTK destroys its view, which may still emit
        // on the way out: nothing of the view may reach this record then.
        if (view) {
            g_signal_handlers_disconnect_by_data(view, this);
            g_object_unref(view);
        }
        if (content) {
            if (message_handler) g_signal_handler_disconnect(content, message_handler);
            if (compositing_handler) g_signal_handler_disconnect(content, compositing_handler);
            g_object_unref(content);
        }
    }
};

namespace {

// A window the user may not resize is held at its size by its size hints
// (minimum = maximum). GTK's own non-resizable mode sizes a window to the
// view's natural width, which WebKit reports as the page's current width, so
// such a window could grow but never shrink again.
void pin_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// webkit_web_view_get_uri returns null before any load, which becomes an empty string here.
std::string uri_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

// These two addresses pass the navigation policy alongside the program's own pages.
bool is_blank(std::string_view uri) {
    return uri == "about:blank" || uri == "about:srcdoc";
}

// Without a GPU, WebKit composites in software: tens of MB and a render pass
// of the whole transparent window for every animation frame. Pages draw
// everything but a backdrop blur without it, so a view composites only while
// its page says a blur shows.
void set_compositing(WebKitWebView* view, bool on) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    auto policy = on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy)
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

// On X11 the focus request carries the X server's current time; on other backends GDK_CURRENT_TIME
// is used.
guint32 user_time(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
    (void)window;
    return GDK_CURRENT_TIME;
}

}  // namespace

// GTK and WebKit signal handlers; each has its own catch-all.
struct WindowCallbacks {
    // Connected only for windows created visible. Every finished load calls shown_page_loaded(),
    // but only the first one counts, because that call clears loading_shown_page.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* w = static_cast<WebWindows::Window*>(data);
        w->owner->shown_page_loaded(w);
    }

    // Connected for every window: LOAD_COMMITTED marks that the page reached its content, which
    // the crash handler uses; each event feeds the load watch; and every load start, reloads and
    // navigations included, is reported to the page-reset hook.
    static void on_load_event(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<WebWindows::Window*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) w->committed = true;
        w->owner->load_progressed(w, event == WEBKIT_LOAD_FINISHED);
        if (event != WEBKIT_LOAD_STARTED) return;
        w->owner->page_reset(w->label);
    }

    // Disconnects itself, so only the first draw after the last shown page loads counts. The 0 ms
    // timer takes the shared slot and so replaces the 500 ms fallback that shown_page_loaded()
    // set.
    static gboolean on_draw_after_load(GtkWidget* view, cairo_t*, gpointer data) {
        auto* windows = static_cast<WebWindows*>(data);
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_draw_after_load), data);
        // From the next turn of the loop: this frame is still being drawn.
        windows->schedule_after_painted(0);
        return FALSE;
    }

    // Returning TRUE stops GTK from destroying the window; keep_on_close() decides, and a failing
    // hook keeps the window.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<WebWindows::Window*>(data);
        return w->owner->keep_on_close(w->label) ? TRUE : FALSE;
    }

    // The label is copied because erase takes the key by reference and the element it removes owns
    // w->label. shown_page_loaded() runs before the erase, while w still exists.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<WebWindows::Window*>(data);
        std::string label = w->label;
        w->owner->shown_page_loaded(w);  // a splash closed while loading must not hold the others back
        w->owner->windows_.erase(label);  // deletes w
    }

    // Returns FALSE so the page still receives the click.
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<WebWindows::Window*>(data);
        w->press = {true, event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                    event->time};
        return FALSE;
    }

    // Focus ends any attention request made by request_attention().
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
        gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
        return FALSE;
    }

    // The reply is wrapped first, so every path below answers it: the hook, the not-ready text, or
    // the failure text if building the message throws. The error texts are JSON string literals,
    // quotes included. Returning TRUE tells WebKit the reply will come later. The message is
    // handled on a later turn of the queue, outside WebKit's signal.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        assert_main_context();
        auto* w = static_cast<WebWindows::Window*>(data);
        WebWindows* owner = w->owner;
        CommandReply answer = make_script_reply(owner->queue_, reply);
        try {
            // Command calls arrive as text already; everything else as an object.
            char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
            // jsc_value_to_json with an indent of 0 gives compact JSON; the text is copied before
            // g_free releases it.
            std::string message = text ? text : "";
            g_free(text);
            // The page's address is taken now: it is the sender's, whatever loads next.
            owner->queue_->post([owner, label = w->label, uri = uri_of(w->view), message = std::move(message),
                                 answer]() mutable {
                if (owner->hooks_.message) owner->hooks_.message(label, uri, std::move(message), answer);
                else answer(false, "\"The application is not ready\"");
            });
        } catch (...) {
            answer(false, "\"The call failed\"");
        }
        return TRUE;
    }

    // Acts only on a boolean, and only while the view shows one of the program's pages, so other
    // content cannot switch compositing on.
    static void on_compositing_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        assert_main_context();
        auto* w = static_cast<WebWindows::Window*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_boolean(value) || !is_app_uri(uri_of(w->view))) return;
        set_compositing(w->view, jsc_value_to_boolean(value));
    }

    // Responses are left to WebKit's default handling. Navigations to the program's pages or blank
    // pages are used; anything else, including new-window requests, is ignored. When it came from
    // a link click or user gesture and url_may_open accepts it, the address goes to open_external.
    // An exception while deciding also ignores the request.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<WebWindows::Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        try {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            std::string uri = raw ? raw : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                if (is_app_uri(uri) || is_blank(uri)) {
                    webkit_policy_decision_use(decision);
                    return TRUE;
                }
                // trusted_uri admits one navigation to the base address given to load_html(); it
                // is cleared on use, so later navigations there are judged like any other.
                if (!w->trusted_uri.empty() && uri == w->trusted_uri) {
                    w->trusted_uri.clear();
                    webkit_policy_decision_use(decision);
                    return TRUE;
                }
            }
            // Links that leave our pages go to the desktop's handler instead.
            bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                            webkit_navigation_action_is_user_gesture(action);
            webkit_policy_decision_ignore(decision);
            if (followed && shell::url_may_open(uri) && w->owner->hooks_.open_external) {
                w->owner->hooks_.open_external(uri);
            }
        } catch (...) {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // The shell records speech itself: no page opens a microphone, camera or device list.
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // Reloading or calling load_page() makes a new web process start the page again; load_page()
    // also starts a fresh load watch.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
        auto* w = static_cast<WebWindows::Window*>(data);
        spdlog::warn("The page of window {} stopped; reloading it", w->label);
        // The new page starts without a blur, as at start; it asks again when it shows one.
        set_compositing(view, false);
        w->owner->page_reset(w->label);
        // A reload repeats only a load that has reached its content: a page
        // whose process ended before that would stay blank.
        if (w->committed) webkit_web_view_reload(view);
        else w->owner->load_page(w);
    }
};

// context_ is used only for the first view; later views share its web process through
// related-view.
WebWindows::WebWindows(std::shared_ptr<MainQueue> queue, WebKitWebContext* context, Hooks hooks)
    : queue_(std::move(queue)), context_(context), hooks_(std::move(hooks)) {}

// Timers are removed first, since their Call records point at this object. Each window's destroy
// handler is disconnected before it is destroyed, so on_destroy does not erase from windows_
// during this loop; clear() then deletes the records, whose destructors drop the views.
WebWindows::~WebWindows() {
    if (deferred_timer_) g_source_remove(deferred_timer_);
    if (after_painted_timer_) g_source_remove(after_painted_timer_);
    for (auto& [label, w] : windows_) {
        g_signal_handler_disconnect(w->window, w->destroy_handler);
        gtk_widget_destroy(w->window);
    }
    windows_.clear();
}

// Runs fn on the main loop, waits, and returns its result; the result type must be
// default-constructible and assignable.
template <class Fn>
auto WebWindows::on_main(Fn&& fn) -> decltype(fn()) {
    decltype(fn()) result{};
    queue_->run_and_wait([&] { result = fn(); });
    return result;
}

void WebWindows::set_close_request(std::function<bool(const std::string&)> hook) {
    queue_->run_and_wait([&] { close_request_ = std::move(hook); });
}

// Main loop only: windows_ is read and changed there without any other guard.
WebWindows::Window* WebWindows::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// True keeps the window open. Without a hook windows close; if the hook throws, the window is
// kept.
bool WebWindows::keep_on_close(const std::string& label) {
    if (!close_request_) return false;
    try {
        return close_request_(label);
    } catch (const std::exception& e) {
        spdlog::error("The close handler of window {} failed: {}", label, e.what());
    } catch (...) {
        spdlog::error("The close handler of window {} failed", label);
    }
    return true;
}

void WebWindows::set_page_reset(std::function<void(const std::string&)> hook) {
    queue_->run_and_wait([&] { page_reset_ = std::move(hook); });
}

// Runs the hook with exceptions logged and swallowed, since it is called from WebKit signal
// handlers.
void WebWindows::page_reset(const std::string& label) {
    if (!page_reset_) return;
    try {
        page_reset_(label);
    } catch (const std::exception& e) {
        spdlog::error("The page-reset handler of window {} failed: {}", label, e.what());
    } catch (...) {
        spdlog::error("The page-reset handler of window {} failed", label);
    }
}

// closing guards against re-entry: a hook that calls close() again for the same window gets true
// without a second hook call. The window is looked up again afterwards because the hook may
// destroy it, which deletes the record. A kept window is left as it is.
bool WebWindows::close_now(const std::string& label) {
    Window* w = find(label);
    if (!w) return false;
    if (w->closing) return true;
    w->closing = true;
    bool keep = keep_on_close(label);
    w = find(label);  // the handler may have closed it already
    if (!w) return true;
    w->closing = false;
    if (!keep) gtk_widget_destroy(w->window);
    return true;
}

// Fails for an empty or duplicate label. A window that is not resizable but has a size is pinned
// by hints and left resizable in GTK's sense, for the reason given at pin_size(); one without a
// size is made plainly non-resizable.
bool WebWindows::create(const WindowSpec& spec) {
    return on_main([&] {
        if (spec.label.empty() || find(spec.label)) return false;
        auto w = std::make_unique<Window>();
        w->owner = this;
        w->label = spec.label;
        w->fixed_size = !spec.resizable;

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(window);
        gtk_window_set_title(gw, spec.title.c_str());
        bool sized = spec.width > 0 && spec.height > 0;
        if (sized) gtk_window_set_default_size(gw, spec.width, spec.height);
        if (w->fixed_size && sized) pin_size(gw, spec.width, spec.height);
        gtk_window_set_resizable(gw, spec.resizable || sized);
        gtk_window_set_decorated(gw, spec.decorations);
        gtk_window_set_keep_above(gw, spec.always_on_top);
        gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
        gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
        gtk_window_set_focus_on_map(gw, spec.focus);
        if (spec.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
        if (spec.position) gtk_window_move(gw, spec.position->first, spec.position->second);
        // An RGBA visual, when the screen offers one, and an app-paintable window let the clear
        // view background below show through.
        if (spec.transparent) {
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
                gtk_widget_set_visual(window, visual);
            }
            gtk_widget_set_app_paintable(window, TRUE);
        }

        w->content = webkit_user_content_manager_new();
        // The bridge script is built from the window's label and injected at document start into
        // the top frame only, so each page can reach the message handlers registered below.
        WebKitUserScript* script =
            webkit_user_script_new(bridge_script(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
        // The korvala channel answers each message through on_script_message; korvalaCompositing
        // is one-way and only toggles compositing.
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "korvala", nullptr);
        w->message_handler = g_signal_connect(w->content, "script-message-with-reply-received::korvala",
                                              G_CALLBACK(WindowCallbacks::on_script_message), w.get());
        w->compositing_handler = g_signal_connect(w->content, "script-message-received::korvalaCompositing",
                                                  G_CALLBACK(WindowCallbacks::on_compositing_message), w.get());
        webkit_user_content_manager_register_script_message_handler(w->content, "korvalaCompositing");

        // Each new view starts with media streams, script-opened windows and developer tools off,
        // and with compositing off until its page asks for it.
        WebKitSettings* settings = webkit_settings_new();
        g_object_set(settings, "enable-media-stream", FALSE, "javascript-can-open-windows-automatically", FALSE,
                     "enable-developer-extras", FALSE, "hardware-acceleration-policy",
                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
        // For diagnosing pages: their console goes to stdout.
        if (g_getenv("KORVALA_WEB_CONSOLE")) g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
        // All pages share one web process: a second one costs its own start-up
        // (a second of CPU here) and tens of MB for as long as it lives.
        WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
        w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                         "user-content-manager", w->content, "settings", settings,
                                                         nullptr))
                          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                         "user-content-manager", w->content, "settings", settings,
                                                         nullptr));
        // The view is created floating and the container sinks that reference; this extra one is
        // the record's own, released in its destructor.
        g_object_ref(w->view);
        g_object_unref(settings);
        if (spec.transparent) {
            GdkRGBA clear = {0, 0, 0, 0};
            webkit_web_view_set_background_color(w->view, &clear);
        }
        GtkWidget* view = GTK_WIDGET(w->view);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show(view);

        g_signal_connect(view, "decide-policy", G_CALLBACK(WindowCallbacks::on_decide_policy), w.get());
        g_signal_connect(view, "permission-request", G_CALLBACK(WindowCallbacks::on_permission), w.get());
        g_signal_connect(view, "button-press-event", G_CALLBACK(WindowCallbacks::on_button_press), w.get());
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowCallbacks::on_web_process_terminated),
                         w.get());
        g_signal_connect(view, "load-changed", G_CALLBACK(WindowCallbacks::on_load_event), w.get());
        g_signal_connect(window, "delete-event", G_CALLBACK(WindowCallbacks::on_delete), w.get());
        g_signal_connect(window, "focus-in-event", G_CALLBACK(WindowCallbacks::on_focus_in), nullptr);
        // The destroy handler id is kept so the destructor can disconnect it before destroying the
        // window itself.
        w->destroy_handler = g_signal_connect(window, "destroy", G_CALLBACK(WindowCallbacks::on_destroy), w.get());
        w->window = window;

        const std::string uri = app_page_uri(spec.page);
        w->page_uri = uri;
        // A visible window loads at once and counts as a shown page loading. A hidden window
        // created while shown pages still load is deferred until those finish, or 1.5 s at most.
        // With no shown page loading, a hidden window loads at once.
        if (spec.visible) {
            w->loading_shown_page = true;
            ++shown_pages_loading_;
            g_signal_connect(view, "load-changed", G_CALLBACK(WindowCallbacks::on_load_changed), w.get());
            load_page(w.get());
        } else if (shown_pages_loading_ > 0) {
            w->pending_uri = uri;
            deferred_loads_.push_back(spec.label);
            // A shown page that never finishes must not keep the others blank.
            if (!deferred_timer_) start_timer(deferred_timer_, 1500, &WebWindows::load_deferred_pages);
        } else {
            load_page(w.get());
        }
        // The raw pointer is taken before the unique_ptr moves into the map, and the window is
        // shown only after its record is stored.
        Window* raw = w.get();
        windows_.emplace(spec.label, std::move(w));
        if (spec.visible) gtk_widget_show(raw->window);
        return true;
    });
}

// Counts a shown page down once, because the flag turns later loads or a destroy of the same
// window into no-ops. When the last one finishes, queued after-painted work is scheduled: at once
// if this window is being destroyed and will not draw again, otherwise on its first draw with a
// 500 ms fallback. Deferred hidden pages start 50 ms later.
void WebWindows::shown_page_loaded(Window* w) {
    if (!w->loading_shown_page) return;
    w->loading_shown_page = false;
    if (--shown_pages_loading_ > 0) return;
    if (!after_painted_.empty()) {
        if (gtk_widget_in_destruction(w->window)) {
            schedule_after_painted(0);
        } else {
            // The first draw after the load shows the page; a fallback in case none comes.
            g_signal_connect_after(w->view, "draw", G_CALLBACK(WindowCallbacks::on_draw_after_load), this);
            schedule_after_painted(500);
        }
    }
    if (deferred_loads_.empty()) return;
    // Give the loaded page a frame to be painted before the hidden pages start.
    start_timer(deferred_timer_, 50, &WebWindows::load_deferred_pages);
}

// Called by the 1.5 s fallback timer, 50 ms after the last shown page loads, or by show(). The
// timer is cleared so a later firing finds nothing to do. Windows closed since then, or whose
// pending address was already cleared, are skipped.
void WebWindows::load_deferred_pages() {
    if (deferred_timer_) {
        g_source_remove(deferred_timer_);
        deferred_timer_ = 0;
    }
    auto labels = std::move(deferred_loads_);
    deferred_loads_.clear();
    for (const auto& label : labels) {
        Window* w = find(label);
        if (!w || w->pending_uri.empty()) continue;
        w->pending_uri.clear();
        load_page(w);
    }
}

// Every load of the program's own page goes through here. committed is reset, so a crash before
// the new content arrives leads to a fresh load rather than reload(), and the load watch is
// restarted.
void WebWindows::load_page(Window* w) {
    w->committed = false;
    webkit_web_view_load_uri(w->view, w->page_uri.c_str());
    watch_load(w);
}

// Restarts the timer on each call, so it measures the time since the last load event rather than
// since the load began; the callback reloads the page, which starts a new watch.
void WebWindows::watch_load(Window* w) {
    stop_watching_load(w);
    // A page whose web process ends early can be left without a load and
    // without any signal of it; a load that shows no progress for this long
    // is started again.
    w->load_watch = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kLoadWatchSeconds,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Window*>(data);
            w->load_watch = 0;
            spdlog::warn("The page of window {} did not load; loading it again", w->label);
            w->owner->load_page(w);
            return G_SOURCE_REMOVE;
        },
        w, nullptr);
}

// A finished load ends the watch; any other event pushes it back by kLoadWatchSeconds.
void WebWindows::load_progressed(Window* w, bool finished) {
    if (!w->load_watch) return;  // not a load of the program's page
    if (finished) stop_watching_load(w);
    else watch_load(w);
}

void WebWindows::stop_watching_load(Window* w) {
    if (w->load_watch) g_source_remove(w->load_watch);
    w->load_watch = 0;
}

// Queues fn for the main loop once shown pages have painted: on the next turn when none is
// loading, otherwise after 1.5 s at most, which shown_page_loaded() may bring forward. Each call
// restarts the single timer, so all queued functions run together.
void WebWindows::after_shown_pages_painted(std::function<void()> fn) {
    queue_->run_and_wait([&] {
        after_painted_.push_back(std::move(fn));
        schedule_after_painted(shown_pages_loading_ > 0 ? 1500 : 0);
    });
}

void WebWindows::schedule_after_painted(guint delay_ms) {
    start_timer(after_painted_timer_, delay_ms, &WebWindows::run_after_painted);
}

// Keeps at most one pending source per slot by removing the old one first. The Call record holds
// the slot's address, so the firing source clears it before running the member, which may restart
// the same slot. The destroy notify frees the record whether the source fires or is removed.
void WebWindows::start_timer(guint& slot, guint delay_ms, void (WebWindows::*fire)()) {
    if (slot) g_source_remove(slot);
    struct Call {
        WebWindows* self;
        guint* slot;
        void (WebWindows::*fire)();
    };
    slot = g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            *call->slot = 0;
            (call->self->*call->fire)();
            return G_SOURCE_REMOVE;
        },
        new Call{this, &slot, fire}, [](gpointer data) { delete static_cast<Call*>(data); });
}

// The list is moved out first, so functions that queue more work add to a fresh list for a later
// run.
void WebWindows::run_after_painted() {
    auto pending = std::move(after_painted_);
    after_painted_.clear();
    for (auto& fn : pending) fn();
}

bool WebWindows::exists(const std::string& label) {
    return on_main([&] { return find(label) != nullptr; });
}

// Showing a window whose page was deferred starts every deferred load at once rather than waiting
// for the timer.
bool WebWindows::show(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (w && !w->pending_uri.empty()) load_deferred_pages();
        if (w) gtk_widget_show(w->window);
        return w != nullptr;
    });
}

bool WebWindows::hide(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (w) gtk_widget_hide(w->window);
        return w != nullptr;
    });
}

// The display is flushed so the hides reach the window system before the call returns.
void WebWindows::hide_all() {
    queue_->run_and_wait([&] {
        for (auto& [label, w] : windows_) gtk_widget_hide(w->window);
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    });
}

bool WebWindows::close(const std::string& label) {
    return on_main([&] { return close_now(label); });
}

bool WebWindows::minimize(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (w) gtk_window_iconify(GTK_WINDOW(w->window));
        return w != nullptr;
    });
}

bool WebWindows::unminimize(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (w) gtk_window_deiconify(GTK_WINDOW(w->window));
        return w != nullptr;
    });
}

bool WebWindows::focus(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (!w) return false;
        // Showing first gives the window a server-side window whose clock
        // the focus request can carry, so window managers do not refuse it.
        gtk_widget_show(w->window);
        gtk_window_present_with_time(GTK_WINDOW(w->window), user_time(w->window));
        return true;
    });
}

// Sizes are in GTK's logical units, and a zero or negative dimension fails. A fixed-size window
// first gets min and max hints equal to the new size, since its old hints would otherwise hold it
// at the old size.
bool WebWindows::set_size(const std::string& label, Size logical) {
    return on_main([&] {
        Window* w = find(label);
        if (!w || logical.width <= 0 || logical.height <= 0) return false;
        if (w->fixed_size) {
            gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
            pin_size(GTK_WINDOW(w->window), logical.width, logical.height);
        }
        gtk_window_resize(GTK_WINDOW(w->window), logical.width, logical.height);
        return true;
    });
}

// x and y are in device pixels and divided by the integer scale factor, e.g. 300,200 at scale 2
// moves the window to 150,100; outer_position() multiplies back.
bool WebWindows::set_position(const std::string& label, int x, int y) {
    return on_main([&] {
        Window* w = find(label);
        if (!w) return false;
        int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
        return true;
    });
}

bool WebWindows::set_decorations(const std::string& label, bool decorated) {
    return on_main([&] {
        Window* w = find(label);
        if (w) gtk_window_set_decorated(GTK_WINDOW(w->window), decorated);
        return w != nullptr;
    });
}

bool WebWindows::request_attention(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (w) gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
        return w != nullptr;
    });
}

// A hidden window cannot be dragged. The last press recorded on the view starts the move with its
// own button and time; without one, the move starts at the pointer's current position with button
// 1.
bool WebWindows::start_dragging(const std::string& label) {
    return on_main([&] {
        Window* w = find(label);
        if (!w || !gtk_widget_get_visible(w->window)) return false;
        if (w->press.valid) {
            gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->press.button), w->press.x_root,
                                       w->press.y_root, w->press.time);
            return true;
        }
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return false;
        gint x = 0;
        gint y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
        return true;
    });
}

// Device pixels: for a shown window, the frame including decorations times the scale; otherwise
// GTK's own window size times the scale, e.g. 800x600 at scale 2 gives 1600x1200.
std::optional<Size> WebWindows::outer_size(const std::string& label) {
    return on_main([&]() -> std::optional<Size> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        if (gdk_window && gtk_widget_get_visible(w->window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            return Size{frame.width * scale, frame.height * scale};
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
        return Size{width * scale, height * scale};
    });
}

// Falls back from the window's monitor to the primary monitor and then to the first one, and
// returns nothing when the display has none; the geometry is scaled to device pixels like the
// other readers.
std::optional<Rect> WebWindows::monitor_of(const std::string& label) {
    return on_main([&]() -> std::optional<Rect> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        GdkDisplay* display = gtk_widget_get_display(w->window);
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        return Rect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    });
}

std::optional<double> WebWindows::scale_factor(const std::string& label) {
    return on_main([&]() -> std::optional<double> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        // GTK's scale factor is a whole number, so this is always integral.
        return static_cast<double>(gtk_widget_get_scale_factor(w->window));
    });
}

std::optional<std::pair<int, int>> WebWindows::outer_position(const std::string& label) {
    return on_main([&]() -> std::optional<std::pair<int, int>> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        if (gdk_window && gtk_widget_get_visible(w->window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            return std::make_pair(frame.x * scale, frame.y * scale);
        }
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
        return std::make_pair(x * scale, y * scale);
    });
}

bool WebWindows::set_always_on_top(const std::string& label, bool on_top) {
    return on_main([&] {
        Window* w = find(label);
        if (w) gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
        return w != nullptr;
    });
}

// Unlike outer_size() and outer_position(), this reports size and position in GTK's logical units,
// without scaling.
std::optional<WindowState> WebWindows::state(const std::string& label) {
    return on_main([&]() -> std::optional<WindowState> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        WindowState state;
        GtkWindow* gw = GTK_WINDOW(w->window);
        state.visible = gtk_widget_get_visible(w->window);
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        state.minimized = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
        state.focused = gtk_window_is_active(gw);
        gtk_window_get_size(gw, &state.size.width, &state.size.height);
        gtk_window_get_position(gw, &state.x, &state.y);
        state.uri = uri_of(w->view);
        const char* title = webkit_web_view_get_title(w->view);
        state.title = title ? title : "";
        return state;
    });
}

std::optional<bool> WebWindows::compositing(const std::string& label) {
    return on_main([&]() -> std::optional<bool> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        // True for any policy other than NEVER, matching the two values set_compositing() uses.
        return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w->view)) !=
               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    });
}

// Marks the base address as trusted, so decide-policy lets this one navigation through, and stops
// the load watch so no timer replaces this content with the program's page.
bool WebWindows::load_html(const std::string& label, const std::string& html, const std::string& base_uri) {
    return on_main([&] {
        Window* w = find(label);
        if (!w) return false;
        w->trusted_uri = base_uri;
        stop_watching_load(w);  // this load replaces the page's
        webkit_web_view_load_html(w->view, html.c_str(), base_uri.c_str());
        return true;
    });
}

// Main loop only. With a label it targets that window, otherwise every window; views showing
// anything but the program's pages are skipped, so event scripts do not run in other content, and
// script results are discarded.
void WebWindows::run_script(const std::optional<std::string>& label, const std::string& script) {
    assert_main_context();
    for (auto& [name, w] : windows_) {
        if (label && name != *label) continue;
        if (!is_app_uri(uri_of(w->view))) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace korvala::platform::gtk
