/*
 * Runs the desktop side on GTK and WebKitGTK. create() opens the display, builds one WebKit
 * context with the asset scheme, and wires the windows, event sink and status item to one shared
 * MainQueue; page bridge messages are routed to the dispatcher, and link opening goes back through
 * open(). Setters and queries from other threads go through run_and_wait, so Impl's plain fields
 * are touched only on the main thread, and run() iterates the default main context until
 * request_exit() sets an atomic flag. SIGTERM, SIGINT and SIGHUP arrive as GLib sources and lead
 * to terminate(): begin_exit(), then the terminate hook, then exit code 0. restart() releases the
 * single-instance guard, flushes the log and the session bus, and re-executes /proc/self/exe.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "domain/process_stop.hpp"
#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/main_queue.hpp"
#include "platform/gtk/restart_handover.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/status_notifier.hpp"
#include "platform/gtk/web_event_sink.hpp"
#include "shell/url_policy.hpp"

namespace korvala::platform::gtk {

namespace {

// Decodes the PNG bytes through a pixbuf loader and sets the icon only when both write and close
// succeed; the loader, which owns the pixbuf, is unreferenced at the end in every case.
void set_default_icon(const std::string& png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Close runs even after a failed write, so the loader always finishes, and either failure
    // leaves ok false.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_default_icon(icon);
    g_object_unref(loader);
}

// Logs GError's message when no handler takes the link and returns false; the error is freed only
// when GLib set one.
bool launch_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
    spdlog::warn("No application opened the link: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
}

// Replies still queued on the session bus (a menu click's, say) would be lost
// when the process ends or re-executes right after.
void flush_session_bus() {
    // Does nothing when no session bus is reachable; the reference from g_bus_get_sync is dropped
    // after the flush.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
}

}  // namespace

// Shared state of the shell. create() hands raw pointers to it into hooks, signal sources and
// queued tasks, so it has to outlive all of them.
struct GtkShell::Impl {
    ShellOptions options;
    std::vector<std::string> arguments;  // as started, for a restart
    // Held by shared_ptr so the windows, event sink and status item can keep the same queue.
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    WebKitWebContext* context = nullptr;
    std::unique_ptr<WebWindows> windows;
    std::unique_ptr<WebEventSink> events;
    std::unique_ptr<StatusNotifier> status;
    std::unique_ptr<SingleInstance> instance;
    CommandDispatcher dispatcher;
    std::function<void()> on_terminate;
    // Ids from g_unix_signal_add, removed in the destructor.
    std::vector<guint> signal_sources;
    std::vector<guint> timers;  // run_on_main_after's, main thread
    // Set once by begin_exit(); while it is set, add_timer refuses new timers.
    std::optional<std::chrono::steady_clock::time_point> exit_began;  // main thread
    // Atomic because exit() may run on any thread while run() polls the flag on the main thread.
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_code{0};
    // Makes terminate() ignore a second signal; run() clears it so a later run can terminate
    // again.
    bool terminating = false;

    // Signal sources and timers go first, so none fires into a half-destroyed Impl. The queue is
    // shut before the members are reset, so pending tasks that capture them are dropped. The
    // WebKit context is released last, after the windows built on it.
    ~Impl() {
        for (guint source : signal_sources) g_source_remove(source);
        drop_timers();
        queue->shutdown();
        status.reset();
        windows.reset();
        instance.reset();
        events.reset();
        if (context) g_object_unref(context);
    }

    // The code is stored before the flag, so run() reads the new code once it sees the flag; the
    // wakeup makes a blocked g_main_context_iteration return and check it.
    void request_exit(int code) {
        exit_code.store(code);
        exit_requested.store(true);
        g_main_context_wakeup(nullptr);
    }

    // One run_on_main_after task. GLib owns it through the destroy notify, which deletes it when
    // the source fires or is removed.
    struct Timer {
        Impl* impl;
        guint id = 0;
        std::function<void()> fn;
    };

    // Once exit has begun, new timers are dropped silently. The id is kept so drop_timers() can
    // remove the source, and removing it makes GLib delete the Timer.
    void add_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
        if (exit_began) return;
        auto* timer = new Timer{this, 0, std::move(fn)};
        timer->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), fire_timer, timer,
                                       [](gpointer data) { delete static_cast<Timer*>(data); });
        timers.push_back(timer->id);
    }

    // The id is erased before fn runs, so a drop_timers() called from inside fn does not remove
    // this source while it is dispatching. Exceptions are logged rather than passed into GLib, and
    // the source fires only once.
    static gboolean fire_timer(gpointer data) {
        auto* timer = static_cast<Timer*>(data);
        std::erase(timer->impl->timers, timer->id);
        try {
            timer->fn();
        } catch (const std::exception& e) {
            spdlog::error("A timed task failed: {}", e.what());
        } catch (...) {
            spdlog::error("A timed task failed");
        }
        return G_SOURCE_REMOVE;
    }

    void drop_timers() {
        for (guint id : timers) g_source_remove(id);
        timers.clear();
    }

    // Runs at most once. Timers are dropped and process_stop is requested before the windows hide
    // and the status item is withdrawn.
    void begin_exit() {
        if (exit_began) return;
        exit_began = std::chrono::steady_clock::now();
        drop_timers();
        // First: the calls in flight start giving up while the rest goes on.
        process_stop::request();
        if (windows) windows->hide_all();
        if (status) status->withdraw();
    }

    // Reached from the signal sources. The hook's exceptions are logged, so exit code 0 is
    // requested whatever the hook does.
    void terminate(const char* reason) {
        if (terminating) return;
        terminating = true;
        spdlog::info("Stopping: {}", reason);
        begin_exit();
        if (on_terminate) {
            try {
                on_terminate();
            } catch (const std::exception& e) {
                spdlog::error("Stopping the services failed: {}", e.what());
            } catch (...) {
                spdlog::error("Stopping the services failed");
            }
        }
        request_exit(0);
    }

    // CONTINUE keeps the signal source installed, so a repeated signal still arrives and
    // terminate() ignores it.
    static gboolean on_sigterm(gpointer self) {
        static_cast<Impl*>(self)->terminate("SIGTERM");
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_sigint(gpointer self) {
        static_cast<Impl*>(self)->terminate("SIGINT");
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_sighup(gpointer self) {
        static_cast<Impl*>(self)->terminate("SIGHUP");
        return G_SOURCE_CONTINUE;
    }
};

// argv is copied before gtk_init_check, which may strip GTK's own options from argc/argv, so a
// restart re-executes the arguments as the program was started.
Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellOptions options, int& argc, char**& argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (!gtk_init_check(&argc, &argv)) {
        return fail("Korvala needs a graphical session, but the display could not be opened (is DISPLAY set?)");
    }
    // state and self are raw pointers taken by the hooks; the Impl lives inside the GtkShell built
    // below, so both stay valid as long as the shell does.
    auto impl = std::make_unique<Impl>();
    Impl* state = impl.get();
    impl->options = std::move(options);
    impl->arguments = std::move(arguments);
    set_default_icon(impl->options.icon_png);

    impl->context = webkit_web_context_new();
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(impl->context, impl->options.assets);

    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
    GtkShell* self = shell.get();
    WebWindows::Hooks hooks;
    // Targets are built afresh for each message and read windows and events through state, so the
    // hook can exist before those members are set.
    hooks.message = [state, self](const std::string& label, const std::string& uri, std::string message,
                                  CommandReply reply) {
        BridgeTargets targets{state->dispatcher, state->windows.get(), state->events.get(),
                              [self](const std::string& url) { return self->open(url); }};
        route_bridge_message(targets, label, uri, std::move(message), std::move(reply));
    };
    hooks.open_external = [self](const std::string& url) { return self->open(url); };
    state->windows = std::make_unique<WebWindows>(state->queue, state->context, std::move(hooks));
    state->events = std::make_unique<WebEventSink>(
        state->queue, [state](const std::optional<std::string>& label, const std::string& script) {
            // No event reaches a page once the program is ending.
            if (state->windows && !process_stop::requested()) state->windows->run_script(label, script);
        });
    state->status = std::make_unique<StatusNotifier>(state->queue, state->options.app_id, state->options.title,
                                                     state->options.icon_png);

    // The session bus connection raises SIGTERM when the bus goes away with
    // the session, so the end of the session arrives here too.
    state->signal_sources.push_back(g_unix_signal_add(SIGTERM, &Impl::on_sigterm, state));
    state->signal_sources.push_back(g_unix_signal_add(SIGINT, &Impl::on_sigint, state));
    state->signal_sources.push_back(g_unix_signal_add(SIGHUP, &Impl::on_sighup, state));
    return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

// Assigned on the main thread, where the message hook reads the dispatcher, so no lock is needed.
void GtkShell::set_dispatcher(CommandDispatcher dispatcher) {
    impl_->queue->run_and_wait([&] { impl_->dispatcher = std::move(dispatcher); });
}

void GtkShell::set_on_close_request(std::function<bool(const std::string&)> hook) {
    impl_->windows->set_close_request(std::move(hook));
}

void GtkShell::set_on_page_reset(std::function<void(const std::string&)> hook) {
    impl_->windows->set_page_reset(std::move(hook));
}

void GtkShell::set_on_terminate(std::function<void()> hook) {
    impl_->queue->run_and_wait([&] { impl_->on_terminate = std::move(hook); });
}

// The guard is created on first use, on the main thread; first takes claim()'s result from inside
// the task.
bool GtkShell::claim_single_instance(std::function<void()> on_second_instance) {
    bool first = true;
    impl_->queue->run_and_wait([&] {
        if (!impl_->instance) impl_->instance = std::make_unique<SingleInstance>(impl_->options.app_id);
        first = impl_->instance->claim(std::move(on_second_instance));
    });
    return first;
}

// A null guard is accepted and leaves the shell without a single-instance guard.
void GtkShell::adopt_single_instance(std::unique_ptr<SingleInstance> claimed,
                                     std::function<void()> on_second_instance) {
    impl_->queue->run_and_wait([&] {
        impl_->instance = std::move(claimed);
        if (impl_->instance) impl_->instance->serve(std::move(on_second_instance));
    });
}

WebWindows& GtkShell::windows() {
    return *impl_->windows;
}

EventSink& GtkShell::events() {
    return *impl_->events;
}

StatusItem& GtkShell::status_item() {
    return *impl_->status;
}

// Each iteration blocks until an event arrives; request_exit's wakeup makes sure the flag gets
// checked. Afterwards the flag and terminating are reset so run() can be called again, and the bus
// is flushed before the code is returned.
int GtkShell::run() {
    while (!impl_->exit_requested.load()) g_main_context_iteration(nullptr, TRUE);
    impl_->exit_requested.store(false);
    impl_->terminating = false;
    flush_session_bus();
    return impl_->exit_code.load();
}

void GtkShell::begin_exit() {
    impl_->queue->run_and_wait([&] { impl_->begin_exit(); });
}

// Read through the queue because exit_began is a plain optional written on the main thread.
std::optional<std::chrono::steady_clock::time_point> GtkShell::exit_began() const {
    std::optional<std::chrono::steady_clock::time_point> began;
    impl_->queue->run_and_wait([&] { began = impl_->exit_began; });
    return began;
}

void GtkShell::exit(int code) {
    impl_->request_exit(code);
}

void GtkShell::restart() {
    // The new process must not find our listening socket, and sees the same
    // pid: hand the name back before exec rather than relying on close-on-exec.
    if (impl_->instance) impl_->instance->release();
    spdlog::default_logger()->flush();
    flush_session_bus();

    // The argv entries point into the stored argument strings. With no arguments at all, a program
    // name is supplied as argv[0].
    std::vector<char*> argv;
    for (std::string& argument : impl_->arguments) argv.push_back(argument.data());
    if (argv.empty()) argv.push_back(const_cast<char*>("korvala"));
    argv.push_back(nullptr);
    // envp points into this local vector, which lives until execve either replaces the image or
    // returns.
    std::vector<std::string> environment = environment_for_restart();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Libraries open descriptors without close-on-exec; none may reach the new image.
    close_descriptors_on_exec();
    // The signal mask survives exec; the new process must hear SIGTERM and SIGINT.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Returns only on failure; errno then gives the reason, and the shell asks to exit with 1.
    execve("/proc/self/exe", argv.data(), envp.data());

    spdlog::error("Restarting failed: {}", std::strerror(errno));
    impl_->request_exit(1);
}

void GtkShell::run_on_main(const std::function<void()>& fn) {
    impl_->queue->run_and_wait(fn);
}

// The timer itself is created on the main thread by add_timer, which refuses it once begin_exit()
// has run.
void GtkShell::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    // Never waits: the queue drops the task if the shell goes first.
    impl_->queue->post([impl = impl_.get(), delay, fn = std::move(fn)]() mutable { impl->add_timer(delay, std::move(fn)); });
}

// The URL policy is checked before both the configured opener and the desktop default, so an
// open_url hook never sees a refused address.
bool GtkShell::open(const std::string& url) {
    if (!shell::url_may_open(url)) return false;
    if (impl_->options.open_url) return impl_->options.open_url(url);
    return launch_default_handler(url);
}

}  // namespace korvala::platform::gtk
