/*
 * Times every path by which JSON from outside enters the program against two key sets: 200,000
 * distinct keys and 40,000 keys built to share one std::hash value. The paths are the
 * command-argument parser, the settings patch command, the transcribe argument reader, five
 * provider replies served by a local HTTPS fake server, and the model catalogue loader. Each path
 * is a lambda in a table, and the final loop runs every key set through every path, checking one
 * run's CPU time against a 10-second bound. The provider lambdas share the fixture's `reply`
 * string, which the catch-all handler returns, so each one sets it before calling its provider.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commands/transcribe_args.hpp"
#include "domain/json.hpp"
#include "infrastructure/model_catalog_file.hpp"
#include "infrastructure/providers/anthropic.hpp"
#include "infrastructure/providers/azure_openai.hpp"
#include "infrastructure/providers/google.hpp"
#include "infrastructure/providers/mistral.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "support/colliding_keys.hpp"
#include "support/cpu_time.hpp"
#include "unit/commands/commands_harness.hpp"
#include "unit/providers/provider_test_support.hpp"

// Objects of very many keys, or of keys chosen to share one hash, on every
// road by which JSON from outside comes in: each costs time in proportion to
// its length. Before, one streamed event of 200,000 keys took 53 s and a
// settings patch of 300,000 keys about 220 s.
namespace korvala {
namespace {

using namespace std::chrono_literals;
using domain::ProviderConfig;
using testing::FakeHttpServer;

// `"key":value,` for each key.
std::string members(const std::vector<std::string>& keys, const std::string& value = "0") {
    // The trailing comma after each member is deliberate: every caller appends one more member
    // that closes the object, so the padding keys always come before the fields the reader
    // actually needs.
    std::string out;
    for (const auto& key : keys) out += testing::json_text(key) + ":" + value + ",";
    return out;
}

// ASSERT stops at the first failure and shows the provider's own error message. Each reply below
// places "ok" after the padding keys, so a match shows the whole object was read.
void expect_answer(const domain::ProviderResult<std::string>& answer) {
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "ok");
}

// endpoint_url is set only when an endpoint is given, so providers built from ClientOptions take
// their address from there. Only the Azure path passes the server URL this way.
ProviderConfig config(std::string endpoint = {}) {
    ProviderConfig c;
    c.model = "model";
    c.api_key = "key-0123456789abcdef";
    if (!endpoint.empty()) c.endpoint_url = std::move(endpoint);
    return c;
}

class HostileJson : public testing::ProviderTest {
protected:
    void SetUp() override {
        // One handler answers POSTs to any path and reads `reply` when the request arrives, so
        // each path can change the body between runs without restarting the server.
        server.post(".*", [this](const auto&, httplib::Response& res) { res.set_content(reply, "text/plain"); });
        server.start();
    }

    providers::ClientOptions options(std::string path = {}) {
        // The test CA lets TLS verification pass against the HTTPS fake server. The 60 s timeout
        // is well above the 10 s bound, so a slow parse fails the time check rather than the
        // request.
        return providers::ClientOptions{server.url() + path, testing::test_ca().ca_file, 60s};
    }

    // Written by the test thread before each complete() call and read by the server's handler
    // thread while that call is in flight.
    std::string reply;
    // Holds catalog.json for the catalogue path.
    testing::TempDir home;
    // Declared last: destroyed first, so no handler thread outlives what it calls.
    FakeHttpServer server{FakeHttpServer::Scheme::Https};
};

TEST_F(HostileJson, EveryRoadReadsObjectsOfManyOrCollidingKeysInLinearTime) {
    std::vector<std::string> distinct;
    for (int i = 0; i < 200'000; ++i) distinct.push_back("k" + std::to_string(i));
    // Built by test support to collide under std::hash<std::string>, so a hash-based object map
    // would put them all in one bucket.
    const std::vector<std::string> colliding = testing::colliding_keys(40'000);
#ifdef __GLIBCXX__
    // This check runs only with libstdc++; other standard libraries hash differently, so the
    // collision claim is verified only where it holds.
    const std::hash<std::string> hash;
    for (const auto& key : colliding) ASSERT_EQ(hash(key), hash(colliding.front()));
#endif

    struct Road {
        const char* name;
        // Runs the road over an object holding `keys` besides what it needs.
        std::function<void(const std::vector<std::string>& keys)> run;
    };
    const std::vector<Road> roads{
        {"a command's arguments",
         [](const std::vector<std::string>& keys) {
             // "x" is given twice after the padding. A last value of 2 and exactly one recorded
             // duplicate prove the parser read the long object through to its end.
             auto document = json::parse_document("{" + members(keys) + R"("x":1,"x":2})");
             ASSERT_TRUE(document) << document.error().message;
             EXPECT_EQ(document->value["x"], 2);
             EXPECT_EQ(document->duplicates.size(), 1u);
         }},
        {"a settings patch",
         [](const std::vector<std::string>& keys) {
             testing::CommandsHarness h;
             const std::string many = members(keys);
             // The padding appears twice, at the top of the patch and inside "app", so both an
             // outer and a nested object are large. The nested "theme" must still be applied.
             auto reply = h.ok("patch_settings", R"({"patch":{)" + many + R"("app":{)" + many + R"("theme":"dark"}}})");
             EXPECT_EQ(reply["app"]["theme"], "dark");
         }},
        {"the transcribe command's arguments",
         [](const std::vector<std::string>& keys) {
             // The assertion requires success even though the padding keys come before the
             // required transcribe fields.
             auto args = commands::transcribe::read_args_exact(
                 "transcribe_audio",
                 "{" + members(keys) + R"("audioData":[1,2],"target":"text","language":"en","outputLanguage":""})");
             ASSERT_TRUE(args) << args.error().message;
         }},
        {"an OpenAI-compatible stream event",
         [this](const std::vector<std::string>& keys) {
             // Server-sent event framing: a "data: " prefix and a blank line ending the event.
             reply = "data: {" + members(keys) + R"("choices":[{"delta":{"content":"ok"}}]})" + "\n\n";
             expect_answer(providers::OpenAiCompatProvider(options()).complete(testing::one_message(), config()));
         }},
        {"an Anthropic stream event",
         [this](const std::vector<std::string>& keys) {
             reply = "data: {" + members(keys) + R"("type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}})" +
                     "\n\n";
             expect_answer(providers::AnthropicProvider(options()).complete(testing::one_message(), config()));
         }},
        {"a Mistral stream event",
         [this](const std::vector<std::string>& keys) {
             reply = "data: {" + members(keys) + R"("choices":[{"delta":{"content":"ok"}}]})" + "\n\n";
             expect_answer(providers::MistralProvider(options()).complete(testing::one_message(), config()));
         }},
        {"a Gemini reply",
         [this](const std::vector<std::string>& keys) {
             // The Gemini reply is a JSON array holding one object, not a stream event.
             reply = "[{" + members(keys) + R"("candidates":[{"content":{"parts":[{"text":"ok"}]}}]}])";
             expect_answer(providers::GoogleProvider(options()).complete(testing::one_message(), config()));
         }},
        {"an Azure OpenAI reply",
         [this](const std::vector<std::string>& keys) {
             reply = "{" + members(keys) + R"("choices":[{"message":{"content":"ok"}}]})";
             providers::AzureOptions azure;
             azure.ca_file = testing::test_ca().ca_file;
             azure.timeout = 60s;
             // Azure does not use options(). Its CA and timeout travel in AzureOptions, and its
             // endpoint travels in the config.
             expect_answer(providers::AzureOpenAiProvider(azure).complete(testing::one_message(), config(server.url())));
         }},
        {"the model catalogue file",
         [this](const std::vector<std::string>& keys) {
             // Each key a list of one model: past the first 10,000 all of them go.
             testing::write_file(home.path() / "catalog.json",
                                 R"({"providers":{"p":{)" + members(keys, R"(["m"])") + R"("z":[]}}})");
             // Both key sets exceed kMaxCatalogModels. However many keys came in, the object under
             // "p" is cut to the same fixed size, the cap plus one member.
             auto document = model_catalog::load(home.path() / "catalog.json");
             ASSERT_TRUE(document);
             EXPECT_EQ((*document)["providers"]["p"].size(), model_catalog::kMaxCatalogModels + 1);
         }},
    };

    // Pointers avoid copying the 200,000-string vector into the table.
    const std::vector<std::pair<const char*, const std::vector<std::string>*>> key_sets{
        {"200,000 keys", &distinct}, {"40,000 colliding keys", &colliding}};
    for (const auto& [keys_name, keys] : key_sets) {
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(road.name) + " with " + keys_name);
            // CPU time, not wall time, is compared against testing::cpu_bound(10s). The trace
            // names both the path and the key set when a run is too slow.
            const auto start = testing::cpu_now();
            road.run(*keys);
            // The quadratic reading took 30 s and more.
            EXPECT_LT(testing::cpu_now() - start, testing::cpu_bound(10s));
        }
    }
}

}  // namespace
}  // namespace korvala
