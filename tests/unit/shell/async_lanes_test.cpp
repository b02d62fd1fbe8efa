// Commands that only touch windows or state must answer at once, whatever
// the provider calls in flight are doing, and a command's pause must not
// hold a worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/execute_commands.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/fake_http_server.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shell_commands.hpp"
#include "shell/states.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Reply {
    bool ok = false;
    std::string text;
};

// Sends a command and returns at once. The promise is shared with the callback, so it outlives
// this function, and the callback may set it later from any thread; the caller waits on the
// returned future.
std::future<Reply> start(shell::Dispatcher& dispatcher, const std::string& name, const std::string& args = "{}") {
    auto done = std::make_shared<std::promise<Reply>>();
    auto future = done->get_future();
    dispatcher.invoke(name, args, [done](bool ok, const std::string& text) { done->set_value({ok, text}); });
    return future;
}

platform::WindowSpec window(const std::string& label) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.width = 200;
    spec.height = 60;
    return spec;
}

class AsyncLanes : public ProviderTest {
protected:
    // Every chat request to the fake provider blocks until release() is called or 30 s pass, then
    // gets a 503. Each quick prompt in flight therefore hangs, and after the release it fails.
    void SetUp() override {
        // A provider that does not answer until the test lets it.
        server.post("/v1/chat/completions", [this](const RecordedRequest&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            // The predicate keeps a spurious wakeup from ending the wait. The 30 s cap bounds how
            // long a server thread can stay stuck.
            released_cv.wait_for(lock, 30s, [this] { return released; });
            res.status = 503;
        });
        server.start();
        app.use_llm_connection(server.url() + "/v1");
        app.manage(states);
        // The registry gets a handle over the fixture's events, windows and app, which is what the
        // overlay commands reach windows through.
        states.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app.events, &app.windows, &app.app, nullptr}));
        app.windows.create(window("main"));
        app.board->set_text_as_other_app("clip text");
    }

    // Waits for the reply, at most `limit`; how long it took, or none.
    static std::optional<Clock::duration> answered_within(std::future<Reply>& reply, Clock::time_point since,
                                                          std::chrono::milliseconds limit) {
        // Elapsed time is measured from `since`, not from this call, so it includes the time spent
        // sending. A reply that came back but failed still returns its time and counts only as an
        // EXPECT failure.
        if (reply.wait_until(since + limit) != std::future_status::ready) return std::nullopt;
        EXPECT_TRUE(reply.get().ok);
        return Clock::now() - since;
    }

    // The flag is set under the mutex before notifying, so a handler checking its predicate cannot
    // miss the change and sleep on.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        released_cv.notify_all();
    }

    // This runs before the members are destroyed, so the blocked handlers return before the server
    // stops and the dispatcher joins.
    void TearDown() override { release(); }

    AppStateFixture app;
    shell::StateRegistry states;
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    // Members are destroyed in reverse order: the server first, then this dispatcher, and both go
    // before the mutex and flag the handlers use.
    std::unique_ptr<shell::Dispatcher> dispatcher;  // joined after the provider is let go
    FakeHttpServer server;
};

TEST_F(AsyncLanes, WindowCommandsAnswerWhileProviderCallsHang) {
    dispatcher = std::make_unique<shell::Dispatcher>();  // as the shell makes it
    commands::register_execute_commands(*dispatcher, states);
    shell::register_overlay_commands(*dispatcher, states);
    app.windows.create(window("recording-overlay"));

    std::vector<std::future<Reply>> hanging;
    // Thirty-two prompts, all of which hang at the provider until the release.
    for (int i = 0; i < 32; ++i)
        hanging.push_back(start(*dispatcher, "execute_quick_prompt", R"({"request":{"prompt_text":"Summarise"}})"));
    const auto deadline = Clock::now() + 5s;
    while (server.requests().size() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GE(server.requests().size(), 4u) << "the provider calls did not start";
    std::this_thread::sleep_for(100ms);

    const std::vector<std::pair<std::string, std::string>> window_commands{
        {"show_recording_overlay", R"({"cursorX":300,"cursorY":200})"},
        {"set_overlay_processing", "{}"},
        {"hide_recording_overlay", "{}"},
        {"show_recording_overlay", R"({"cursorX":10,"cursorY":20})"},
    };
    for (const auto& [name, args] : window_commands) {
        SCOPED_TRACE(name);
        const auto sent = Clock::now();
        auto reply = start(*dispatcher, name, args);
        // Each window command is timed from its own send and must answer within 100 ms.
        EXPECT_TRUE(answered_within(reply, sent, 100ms)) << "waited behind the provider calls";
    }
    // The last show used cursorX 10, so x == 10 shows that the window commands ran, and the last
    // one was applied last.
    EXPECT_EQ(app.windows.window("recording-overlay")->x, 10);
    // No prompt has answered yet, so the window commands were answered while every provider call
    // still hung.
    for (auto& call : hanging) EXPECT_NE(call.wait_for(0ms), std::future_status::ready);

    release();
    // Once released, each prompt gets the 503 and fails.
    for (auto& call : hanging) EXPECT_FALSE(call.get().ok);
}

TEST_F(AsyncLanes, NewOverlaysWaitWithoutHoldingAWorker) {
    dispatcher = std::make_unique<shell::Dispatcher>(1, 1);
    shell::register_overlay_commands(*dispatcher, states);

    const auto sent = Clock::now();
    auto shown = start(*dispatcher, "show_recording_overlay", R"({"cursorX":300,"cursorY":200})");
    // The overlay is made at once and parked until its page is ready.
    const auto made = Clock::now() + 2s;
    while (!app.windows.exists("recording-overlay") && Clock::now() < made) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(app.windows.exists("recording-overlay"));

    const auto asked = Clock::now();
    auto processing = start(*dispatcher, "set_overlay_processing");
    // The processing command must answer within 100 ms while the show is still waiting, so that
    // wait cannot be blocking the dispatcher built with (1, 1).
    EXPECT_TRUE(answered_within(processing, asked, 100ms)) << "the only quick worker was held by the wait";
    EXPECT_NE(shown.wait_for(0ms), std::future_status::ready);

    auto took = answered_within(shown, sent, 2s);
    ASSERT_TRUE(took);
    // The show answers only after at least 290 ms from its send. It then places the overlay at the
    // requested cursorX of 300.
    EXPECT_GE(*took, 290ms);
    auto overlay = app.windows.window("recording-overlay");
    EXPECT_EQ(overlay->x, 300);
    EXPECT_EQ(overlay->size.width, 200);
}

}  // namespace
}  // namespace korvala::testing
