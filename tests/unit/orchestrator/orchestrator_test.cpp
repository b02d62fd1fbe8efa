/*
 * Tests ActionOrchestrator over PipelineFixture's settings, secrets, clipboard, key sender and
 * fake chat server, plus its own catalog, cursor, event sink and two-worker HotkeyRuntime. Each
 * test adds actions to the shared catalog, builds an orchestrator and calls handle_trigger. The
 * checks look at emitted events, clipboard writes with their timestamps, paste counts, requests
 * and log lines. The main trigger shows the window, speech actions emit start-recording, and other
 * actions run the pipeline and deliver the answer by clipboard or paste. Any failure becomes an
 * action-error event. Guarded and HotkeyRuntime are also tested on their own.
 */
#include "application/orchestrator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "doubles/fixed_cursor_locator.hpp"
#include "doubles/log_capture.hpp"
#include "doubles/recording_event_sink.hpp"
#include "unit/pipeline/pipeline_fixture.hpp"

namespace korvala::application {
namespace {

using namespace std::chrono_literals;
using domain::Capability;
using domain::HotkeyExecutionMode;
using testing::ai_action;
using Clock = std::chrono::steady_clock;

// A sink whose emit always throws. It checks that a failing window event does not escape
// handle_trigger.
class ThrowingSink final : public EventSink {
public:
    void emit(const std::string&, const json::Json&) override { throw std::runtime_error("window gone"); }
    void emit_to(const std::string&, const std::string&, const json::Json&) override {}
};

class Orchestrator : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // Every test starts with the fixture's chat handler streaming the default answer. Cases
        // that want a provider failure replace it.
        chat = answer;
    }

    // Each call builds a new orchestrator over the same shared objects, so actions added before or
    // after it are all seen. A null sink falls back to the recording one.
    ActionOrchestrator orchestrator(std::shared_ptr<EventSink> sink = nullptr) {
        return ActionOrchestrator(
            {sink ? sink : events, settings, catalog_guard, registry_guard, secret_guard, clipboard, runtime, cursor});
    }

    void add(domain::ActionDefinition action) { catalog->actions.push_back(std::move(action)); }

    std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
    std::shared_ptr<action_catalog::ActionCatalog> catalog = std::make_shared<action_catalog::ActionCatalog>();
    Guarded<action_catalog::ActionCatalog> catalog_guard =
        Guarded<action_catalog::ActionCatalog>::with_own_lock(catalog);
    // Two worker threads. The runtime test below runs six callers against a runtime of this size.
    std::shared_ptr<HotkeyRuntime> runtime = std::make_shared<HotkeyRuntime>(2);
    std::shared_ptr<testing::FixedCursorLocator> cursor = std::make_shared<testing::FixedCursorLocator>();
    // Set before the reply leaves, so the answer is written no sooner than this.
    Clock::time_point replied_at{};
    // Streams one event carrying "The answer" (10 characters, as the success log reports) and then
    // the end marker.
    std::function<void(const testing::RecordedRequest&, httplib::Response&)> answer = [this](const auto&, auto& res) {
        res.set_content(testing::openai_event("The answer") + "data: [DONE]\n\n", "text/event-stream");
        replied_at = Clock::now();
    };
};

TEST_F(Orchestrator, MainTriggerShowsTheWindowEvenWithoutActions) {
    orchestrator().handle_trigger(std::nullopt);
    auto recorded = events->events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].name, "show-window");
    EXPECT_EQ(recorded[0].label, std::nullopt);
    // The main trigger (no action id) sends show-window to every window, with no label and an
    // empty string as the payload.
    EXPECT_EQ(recorded[0].payload, nlohmann::json(""));

    // A sink that fails does not end the run with an exception.
    EXPECT_NO_THROW(orchestrator(std::make_shared<ThrowingSink>()).handle_trigger(std::nullopt));
}

TEST_F(Orchestrator, UnknownActionOnlyWarns) {
    add(ai_action("known"));
    testing::LogCapture log;
    orchestrator().handle_trigger(std::string("nope"));
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(log.at(spdlog::level::warn), std::vector<std::string>{"Action not found for trigger: nope"});
    // An unknown id neither emits events nor reaches the provider. It only logs a warning.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Orchestrator, SpeechActionsStartRecordingAtTheCursor) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<domain::CursorPosition> cursor;
        HotkeyExecutionMode mode;
        domain::ActionMode action_mode;
        nlohmann::json expected;
        std::string log_line;
        bool auto_paste = true;
    };
    // Any action that needs Stt emits start-recording and runs nothing else, whatever its mode. A
    // missing cursor becomes (0, 0) and a non-finite coordinate becomes null. With auto-paste off,
    // paste mode is reported as "clipboard".
    const std::vector<Case> cases{
        {"paste mode",
         domain::CursorPosition{12.5, 300},
         HotkeyExecutionMode::Paste,
         domain::ActionMode::AiTransform,
         {{"action_id", "stt"}, {"execution_mode", "paste"}, {"cursor_x", 12.5}, {"cursor_y", 300.0}},
         "emit start-recording: action_id=stt, cursor=(12.5, 300)"},
        {"no position",
         std::nullopt,
         HotkeyExecutionMode::Clipboard,
         domain::ActionMode::StaticTextPaste,
         {{"action_id", "stt"}, {"execution_mode", "clipboard"}, {"cursor_x", 0.0}, {"cursor_y", 0.0}},
         "emit start-recording: action_id=stt, cursor=(0, 0)"},
        {"not finite",
         domain::CursorPosition{nan, inf},
         HotkeyExecutionMode::Paste,
         domain::ActionMode::LocalTransform,
         {{"action_id", "stt"}, {"execution_mode", "paste"}, {"cursor_x", nullptr}, {"cursor_y", nullptr}},
         ""},
        {"paste mode with auto paste off copies instead",
         domain::CursorPosition{1, 2},
         HotkeyExecutionMode::Paste,
         domain::ActionMode::AiTransform,
         {{"action_id", "stt"}, {"execution_mode", "clipboard"}, {"cursor_x", 1.0}, {"cursor_y", 2.0}},
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        catalog->actions.clear();
        auto action = ai_action("stt");
        action.mode = c.action_mode;
        action.hotkey_execution_mode = c.mode;
        action.capability_requirements = {{Capability::Llm, 0}, {Capability::Stt, 0}};
        add(action);
        cursor->set(c.cursor);
        settings->document.actions.auto_paste = c.auto_paste;
        // The clipboard is seeded so that the check after the loop, which expects no writes, would
        // notice a speech action that touched it.
        board->set_text_as_other_app("untouched");
        testing::LogCapture log;

        orchestrator().handle_trigger(std::string("stt"));

        auto recorded = events->events();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].name, "start-recording");
        EXPECT_EQ(recorded[0].payload, c.expected);
        if (!c.log_line.empty()) {
            EXPECT_EQ(log.containing(c.log_line).size(), 1u);
        }
    }
    EXPECT_TRUE(board->writes().empty());
    EXPECT_EQ(keys->paste_count(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Orchestrator, ClipboardModeWritesTheAnswerAfterThePause) {
    auto action = ai_action("a", "Fix: {clipboard}");
    action.hotkey_execution_mode = HotkeyExecutionMode::Clipboard;
    add(action);
    // Both are for pastes only.
    settings->document.actions.copy_to_clipboard = false;
    settings->document.actions.clipboard_auto_clear_seconds = 1;
    board->set_text_as_other_app("teh text");
    testing::LogCapture log;

    orchestrator().handle_trigger(std::string("a"));

    auto writes = board->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, "The answer");
    // The answer is written at least 300 ms after the reply was sent, so a pause sits between
    // getting the answer and putting it on the clipboard.
    EXPECT_GE(writes[0].at - replied_at, 300ms);
    EXPECT_EQ(keys->paste_count(), 0u);
    // One write and no paste keystroke. "10 chars" is the length of "The answer".
    EXPECT_EQ(log.containing("Action a executed successfully: 10 chars").size(), 1u);
    EXPECT_TRUE(events->events().empty());
}

TEST_F(Orchestrator, WithAutoPasteOffAPasteModeAnswerStaysInTheClipboard) {
    auto action = ai_action("a");
    action.hotkey_execution_mode = HotkeyExecutionMode::Paste;
    add(action);
    settings->document.actions.auto_paste = false;
    // Both are for pastes only.
    settings->document.actions.copy_to_clipboard = false;
    settings->document.actions.clipboard_auto_clear_seconds = 1;
    board->set_text_as_other_app("what the user had");

    orchestrator().handle_trigger(std::string("a"));

    auto writes = board->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, "The answer");
    EXPECT_GE(writes[0].at - replied_at, 300ms);
    EXPECT_EQ(keys->paste_count(), 0u);
    // With auto-paste off, the answer is written once and left there. The user's earlier text is
    // not put back and no paste is sent.
    EXPECT_EQ(board->text(), "The answer");
}

TEST_F(Orchestrator, PasteModePastesUnderTheSettingsLockAndPutsThePreviousTextBack) {
    auto action = ai_action("a");
    action.hotkey_execution_mode = HotkeyExecutionMode::Paste;
    add(action);
    settings->document.actions.copy_to_clipboard = false;
    board->set_text_as_other_app("what the user had");

    auto run = orchestrator();
    // The trigger runs on its own thread so the test can try the settings lock while the paste is
    // still in progress.
    std::thread trigger([&] { run.handle_trigger(std::string("a")); });
    ASSERT_TRUE(board->wait_for_writes(1, 5s));
    // Other users of the settings wait through the paste's own pauses.
    Clock::time_point settings_taken;
    {
        std::lock_guard lock(settings->mutex);
        settings_taken = Clock::now();
    }
    trigger.join();

    auto writes = board->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, "The answer");
    EXPECT_EQ(writes[1].bytes, "what the user had");
    // The test could take the settings mutex only after the restore was written. The orchestrator
    // therefore held that lock from the first write through the paste to the restore.
    EXPECT_GE(settings_taken, writes[1].at);
    EXPECT_GE(writes[0].at - replied_at, 300ms);
    EXPECT_EQ(keys->paste_count(), 1u);
    // Two writes, the answer and then the earlier text, with one paste between them. The clipboard
    // ends as it was before the trigger.
    EXPECT_EQ(board->text(), "what the user had");
    EXPECT_TRUE(events->events().empty());
}

TEST_F(Orchestrator, FailuresAreReportedAsActionErrors) {
    struct Case {
        const char* name;
        std::function<void(domain::ActionDefinition&)> setup;
        std::string message_start;
        std::string category;
    };
    // Each failure maps to its own category: a missing key gives auth_missing, no connection gives
    // missing_config, a capability the connection lacks gives capability_mismatch, and an HTTP 500
    // from the provider gives provider_error.
    const std::vector<Case> cases{
        {"no key", [this](auto&) { secrets->remove("c-llm"); }, "API Key missing for this connection.", "auth_missing"},
        {"no connection", [this](auto&) { settings->document.routing_defaults.default_llm_connection_id.reset(); },
         "No AI connection configured for this action.", "missing_config"},
        {"capability mismatch",
         [](auto& action) {
             action.capability_requirements = {{Capability::Vision, 0}};
         },
         "Connection 'c-llm' does not support required capability 'vision'.", "capability_mismatch"},
        {"provider error",
         [this](auto&) {
             chat = [](const auto&, httplib::Response& res) { testing::reply_json(res, 500, R"({"error":{}})"); };
         },
         "An error occurred during Text Processing.", "provider_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Key, default connection, chat handler, events and catalog are reset on every pass, so
        // each case breaks exactly one thing.
        secrets->put("c-llm", "api_key", "sk-llm-key");
        settings->document.routing_defaults.default_llm_connection_id = "c-llm";
        chat = answer;
        events->clear();
        catalog->actions.clear();
        auto action = ai_action("act");
        c.setup(action);
        add(action);
        testing::LogCapture log;

        orchestrator().handle_trigger(std::string("act"));

        auto recorded = events->named("action-error");
        ASSERT_EQ(recorded.size(), 1u);
        const auto& payload = recorded[0].payload;
        // The payload has exactly three keys, and the same message appears in the "Action act
        // failed" log line.
        EXPECT_EQ(payload.size(), 3u);
        EXPECT_EQ(payload["action_id"], "act");
        EXPECT_EQ(payload["category"], c.category);
        std::string message = payload["message"];
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        EXPECT_EQ(log.containing("Action act failed: " + message).size(), 1u);
    }
    EXPECT_TRUE(board->writes().empty());
    EXPECT_EQ(keys->paste_count(), 0u);
}

TEST_F(Orchestrator, RunsThePipelineOnTheHotkeyRuntime) {
    // A provider that records the thread it runs on and answers "done" without any HTTP traffic.
    struct ThreadRecorder final : domain::AiProvider {
        explicit ThreadRecorder(std::thread::id* seen) : seen(seen) {}
        domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage>,
                                                     const domain::ProviderConfig&) override {
            *seen = std::this_thread::get_id();
            return std::string("done");
        }
        std::thread::id* seen;
    };
    std::thread::id provider_thread;
    ProviderDescriptor descriptor;
    descriptor.provider_id = "recorder";
    registry->register_provider(descriptor, [&] { return std::make_unique<ThreadRecorder>(&provider_thread); });
    settings->document.connections = {testing::connection("c-rec", "recorder", {Capability::Llm})};
    auto action = ai_action("a");
    action.llm_connection_id = "c-rec";
    action.hotkey_execution_mode = HotkeyExecutionMode::Clipboard;
    add(action);

    // The callback returns only after the pipeline has finished, since the thread and clipboard
    // are checked straight after it. The provider ran on a runtime worker, not on the calling
    // thread.
    auto callback = make_trigger_callback(std::make_shared<const ActionOrchestrator>(orchestrator()));
    callback(std::string("a"));
    EXPECT_NE(provider_thread, std::thread::id());
    EXPECT_NE(provider_thread, std::this_thread::get_id());
    EXPECT_EQ(board->text(), "done");
}

TEST(GuardedTest, MembersShareTheOwnersLockAndLifetime) {
    struct Owner {
        std::mutex mutex;
        ProviderRegistry registry;
    };
    auto owner = std::make_shared<Owner>();
    // members makes the handles alias the owner's own mutex and registry while sharing the owner's
    // lifetime.
    auto guarded = Guarded<domain::ProviderRegistryPort>::members(owner, &Owner::mutex, &Owner::registry);
    EXPECT_EQ(guarded.mutex.get(), &owner->mutex);
    EXPECT_EQ(guarded.object.get(), &owner->registry);
    {
        auto lock = guarded.lock();
        bool taken = true;
        std::thread other([&] {
            // The lock is probed from another thread because calling try_lock on a mutex the same
            // thread already holds is undefined behaviour.
            taken = owner->mutex.try_lock();
            if (taken) owner->mutex.unlock();
        });
        other.join();
        EXPECT_FALSE(taken);
    }
    std::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_FALSE(watch.expired());  // the handles keep the owner alive
    // Dropping the last handles releases the owner. Until then the Guarded kept it alive after its
    // shared_ptr was reset.
    guarded = {};
    EXPECT_TRUE(watch.expired());
}

TEST(HotkeyRuntimeTest, BlocksTheCallerUntilTheWorkIsDone) {
    HotkeyRuntime runtime(2);
    auto caller = std::this_thread::get_id();
    // block_on runs the work on a worker thread, waits for it and returns its result. An exception
    // from the work is thrown again in the caller.
    auto worker = runtime.block_on<std::thread::id>([] {
        std::this_thread::sleep_for(20ms);
        return std::this_thread::get_id();
    });
    EXPECT_NE(worker, caller);
    EXPECT_THROW(runtime.block_on<int>([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);

    // More callers than workers all finish.
    std::vector<std::thread> callers;
    std::atomic<int> sum{0};
    // Six callers share two workers. Every call finishes, and the results add up to 1+2+...+6 =
    // 21.
    for (int i = 1; i <= 6; ++i)
        callers.emplace_back([&, i] {
            sum += runtime.block_on<int>([i] {
                std::this_thread::sleep_for(10ms);
                return i;
            });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(sum.load(), 21);
}

}  // namespace
}  // namespace korvala::application
