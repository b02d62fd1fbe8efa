#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "domain/wav.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ChatMessage;
using domain::ProviderConfig;
using domain::ProviderErrorKind;
using testing::FakeHttpServer;
using testing::openai_event;

// A streamed body of exactly `size` bytes whose answer is "hi".
std::string padded_stream(std::size_t size) {
    std::string body = openai_event("hi") + "data: [DONE]\n";
    body += ": " + std::string(size - body.size() - 3, 'p') + "\n";
    return body;
}

class OpenAiCompat : public testing::ProviderTest {
protected:
    void SetUp() override {
        server.post("/v1/chat/completions", [this](const auto& request, httplib::Response& res) { chat(request, res); });
        server.post("/v1/audio/transcriptions",
                    [this](const auto& request, httplib::Response& res) { transcription(request, res); });
        server.start();
    }

    OpenAiCompatProvider provider(std::chrono::milliseconds timeout = 5s) {
        return OpenAiCompatProvider(ClientOptions{server.url() + "/v1", std::nullopt, timeout});
    }

    static ProviderConfig config(std::string key = "sk-test-0123456789abcdefghij") {
        ProviderConfig c;
        c.model = "gpt-4.1";
        c.api_key = std::move(key);
        return c;
    }

    std::function<void(const testing::RecordedRequest&, httplib::Response&)> chat = [](const auto&, auto& res) {
        res.set_content(openai_event("Hel") + openai_event("lo") + "data: [DONE]\n\n", "text/event-stream");
    };
    std::function<void(const testing::RecordedRequest&, httplib::Response&)> transcription =
        [](const auto&, auto& res) { res.set_content(R"({"text":" spoken words \n"})", "application/json"); };
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer server;
};

TEST_F(OpenAiCompat, SendsAStreamedChatRequestAndJoinsTheDeltas) {
    ChatMessage with_media = testing::user_message("Describe");
    with_media.image_base64 = "iVBORw0KGgo=";
    with_media.audio_base64 = "UklGRg==";
    with_media.audio_format = "wav";
    ChatMessage answer{"assistant", "Earlier answer", "", std::nullopt, std::nullopt};
    auto c = config();
    c.system_prompt = "Be brief.";

    auto p = provider();
    auto result = p.complete({with_media, answer}, c);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Hello");

    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-0123456789abcdefghij");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    auto body = testing::body_json(request);
    EXPECT_EQ(body["model"], "gpt-4.1");
    EXPECT_EQ(body["stream"], true);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.7);
    auto expected_messages = nlohmann::json::parse(R"([
        {"role": "system", "content": "Be brief."},
        {"role": "user", "content": [
            {"type": "text", "text": "Describe"},
            {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}},
            {"type": "input_audio", "input_audio": {"data": "UklGRg==", "format": "wav"}}]},
        {"role": "assistant", "content": "Earlier answer"}])");
    EXPECT_EQ(body["messages"], expected_messages);
}

TEST_F(OpenAiCompat, LocalServersGetNoAuthorizationAndAnEmptySystemPromptStillTravels) {
    auto c = config("");
    c.system_prompt = "";
    c.temperature = std::numeric_limits<double>::quiet_NaN();
    auto p = provider();
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    const auto request = server.requests().at(0);
    EXPECT_FALSE(request.has_header("Authorization"));
    auto body = testing::body_json(request);
    EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "system"}, {"content", ""}}));
    EXPECT_TRUE(body["temperature"].is_null());
}

TEST(OpenAiStream, ReadsDataLinesOfTheFirstChoiceOnly) {
    auto chunk = [](const std::string& choices) { return "data: {\"choices\":" + choices + "}"; };
    struct Case {
        std::string name;
        std::string body;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"crlf endings", chunk(R"([{"delta":{"content":"a"}}])") + "\r\n\r\n" + chunk(R"([{"delta":{"content":"b"}}])") + "\r\n", "ab"},
        {"no blank after colon, events and comments ignored",
         "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\nevent: delta\n: comment\n" +
             chunk(R"([{"delta":{"content":"y"}}])"),
         "y"},
        {"done does not end the stream", chunk(R"([{"delta":{"content":"1"}}])") + "\ndata: [DONE]\n" +
                                             chunk(R"([{"delta":{"content":"2"}}])") + "\n", "12"},
        {"role only and finish reason add nothing",
         chunk(R"([{"delta":{"role":"assistant"}}])") + "\n" + chunk(R"([{"delta":{},"finish_reason":"stop"}])") + "\n" +
             chunk(R"([{"delta":{"content":null}}])"),
         ""},
        {"second choice ignored", chunk(R"([{"delta":{"content":"first"}},{"delta":{"content":"second"}}])"), "first"},
        {"error objects and broken json skipped",
         "data: {\"error\":{\"message\":\"x\"}}\ndata: {not json\n" + chunk(R"([{"delta":{"content":"ok"}}])"), "ok"},
        {"plain non-stream reply", R"({"choices":[{"message":{"content":"whole"}}]})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(openai_compat::parse_stream(c.body), c.answer) << c.name;
}

TEST_F(OpenAiCompat, JoinsChunksSplitInsideLinesAndInsideCharacters) {
    std::string stream = openai_event("caf\xC3\xA9 ") + openai_event("\xF0\x9F\x98\x80!") + "data: [DONE]\n\n";
    auto inside_e_acute = stream.find("\xC3\xA9") + 1;
    auto inside_emoji = stream.find("\xF0\x9F\x98\x80") + 2;
    chat = [&, stream](const auto&, httplib::Response& res) {
        server.reply_in_pieces(res,
                               {stream.substr(0, 9), stream.substr(9, inside_e_acute - 9),
                                stream.substr(inside_e_acute, inside_emoji - inside_e_acute), stream.substr(inside_emoji)},
                               "text/event-stream");
    };
    auto p = provider();
    auto result = p.complete(testing::one_message(), config());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "caf\xC3\xA9 \xF0\x9F\x98\x80!");
}

TEST_F(OpenAiCompat, AcceptsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
    // Room for reading 10 MB twice on a busy machine.
    auto p = provider(60s);
    chat = [](const auto&, httplib::Response& res) {
        res.set_content(padded_stream(http::kMaxResponseBytes), "text/event-stream");
    };
    auto exact = p.complete(testing::one_message(), config());
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(*exact, "hi");

    chat = [this](const auto&, httplib::Response& res) {
        // Stays open after the excess byte: only a client that stops reading returns in time.
        server.reply_in_pieces(res, {padded_stream(http::kMaxResponseBytes), "x"}, "text/event-stream", 0ms, 120s);
    };
    auto over = p.complete(testing::one_message(), config());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Response exceeded maximum size (10MB)");
    EXPECT_EQ(over.error().kind, ProviderErrorKind::RequestFailed);
}

TEST_F(OpenAiCompat, ChecksTheStatusBeforeTheSizeAndRedactsAnEchoedKey) {
    const std::string key = "sk-test-0123456789abcdefghij";
    chat = [key](const auto&, httplib::Response& res) {
        res.status = 401;
        res.set_content("{\"error\":\"Incorrect API key provided: " + key + "\"}" + std::string(11 * 1024 * 1024, ' '),
                        "application/json");
    };
    auto p = provider(20s);
    auto result = p.complete(testing::one_message(), config(key));
    ASSERT_FALSE(result);
    const std::string detail = "{\"error\":\"Incorrect API key provided: [REDACTED]\"}";
    EXPECT_EQ(result.error().message, "OpenAI API Error (401): " + detail + std::string(200 - detail.size(), ' '));
    EXPECT_FALSE(result.error().provider);
}

TEST_F(OpenAiCompat, SendFailuresAreLoggedAndReturnedWithTheirOwnTexts) {
    testing::LogCapture logs;
    OpenAiCompatProvider nowhere(ClientOptions{"http://127.0.0.1:9/v1", std::nullopt, 2s});
    auto chat_result = nowhere.complete(testing::one_message(), config());
    ASSERT_FALSE(chat_result);
    EXPECT_TRUE(chat_result.error().message.starts_with("OpenAI connection failed: ")) << chat_result.error().message;

    auto audio = testing::TempDir();
    testing::write_file(audio.path() / "a.wav", "RIFF");
    auto stt_result = nowhere.transcribe(audio.path() / "a.wav", config());
    ASSERT_FALSE(stt_result);
    EXPECT_TRUE(stt_result.error().message.starts_with("Transcription failed: ")) << stt_result.error().message;

    auto errors = logs.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("[OpenAI:chat] request failed: ")) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("[OpenAI:transcribe] request failed: ")) << errors[1];
}

TEST_F(OpenAiCompat, TimeOutsOfSilentAndStalledServers) {
    chat = [this](const auto& request, httplib::Response& res) {
        if (request.body.find("stall") != std::string::npos)
            server.reply_in_pieces(res, {openai_event("partial")}, "text/event-stream", 0ms, 10s);
        else
            server.stall(10s);
    };
    auto p = provider(300ms);
    auto silent = p.complete(testing::one_message(), config());
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().message.starts_with("OpenAI connection failed: ")) << silent.error().message;
    EXPECT_NE(silent.error().message.find("timed out"), std::string::npos);

    auto stalled = p.complete(testing::one_message("stall"), config());
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().message.starts_with("Failed to read response: ")) << stalled.error().message;
}

TEST_F(OpenAiCompat, EndpointsLoseTrailingSlashesAndMustPassTheEndpointRule) {
    OpenAiCompatProvider p(ClientOptions{"https://unused.invalid/v1", std::nullopt, 5s});
    auto c = config();
    c.endpoint_url = server.url() + "/v1///";
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");

    EXPECT_EQ(openai_compat::endpoint_url(std::string("http://localhost:11434/v1/"), "/chat/completions", "x").value(),
              "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(openai_compat::endpoint_url(std::nullopt, "/chat/completions", "https://api.example/v1").value(),
              "https://api.example/v1/chat/completions");

    for (std::string refused : {"", "http://127.0.0.2:9/v1", "http://localhost:1@127.0.0.2:9/v1"}) {
        c.endpoint_url = refused;
        auto result = p.complete(testing::one_message(), c);
        ASSERT_FALSE(result) << refused;
        EXPECT_EQ(result.error().kind, ProviderErrorKind::InvalidConfig);
        EXPECT_EQ(result.error().message,
                  "Endpoint URL must use HTTPS (got: " + refused + "). HTTP is only allowed for localhost.");
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(OpenAiCompat, TranscriptionUploadsTheFileUnderItsOwnNameFieldByField) {
    testing::TempDir dir;
    auto path = dir.path() / "korvala-rec-7.wav";
    const std::string audio("RIFF\0\0\0\0WAVEdata\xFF\x00", 18);
    testing::write_file(path, audio);
    auto c = config();
    c.model = "gpt-4o-transcribe";
    c.language = "de";
    c.prompt = "Names: Korvala";

    auto p = provider();
    auto result = p.transcribe(path, c);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, " spoken words \n");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-0123456789abcdefghij");
    EXPECT_TRUE(request.header("Content-Type").starts_with("multipart/form-data; boundary="));
    ASSERT_EQ(request.parts.size(), 4u);
    EXPECT_EQ(request.parts[0].name, "model");
    EXPECT_EQ(request.parts[0].content, "gpt-4o-transcribe");
    EXPECT_EQ(request.parts[0].filename, "");
    EXPECT_EQ(request.parts[1].name, "file");
    EXPECT_EQ(request.parts[1].filename, "korvala-rec-7.wav");
    EXPECT_EQ(request.parts[1].content_type, "application/octet-stream");
    EXPECT_EQ(request.parts[1].content, audio);
    EXPECT_EQ(request.parts[2].name, "language");
    EXPECT_EQ(request.parts[2].content, "de");
    EXPECT_EQ(request.parts[3].name, "prompt");
    EXPECT_EQ(request.parts[3].content, "Names: Korvala");
}

TEST_F(OpenAiCompat, TranscriptionNamesANonUtf8FileAudioWavAndSendsOnlyGivenFields) {
    testing::TempDir dir;
    auto path = dir.path() / "rec-\xFF.wav";
    testing::write_file(path, "RIFF");
    auto p = provider();
    ASSERT_TRUE(p.transcribe(path, config()));
    const auto parts = server.requests().at(0).parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].filename, "audio.wav");
}

// A server takes longer over a longer recording: the answer's wait grows
// with it, half the recording's length on top of the time-out.
TEST_F(OpenAiCompat, TranscriptionWaitsLongerForTheAnswerToALongerRecording) {
    struct Case {
        double seconds;
        std::string error;  // empty: the transcript arrives
    };
    const Case cases[] = {
        {12.0, ""},
        {0.4, "Transcription failed: Operation timed out: no answer 1200 ms after the upload"},
    };
    transcription = [this](const auto&, auto& res) {
        server.stall(2500ms);
        res.set_content(R"({"text":"late words"})", "application/json");
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto path = dir.path() / "rec.wav";
        const std::vector<std::int16_t> samples(static_cast<std::size_t>(c.seconds * 16000), 300);
        testing::write_file(path, wav::make_mono_wav(samples, 16000));
        auto p = provider(1s);
        auto result = p.transcribe(path, config());
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, "late words");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

TEST_F(OpenAiCompat, TranscriptionFailures) {
    auto p = provider();
    testing::TempDir dir;
    auto missing = p.transcribe(dir.path() / "missing.wav", config());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Failed to read audio file: No such file or directory");
    EXPECT_TRUE(server.requests().empty());

    auto path = dir.path() / "a.wav";
    testing::write_file(path, "RIFF");
    transcription = [](const auto&, httplib::Response& res) { testing::reply_json(res, 200, R"({"txt":"x"})"); };
    auto unparsable = p.transcribe(path, config());
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().message, "Failed to parse transcription response: missing field `text`");

    transcription = [](const auto&, httplib::Response& res) {
        testing::reply_json(res, 400, R"({"error":"bad audio"})");
    };
    auto refused = p.transcribe(path, config());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, R"(OpenAI API Error (400): {"error":"bad audio"})");
}

}  // namespace
}  // namespace korvala::providers
