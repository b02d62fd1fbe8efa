/*
 * Keeps a process-wide, mutex-guarded queue of announced synthetic key events. expect appends an
 * entry stamped with the current time, and consume removes the first entry that matches. Both
 * first drop entries older than two seconds.
 */
#include "platform/x11/synthetic_keys.hpp"

#include <chrono>
#include <deque>
#include <mutex>

namespace korvala::platform::x11::synthetic_keys {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kForgetAfter = std::chrono::seconds(2);

struct Expected {
    unsigned keycode;
    bool press;
    Clock::time_point when;
};

std::mutex mutex;
std::deque<Expected> expected;

// Entries are appended in time order, so stale ones sit at the front and the scan stops at the
// first fresh one.
void forget_stale(Clock::time_point now) {
    while (!expected.empty() && now - expected.front().when > kForgetAfter) expected.pop_front();
}

}  // namespace

void expect(unsigned keycode, bool press) {
    std::lock_guard lock(mutex);
    auto now = Clock::now();
    forget_stale(now);
    expected.push_back({keycode, press, now});
}

bool consume(unsigned keycode, bool press) {
    std::lock_guard lock(mutex);
    forget_stale(Clock::now());
    // Only the oldest match is removed, so a key announced twice is dropped twice.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it->keycode == keycode && it->press == press) {
            expected.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace korvala::platform::x11::synthetic_keys
