/*
 * Tests Pipeline::execute end to end against the fixture's loopback server. A run reads the
 * in-memory clipboard, fills the prompt template, sends a streamed chat request and returns a
 * PipelineOutput holding the answer, the input text and an optional image. The cases cover image
 * forwarding, static and local modes that answer with no request, provider failures that still
 * carry the run's input and routing ids, a character split across stream events, locks during the
 * provider call, and an unreadable clipboard. Each test changes the fixture's chat handler,
 * settings or clipboard guard before calling pipeline(), which builds a new Pipeline from those
 * members on every call.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "unit/pipeline/pipeline_fixture.hpp"

namespace korvala::application {
namespace {

using domain::ActionMode;
using domain::Capability;
using testing::ai_action;

// A clipboard whose every read fails.
class BrokenClipboard final : public domain::ClipboardPort {
public:
    // Every method of this port fails, so the pipeline's clipboard read gets an error rather than
    // empty text.
    Result<std::string> read_text() override { return fail("no clipboard"); }
    Result<void> write_text(const std::string&) override { return fail("no clipboard"); }
    Result<std::optional<std::string>> read_image() override { return fail("no clipboard"); }
};

class PipelineExecute : public testing::PipelineFixture {};

TEST_F(PipelineExecute, SendsTheRequestToTheConnectionAndReturnsTheAnswer) {
    board->set_text_as_other_app("teh text");
    auto result = pipeline().execute(ai_action("a", "Fix: {clipboard}"), std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    // The default chat handler streams "The " and "answer" as two events, so the joined answer is
    // "The answer". The input text is the raw clipboard text, taken before {clipboard} is
    // substituted.
    EXPECT_EQ(*result, (PipelineOutput{"The answer", "teh text", std::nullopt}));

    ASSERT_EQ(server.requests().size(), 1u);
    auto request = server.requests()[0];
    // The bearer token is the key the fixture stored for c-llm under "api_key". The model name is
    // "model-of-" plus the connection id, as built by testing::connection.
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-llm-key");
    auto body = testing::body_json(request);
    EXPECT_EQ(body["model"], "model-of-c-llm");
    // The connection's system prompt comes first. The user message follows, with {clipboard}
    // replaced by the clipboard text.
    EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"role":"system","content":"Be helpful."},
                                                          {"role":"user","content":"Fix: teh text"}])"));
}

TEST_F(PipelineExecute, SendsTheImageAndReturnsIt) {
    // Both text and a 3x2 PNG are on the board. c-llm is the only connection here, and it still
    // receives the image.
    board->set_contents_as_other_app("caption", testing::png_of(3, 2));
    auto result = pipeline().execute(ai_action("a", "Describe."), std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->image_base64);
    EXPECT_EQ(result->input_text, "caption");
    auto content = testing::body_json(server.requests().at(0))["messages"].back()["content"];
    // The check only needs the returned base64 to appear somewhere in the last message's
    // serialized content, whatever shape the provider gives that content.
    EXPECT_EQ(content.dump().find(*result->image_base64) != std::string::npos, true);
}

TEST_F(PipelineExecute, AnswersLocalAndStaticActionsWithoutAProvider) {
    struct Case {
        const char* name;
        ActionMode mode;
        std::optional<std::string> static_text;
        std::optional<domain::LocalTransformConfig> transform;
        std::variant<PipelineOutput, PipelineError> outcome;
    };
    // The clipboard text holds a placeholder of its own, so any substitution of it would show in
    // the expected outputs.
    const std::string clip = "Clip {clipboard} text";
    // Static text comes back exactly as its template stands, with empty input text, and with ""
    // when there is no template. LocalTransform with type "regex", or with no config at all,
    // returns the clipboard text as both output and input; the pattern and replacement are not
    // applied. Any other type fails with MissingConfig. No case returns the image, even though a
    // PNG is on the board.
    const std::vector<Case> cases{
        {"static text keeps its placeholders",
         ActionMode::StaticTextPaste,
         "Hello {clipboard}",
         {},
         PipelineOutput{"Hello {clipboard}", "", std::nullopt}},
        {"static text without a template", ActionMode::StaticTextPaste, {}, {}, PipelineOutput{"", "", std::nullopt}},
        {"regex hands the text on unchanged",
         ActionMode::LocalTransform,
         {},
         domain::LocalTransformConfig{"regex", "\\s+", "-"},
         PipelineOutput{clip, clip, std::nullopt}},
        {"no transform configuration means regex",
         ActionMode::LocalTransform,
         {},
         {},
         PipelineOutput{clip, clip, std::nullopt}},
        {"other transform types are unknown",
         ActionMode::LocalTransform,
         {},
         domain::LocalTransformConfig{"upper", "", ""},
         PipelineError{"Unknown local transform type: upper", {}, {}, {}, {}, ErrorCategory::MissingConfig}},
    };
    // Not even a connection is needed.
    settings->document.connections.clear();
    // With no connections and no routing defaults, any attempt to route would fail. A successful
    // case therefore shows that the mode skips connection lookup.
    settings->document.routing_defaults = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The PNG is placed on the board in every iteration, so each expected output with nullopt
        // also shows that the image is dropped.
        board->set_contents_as_other_app(clip, testing::png_of(2, 2));
        auto action = ai_action("a", "ignored {clipboard}");
        action.mode = c.mode;
        action.static_text_template = c.static_text;
        action.local_transform_config = c.transform;
        // The extra text "extra" appears in none of the expected outputs.
        auto result = pipeline().execute(action, "extra");
        if (const auto* output = std::get_if<PipelineOutput>(&c.outcome)) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *output);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), std::get<PipelineError>(c.outcome));
        }
    }
    // This is checked once, after all cases: no mode in the table reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PipelineExecute, ProviderFailuresCarryTheRunsInput) {
    struct Case {
        int status;
        std::string body;
        bool image;
        std::string message_start;
    };
    // The 404 with code model_not_found produces a message about a wrong model name. The 500
    // produces a generic message naming Text Processing or Image Processing, depending on whether
    // an image was on the clipboard.
    const std::vector<Case> cases{
        {404, R"({"error":{"code":"model_not_found","message":"no such model"}})", false,
         "The model name seems to be incorrect.\n\nDetails: OpenAI API Error (404)"},
        {500, R"({"error":{"message":"overloaded"}})", false, "An error occurred during Text Processing."},
        {500, R"({"error":{"message":"overloaded"}})", true, "An error occurred during Image Processing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The handler captures c by reference, so each iteration replies with that iteration's
        // status and body.
        chat = [&](const auto&, httplib::Response& res) { testing::reply_json(res, c.status, c.body); };
        board->set_contents_as_other_app("the input", c.image ? std::optional(testing::png_of(2, 2)) : std::nullopt);
        auto result = pipeline().execute(ai_action("a"), std::nullopt);
        ASSERT_FALSE(result);
        const PipelineError& error = result.error();
        // rfind from position 0 can match only at the start, which makes this a prefix check.
        EXPECT_EQ(error.message.rfind(c.message_start, 0), 0u) << error.message;
        EXPECT_EQ(error.category, ErrorCategory::ProviderError);
        EXPECT_EQ(error.connection_id, "c-llm");
        EXPECT_EQ(error.provider_id, "openai");
        // Even on failure, the error carries the clipboard text and, when one was present, the
        // image.
        EXPECT_EQ(error.input_text, "the input");
        EXPECT_EQ(error.image_base64.has_value(), c.image);
    }
}

// An emoji sent as its two escaped halves in two stream events arrives
// whole; a half left alone fails the run instead of answering with nothing.
TEST_F(PipelineExecute, ACharacterSplitAcrossStreamEventsArrivesWholeAndAHalfAloneFailsTheRun) {
    auto event = [](const std::string& escaped) {
        return R"(data: {"choices":[{"delta":{"content":")" + escaped + "\"}}]}\n\n";
    };
    board->set_text_as_other_app("the input");

    chat = [&](const auto&, httplib::Response& res) {
        // The high surrogate ends the first event and the low surrogate starts the second. The
        // expected result is U+1F600 as four UTF-8 bytes between "A" and "B".
        server.reply_in_pieces(res, {event(R"(A\ud83d)"), event(R"(\ude00B)"), "data: [DONE]\n\n"}, "text/event-stream");
    };
    auto joined = pipeline().execute(ai_action("a"), std::nullopt);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(joined->text, "A\xF0\x9F\x98\x80" "B");

    chat = [&](const auto&, httplib::Response& res) {
        // Here the high surrogate is followed by [DONE] and never by its low half.
        server.reply_in_pieces(res, {event("A"), event(R"(\ud83d)"), "data: [DONE]\n\n"}, "text/event-stream");
    };
    auto half = pipeline().execute(ai_action("a"), std::nullopt);
    ASSERT_FALSE(half);
    // The underlying read failure follows "Details:" after the generic processing message.
    EXPECT_EQ(half.error().message,
              "An error occurred during Text Processing. The model may not support this capability -- check your "
              "provider's documentation for compatible models.\n\nDetails: Failed to read response: the stream sent "
              "half of a character (an unpaired UTF-16 surrogate)");
    EXPECT_EQ(half.error().category, ErrorCategory::ProviderError);
}

// The handler runs on the server side while the pipeline waits for the reply. It try_locks each of
// the four guard mutexes, and try_lock succeeds only on a mutex no thread holds, so a count of 4
// means all four were free.
TEST_F(PipelineExecute, HoldsNoLockWhileTheProviderIsCalled) {
    std::atomic<int> free_locks{0};
    chat = [&](const auto&, httplib::Response& res) {
        std::vector<std::mutex*> locks{&settings->mutex, clipboard_guard.mutex.get(), registry_guard.mutex.get()};
        for (auto* lock : locks)
            if (lock->try_lock()) {
                ++free_locks;
                lock->unlock();
            }
        if (secret_guard.mutex->try_lock()) {
            ++free_locks;
            secret_guard.mutex->unlock();
        }
        res.set_content(testing::openai_event("ok") + "data: [DONE]\n\n", "text/event-stream");
    };
    board->set_text_as_other_app("x");
    auto result = pipeline().execute(ai_action("a"), std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    // Each successful try_lock is followed by an unlock, so the count reflects free locks only and
    // none stays held after the check.
    EXPECT_EQ(free_locks.load(), 4);
}

TEST_F(PipelineExecute, AClipboardThatCannotBeReadCountsAsEmpty) {
    // This replaces the fixture's clipboard guard with one over BrokenClipboard. pipeline() reads
    // the member on each call, so the next run uses it.
    clipboard_guard = Guarded<domain::ClipboardPort>::with_own_lock(std::make_shared<BrokenClipboard>());
    auto result = pipeline().execute(ai_action("a"), "Translate");
    ASSERT_TRUE(result) << result.error().message;
    // The run still succeeds; the input text comes back empty instead of as an error.
    EXPECT_EQ(*result, (PipelineOutput{"The answer", "", std::nullopt}));
    // With no template and nothing read, the user message is only the extra text given to execute.
    EXPECT_EQ(last_user_content(), "Translate");
}

}  // namespace
}  // namespace korvala::application
