/*
 * Checks that four streaming chat clients put text split over several events back together into
 * one answer. A UTF-16 surrogate pair whose halves arrive in different events must be joined. A
 * half left unpaired must fail the call with a fixed message. A table of clients gives each one's
 * event format and a way to call it. The fixture's fake HTTPS server replays the current list of
 * pieces with a pause between them, and the test rebuilds that list before each client and case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "infrastructure/providers/anthropic.hpp"
#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/mistral.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using domain::ProviderResult;
using testing::FakeHttpServer;

// A streamed answer whose text pieces are written as JSON string contents,
// escapes and all, one event each.
struct Client {
    const char* name;
    // The piece is spliced in by concatenation rather than dump(), so escape sequences such as a
    // lone surrogate reach the client exactly as written.
    std::function<std::string(const std::string& piece)> event;
    // Opening and closing wrap the whole stream, and the separator goes before every event after
    // the first. The SSE clients need only a terminating event, while Gemini streams one JSON
    // array.
    std::string opening, closing, separator;
    // Builds a new provider from the options on every call and sends one default user message.
    std::function<ProviderResult<std::string>(const ClientOptions&, const ProviderConfig&)> complete;
    std::string failure_prefix;  // the client's text for a reply it could not read
};

const std::vector<Client>& clients() {
    static const std::vector<Client> list{
        {"OpenAI-compatible",
         [](const std::string& piece) { return R"(data: {"choices":[{"delta":{"content":")" + piece + "\"}}]}\n\n"; },
         "", "data: [DONE]\n\n", "",
         [](const auto& options, const auto& config) { return OpenAiCompatProvider(options).complete(testing::one_message(), config); },
         "Failed to read response: "},
        {"Anthropic",
         [](const std::string& piece) {
             return R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":")" + piece + "\"}}\n\n";
         },
         "", "data: {\"type\":\"message_stop\"}\n\n", "",
         [](const auto& options, const auto& config) { return AnthropicProvider(options).complete(testing::one_message(), config); },
         "Stream error: "},
        {"Mistral",
         [](const std::string& piece) { return R"(data: {"choices":[{"delta":{"content":")" + piece + "\"}}]}\n\n"; },
         "", "data: [DONE]\n\n", "",
         [](const auto& options, const auto& config) { return MistralProvider(options).complete(testing::one_message(), config); },
         "Mistral response read error: "},
        {"Gemini",
         [](const std::string& piece) { return R"({"candidates":[{"content":{"parts":[{"text":")" + piece + "\"}]}}]}"; },
         "[", "]", ",\n",
         [](const auto& options, const auto& config) { return GoogleProvider(options).complete(testing::one_message(), config); },
         "Google Gemini: failed to read response body: "},
    };
    return list;
}

class StreamedText : public testing::ProviderTest {
protected:
    void SetUp() override {
        // The handler reads `pieces` when a request arrives, not when it is registered, so each
        // case can refill the vector before calling the client.
        server.post(".*", [this](const auto&, httplib::Response& res) {
            // The 5ms pause between pieces keeps the events from reaching the client as one block,
            // so each half of a pair is parsed on its own.
            server.reply_in_pieces(res, pieces, "text/event-stream", 5ms);
        });
        server.start();
    }

    std::vector<std::string> pieces;
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer server{FakeHttpServer::Scheme::Https};
};

TEST_F(StreamedText, ACharacterSplitAcrossEventsIsJoinedAndAHalfLeftAloneFailsTheCall) {
    const std::string unpaired = "the stream sent half of a character (an unpaired UTF-16 surrogate)";
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // as escaped in the events
        std::string answer;              // empty: the call fails
    };
    // A split pair must decode to one character whose UTF-8 bytes are given, even with an empty
    // event between the halves and after other multi-byte letters. A first half with nothing or
    // plain text after it, or a second half with no first, must fail.
    const std::vector<Case> cases{
        {"an emoji split between two events", {R"(A\ud83d)", R"(\ude00B)"}, "A\xF0\x9F\x98\x80" "B"},
        {"split with an empty event between", {R"(A\ud83d)", "", R"(\ude00)"}, "A\xF0\x9F\x98\x80"},
        {"letters near the halves' bytes stay", {R"(\ud55c\uad6d\ud83d)", R"(\ude00)"}, "\xED\x95\x9C\xEA\xB5\xAD\xF0\x9F\x98\x80"},
        {"a first half at the end of the stream", {"A", R"(\ud83d)"}, ""},
        {"a first half followed by other text", {R"(A\ud83d)", "B"}, ""},
        {"a second half that starts the stream", {R"(\ude00B)"}, ""},
    };
    for (const auto& client : clients()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(client.name) + ": " + c.name);
            std::vector<std::string> events;
            for (const auto& text : c.texts) events.push_back(client.event(text));
            pieces.clear();
            if (!client.opening.empty()) pieces.push_back(client.opening);
            // Example for Gemini with two texts: "[", e1, ",\n" + e2, "]". For the SSE clients the
            // opening is skipped and the separator adds nothing.
            for (std::size_t i = 0; i < events.size(); ++i) pieces.push_back((i ? client.separator : "") + events[i]);
            pieces.push_back(client.closing);

            ProviderConfig config;
            config.model = "model";
            config.api_key = "key-0123456789abcdef";
            // The client trusts the test CA that signed the fake server's certificate, and the 60s
            // limit is far above what a run needs.
            auto result = client.complete(ClientOptions{server.url(), testing::test_ca().ca_file, 60s}, config);
            if (c.answer.empty()) {
                // If the call wrongly succeeded, the answer it produced is printed.
                ASSERT_FALSE(result) << *result;
                // The message must be exactly the client's own prefix followed by the same text
                // for every client.
                EXPECT_EQ(result.error().message, client.failure_prefix + unpaired);
            } else {
                ASSERT_TRUE(result) << result.error().message;
                EXPECT_EQ(*result, c.answer);
            }
        }
    }
}

}  // namespace
}  // namespace korvala::providers
