// Time from a key press reaching the X server to the trigger callback
// starting, and the program's own time in a paste beyond its fixed pauses.
// Needs an X server (run under xvfb-run); skips otherwise.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <benchmark/benchmark.h>

#include "infrastructure/clipboard/clipboard.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"
#include "platform/x11/x11_platform.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace korvala;
using Clock = std::chrono::steady_clock;

bool have_display() {
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

// Shared with the callback's thread under mutex: count rises once per firing so the waiter can
// tell a new one from an old, and at is when the callback began.
struct CallbackStart {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
    Clock::time_point at;
};

// Times F5 presses faked on a second display connection up to the callback's own timestamp; the
// key release stays outside the measured span.
void BM_KeyPressToTriggerCallback(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("needs an X server");
        return;
    }
    platform::x11::initialize();
    CallbackStart started;
    // Every reading of this clock is a second later, so the 300 ms gap
    // between firings never holds a press back.
    std::atomic<std::int64_t> seconds{0};
    auto clock = [&] { return Clock::time_point(std::chrono::seconds(++seconds)); };
    hotkeys::HotkeyService service(
        {"Ctrl+Alt+V", false, 500, std::nullopt},
        [&](const std::optional<std::string>&) {
            // Read before locking, since the benchmark thread holds the mutex until wait_for
            // releases it and that wait is not latency.
            auto now = Clock::now();
            std::lock_guard lock(started.mutex);
            started.at = now;
            ++started.count;
            started.changed.notify_all();
        },
        platform::x11::make_input_source(), clock);
    domain::ActionDefinition action;
    action.id = "bench";
    action.enabled = true;
    // Must match the key faked below, XK_F5.
    action.direct_hotkey = "f5";
    service.update_actions({action});
    service.start();
    // Presses sent before the listener is up would be lost.
    if (!service.wait_until_listening(std::chrono::seconds(5))) {
        state.SkipWithError("the listener did not start");
        return;
    }
    Display* user = XOpenDisplay(nullptr);
    KeyCode f5 = XKeysymToKeycode(user, XK_F5);
    for (auto _ : state) {
        // The lock is held across reading count and pressing, so no firing can land between them
        // unseen.
        std::unique_lock lock(started.mutex);
        auto before = started.count;
        auto pressed = Clock::now();
        XTestFakeKeyEvent(user, f5, True, CurrentTime);
        XFlush(user);
        // The predicate also returns at once if the callback already ran before the wait began.
        started.changed.wait_for(lock, std::chrono::seconds(2), [&] { return started.count > before; });
        if (started.count == before) {
            state.SkipWithError("no callback");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(started.at - pressed).count());
        lock.unlock();
        // XSync waits until the server has handled the release, so each press starts with the key
        // up.
        XTestFakeKeyEvent(user, f5, False, CurrentTime);
        XSync(user, False);
    }
    XCloseDisplay(user);
}
BENCHMARK(BM_KeyPressToTriggerCallback)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_PasteOverheadBeyondItsPauses(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("needs an X server");
        return;
    }
    platform::x11::initialize();
    clipboard::Devices devices{platform::x11::make_clipboard_backend(), platform::x11::make_keystroke_sender()};
    clipboard::write_text(*devices.board, "before");
    // 350 ms in all; an iteration lasting 362 ms reports 12 ms.
    constexpr auto kPauses = std::chrono::milliseconds(100 + 50 + 200);
    for (auto _ : state) {
        auto start = Clock::now();
        clipboard::paste_text(devices, "the answer", false, 0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start - kPauses).count());
    }
}
// Five iterations, since each also waits through the 350 ms of pauses.
BENCHMARK(BM_PasteOverheadBeyondItsPauses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
