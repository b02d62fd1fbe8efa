/*
 * Runs execute_action and execute_quick_prompt through a real shell dispatcher over the fixture's
 * state. A loopback fake HTTP server answers chat completions by streaming "The " and "answer", so
 * a successful run yields "The answer". Each test calls a command, blocks on a promise until the
 * dispatcher replies, and then checks the fake clipboard, the paste key count, the refresh events,
 * the history store and the last request the server received. Tests swap the chat handler under
 * chat_mutex to make the provider fail.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/execute_commands.hpp"
#include "domain/json.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/fake_http_server.hpp"
#include "infrastructure/history/history_store.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::testing {
namespace {

// The dispatcher's success flag with its reply text parsed as JSON; error replies parse to a JSON
// string.
struct Reply {
    bool ok = false;
    json::Json value;
};

// The execute commands on the real dispatcher over the fixture's state, with
// an OpenAI-compatible text connection on a loopback server.
class ExecuteCommands : public ProviderTest {
protected:
    void SetUp() override {
        // The handler runs on the server's thread and calls whatever chat holds at that moment;
        // taking chat_mutex lets a test replace chat without racing a request in progress.
        server.post("/v1/chat/completions", [this](const RecordedRequest& request, httplib::Response& res) {
            std::lock_guard lock(chat_mutex);
            chat(request, res);
        });
        server.start();
        // Points the fixture's LLM connection at the fake server's /v1 base, so chat requests land
        // on the handler above.
        app.use_llm_connection(server.url() + "/v1");
        {
            // The id mixes letters, an underscore, a hyphen and a digit, all of which the action
            // id check in a later test lets through.
            domain::ActionDefinition shout;
            shout.id = "my_shout-1";
            shout.enabled = true;
            shout.mode = domain::ActionMode::AiTransform;
            shout.custom_name = "Shout";
            shout.llm_connection_id = "c-llm";
            shout.prompt_template = "Shout: {clipboard}";
            // The catalog is shared state, so the new action is appended only while its mutex is
            // held.
            std::lock_guard lock(app.state->action_catalog->mutex);
            app.state->action_catalog->value.actions.push_back(shout);
        }
        commands::register_execute_commands(dispatcher, states);
        app.manage(states);
        // Puts the input on the clipboard as if another app had copied it; both commands read the
        // clipboard as their text.
        app.board->set_text_as_other_app("clip text");
    }

    // invoke reports through a callback that may run on a dispatcher thread, so the promise blocks
    // until the reply arrives; the lambda's reference captures stay valid because the function
    // waits for it.
    Reply call(const std::string& name, const json::Json& args) {
        std::promise<Reply> done;
        dispatcher.invoke(name, json::dump_compact(args), [&](bool ok, const std::string& text) {
            done.set_value({ok, json::Json::parse(text)});
        });
        auto reply = done.get_future().get();
        // Every command must release the fixture's locks before replying; a held lock would stall
        // the next command.
        EXPECT_TRUE(app.locks_free()) << name << " left a lock held";
        return reply;
    }

    // Returns at most 100 entries; the tests treat front() as the most recent run.
    std::vector<history::HistoryEntry> history() {
        std::lock_guard lock(app.state->history->mutex);
        return app.state->history->store.entries(100);
    }

    void set_copy_to_clipboard(bool copy) {
        std::lock_guard lock(app.state->settings->mutex);
        app.state->settings->document.actions.copy_to_clipboard = copy;
    }

    // Takes the last message of the last chat request the server saw; content that is not a plain
    // string is dumped so the substring checks still work on it.
    std::string last_user_content() const {
        auto requests = server.requests();
        if (requests.empty()) return {};
        auto content = body_json(requests.back())["messages"].back()["content"];
        return content.is_string() ? content.get<std::string>() : content.dump();
    }

    FakeHttpServer server;
    std::mutex chat_mutex;
    // Default reply: two streamed OpenAI events and the [DONE] marker, whose deltas join into "The
    // answer".
    std::function<void(const RecordedRequest&, httplib::Response&)> chat = [](const auto&, auto& res) {
        res.set_content(openai_event("The ") + openai_event("answer") + "data: [DONE]\n\n", "text/event-stream");
    };
    AppStateFixture app;
    shell::StateRegistry states;
    shell::Dispatcher dispatcher{2};
};

// Both cases run on one fixture, so each adds one history entry: after case i there are i + 1.
TEST_F(ExecuteCommands, ActionRunPastesOrOnlyCopiesAndRecordsTheRun) {
    struct Case {
        std::string name;
        bool paste;
        bool copy_to_clipboard;
        std::size_t pastes;
    };
    const std::vector<Case> cases{
        {"paste, previous text restored", true, false, 1},
        {"copy only, even without copy_to_clipboard", false, false, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Both cases turn copy_to_clipboard off, so only the paste flag decides what the clipboard
        // keeps.
        set_copy_to_clipboard(c.copy_to_clipboard);
        const auto pastes_before = app.keys->paste_count();
        // Counts taken before the call, so each case checks only what its own run changed.
        const auto writes_before = app.board->writes().size();
        const auto refreshes_before = app.events->named("refresh").size();

        auto reply = call("execute_action",
                          {{"actionId", "my_shout-1"}, {"request", {{"prompt", "be loud"}, {"paste", c.paste}}}});

        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value, (json::Json{{"result", "The answer"}}));
        EXPECT_NE(last_user_content().find("clip text"), std::string::npos) << last_user_content();
        EXPECT_NE(last_user_content().find("be loud"), std::string::npos) << last_user_content();
        EXPECT_EQ(app.keys->paste_count() - pastes_before, c.pastes);
        auto writes = app.board->writes();
        // The first write after the call must be the answer, whether the run pastes it or only
        // copies it.
        ASSERT_GT(writes.size(), writes_before);
        EXPECT_EQ(writes[writes_before].bytes, "The answer");
        // A paste without copy_to_clipboard puts the user's text back; a copy leaves the answer.
        EXPECT_EQ(app.board->text(), c.paste ? "clip text" : "The answer");
        // Puts the input back so that the next case again reads "clip text".
        if (!c.paste) app.board->set_text_as_other_app("clip text");

        auto entries = history();
        ASSERT_EQ(entries.size(), i + 1);
        const auto& entry = entries.front();
        EXPECT_EQ(entry.action_id, "my_shout-1");
        EXPECT_EQ(entry.action_name, "Shout");
        // For this action the history records the connection id "c-llm" as the model.
        EXPECT_EQ(entry.model_id, "c-llm");
        EXPECT_EQ(entry.status, "success");
        EXPECT_EQ(entry.input_preview, "clip text");
        EXPECT_EQ(entry.output_preview, "The answer");
        EXPECT_GE(entry.duration, 0.0);
        EXPECT_EQ(app.events->named("refresh").size(), refreshes_before + 1);
    }
}

// "  Summarise\n" is trimmed to "Summarise", then joined to the clipboard as
// "Summarise\n\nText:\nclip text". Without a paste flag the answer is only copied, so no paste
// happens and the clipboard keeps "The answer".
TEST_F(ExecuteCommands, QuickPromptWithOnlyPromptTextCopiesAndIsLabelledQuickPrompts) {
    auto reply = call("execute_quick_prompt", {{"request", {{"prompt_text", "  Summarise\n"}}}});

    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, (json::Json{{"result", "The answer"}}));
    EXPECT_EQ(last_user_content(), "Summarise\n\nText:\nclip text");
    EXPECT_EQ(app.keys->paste_count(), 0u);
    EXPECT_EQ(app.board->text(), "The answer");

    auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action_id, "__quick_prompt__");
    EXPECT_EQ(entries[0].action_name, "Quick Prompts");
    EXPECT_EQ(entries[0].model_id, "local");
    EXPECT_EQ(entries[0].status, "success");
    EXPECT_EQ(entries[0].input_preview, "clip text");
}

// A label given in the request becomes the history's action name, in place of "Quick Prompts".
TEST_F(ExecuteCommands, QuickPromptWithLabelAndPastePastesUnderThatLabel) {
    auto reply = call("execute_quick_prompt",
                      {{"request", {{"prompt_text", "Translate"}, {"label", "Mine"}, {"paste", true}}}});

    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(app.keys->paste_count(), 1u);
    auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action_name, "Mine");
}

TEST_F(ExecuteCommands, FailedRunIsRecordedAsErrorAndReturnedAsTheErrorText) {
    {
        std::lock_guard lock(chat_mutex);
        // A 500 with an error body makes the provider call fail after the request has been sent.
        chat = [](const auto&, auto& res) {
            res.status = 500;
            res.set_content(R"({"error":{"message":"boom"}})", "application/json");
        };
    }
    auto reply = call("execute_action", {{"actionId", "my_shout-1"}, {"request", {{"paste", true}}}});

    ASSERT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
    const auto message = reply.value.get<std::string>();
    EXPECT_FALSE(message.empty());
    // A failed run neither pastes nor writes, so the user's clipboard text survives.
    EXPECT_EQ(app.keys->paste_count(), 0u);
    EXPECT_EQ(app.board->text(), "clip text");

    auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, "error");
    // The history keeps the preview of the same error text that the reply returns.
    EXPECT_EQ(entries[0].output_preview, history::preview(message));
    EXPECT_EQ(entries[0].input_preview, "clip text");
}

TEST_F(ExecuteCommands, QuickPromptFailingBeforeTheCallRecordsThePromptAsInput) {
    {
        std::lock_guard lock(app.state->settings->mutex);
        // With no default LLM connection and no connections, the quick prompt has nowhere to send,
        // so it fails before any HTTP request.
        app.state->settings->document.routing_defaults.default_llm_connection_id.reset();
        app.state->settings->document.connections.clear();
    }
    auto reply = call("execute_quick_prompt", {{"request", {{"prompt_text", "Summarise"}}}});

    ASSERT_FALSE(reply.ok);
    auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, "error");
    EXPECT_EQ(entries[0].output_preview, history::preview(reply.value.get<std::string>()));
    // When the run fails before the call, the prompt text is recorded as the input preview instead
    // of the clipboard text.
    EXPECT_EQ(entries[0].input_preview, "Summarise");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ExecuteCommands, BadOrUnknownActionIdFailsBeforeRunningAnything) {
    struct Case {
        std::string id;
        std::string error;
    };
    // A space, slash or trailing semicolon fails the format check; non-ASCII letters and an empty
    // id pass the format but match no action.
    const std::vector<Case> cases{
        {"rewrite en", "Invalid action ID format"},
        {"rewrite/en", "Invalid action ID format"},
        {"my_shout-1;", "Invalid action ID format"},
        {"default_rewrite-en-missing", "Action not found"},
        {"\u00fcbersetzen_\u6587", "Action not found"},
        {"", "Action not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto reply = call("execute_action", {{"actionId", c.id}, {"request", {{"paste", true}}}});
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    // After six failures, no request, history entry, paste or refresh event may exist: every id is
    // rejected before the run starts.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(app.keys->paste_count(), 0u);
    EXPECT_TRUE(app.events->named("refresh").empty());
}

TEST_F(ExecuteCommands, MalformedArgumentsGiveTheWiresInvalidArgsText) {
    struct Case {
        std::string command;
        json::Json args;
        std::string error;
    };
    // Errors follow the form "invalid args `key` for command `name`: reason". A missing request
    // field is reported under `request`, and a missing top-level key is named twice.
    const std::vector<Case> cases{
        {"execute_quick_prompt",
         {{"request", json::Json::object()}},
         "invalid args `request` for command `execute_quick_prompt`: missing field `prompt_text`"},
        {"execute_quick_prompt", json::Json::object(),
         "invalid args `request` for command `execute_quick_prompt`: command execute_quick_prompt missing required "
         "key request"},
        {"execute_action",
         {{"request", {{"paste", true}}}},
         "invalid args `actionId` for command `execute_action`: command execute_action missing required key actionId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(history().empty());
}

}  // namespace
}  // namespace korvala::testing
