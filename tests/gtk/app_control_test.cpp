#include <signal.h>

#include <thread>

#include <glib.h>

#include "shell_fixture.hpp"

namespace korvala::testing {
namespace {

// Calls `fn` from the main loop once it runs.
void soon(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Ends a run that would otherwise hang the test.
guint watchdog() {
    return g_timeout_add_seconds(10, [](gpointer) {
        shell().exit(99);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

TEST(AppControlTest, SignalsStopTheServicesAndExitWithZero) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        int stopped = 0;
        shell().set_on_terminate([&] { ++stopped; });
        guint guard = watchdog();
        soon([signal_number] { raise(signal_number); });
        EXPECT_EQ(shell().run(), 0) << "signal " << signal_number;
        g_source_remove(guard);
        EXPECT_EQ(stopped, 1) << "signal " << signal_number;
    }
    shell().set_on_terminate(nullptr);
}

TEST(AppControlTest, ExitFromAnyThreadEndsTheRunWithItsCode) {
    guint guard = watchdog();
    std::thread worker;
    soon([&] { worker = std::thread([] { shell().exit(3); }); });
    EXPECT_EQ(shell().run(), 3);
    g_source_remove(guard);
    worker.join();

    shell().exit(5);  // before the loop runs: the run ends at once
    EXPECT_EQ(shell().run(), 5);
}

TEST(AppControlTest, RunOnMainRunsOnTheMainThreadAndWaits) {
    shell();
    const auto main_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    bool finished = false;
    std::thread worker([&] {
        shell().run_on_main([&] { ran_on = std::this_thread::get_id(); });
        finished = true;  // only after the function ran
        shell().exit(0);
    });
    guint guard = watchdog();
    EXPECT_EQ(shell().run(), 0);
    g_source_remove(guard);
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ran_on, main_thread);

    int inline_calls = 0;
    shell().run_on_main([&] { ++inline_calls; });
    EXPECT_EQ(inline_calls, 1);

    // A throwing function is contained.
    shell().run_on_main([] { throw std::runtime_error("contained"); });
}

// A timed task runs on the main thread once its delay is over, whoever asked
// for it; after the exit has begun none runs, pending or asked for later:
// what it uses may be gone by then.
TEST(AppControlTest, TimedTasksRunOnTheMainThreadUntilTheExitBegins) {
    using namespace std::chrono_literals;
    shell();
    const auto main_thread = std::this_thread::get_id();
    const auto asked = std::chrono::steady_clock::now();
    std::thread::id ran_on;
    std::chrono::steady_clock::duration waited{};
    std::thread worker([&] {
        shell().run_on_main_after(200ms, [&] {
            waited = std::chrono::steady_clock::now() - asked;
            ran_on = std::this_thread::get_id();
            shell().exit(0);
        });
    });
    guint guard = watchdog();
    EXPECT_EQ(shell().run(), 0);
    g_source_remove(guard);
    worker.join();
    EXPECT_EQ(ran_on, main_thread);
    EXPECT_GE(waited, 200ms);

    int ran = 0;
    shell().run_on_main_after(100ms, [&] { ++ran; });
    soon([&] {
        shell().begin_exit();
        shell().run_on_main_after(10ms, [&] { ++ran; });
        g_timeout_add(400, [](gpointer) {
            shell().exit(0);
            return G_SOURCE_REMOVE;
        }, nullptr);
    });
    guard = watchdog();
    EXPECT_EQ(shell().run(), 0);
    g_source_remove(guard);
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace korvala::testing
