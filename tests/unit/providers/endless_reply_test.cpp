#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "infrastructure/providers/azure_openai.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "support/peak_memory.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using domain::ProviderResult;
using testing::FakeHttpServer;

// Far more than any cap; a client that reads it all holds hundreds of MiB.
constexpr std::size_t kEndless = 400u << 20;

// Replies `status` with a body that does not end before kEndless bytes,
// counting what the client took.
FakeHttpServer::Handler endless(int status, std::shared_ptr<std::atomic<std::size_t>> sent) {
    return [status, sent](const auto&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider("application/json", [sent](size_t, httplib::DataSink& sink) {
            const std::string piece(64 * 1024, ' ');
            while (*sent < kEndless) {
                if (!sink.write(piece.data(), piece.size())) return false;
                *sent += piece.size();
            }
            sink.done();
            return true;
        });
    };
}

struct Case {
    const char* name;
    int status;
    std::function<ProviderResult<std::string>(const std::string& http_url, const std::string& https_url,
                                              const std::filesystem::path& audio)>
        call;
    std::string expected;  // empty: any error will do, as long as reading stopped
};

ProviderConfig azure_config(const std::string& base) {
    ProviderConfig c;
    c.model = "gpt-4.1";
    c.api_key = "azure-key-0123456789abcdef";
    c.endpoint_url = base;
    return c;
}

AzureOpenAiProvider azure() {
    AzureOptions options;
    options.ca_file = testing::test_ca().ca_file;
    options.timeout = 60s;
    options.token_timeout = 60s;
    return AzureOpenAiProvider(options);
}

class EndlessReply : public testing::ProviderTest {};

TEST_F(EndlessReply, EveryReplyBodyIsCappedAndFailsWithTheProvidersText) {
    const std::string over = "Response exceeded maximum size (10MB)";
    const Case cases[] = {
        {"azure chat", 200,
         [](auto& url, auto&, auto&) { return azure().complete(testing::one_message(), azure_config(url)); },
         "Azure OpenAI connection failed: " + over},
        {"azure transcription", 200,
         [](auto& url, auto&, auto& audio) { return azure().transcribe(audio, azure_config(url)); },
         "Transcription failed: " + over},
        {"azure token", 200,
         [](auto& url, auto& tls, auto&) {
             auto c = azure_config(url);
             c.auth_method = "oauth2";
             c.api_key = R"({"client_id":"app-id","client_secret":"s3cr3t-value-123"})";
             c.token_url = tls + "/token";
             return azure().complete(testing::one_message(), c);
         },
         "OAuth2 token request failed (error): " + over},
        {"openai-compatible transcription", 200,
         [](auto& url, auto&, auto& audio) {
             ProviderConfig c;
             c.model = "whisper-1";
             return OpenAiCompatProvider(ClientOptions{url, std::nullopt, 60s}).transcribe(audio, c);
         },
         over},
        {"openai-compatible error reply", 500,
         [](auto& url, auto&, auto&) {
             ProviderConfig c;
             c.model = "gpt-4.1";
             return OpenAiCompatProvider(ClientOptions{url, std::nullopt, 60s}).complete(testing::one_message(), c);
         },
         "OpenAI API Error (500): " + std::string(200, ' ')},
    };

    testing::TempDir dir;
    const auto audio = dir.path() / "rec.wav";
    testing::write_file(audio, "RIFFdata");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = std::make_shared<std::atomic<std::size_t>>(0);
        FakeHttpServer plain;
        plain.post(".*", endless(c.status, sent));
        plain.start();
        FakeHttpServer tls(FakeHttpServer::Scheme::Https);
        tls.post(".*", endless(c.status, sent));
        tls.start();

        const std::size_t peak_before = testing::peak_resident_bytes();
        const auto start = std::chrono::steady_clock::now();
        auto result = c.call(plain.url(), tls.url(), audio);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.expected);
        // Socket buffers take some bytes past the point where reading stopped.
        EXPECT_LT(sent->load(), 3 * http::kMaxResponseBytes);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_LT(testing::peak_resident_bytes() - peak_before, 200u << 20);
    }
}

}  // namespace
}  // namespace korvala::providers
