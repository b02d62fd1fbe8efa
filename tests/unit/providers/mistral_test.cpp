#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/mistral.hpp"
#include "support/peak_memory.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using domain::ProviderErrorKind;
using testing::FakeHttpServer;
using testing::openai_event;
using testing::peak_resident_bytes;

class Mistral : public testing::ProviderTest {
protected:
    void SetUp() override {
        server.post("/v1/chat/completions", [this](const auto& request, httplib::Response& res) { reply(request, res); });
        server.start();
    }

    MistralProvider provider(std::chrono::milliseconds timeout = 5s) {
        return MistralProvider(ClientOptions{server.url(), testing::test_ca().ca_file, timeout});
    }

    static ProviderConfig config() {
        ProviderConfig c;
        c.model = "mistral-large-2512";
        c.api_key = "mistral-key-0123456789";
        return c;
    }

    std::function<void(const testing::RecordedRequest&, httplib::Response&)> reply = [](const auto&, auto& res) {
        res.set_content(openai_event("Bon") + openai_event("jour") + "data: [DONE]\n\n", "text/event-stream");
    };
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer server{FakeHttpServer::Scheme::Https};
};

TEST_F(Mistral, SendsAStreamedOpenAiStyleChat) {
    auto image = testing::user_message("Look");
    image.image_base64 = "iVBORw0KGgo=";
    auto c = config();
    c.system_prompt = "Be brief.";
    auto p = provider();
    auto result = p.complete({image}, c);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Bonjour");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer mistral-key-0123456789");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    auto body = testing::body_json(request);
    EXPECT_EQ(body["model"], "mistral-large-2512");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([
        {"role": "system", "content": "Be brief."},
        {"role": "user", "content": [
            {"type": "text", "text": "Look"},
            {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}}]}])"));
}

TEST_F(Mistral, TrimsLinesStopsAtDoneAndRefusesAnEmptyAnswer) {
    struct Case {
        std::string body;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases{
        {"   " + openai_event("indented") + "\t" + openai_event(" too"), "indented too"},
        {openai_event("before") + "data: [DONE]\n\n" + openai_event(" after"), "before"},
        {openai_event("last line without newline").substr(0, 70), std::nullopt},
        {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n: keep-alive\n", std::nullopt},
    };
    auto p = provider();
    for (const auto& c : cases) {
        reply = [&](const auto&, httplib::Response& res) { res.set_content(c.body, "text/event-stream"); };
        auto result = p.complete(testing::one_message(), config());
        if (c.answer) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *c.answer);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, "Mistral returned empty response");
            EXPECT_EQ(result.error().provider, "mistral");
        }
    }
    reply = [&](const auto&, httplib::Response& res) {
        res.set_content(openai_event("whole") + "data: {\"choices\":[{\"delta\":{\"content\":\"end\"}}]}",
                        "text/event-stream");
    };
    EXPECT_EQ(p.complete(testing::one_message(), config()).value(), "wholeend") << "an unterminated last line counts";
}

TEST_F(Mistral, KeepsTheTextBeforeTheSizeLimitAndStopsReadingThere) {
    reply = [this](const auto&, httplib::Response& res) {
        server.reply_in_pieces(res,
                               {openai_event("kept"), ": " + std::string(http::kMaxResponseBytes, 'p') + "\n",
                                openai_event(" lost")},
                               "text/event-stream", 0ms, 120s);
    };
    auto p = provider(60s);
    auto start = std::chrono::steady_clock::now();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "kept");
    // Well short of the time-out and the server's hang, with room for a busy
    // machine (the read alone takes half a second on a quiet one).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(Mistral, StopsAnEndlessLineAtTheSizeLimitAndKeepsTheTextBefore) {
    constexpr std::size_t kEndless = 300u << 20;
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    reply = [sent](const auto&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [sent](size_t, httplib::DataSink& sink) {
            const std::string delta = openai_event("kept");
            if (!sink.write(delta.data(), delta.size())) return false;
            const std::string piece(64 * 1024, 'x');
            while (*sent < kEndless) {
                if (!sink.write(piece.data(), piece.size())) return false;
                *sent += piece.size();
            }
            sink.done();
            return true;
        });
    };
    const std::size_t peak_before = peak_resident_bytes();
    auto p = provider(30s);
    auto result = p.complete(testing::one_message(), config());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "kept");
    // Socket buffers take some bytes past the point where reading stopped.
    EXPECT_LT(sent->load(), 3 * http::kMaxResponseBytes);
    // Without the limit the whole 300 MiB stays; the sanitizers' own bookkeeping
    // needs room beyond the 10 MiB that may be kept.
    EXPECT_LT(peak_resident_bytes() - peak_before, 200u << 20);
}

TEST_F(Mistral, ErrorStatusesAndConnectionFailures) {
    reply = [](const auto&, httplib::Response& res) {
        testing::reply_json(res, 401, "Unauthorized key mistral-key-0123456789 " + std::string(300, '-'));
    };
    auto p = provider();
    auto refused = p.complete(testing::one_message(), config());
    ASSERT_FALSE(refused);
    const std::string detail = "Unauthorized key [REDACTED] ";
    EXPECT_EQ(refused.error().message, "Mistral API error (HTTP 401): " + detail + std::string(200 - detail.size(), '-'));

    MistralProvider nowhere(ClientOptions{"https://127.0.0.1:9", testing::test_ca().ca_file, 2s});
    auto unreachable = nowhere.complete(testing::one_message(), config());
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("Mistral connection error: "));
    EXPECT_EQ(unreachable.error().provider, "mistral");
}

TEST_F(Mistral, EndpointsNameTheFullUrlOrABase) {
    EXPECT_EQ(mistral::chat_url(std::string("https://eu.example/v1/chat/completions"), "x").value(),
              "https://eu.example/v1/chat/completions");
    EXPECT_EQ(mistral::chat_url(std::string("https://eu.example//"), "x").value(),
              "https://eu.example/v1/chat/completions");
    EXPECT_EQ(mistral::chat_url(std::string(""), "https://api.example").value(), "https://api.example/v1/chat/completions");
    EXPECT_EQ(mistral::chat_url(std::nullopt, "https://api.example").value(), "https://api.example/v1/chat/completions");
    auto refused = mistral::chat_url(std::string("http://localhost:8080"), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProviderErrorKind::InvalidConfig);

    auto c = config();
    c.endpoint_url = server.url() + "/v1/chat/completions";
    auto p = provider();
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_EQ(p.transcribe("/does/not/exist.wav", c).error().message, "STT not supported by this provider");
}

}  // namespace
}  // namespace korvala::providers
