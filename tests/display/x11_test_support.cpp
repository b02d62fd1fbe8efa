/*
 * Helpers shared by the X11 display tests. They detect a display, make tests on one X server take
 * turns, hold one connection open, inject keys and clicks through XTest, drive xclip as another
 * clipboard client, collect trigger firings, and provide a focused test window. keep_server_alive
 * must run before a test opens its own connections, as each fixture's SetUp does it first.
 * xclip_copy uses the same kept connection to wait until clipboard ownership has moved.
 */
#include "x11_test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>

namespace korvala::x11_testing {

bool have_display() {
    const char* name = std::getenv("DISPLAY");
    // An unset DISPLAY and an empty one both count as no display.
    return name && *name;
}

namespace {
Display* keeper_display() {
    // Opened once per process, with 40 attempts 50 ms apart (about 2 s) for a server still
    // starting; it is never closed, and it is null if every attempt failed.
    static Display* keeper = [] {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (Display* display = XOpenDisplay(nullptr)) return display;
            std::this_thread::sleep_for(50ms);
        }
        return static_cast<Display*>(nullptr);
    }();
    return keeper;
}
}  // namespace

void keep_server_alive() {
    // Runs once per process: the descriptor holding the flock is never closed, so the lock lasts
    // until the process ends and other test processes on the same DISPLAY block here until then.
    static const bool kept = [] {
        // ctest runs every test in a process of its own, several at once:
        // tests on one X server take turns, holding this lock to the end.
        std::string name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        // A name such as :99 becomes _99, so the lock path is a single plain file name.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        std::string path = "/tmp/korvala-x11-tests-" + name + ".lock";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // If the lock file cannot be opened, the test goes on without the lock.
        if (fd >= 0) flock(fd, LOCK_EX);
        // Taking the lock first means the kept connection is opened only once this process has its
        // turn.
        return keeper_display() != nullptr;
    }();
    (void)kept;
}

Injector::Injector() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display for the injector");
}

Injector::~Injector() { XCloseDisplay(display_); }

void Injector::press(KeySym key) {
    // Syncing after each fake event makes the server process it before the caller goes on.
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XSync(display_, False);
}

void Injector::release(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XSync(display_, False);
}

void Injector::tap(KeySym key) {
    press(key);
    release(key);
}

void Injector::chord(const std::vector<KeySym>& modifiers, KeySym key) {
    for (KeySym m : modifiers) press(m);
    tap(key);
    // Modifiers come up in reverse order of going down.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) release(*it);
}

// Button press and release are sent together inside the held modifiers and synced before the
// modifiers are released.
void Injector::click(unsigned button, const std::vector<KeySym>& modifiers) {
    for (KeySym m : modifiers) press(m);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) release(*it);
}

std::string run(const std::string& command, int* exit_status) {
    std::string out;
    // Reads the whole output of the shell command; if popen fails, the result is empty and
    // exit_status is left untouched.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    // -1 when the command did not exit normally, for example when it was killed by a signal.
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

void xclip_copy(const std::string& bytes, const std::string& target) {
    Display* d = keeper_display();
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Window before = XGetSelectionOwner(d, clipboard);
    // xclip forks a child that takes the selection and keeps serving until
    // another client takes over. Its output goes nowhere: a lingering child
    // must not hold the test runner's output pipe open.
    FILE* pipe =
        popen(("xclip -selection clipboard -t '" + target + "' -i >/dev/null 2>&1").c_str(), "w");
    if (!pipe) throw std::runtime_error("cannot start xclip");
    fwrite(bytes.data(), 1, bytes.size(), pipe);
    pclose(pipe);
    // Waits up to 3 s for the selection owner to differ from the one seen before; if it never
    // changes, this returns anyway and the test sees the old contents.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (XGetSelectionOwner(d, clipboard) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

std::string xclip_paste(const std::string& target) {
    return run("xclip -selection clipboard -t '" + target + "' -o 2>/dev/null");
}

void Firings::record(const std::optional<std::string>& id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
    changed_.notify_all();
}

// Waits up to 3 s for count firings, then up to grace for one more; it returns everything seen and
// clears the list, so a result longer than count reveals a surplus firing.
std::vector<std::optional<std::string>> Firings::settle(std::size_t count, std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 3s, [&] { return ids_.size() >= count; });
    changed_.wait_for(lock, grace, [&] { return ids_.size() > count; });
    auto out = ids_;
    ids_.clear();
    return out;
}

FocusedWindow::FocusedWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no X display for the test window");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0xffffff);
    // Releases are selected as well, though wait_for_press matches only presses.
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    if (!next([](const XEvent& e) { return e.type == MapNotify; }, event, 3s))
        throw std::runtime_error("the test window did not map");
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

FocusedWindow::~FocusedWindow() { XCloseDisplay(display_); }

std::optional<unsigned> FocusedWindow::wait_for_press(KeySym key, std::chrono::milliseconds timeout) {
    XEvent event;
    auto is_key = [&](const XEvent& e) {
        return e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == key;
    };
    if (!next(is_key, event, timeout)) return std::nullopt;
    return event.xkey.state;
}

std::optional<std::string> FocusedWindow::paste() {
    Atom property = XInternAtom(display_, "TEST_PASTE", False);
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False), XInternAtom(display_, "UTF8_STRING", False),
                      property, window_, CurrentTime);
    XEvent event;
    if (!next([](const XEvent& e) { return e.type == SelectionNotify; }, event, 3s) ||
        event.xselection.property == None)
        return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Deleting the property on read leaves the window ready for another paste.
    XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

// Events already queued are checked first, then poll waits on the socket for what is left of the
// timeout; events that do not match are discarded.
bool FocusedWindow::next(const std::function<bool(const XEvent&)>& match, XEvent& event,
                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XPending(display_) > 0) {
            XNextEvent(display_, &event);
            if (match(event)) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

}  // namespace korvala::x11_testing
