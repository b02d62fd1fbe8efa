/*
 * Checks that create_connection and update_connection judge endpoint and token URLs the same way
 * loading settings.json does. Each case builds one connection record. A refused record must fail
 * both commands with the exact refusal text and leave the harness snapshot unchanged. An accepted
 * record is created, updated under its own id, and then read back from the settings file with both
 * URLs intact.
 */
#include <gtest/gtest.h>

#include "config/settings_file.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

const std::string kEndpointRefused =
    "Endpoint URL not allowed: use HTTPS (plain HTTP only for localhost or a local provider); private network and "
    "cloud metadata addresses are refused.";
const std::string kTokenRefused =
    "Token URL not allowed: use HTTPS to a public host; localhost, private network and cloud metadata addresses are "
    "refused.";

// Builds the smallest LLM connection the commands accept; an empty endpoint or token leaves the
// key out entirely, so "" in a case means the URL is absent rather than empty.
json::Json connection(const std::string& id, const std::string& provider, const std::string& endpoint,
                      const std::string& token = "") {
    json::Json c{{"connection_id", id},      {"display_name", id}, {"provider_id", provider},
                 {"capabilities", {"llm"}},  {"model_id", "m"},    {"default_for", json::Json::array()}};
    if (!endpoint.empty()) c["endpoint_url"] = endpoint;
    if (!token.empty()) c["token_url"] = token;
    return c;
}

// Create takes the record under "connection"; update below also needs "connectionId" naming the
// record to replace.
std::string create_args(const json::Json& c) { return json::dump_compact(json::Json{{"connection", c}}); }
std::string update_args(const std::string& id, const json::Json& c) {
    return json::dump_compact(json::Json{{"connectionId", id}, {"connection", c}});
}

struct Case {
    std::string provider;
    std::string endpoint;
    std::string token;
    std::string refusal;  // empty: accepted
};

// Entry and the next start judge a URL alike: what create and update accept
// comes back from settings.json, and what the load would clear is refused.
TEST(ConnectionUrls, CreateAndUpdateKeepWhatTheNextStartKeepsAndRefuseTheRest) {
    const std::vector<Case> cases{
        {"openai", "http://127.0.0.1:48301/v1", "", ""},
        {"azure-ai-inference", "http://localhost:48301/v1", "", ""},
        {"anthropic", "https://[::1]:8443", "", ""},
        {"ollama", "http://gpu-box.example:11434/v1", "", ""},
        {"azure-openai", "https://res.example.com", "https://login.example.com/token", ""},
        {"openai", "http://api.example.com/v1", "", kEndpointRefused},
        {"ollama", "http://10.0.0.5:11434/v1", "", kEndpointRefused},
        {"openai", "https://169.254.169.254/v1", "", kEndpointRefused},
        {"openai", "https://metadata.google.internal/", "", kEndpointRefused},
        {"azure-ai-inference", "https://[fd00::1]/v1", "", kEndpointRefused},
        {"openai", "ftp://api.example.com/", "", kEndpointRefused},
        {"azure-openai", "https://res.example.com", "http://login.example.com/token", kTokenRefused},
        {"azure-openai", "https://res.example.com", "https://127.0.0.1/token", kTokenRefused},
        {"azure-openai", "https://res.example.com", "https://10.1.2.3/token", kTokenRefused},
    };
    CommandsHarness h;
    // This connection has no endpoint, and refused updates target it, so an update can only fail
    // on the URL rules and not on an unknown id.
    h.ok("create_connection", create_args(connection("base", "openai", "")));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.provider + " " + c.endpoint + " " + c.token);
        // One id per case (c0, c1, ...) keeps accepted records from colliding with each other in
        // the settings document.
        const std::string id = "c" + std::to_string(i);
        auto record = connection(id, c.provider, c.endpoint, c.token);
        if (!c.refusal.empty()) {
            auto before = h.snapshot();
            EXPECT_EQ(h.error("create_connection", create_args(record)), c.refusal);
            EXPECT_EQ(h.error("update_connection", update_args("base", record)), c.refusal);
            // An equal snapshot shows that neither refused call stored anything, not even part of
            // the record.
            EXPECT_TRUE(h.snapshot() == before);
            continue;
        }
        h.ok("create_connection", create_args(record));
        // Updating with the same record checks that update accepts what create accepted before the
        // file is read back.
        h.ok("update_connection", update_args(id, record));
        // Reads settings.json from disk afresh, as the next start would, so anything the load
        // clears shows up here as a changed URL.
        auto reloaded = settings::load_from(h.app.settings_path());
        auto kept = std::find_if(reloaded.connections.begin(), reloaded.connections.end(),
                                 [&](const auto& k) { return k.connection_id == id; });
        ASSERT_NE(kept, reloaded.connections.end());
        EXPECT_EQ(kept->endpoint_url, c.endpoint);
        // An absent token comes back as an empty optional; comparing it as "" matches cases that
        // give no token.
        EXPECT_EQ(kept->token_url.value_or(""), c.token);
    }
}

}  // namespace
}  // namespace korvala::testing
