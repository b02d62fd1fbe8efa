#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>


#include "domain/result.hpp"
#include "platform/x11/xlib.hpp"

namespace korvala::platform::x11 {

using Deadline = std::chrono::steady_clock::time_point;

// XInitThreads and our error handler, once per process.
void ensure_initialized();
// The same, and our error handler back on top of GTK's (see x11_platform.hpp).
void initialize();

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own: X errors on it never end the process; they are
// caught by an ErrorTrap or dropped.
Result<DisplayPtr> open_display();

// Catches the X errors that requests made on this thread's connection cause
// while the trap lives. Each of our connections is used by one thread only.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; the first
    // error code caught (0 when none).
    int sync();

private:
    Display* display_;
    ErrorTrap* outer_;
};

// The next event that `match` accepts; others are dropped. False at the
// deadline, or as soon as `cancel_fd` (when not negative) is readable.
// Sleeps in poll() meanwhile.
bool wait_for_event(Display* display, const std::function<bool(const XEvent&)>& match, XEvent& out,
                    Deadline deadline, int cancel_fd = -1);

// Blocks until the connection or `wake_fd` is readable, or the timeout
// (negative: none) passes. True when `wake_fd` woke us (and drains it).
bool wait_readable(Display* display, int wake_fd, int timeout_ms);

Atom intern(Display* display, const char* name);

}  // namespace korvala::platform::x11
