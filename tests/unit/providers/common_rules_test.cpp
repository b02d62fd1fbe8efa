#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "infrastructure/providers/common.hpp"
#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/http_client.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "infrastructure/providers/text.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::providers {
namespace {

using domain::ProviderErrorKind;
using namespace std::chrono_literals;

TEST(EndpointRule, AcceptsHttpsAnywhereAndPlainHttpOnlyToLoopbackHosts) {
    struct Case {
        std::string url;
        bool allow_local_http;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"https://api.example.com/v1", false, true},
        {"https://api.example.com/v1", true, true},
        {"HTTPS://api.example.com/v1", true, false},
        {"http://localhost:11434/v1", true, true},
        {"http://localhost:11434/v1", false, false},
        {"http://LOCALHOST:8080/path", true, true},
        {"http://127.0.0.1:1234", true, true},
        {"http://0.0.0.0:5272/v1", true, true},
        {"http://[::1]:8080/v1", true, true},
        {"http://127.0.0.2/v1", true, false},
        {"http://10.0.0.5/v1", true, false},
        {"http://localhost.example.com/v1", true, false},
        {"http://localhostevil/v1", true, false},
        // The host libcurl would connect to is "elsewhere", not localhost.
        {"http://localhost:1@elsewhere/", true, false},
        {"http://localhost@elsewhere:80/v1", true, false},
        {"", true, false},
        {"http://", true, false},
        // The host is read as the settings read it: other spellings of a loopback name count.
        {"http://localhost./v1", true, true},
        {"http://localhost%2e:11434/v1", true, true},
        {"http://[::ffff:127.0.0.1]:8080/v1", true, true},
        {"http://[0:0:0:0:0:0:0:1]/v1", true, true},
        {"http://[::ffff:127.0.0.2]/v1", true, false},
        {"http://localhost.:1@elsewhere./v1", true, false},
    };
    for (const auto& c : cases) {
        auto result = common::validate_endpoint_url(c.url, c.allow_local_http);
        EXPECT_EQ(result.has_value(), c.accepted) << c.url << " allow_local_http=" << c.allow_local_http;
        if (!result) {
            EXPECT_EQ(result.error().message,
                      "Endpoint URL must use HTTPS (got: " + c.url + "). HTTP is only allowed for localhost.");
            EXPECT_EQ(result.error().kind, ProviderErrorKind::InvalidConfig);
            EXPECT_FALSE(result.error().provider);
        }
    }
}

TEST(EndpointRule, ShowsARefusedUrlCutToSixtyBytesAtACharacterBoundary) {
    std::string url = "http://example.com/" + std::string(40, 'a') + "\xC3\xA9" + "tail";  // é at bytes 59-60
    auto result = common::validate_endpoint_url(url, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Endpoint URL must use HTTPS (got: http://example.com/" + std::string(40, 'a') +
                                          "). HTTP is only allowed for localhost.");
}

TEST(SecretRedaction, ReplacesEveryKnownSecretShape) {
    const std::string alnum24 = "AbCdEfGhIjKlMnOpQrStUvWx";
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"key sk-" + alnum24 + " rejected", "key [REDACTED] rejected"},
        {"sk-ant-api03-" + alnum24 + "-xyz", "[REDACTED]"},
        {"AIza" + std::string(35, 'k') + "!", "[REDACTED]!"},
        {"AIza" + std::string(34, 'k') + "!", "AIza" + std::string(34, 'k') + "!"},
        {"gsk_" + alnum24, "[REDACTED]"},
        {"header Bearer abc.def-ghi~jk+l/m== end", "header [REDACTED] end"},
        {"Authorization: Bearer abc.def rest", "[REDACTED] rest"},
        {"Authorization:token123 rest", "[REDACTED] rest"},
        {R"({"access_token" : "eyJ0eXAi.x", "n": 1})", R"({[REDACTED], "n": 1})"},
        {"sk-short and AIzaShort", "sk-short and AIzaShort"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(openai_compat::redact_secrets(c.input), c.expected) << c.input;
}

TEST(SecretRedaction, AlsoReplacesTheCallsOwnSecretsOfEightBytesOrMore) {
    EXPECT_EQ(common::redact("echo 0123456789abcdef twice 0123456789abcdef", {"0123456789abcdef"}),
              "echo [REDACTED] twice [REDACTED]");
    EXPECT_EQ(common::redact("a short key abc stays", {"abc", ""}), "a short key abc stays");
}

TEST(OpenAiStatusCheck, PassesOnly2xxAndShowsARedactedDetailOf200Characters) {
    EXPECT_TRUE(openai_compat::check_status(200, "x"));
    EXPECT_TRUE(openai_compat::check_status(299, "x"));
    EXPECT_FALSE(openai_compat::check_status(199, "x"));
    auto refused = openai_compat::check_status(300, "moved");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "OpenAI API Error (300): moved");

    auto long_body = openai_compat::check_status(500, std::string(250, 'e') + std::string(250, 'f'));
    ASSERT_FALSE(long_body);
    EXPECT_EQ(long_body.error().message, "OpenAI API Error (500): " + std::string(200, 'e'));

    // Characters, not bytes: 300 two-byte characters give 200 of them.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
    auto chars = openai_compat::check_status(400, wide);
    ASSERT_FALSE(chars);
    EXPECT_EQ(chars.error().message, "OpenAI API Error (400): " + wide.substr(0, 400));

    auto echoed = openai_compat::check_status(401, "Incorrect key. Authorization: Bearer sk-abcdefghij1234567890XY");
    ASSERT_FALSE(echoed);
    EXPECT_EQ(echoed.error().message, "OpenAI API Error (401): Incorrect key. [REDACTED] [REDACTED]");
}

TEST(OpenAiStatusCheck, RedactsBeforeCuttingSoNoPartOfAKeyAtTheCutSurvives) {
    const std::string key = "sk-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    auto result = openai_compat::check_status(401, std::string(190, 'x') + key + " more text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "OpenAI API Error (401): " + std::string(190, 'x') + "[REDACTED]");
    EXPECT_EQ(result.error().message.find("sk-ABC"), std::string::npos);
}

TEST(GeminiErrorBody, KeepsShortBodiesAndCutsLongOnesAt200BytesWithAMarker) {
    EXPECT_EQ(google::truncate_error_body(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(google::truncate_error_body(std::string(300, 'a')), std::string(200, 'a') + "...");
    std::string straddling = std::string(199, 'a') + "\xC3\xA9" + "zz";
    EXPECT_EQ(google::truncate_error_body(straddling), std::string(199, 'a') + "...");
}

TEST(Utf8Text, ReplacesEachInvalidSequenceOnceAndCutsAtCharacterBoundaries) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xC3", "a" + fffd},
        {"\xE2\x82" "A", fffd + "A"},
        {"\xF0\x9F\x98", fffd},
        {"\xFF\xFE", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate is not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.input), c.expected);
        EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected);
    }
    EXPECT_EQ(text::cut_bytes("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(text::cut_bytes("ab\xC3\xA9", 4), "ab\xC3\xA9");
    EXPECT_EQ(text::cut_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(HttpRules, StatusTextsHeaderValuesAndUploadNames) {
    EXPECT_EQ(http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http::status_text(529), "529");

    EXPECT_TRUE(http::is_valid_header_value("Bearer abc.def"));
    EXPECT_TRUE(http::is_valid_header_value("tab\tand caf\xC3\xA9"));
    EXPECT_FALSE(http::is_valid_header_value("Bearer abc\r\nX-Injected: 1"));
    EXPECT_FALSE(http::is_valid_header_value(std::string("nul\0byte", 8)));
    EXPECT_FALSE(http::is_valid_header_value("del\x7F"));

    EXPECT_EQ(common::upload_file_name("/tmp/korvala-rec-42.wav"), "korvala-rec-42.wav");
    EXPECT_EQ(common::upload_file_name("/tmp/rec-\xFF.wav"), "audio.wav");
    EXPECT_EQ(common::upload_file_name("/tmp/folder/"), "audio.wav");
}

class ProxyVariables : public testing::ProviderTest {};

// The wait for a transcript follows the recording's length, read from the
// header's byte rate and the file's size: the header's own sizes wrap for a
// long recording, and a writer may put other chunks before the samples.
TEST(RecordingLength, ComesFromTheByteRateAndTheFileSize) {
    auto le32 = [](std::uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    auto fmt = [&](std::uint32_t rate, std::uint16_t channels) {
        std::string body = std::string("\x01\x00", 2) + static_cast<char>(channels) + '\0' + le32(rate) +
                           le32(rate * 2 * channels) + static_cast<char>(2 * channels) + '\0' + std::string("\x10\x00", 2);
        return "fmt " + le32(16) + body;
    };
    auto wav = [&](const std::string& chunks, std::uint32_t data_size, std::size_t bytes) {
        return "RIFF" + le32(0) + "WAVE" + chunks + "data" + le32(data_size) + std::string(bytes, '\x11');
    };
    struct Case {
        const char* name;
        std::string file;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {"16 kHz mono", wav(fmt(16000, 1), 96000, 96000), 3000ms},
        {"48 kHz stereo", wav(fmt(48000, 2), 192000, 192000), 1000ms},
        {"sizes wrapped or left open", wav(fmt(16000, 1), 0xFFFFFFFF, 64000), 2000ms},
        {"a list chunk before the samples", wav(fmt(16000, 1) + "LIST" + le32(5) + "abcde" + '\0', 32000, 32000),
         1000ms},
        {"no format before the samples", wav("", 32000, 32000), 0ms},
        {"not a WAV", "OggS" + std::string(64000, '\0'), 0ms},
        {"empty", "", 0ms},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "rec.wav";
        testing::write_file(path, c.file);
        EXPECT_EQ(common::wav_length(path), c.expected);
    }
    EXPECT_EQ(common::wav_length(dir.path() / "gone.wav"), 0ms);
}

TEST_F(ProxyVariables, PicksLowerThenUpperCaseAndFallsBackToAllProxy) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::string scheme;
        std::optional<std::string> proxy;
        std::optional<std::string> no_proxy;
    };
    const std::vector<Case> cases{
        {{{"HTTP_PROXY", "http://upper:1"}}, "http", "http://upper:1", std::nullopt},
        {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http", "http://lower:1", std::nullopt},
        {{{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, "http", "http://upper:1", std::nullopt},
        {{{"HTTPS_PROXY", "http://tls:1"}}, "https", "http://tls:1", std::nullopt},
        {{{"HTTPS_PROXY", "http://tls:1"}}, "http", std::nullopt, std::nullopt},
        {{{"ALL_PROXY", "http://all:1"}}, "https", "http://all:1", std::nullopt},
        {{{"HTTP_PROXY", "http://upper:1"}, {"NO_PROXY", "127.0.0.1,.local"}}, "http", "http://upper:1",
         "127.0.0.1,.local"},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<testing::ScopedEnv>> scoped;
        for (const auto& [name, value] : c.env) scoped.push_back(std::make_unique<testing::ScopedEnv>(name, value.c_str()));
        auto settings = http::proxy_from_environment(c.scheme);
        EXPECT_EQ(settings.proxy, c.proxy) << c.scheme;
        EXPECT_EQ(settings.no_proxy, c.no_proxy);
    }
}

}  // namespace
}  // namespace korvala::providers
