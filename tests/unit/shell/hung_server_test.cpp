// Provider calls hanging at one server must not delay calls to another, for
// commands and for runs started by hotkeys alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "application/hotkey_runtime.hpp"
#include "commands/execute_commands.hpp"
#include "domain/process_stop.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/fake_http_server.hpp"
#include "doubles/hanging_server.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "shell/dispatcher.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHung = 24;

void answer_quickly(FakeHttpServer& server) {
    server.post("/v1/chat/completions", [](const RecordedRequest&, httplib::Response& res) {
        res.set_content(openai_event("healthy answer") + "data: [DONE]\n\n", "text/event-stream");
    });
    server.start();
}

class HungServer : public ProviderTest {
protected:
    HangingServer hanging;
    FakeHttpServer healthy;
};

TEST_F(HungServer, CommandsToAHealthyConnectionAnswerAsFastAsAlone) {
    answer_quickly(healthy);
    AppStateFixture app;
    shell::StateRegistry states;
    app.manage(states);
    app.board->set_text_as_other_app("clip text");
    shell::Dispatcher dispatcher;  // as the shell makes it
    commands::register_execute_commands(dispatcher, states);
    auto ask = [&dispatcher] {
        auto done = std::make_shared<std::promise<std::string>>();
        auto reply = done->get_future();
        dispatcher.invoke("execute_quick_prompt", R"({"request":{"prompt_text":"Summarise"}})",
                          [done](bool, const std::string& text) { done->set_value(text); });
        return reply;
    };
    auto timed = [&] {
        const auto sent = Clock::now();
        auto reply = ask();
        if (reply.wait_for(20s) != std::future_status::ready) return std::optional<Clock::duration>();
        EXPECT_EQ(reply.get(), R"({"result":"healthy answer"})");
        return std::optional<Clock::duration>(Clock::now() - sent);
    };

    app.use_llm_connection(healthy.url() + "/v1");
    auto alone = timed();
    ASSERT_TRUE(alone);

    app.use_llm_connection(hanging.url());
    std::vector<std::future<std::string>> hung;
    for (int i = 0; i < kHung; ++i) hung.push_back(ask());
    EXPECT_TRUE(hanging.wait_for_connections(kHung, 10s)) << hanging.connections() << " calls reached the server";
    app.use_llm_connection(healthy.url() + "/v1");
    auto beside = timed();
    hanging.stop();
    for (auto& call : hung) call.wait();
    ASSERT_TRUE(beside) << "the healthy call waited behind the hung ones";
    EXPECT_LT(*beside, *alone + 2s);
}

TEST_F(HungServer, HotkeyRunsToAHealthyServerAnswerAsFastAsAlone) {
    answer_quickly(healthy);
    // Fewer kept workers than hung runs, whatever the machine: a runtime that
    // did not grow past its kept workers would hold the healthy run back.
    application::HotkeyRuntime runtime(2);
    auto call = [&runtime](const std::string& base) {
        return runtime.block_on<bool>([base] {
            domain::ProviderConfig config;
            config.model = "m";
            providers::OpenAiCompatProvider provider(providers::ClientOptions{base, std::nullopt, 60s});
            return provider.complete(one_message(), config).has_value();
        });
    };
    // Started apart, so that a run stuck behind others never blocks the test.
    auto start_healthy = [&] {
        return std::async(std::launch::async, [&] {
            const auto sent = Clock::now();
            EXPECT_TRUE(call(healthy.url() + "/v1"));
            return Clock::now() - sent;
        });
    };
    auto alone = start_healthy();
    ASSERT_EQ(alone.wait_for(20s), std::future_status::ready);
    const auto alone_took = alone.get();

    std::vector<std::future<bool>> hung;
    for (int i = 0; i < kHung; ++i) hung.push_back(std::async(std::launch::async, [&] { return call(hanging.url()); }));
    EXPECT_TRUE(hanging.wait_for_connections(kHung, 10s)) << hanging.connections() << " runs reached the server";
    auto beside = start_healthy();
    const bool answered = beside.wait_for(20s) == std::future_status::ready;
    hanging.stop();
    for (auto& run : hung) EXPECT_FALSE(run.get());
    ASSERT_TRUE(answered) << "the healthy run waited behind the hung ones";
    EXPECT_LT(beside.get(), alone_took + 2s);
}

// Pasting commands hanging at a server, then the program's stop: most end
// within 250 ms, each with the stop's error, and none pastes, writes the
// clipboard, records a run or emits an event. Reported on stderr; true when
// all held.
bool stop_ends_hung_commands(HangingServer& hanging) {
    constexpr int kCalls = 8;
    AppStateFixture app;
    shell::StateRegistry states;
    app.manage(states);
    app.board->set_text_as_other_app("clip text");
    app.use_llm_connection(hanging.url());
    shell::Dispatcher dispatcher;
    commands::register_execute_commands(dispatcher, states);
    std::vector<std::future<std::tuple<bool, std::string, Clock::time_point>>> replies;
    // An eighth of a second apart, the exchanges' 1 s waits end at every
    // phase: a stop that did not end the waits would leave half of the
    // commands running for more than a quarter of a second.
    for (int i = 0; i < kCalls; ++i) {
        auto done = std::make_shared<std::promise<std::tuple<bool, std::string, Clock::time_point>>>();
        replies.push_back(done->get_future());
        dispatcher.invoke("execute_quick_prompt", R"({"request":{"prompt_text":"Summarise","paste":true}})",
                          [done](bool ok, const std::string& text) { done->set_value({ok, text, Clock::now()}); });
        std::this_thread::sleep_for(1000ms / kCalls);
    }
    bool held = true;
    auto check = [&held](bool ok, const std::string& what) {
        if (!ok) std::cerr << "FAILED: " << what << "\n";
        held = held && ok;
    };
    check(hanging.wait_for_connections(kCalls, 10s), "the calls did not reach the server");
    std::this_thread::sleep_for(1500ms);  // well into the silence
    const auto events_before = app.events->events().size();

    const auto stopped = Clock::now();
    process_stop::request();
    std::vector<Clock::duration> took;
    for (auto& reply : replies) {
        if (reply.wait_for(5s) != std::future_status::ready) {
            check(false, "a call outlived the stop");
            return false;
        }
        auto [ok, text, ended] = reply.get();
        check(!ok && text == R"("The program is stopping")", "reply " + text);
        took.push_back(ended - stopped);
    }
    // The median: a busy machine may hold a few of the woken calls back.
    std::nth_element(took.begin(), took.begin() + kCalls / 2, took.end());
    check(took[kCalls / 2] < 250ms, "half of the calls took more than 250 ms to end");
    dispatcher.drain();
    check(app.keys->paste_count() == 0, "a paste was sent");
    check(app.board->writes().empty(), "the clipboard was written");
    check(app.board->text() == "clip text", "the clipboard changed");
    {
        std::lock_guard lock(app.state->history->mutex);
        check(app.state->history->store.entries(100).empty(), "a run was recorded");
    }
    check(app.events->events().size() == events_before, "an event was emitted after the stop");
    return held;
}

// In a process of its own: the stop lasts for the rest of the process.
TEST_F(HungServer, AtTheStopHungCommandsEndWithoutAnswerRecordOrPaste) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(stop_ends_hung_commands(hanging) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvala::testing
