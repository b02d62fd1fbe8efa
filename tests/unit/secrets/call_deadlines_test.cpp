/*
 * Checks the deadline keeper for secret-service calls. Each registered Call owns a GCancellable.
 * It is cancelled when that call's own deadline passes, at once if the deadline has already
 * passed, or on cancel_all. After cancel_all, every Call registered later is also cancelled. Tests
 * poll the cancellable instead of blocking on it.
 */
#include "platform/secret_service/call_deadlines.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvala::platform::secret_service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// When the call's cancellable was cancelled, waited for up to `limit`.
std::optional<Clock::duration> cancelled_after(const CallDeadlines::Call& call, Clock::time_point start,
                                               Clock::duration limit = 5s) {
    // Polls every 5ms, so the returned time can trail the real cancellation by up to one sleep
    // plus scheduling delay; that is why only lower bounds are tight.
    while (Clock::now() - start < limit) {
        if (g_cancellable_is_cancelled(call.cancellable())) return Clock::now() - start;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(CallDeadlines, EachCallIsCancelledAtItsOwnDeadline) {
    CallDeadlines deadlines;
    auto start = Clock::now();
    // The later deadline is registered first, to show the sooner one is not held behind it.
    CallDeadlines::Call late(deadlines, start + 600ms);
    CallDeadlines::Call soon(deadlines, start + 200ms);
    EXPECT_FALSE(g_cancellable_is_cancelled(soon.cancellable()));
    auto soon_at = cancelled_after(soon, start);
    ASSERT_TRUE(soon_at);
    EXPECT_GE(*soon_at, 200ms);
    EXPECT_FALSE(g_cancellable_is_cancelled(late.cancellable()));
    auto late_at = cancelled_after(late, start);
    ASSERT_TRUE(late_at);
    EXPECT_GE(*late_at, 600ms);
    // Generous: the timer thread may be scheduled late on a busy machine.
    EXPECT_LT(*late_at, 2s);
    // Reaching a deadline cancels the call without marking it stopped; only cancel_all does that.
    EXPECT_FALSE(late.stopped());
}

TEST(CallDeadlines, ACallWhoseDeadlineHasPassedIsCancelledAtOnce) {
    CallDeadlines deadlines;
    CallDeadlines::Call call(deadlines, Clock::now() - 1ms);
    EXPECT_TRUE(g_cancellable_is_cancelled(call.cancellable()));
}

TEST(CallDeadlines, AStopCancelsTheCallsInFlightAndEveryLaterOne) {
    CallDeadlines deadlines;
    auto far = Clock::now() + 1h;
    CallDeadlines::Call first(deadlines, far);
    CallDeadlines::Call second(deadlines, far);
    EXPECT_FALSE(g_cancellable_is_cancelled(first.cancellable()));
    deadlines.cancel_all();
    EXPECT_TRUE(g_cancellable_is_cancelled(first.cancellable()));
    EXPECT_TRUE(g_cancellable_is_cancelled(second.cancellable()));
    EXPECT_TRUE(first.stopped());
    // Registered after cancel_all, so it is cancelled as soon as it is constructed.
    CallDeadlines::Call later(deadlines, far);
    EXPECT_TRUE(g_cancellable_is_cancelled(later.cancellable()));
}

}  // namespace
}  // namespace korvala::platform::secret_service
