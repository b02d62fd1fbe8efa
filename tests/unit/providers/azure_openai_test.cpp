#include <gtest/gtest.h>

#include "infrastructure/providers/azure_openai.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using domain::ProviderErrorKind;
using testing::FakeHttpServer;

constexpr auto kCredentials = R"({"client_id":"app-id","client_secret":"s3cr3t-value-123","app_key":"APP-7"})";

class AzureOpenAi : public testing::ProviderTest {
protected:
    void SetUp() override {
        resource.post("/openai/deployments/.*", [this](const auto& request, httplib::Response& res) {
            resource_reply(request, res);
        });
        resource.start();
        tokens.post("/oauth2/token", [this](const auto& request, httplib::Response& res) { token_reply(request, res); });
        tokens.start();
    }

    AzureOpenAiProvider provider() {
        AzureOptions options;
        options.ca_file = testing::test_ca().ca_file;
        options.timeout = 5s;
        options.token_timeout = 5s;
        options.clock = [this] { return now; };
        return AzureOpenAiProvider(options);
    }

    ProviderConfig api_key_config() {
        ProviderConfig c;
        c.model = "gpt-4.1";
        c.api_key = "azure-key-0123456789abcdef";
        c.endpoint_url = resource.url() + "/";
        return c;
    }

    ProviderConfig oauth_config() {
        auto c = api_key_config();
        c.auth_method = "oauth2";
        c.api_key = kCredentials;
        c.token_url = tokens.url() + "/oauth2/token";
        return c;
    }

    std::size_t token_requests() const { return tokens.requests().size(); }

    double now = 1'000'000;
    int issued = 0;
    std::function<void(const testing::RecordedRequest&, httplib::Response&)> resource_reply =
        [](const auto&, auto& res) {
            testing::reply_json(res, 200, R"({"choices":[{"message":{"role":"assistant","content":"Answer"}}]})");
        };
    std::function<void(const testing::RecordedRequest&, httplib::Response&)> token_reply = [this](const auto&,
                                                                                                     auto& res) {
        testing::reply_json(res, 200, R"({"access_token":"token-)" + std::to_string(++issued) +
                                          R"(","expires_in":60})");
    };
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer resource;
    FakeHttpServer tokens{FakeHttpServer::Scheme::Https};
};

TEST_F(AzureOpenAi, ApiKeyChatIsNotStreamedAndCarriesTheKeyInApiKey) {
    auto c = api_key_config();
    c.system_prompt = "Be brief.";
    auto message = testing::user_message("Look");
    message.image_base64 = "iVBORw0KGgo=";
    message.audio_base64 = "UklGRg==";
    message.audio_format = "wav";
    auto p = provider();
    auto result = p.complete({message}, c);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Answer");

    const auto request = resource.requests().at(0);
    EXPECT_EQ(request.target, "/openai/deployments/gpt-4.1/chat/completions?api-version=2024-08-01-preview");
    EXPECT_EQ(request.header("api-key"), "azure-key-0123456789abcdef");
    EXPECT_FALSE(request.has_header("Authorization"));
    auto body = testing::body_json(request);
    EXPECT_EQ(body["stream"], false);
    EXPECT_FALSE(body.contains("user"));
    EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([
        {"role": "system", "content": "Be brief."},
        {"role": "user", "content": [
            {"type": "text", "text": "Look"},
            {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}}]}])"));
    EXPECT_EQ(token_requests(), 0u);
}

TEST_F(AzureOpenAi, ApiVersionReplacesTheDefaultAndAnEmptySystemPromptIsLeftOut) {
    auto c = api_key_config();
    c.api_version = "2025-01-01";
    c.system_prompt = "";
    auto p = provider();
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    const auto request = resource.requests().at(0);
    EXPECT_EQ(request.target, "/openai/deployments/gpt-4.1/chat/completions?api-version=2025-01-01");
    EXPECT_EQ(testing::body_json(request)["messages"].size(), 1u);
}

TEST_F(AzureOpenAi, OAuthFetchesAClientCredentialsTokenAndSendsTheAppKeyAsUser) {
    auto p = provider();
    auto result = p.complete(testing::one_message(), oauth_config());
    ASSERT_TRUE(result) << result.error().message;

    const auto token_request = tokens.requests().at(0);
    EXPECT_EQ(token_request.header("Accept"), "*/*");
    EXPECT_EQ(token_request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token_request.header("Authorization"), "Basic YXBwLWlkOnMzY3IzdC12YWx1ZS0xMjM=");
    EXPECT_EQ(token_request.body, "grant_type=client_credentials");

    const auto chat = resource.requests().at(0);
    EXPECT_EQ(chat.header("api-key"), "token-1");
    EXPECT_EQ(testing::body_json(chat)["user"], R"({"appkey":"APP-7"})");
}

TEST_F(AzureOpenAi, TokenIsReusedUntilSixtySecondsBeforeItsAssumedHourIsUp) {
    auto p = provider();
    auto c = oauth_config();
    c.api_key = R"({"client_id":"a","client_secret":"b"})";
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_FALSE(testing::body_json(resource.requests().at(0)).contains("user"));
    now += 3539;
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_EQ(token_requests(), 1u);
    now += 1;
    ASSERT_TRUE(p.complete(testing::one_message(), c));
    EXPECT_EQ(token_requests(), 2u);
    EXPECT_EQ(resource.requests().at(2).header("api-key"), "token-2");
    EXPECT_EQ(p.cached_token_count(), 1u);
}

TEST_F(AzureOpenAi, UnauthorizedChatDropsTheCachedToken) {
    auto p = provider();
    auto c = oauth_config();
    resource_reply = [](const auto&, httplib::Response& res) { testing::reply_json(res, 401, R"({"error":"expired"})"); };
    auto refused = p.complete(testing::one_message(), c);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, R"(Azure OpenAI connection failed: HTTP 401: {"error":"expired"})");
    EXPECT_EQ(p.cached_token_count(), 0u);

    resource_reply = [](const auto&, httplib::Response& res) { testing::reply_json(res, 200, "{}"); };
    auto retried = p.complete(testing::one_message(), c);
    ASSERT_TRUE(retried);
    EXPECT_EQ(*retried, "") << "a reply without choices is an empty answer";
    EXPECT_EQ(token_requests(), 2u);
}

TEST_F(AzureOpenAi, OAuthSettingsAreCheckedBeforeAnyRequest) {
    struct Case {
        std::string credentials;
        std::optional<std::string> token_url;
        std::string message;
    };
    const std::vector<Case> cases{
        {"not json", tokens.url() + "/oauth2/token",
         "Invalid OAuth2 credentials format: expected JSON with client_id, client_secret, and app_key"},
        {R"({"client_id":"a","client_secret":5})", tokens.url() + "/oauth2/token",
         "Invalid OAuth2 credentials format: expected JSON with client_id, client_secret, and app_key"},
        {R"({"client_id":"a","client_secret":"b"})", std::nullopt,
         "OAuth2 token URL is required for OAuth2 authentication"},
        {R"({"client_id":"a","client_secret":"b"})", "http://127.0.0.1:9/oauth2/token", "OAuth2 token URL must use HTTPS"},
    };
    auto p = provider();
    for (const auto& c : cases) {
        auto config = oauth_config();
        config.api_key = c.credentials;
        config.token_url = c.token_url;
        auto result = p.complete(testing::one_message(), config);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().kind, ProviderErrorKind::InvalidConfig);
    }
    EXPECT_EQ(token_requests(), 0u);
    EXPECT_TRUE(resource.requests().empty());
}

TEST_F(AzureOpenAi, TokenEndpointFailures) {
    struct Case {
        std::function<void(httplib::Response&)> reply;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](auto& res) { testing::reply_json(res, 401, R"({"error":"invalid_client"})"); },
         "OAuth2 token request failed (HTTP 401): "},
        {[](auto& res) { testing::reply_json(res, 200, "<html>"); },
         "OAuth2 token request failed (error): expected value at line 1 column 1"},
        {[](auto& res) { testing::reply_json(res, 200, R"({"token_type":"Bearer"})"); },
         "OAuth2 token request failed (error): missing access_token in response"},
    };
    auto p = provider();
    for (const auto& c : cases) {
        token_reply = [&](const auto&, httplib::Response& res) { c.reply(res); };
        auto result = p.complete(testing::one_message(), oauth_config());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().kind, ProviderErrorKind::RequestFailed);
    }
    EXPECT_TRUE(resource.requests().empty());
}

TEST_F(AzureOpenAi, EndpointIsRequiredAndKeysTravelOnlyOverTlsOrToThisMachine) {
    auto p = provider();
    auto c = api_key_config();
    c.endpoint_url.reset();
    auto missing = p.complete(testing::one_message(), c);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Azure OpenAI requires an endpoint URL");
    EXPECT_EQ(missing.error().kind, ProviderErrorKind::MissingEndpoint);

    for (std::string endpoint : {"http://127.0.0.2:9", "http://localhost:1@127.0.0.2:9/"}) {
        c.endpoint_url = endpoint;
        auto refused = p.transcribe("/nonexistent.wav", c);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ProviderErrorKind::InvalidConfig);
        EXPECT_EQ(refused.error().message,
                  "Endpoint URL must use HTTPS (got: " + endpoint + "). HTTP is only allowed for localhost.");
    }
}

TEST_F(AzureOpenAi, ErrorBodiesAreCutAt200BytesWithTheKeyRedacted) {
    resource_reply = [](const auto&, httplib::Response& res) {
        testing::reply_json(res, 403, "key azure-key-0123456789abcdef is not allowed " + std::string(300, '.'));
    };
    auto p = provider();
    auto result = p.complete(testing::one_message(), api_key_config());
    ASSERT_FALSE(result);
    const std::string detail = "key [REDACTED] is not allowed ";
    EXPECT_EQ(result.error().message,
              "Azure OpenAI connection failed: HTTP 403: " + detail + std::string(200 - detail.size(), '.'));
}

TEST_F(AzureOpenAi, TranscriptionUploadsFieldsThatAreGivenAndNotEmpty) {
    testing::TempDir dir;
    auto path = dir.path() / "korvala-rec-1.wav";
    testing::write_file(path, "RIFFdata");
    resource_reply = [](const auto&, httplib::Response& res) { testing::reply_json(res, 200, R"({"text":"Hallo"})"); };
    auto c = api_key_config();
    c.model = "gpt-4o-transcribe";
    c.language = "de";
    c.prompt = "";
    auto p = provider();
    auto result = p.transcribe(path, c);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Hallo");

    const auto request = resource.requests().at(0);
    EXPECT_EQ(request.target, "/openai/deployments/gpt-4o-transcribe/audio/transcriptions?api-version=2024-08-01-preview");
    EXPECT_EQ(request.header("api-key"), "azure-key-0123456789abcdef");
    ASSERT_EQ(request.parts.size(), 3u);
    EXPECT_EQ(request.parts[0].name, "model");
    EXPECT_EQ(request.parts[1].name, "file");
    EXPECT_EQ(request.parts[1].filename, "korvala-rec-1.wav");
    EXPECT_EQ(request.parts[1].content_type, "application/octet-stream");
    EXPECT_EQ(request.parts[1].content, "RIFFdata");
    EXPECT_EQ(request.parts[2].name, "language");

    resource_reply = [](const auto&, httplib::Response& res) { testing::reply_json(res, 400, "bad file"); };
    auto refused = p.transcribe(path, c);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Transcription failed: HTTP 400: bad file");

    auto missing = p.transcribe(dir.path() / "gone.wav", c);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Transcription failed: Failed to read audio file: No such file or directory");
}

}  // namespace
}  // namespace korvala::providers
