// The connection commands and a run beside a keyring service that takes
// calls and never answers (the double waits, as the real store does, until
// each call's deadline or a stop).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "commands/execute_commands.hpp"
#include "config/settings_file.hpp"
#include "doubles/log_capture.hpp"
#include "shell/setup.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call left running; the harness's own `call` would find the lock it holds.
std::future<CommandReply> start(CommandsHarness& h, const std::string& name, const std::string& args = "{}") {
    auto done = std::make_shared<std::promise<CommandReply>>();
    auto reply = done->get_future();
    h.dispatcher.invoke(name, args, [done](bool ok, const std::string& text) {
        done->set_value({ok, text, json::Json::parse(text)});
    });
    return reply;
}

template <class Condition>
bool wait_until(Condition condition, Clock::duration limit = 5s) {
    auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string connection_args(const std::string& id) {
    return R"({"connection":{"connection_id":")" + id +
           R"(","display_name":"N","provider_id":"openai","capabilities":["llm"],"model_id":"m"}})";
}

struct SilentKeyring : ::testing::Test {
    void SetUp() override {
        for (const char* id : {"c1", "c2"}) {
            h.ok("create_connection", connection_args(id));
            h.app.secrets->put(id, "api_key", std::string("sk-") + id, "openai");
        }
        h.app.secrets->stop_answering();
    }

    // An action run, left waiting for its key: it holds the secret-store lock.
    std::future<CommandReply> start_run() {
        commands::register_execute_commands(h.dispatcher, h.states);
        h.ok("create_action",
             R"({"action":{"id":"act-1","kind":"user","mode":"ai_transform","display_key":"","description_key":"",)"
             R"("custom_name":"Act","enabled":true,"llm_connection_id":"c1"}})");
        auto run = start(h, "execute_action", R"({"actionId":"act-1","request":{"paste":false}})");
        EXPECT_TRUE(wait_until([&] { return h.app.secrets->calls_waiting() == 1; })) << "the run asked no keyring";
        return run;
    }

    CommandsHarness h;
    LogCapture log;
};

TEST_F(SilentKeyring, ConnectionListRepliesWithinItsBoundAndTheWindowsCommandsDoNotWaitForIt) {
    const auto started = Clock::now();
    auto listing = start(h, "get_connections");
    ASSERT_TRUE(wait_until([&] { return h.app.secrets->calls_waiting() == 1; })) << "the list asked no keyring";

    // A settings change from the page goes through while the list waits.
    auto patched = start(h, "patch_settings", R"({"patch":{"app":{"theme":"dark"}}})");
    ASSERT_EQ(patched.wait_for(1s), std::future_status::ready) << "patch_settings waited for the keyring";
    EXPECT_TRUE(patched.get().ok);
    EXPECT_EQ(listing.wait_for(0s), std::future_status::timeout);

    ASSERT_EQ(listing.wait_for(3s), std::future_status::ready);
    EXPECT_LT(Clock::now() - started, 3s);
    auto reply = listing.get();
    ASSERT_TRUE(reply.ok) << reply.text;
    ASSERT_EQ(reply.value.size(), 2u);
    for (const auto& c : reply.value) EXPECT_EQ(c["has_secret"], false) << c.dump();
    // The second connection is not asked once the first went unanswered.
    EXPECT_EQ(h.app.secrets->calls_given_up(), 1);
    EXPECT_LE(h.app.secrets->last_deadline() - started, 3s);
    EXPECT_EQ(log.containing("[cmd] get_connections: the keyring did not answer within 2500 ms; 2 of 2 "
                             "connections read has_secret false unasked")
                  .size(),
              1u);
    EXPECT_EQ(log.at(spdlog::level::warn).size(), 1u);
}

TEST_F(SilentKeyring, ARunWaitsLongerThanTheListAndAStopEndsIt) {
    auto run = start_run();
    EXPECT_GT(h.app.secrets->last_deadline() - Clock::now(), 50s);

    // The run holds the secret-store lock: the list waits for it within its bound only.
    auto started = Clock::now();
    auto listing = start(h, "get_connections");
    ASSERT_EQ(listing.wait_for(3s), std::future_status::ready);
    EXPECT_LT(Clock::now() - started, 3s);
    for (const auto& c : listing.get().value) EXPECT_EQ(c["has_secret"], false) << c.dump();
    EXPECT_EQ(h.app.secrets->read_accounts().size(), 1u);

    // The program's stop ends the run's wait, and a later call gives up at once.
    started = Clock::now();
    shell::cancel_keyring_calls(h.states);
    ASSERT_EQ(run.wait_for(1s), std::future_status::ready) << "the stop left the run waiting";
    EXPECT_FALSE(run.get().ok);
    auto after = start(h, "get_connections");
    ASSERT_EQ(after.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(after.get().value[0]["has_secret"], false);
}

TEST_F(SilentKeyring, KeySaveAndDeleteWaitAFewSecondsAtMostAndSayWhy) {
    auto run = start_run();
    const auto refreshes = h.refreshes();
    const auto started = Clock::now();
    auto saving = start(h, "save_connection_secret", R"({"connectionId":"c1","payload":{"secret":"sk-new"}})");
    auto deleting = start(h, "delete_connection", R"({"connectionId":"c2"})");

    ASSERT_EQ(saving.wait_for(7s), std::future_status::ready);
    auto saved = saving.get();
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.value, "Failed to save secret: the Secret Service did not answer in time");
    ASSERT_EQ(deleting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(deleting.get().value.dump(), R"({"status":"deleted"})");
    EXPECT_LT(Clock::now() - started, 7s);

    // The connection is gone; its key stays, and the log says so.
    EXPECT_EQ(h.live_settings().connections.size(), 1u);
    EXPECT_EQ(h.app.settings_file()["connections"].size(), 1u);
    EXPECT_EQ(h.app.secrets->items().count("c2::api_key@openai"), 1u);
    EXPECT_EQ(h.app.secrets->items().at("c1::api_key@openai"), "sk-c1");
    EXPECT_EQ(log.at(spdlog::level::err),
              std::vector<std::string>{"Failed to delete secret 'c2::api_key' from keyring: the Secret Service did "
                                       "not answer in time. Manual cleanup in your OS keychain may be required."});
    EXPECT_EQ(h.refreshes(), refreshes + 1);
    shell::cancel_keyring_calls(h.states);
    EXPECT_EQ(run.wait_for(1s), std::future_status::ready);
}

}  // namespace
}  // namespace korvala::testing
