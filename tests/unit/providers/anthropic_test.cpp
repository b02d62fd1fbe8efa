#include <gtest/gtest.h>

#include "infrastructure/providers/anthropic.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using domain::ProviderErrorKind;
using testing::anthropic_event;
using testing::FakeHttpServer;

const std::string kStop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

class Anthropic : public testing::ProviderTest {
protected:
    void SetUp() override {
        server.post("/v1/messages", [this](const auto& request, httplib::Response& res) { reply(request, res); });
        server.start();
    }

    AnthropicProvider provider(std::chrono::milliseconds timeout = 5s) {
        return AnthropicProvider(ClientOptions{server.url(), testing::test_ca().ca_file, timeout});
    }

    static ProviderConfig config() {
        ProviderConfig c;
        c.model = "claude-opus-4-6";
        c.api_key = "sk-ant-api03-abcdefghijklmnopqrstuvwxyz";
        return c;
    }

    void reply_with(std::vector<std::string> pieces, std::chrono::milliseconds hang = 0ms) {
        reply = [this, pieces, hang](const auto&, httplib::Response& res) {
            server.reply_in_pieces(res, pieces, "text/event-stream", 20ms, hang);
        };
    }

    std::function<void(const testing::RecordedRequest&, httplib::Response&)> reply = [](const auto&, auto& res) {
        res.set_content("event: message_start\ndata: {\"type\":\"message_start\"}\n\n" + anthropic_event("Hi") +
                            anthropic_event(" there") + kStop,
                        "text/event-stream");
    };
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer server{FakeHttpServer::Scheme::Https};
};

TEST_F(Anthropic, SendsTheMessagesRequestWithMappedRolesAndImageBlocks) {
    auto image = testing::user_message("What is this?");
    image.image_base64 = "iVBORw0KGgo=";
    image.audio_base64 = "UklGRg==";
    domain::ChatMessage system{"system", "Earlier context", "", std::nullopt, std::nullopt};
    auto p = provider();
    auto result = p.complete({system, image}, config());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Hi there");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-api03-abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    auto body = testing::body_json(request);
    EXPECT_EQ(body, nlohmann::json::parse(R"({
        "model": "claude-opus-4-6", "system": "", "max_tokens": 4096, "stream": true,
        "messages": [
            {"role": "assistant", "content": "Earlier context"},
            {"role": "user", "content": [
                {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBORw0KGgo="}},
                {"type": "text", "text": "What is this?"}]}]})"));
}

TEST_F(Anthropic, ReadsEventsAsTheyArriveAcrossAwkwardSplits) {
    std::string stream = "event: ping\ndata: {\"type\":\"ping\"}\n\n" + anthropic_event("h\xC3\xA9llo ") +
                         "data: not json\n\n" + anthropic_event("w\xC3\xB6rld \xF0\x9F\x8C\x8D") +
                         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n" + kStop;
    // Cut inside "data: ", inside é, inside ö and inside the four-byte globe.
    std::vector<std::size_t> cuts{stream.find("data: {\"type\":\"content") + 3, stream.find("\xC3\xA9") + 1,
                                  stream.find("\xC3\xB6") + 1, stream.find("\xF0\x9F\x8C\x8D") + 2};
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (auto cut : cuts) {
        pieces.push_back(stream.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(stream.substr(from));
    reply_with(pieces);
    auto p = provider();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "h\xC3\xA9llo w\xC3\xB6rld \xF0\x9F\x8C\x8D");
}

TEST_F(Anthropic, MessageStopAndDoneEndReadingWhileTheServerStillHoldsTheStream) {
    auto p = provider(10s);
    for (const std::string& end : {kStop, std::string("data: [DONE]\n\n")}) {
        reply_with({anthropic_event("kept"), end, anthropic_event(" ignored")}, 20s);
        auto start = std::chrono::steady_clock::now();
        auto result = p.complete(testing::one_message(), config());
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, "kept");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

TEST_F(Anthropic, AnUnfinishedLastLineIsNotRead) {
    std::string last = anthropic_event("tail");
    reply_with({anthropic_event("whole"), last.substr(0, last.size() - 2)});
    auto p = provider();
    EXPECT_EQ(p.complete(testing::one_message(), config()).value(), "whole");
}

TEST_F(Anthropic, ErrorStatusesShowNumberAndReasonWithARedactedDetail) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases{
        {529, "", "Anthropic API error 529: "},
        {401, R"({"error":"invalid x-api-key sk-ant-api03-abcdefghijklmnopqrstuvwxyz"})",
         R"(Anthropic API error 401 Unauthorized: {"error":"invalid x-api-key [REDACTED]"})"},
        {400, std::string(150, 'a') + "\xC3\xA9" + std::string(150, 'b'),
         "Anthropic API error 400 Bad Request: " + std::string(150, 'a') + "\xC3\xA9" + std::string(48, 'b')},
    };
    auto p = provider();
    for (const auto& c : cases) {
        reply = [&](const auto&, httplib::Response& res) { testing::reply_json(res, c.status, c.body); };
        auto result = p.complete(testing::one_message(), config());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().provider, "anthropic");
    }
}

TEST_F(Anthropic, StopsAStreamOnceItPassesTheSizeLimit) {
    // The server holds the stream open well past the time-out: only a client
    // that stops at the limit ends with the size error, and well before it.
    // Reading the 10 MB takes seconds on a busy machine.
    reply_with({anthropic_event("start"), std::string(http::kMaxResponseBytes, ' ')}, 120s);
    auto p = provider(60s);
    auto start = std::chrono::steady_clock::now();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Response exceeded maximum size (10MB)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(Anthropic, ConnectionAndStreamFailures) {
    reply_with({anthropic_event("partial")}, 10s);
    auto p = provider(300ms);
    auto stalled = p.complete(testing::one_message(), config());
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().message.starts_with("Stream error: ")) << stalled.error().message;
    EXPECT_EQ(stalled.error().provider, "anthropic");

    AnthropicProvider nowhere(ClientOptions{"https://127.0.0.1:9", testing::test_ca().ca_file, 2s});
    auto refused = nowhere.complete(testing::one_message(), config());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Anthropic connection error: ")) << refused.error().message;
}

TEST_F(Anthropic, EndpointsGetTheMessagesPathAndMustUseHttps) {
    EXPECT_EQ(anthropic::messages_url(std::string("https://proxy.example/anthropic/"), "x").value(),
              "https://proxy.example/anthropic/v1/messages");
    EXPECT_EQ(anthropic::messages_url(std::string("https://proxy.example/v1/messages"), "x").value(),
              "https://proxy.example/v1/messages");
    EXPECT_EQ(anthropic::messages_url(std::nullopt, "https://api.example").value(), "https://api.example/v1/messages");

    auto c = config();
    auto p = provider();
    c.endpoint_url = server.url() + "/";
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    for (std::string refused : {"http://localhost:8080", ""}) {
        c.endpoint_url = refused;
        auto result = p.complete(testing::one_message(), c);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ProviderErrorKind::InvalidConfig);
        EXPECT_FALSE(result.error().provider);
    }
}

TEST_F(Anthropic, HasNoSpeechToText) {
    auto p = provider();
    auto result = p.transcribe("/does/not/exist.wav", config());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "STT not supported by this provider");
    EXPECT_FALSE(result.error().provider);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace korvala::providers
