#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib's macro would rewrite names in headers read after this one.
#undef Status

namespace korvala::x11_testing {

using namespace std::chrono_literals;

bool have_display();
// The X server resets when its last client leaves, which would fail the
// next test's connection: one connection stays open for the whole run.
void keep_server_alive();

// Another client that types and clicks through XTest, like a user would.
class Injector {
public:
    Injector();
    ~Injector();
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    void press(KeySym key);
    void release(KeySym key);
    void tap(KeySym key);
    // `modifiers` held around a tap of `key`.
    void chord(const std::vector<KeySym>& modifiers, KeySym key);
    void click(unsigned button, const std::vector<KeySym>& modifiers = {});
    Display* display() const { return display_; }

private:
    Display* display_;
};

// Output of a shell command, run with the test's DISPLAY.
std::string run(const std::string& command, int* exit_status = nullptr);
// Other X clients: xclip takes CLIPBOARD with these bytes, or prints it.
void xclip_copy(const std::string& bytes, const std::string& target = "UTF8_STRING");
std::string xclip_paste(const std::string& target = "UTF8_STRING");

// A small application window with the keyboard focus: it records the key
// presses it gets and, like an editor on Ctrl+V, can ask for CLIPBOARD.
class FocusedWindow {
public:
    FocusedWindow();
    ~FocusedWindow();
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    // The modifier state of the next press of `key`.
    std::optional<unsigned> wait_for_press(KeySym key, std::chrono::milliseconds timeout);
    // CLIPBOARD as UTF8_STRING.
    std::optional<std::string> paste();

private:
    bool next(const std::function<bool(const XEvent&)>& match, XEvent& event, std::chrono::milliseconds timeout);

    Display* display_;
    Window window_ = 0;
};

// Trigger firings as a callback sees them, with a wait.
class Firings {
public:
    void record(const std::optional<std::string>& id);
    // Waits for `count` firings, then `grace` more for a surplus one to show.
    std::vector<std::optional<std::string>> settle(std::size_t count,
                                                   std::chrono::milliseconds grace = 200ms);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<std::string>> ids_;
};

}  // namespace korvala::x11_testing
