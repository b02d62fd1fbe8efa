/*
 * Keeps a registry of the connections opened here and routes X errors by connection. Errors on our
 * connections are stored for the calling thread's innermost ErrorTrap or dropped, while errors on
 * other connections go to the handler that was installed before ours. Trap state is thread-local,
 * which fits each connection being used by one thread. wait_for_event and wait_readable sleep in
 * poll on the connection's socket plus one extra descriptor, used for cancelling or waking.
 */
#include "platform/x11/xlib_support.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "platform/x11/x11_platform.hpp"

namespace korvala::platform::x11 {
namespace {

std::mutex registry_mutex;
std::vector<Display*> our_displays;
std::atomic<XErrorHandler> previous_handler{nullptr};
thread_local ErrorTrap* active_trap = nullptr;
thread_local Display* active_trap_display = nullptr;
thread_local int trapped_code = 0;

bool is_ours(Display* display) {
    std::lock_guard lock(registry_mutex);
    return std::find(our_displays.begin(), our_displays.end(), display) != our_displays.end();
}

int on_x_error(Display* display, XErrorEvent* error) {
    if (is_ours(display)) {
        // Only the first error inside a trap is kept. Later ones, errors with no trap on this
        // thread, and errors on another of our displays are swallowed.
        if (active_trap && active_trap_display == display && trapped_code == 0) trapped_code = error->error_code;
        return 0;
    }
    // Someone else's connection (GTK's): theirs to handle.
    XErrorHandler previous = previous_handler;
    return previous ? previous(display, error) : 0;
}

void install_error_handler() {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    // When ours was already installed, the saved handler stays as it was, so foreign errors still
    // reach GTK's handler rather than coming back to ours.
    if (previous != on_x_error) previous_handler = previous;
}

}  // namespace

void ensure_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        install_error_handler();
    });
}

void initialize() {
    ensure_initialized();
    // GTK sets its own handler, which drops errors on connections it did not
    // open; ours goes back on top and hands GTK's errors on to it.
    install_error_handler();
}

void DisplayCloser::operator()(Display* display) const {
    if (!display) return;
    {
        std::lock_guard lock(registry_mutex);
        std::erase(our_displays, display);
    }
    XCloseDisplay(display);
}

Result<DisplayPtr> open_display() {
    ensure_initialized();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        return fail(std::string("cannot open display \"") + (name ? name : "") + "\"");
    }
    std::lock_guard lock(registry_mutex);
    our_displays.push_back(display);
    return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(active_trap) {
    XSync(display_, False);  // errors of earlier requests are not ours to catch
    active_trap = this;
    active_trap_display = display_;
    trapped_code = 0;
}

ErrorTrap::~ErrorTrap() {
    // Syncing first lets errors from requests made inside this trap arrive before the outer trap
    // is restored.
    XSync(display_, False);
    active_trap = outer_;
    active_trap_display = outer_ ? outer_->display_ : nullptr;
    trapped_code = 0;
}

int ErrorTrap::sync() {
    XSync(display_, False);
    return trapped_code;
}

bool wait_for_event(Display* display, const std::function<bool(const XEvent&)>& match, XEvent& out,
                    Deadline deadline, int cancel_fd) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &out);
            if (match(out)) return true;
        }
        // The remaining time is truncated to whole milliseconds, so anything under 1 ms left
        // counts as the deadline reached. The poll then waits one millisecond more, so it wakes
        // past the deadline rather than just short of it; for example, 1.6 ms left gives left = 1
        // and a 2 ms poll.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        ::poll(fds, cancel_fd >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
        // A readable connection is handled by XPending on the next pass; cancel_fd is not read
        // here.
        if (cancel_fd >= 0 && (fds[1].revents & POLLIN)) return false;
    }
}

bool wait_readable(Display* display, int wake_fd, int timeout_ms) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return false;
    // Only the wake descriptor counts: a readable connection alone returns false and leaves the
    // caller to process events, and eventfd_read resets the counter.
    if (fds[1].revents & POLLIN) {
        eventfd_t value = 0;
        eventfd_read(wake_fd, &value);
        return true;
    }
    return false;
}

Atom intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace korvala::platform::x11
