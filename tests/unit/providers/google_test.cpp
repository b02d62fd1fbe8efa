#include <gtest/gtest.h>

#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using domain::ProviderErrorKind;
using testing::FakeHttpServer;

std::string response_object(const std::vector<std::string>& texts) {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& text : texts) parts.push_back({{"text", text}});
    return nlohmann::json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}}}}}.dump();
}

class Gemini : public testing::ProviderTest {
protected:
    void SetUp() override {
        server.post("/v1beta/models/.*", [this](const auto& request, httplib::Response& res) { reply(request, res); });
        server.start();
    }

    GoogleProvider provider(std::chrono::milliseconds timeout = 5s) {
        return GoogleProvider(ClientOptions{server.url() + "/v1beta", testing::test_ca().ca_file, timeout});
    }

    static ProviderConfig config() {
        ProviderConfig c;
        c.model = "gemini-2.5-pro";
        c.api_key = "AIzaSyA-0123456789abcdefghijklmnopqrstu";
        return c;
    }

    std::function<void(const testing::RecordedRequest&, httplib::Response&)> reply = [](const auto&, auto& res) {
        res.set_content("[" + response_object({"Hello"}) + ",\n" + response_object({" world"}) + "]",
                        "application/json");
    };
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer server{FakeHttpServer::Scheme::Https};
};

TEST_F(Gemini, SendsContentsWithModelRolesAndImagesFirst) {
    auto image = testing::user_message("What is this?");
    image.image_base64 = "iVBORw0KGgo=";
    image.audio_base64 = "UklGRg==";
    domain::ChatMessage earlier{"assistant", "Earlier", "", std::nullopt, std::nullopt};
    auto c = config();
    c.system_prompt = "Be brief.";
    auto p = provider();
    auto result = p.complete({earlier, image}, c);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Hello world");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-pro:streamGenerateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), "AIzaSyA-0123456789abcdefghijklmnopqrstu");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(testing::body_json(request), nlohmann::json::parse(R"({
        "contents": [
            {"role": "model", "parts": [{"text": "Earlier"}]},
            {"role": "user", "parts": [{"inline_data": {"mime_type": "image/png", "data": "iVBORw0KGgo="}},
                                       {"text": "What is this?"}]}],
        "generationConfig": {"temperature": 0.7, "maxOutputTokens": 4096},
        "system_instruction": {"parts": [{"text": "Be brief."}]}})"));

    c.system_prompt = "";
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_FALSE(testing::body_json(server.requests().at(1)).contains("system_instruction"));
}

TEST(GeminiReply, ReadsTheArrayWholeOrFallsBackToCompleteLines) {
    std::string two_candidates =
        R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}},{"content":{"parts":[{"text":"c"},{"text":"d"}]}}]})";
    struct Case {
        std::string name;
        std::string body;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"pretty array", "  [\n  {\n    \"candidates\": [{\"content\": {\"parts\": [{\"text\": \"one\"}]}}]\n  },\n  " +
                             response_object({"two"}) + "\n]\n",
         "onetwo"},
        {"cut off inside the array", "[\n" + response_object({"first"}) + "\r\n,\r\n" + response_object({" second"}) +
                                         ",\n{\"candidates\": [{\"content\": {\"par",
         "first second"},
        {"two candidates with two parts each", "[" + two_candidates + "]", "abcd"},
        {"only safety ratings", R"([{"candidates":[{"safetyRatings":[]}]},{"promptFeedback":{}}])", ""},
        {"odd shapes add nothing", R"([5, {"candidates": "x"}, {"candidates":[{"content":{"parts":[{"text":7}]}}]}])", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(google::extract_text(c.body), c.answer) << c.name;
}

TEST_F(Gemini, ReplyWithoutTextIsAnError) {
    reply = [](const auto&, httplib::Response& res) {
        testing::reply_json(res, 200, R"([{"candidates":[{"finishReason":"SAFETY"}]}])");
    };
    auto p = provider();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Google Gemini: response contained no text content");
    EXPECT_EQ(result.error().provider, "google");
}

TEST_F(Gemini, ErrorBodiesAreCutTo200BytesWithAMarkerAndRedacted) {
    reply = [](const auto&, httplib::Response& res) {
        testing::reply_json(res, 400, "API key AIzaSyA-0123456789abcdefghijklmnopqrstu not valid " + std::string(300, '.'));
    };
    auto p = provider();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_FALSE(result);
    const std::string detail = "API key [REDACTED] not valid ";
    EXPECT_EQ(result.error().message,
              "Google Gemini API error (400): " + detail + std::string(200 - detail.size(), '.') + "...");
}

TEST_F(Gemini, StopsReadingOncePastTheSizeLimit) {
    reply = [this](const auto&, httplib::Response& res) {
        server.reply_in_pieces(res, {"[" + response_object({"x"}), std::string(http::kMaxResponseBytes, ' ')},
                               "application/json", 0ms, 120s);
    };
    auto p = provider(60s);
    auto start = std::chrono::steady_clock::now();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Response exceeded maximum size (10MB)");
    // Well short of the time-out and the server's hang, with room for a busy
    // machine (reading the 10 MB alone takes a second on a quiet one).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(Gemini, EndpointsLoseTrailingSlashesAndMustUseHttps) {
    auto p = provider();
    auto c = config();
    c.endpoint_url = server.url() + "/v1beta/";
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_EQ(server.requests().at(0).target, "/v1beta/models/gemini-2.5-pro:streamGenerateContent");

    for (std::string refused : {"http://localhost:8080/v1beta", ""}) {
        c.endpoint_url = refused;
        auto result = p.complete(testing::one_message(), c);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ProviderErrorKind::InvalidConfig);
        EXPECT_FALSE(result.error().provider);
    }

    GoogleProvider nowhere(ClientOptions{"https://127.0.0.1:9/v1beta", testing::test_ca().ca_file, 2s});
    auto unreachable = nowhere.complete(testing::one_message(), config());
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("Google Gemini connection error: "));
}

TEST_F(Gemini, HasNoSpeechToText) {
    auto p = provider();
    EXPECT_EQ(p.transcribe("/does/not/exist.wav", config()).error().message, "STT not supported by this provider");
}

}  // namespace
}  // namespace korvala::providers
