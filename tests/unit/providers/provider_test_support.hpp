/*
 * Shared helpers for provider tests. A fixture base unsets every proxy variable while each test
 * runs. Builders make a single user chat message, and the body of a recorded request can be parsed
 * as JSON. Two helpers produce streaming events in two wire formats, and another sets a JSON reply
 * for fake server handlers.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_http_server.hpp"
#include "doubles/log_capture.hpp"
#include "doubles/test_ca.hpp"
#include "domain/ai_provider.hpp"
#include "domain/json.hpp"
#include "support/test_support.hpp"

namespace korvala::testing {

// Loopback requests must not go through a proxy of the machine that runs the
// tests; proxy tests set the variables they need themselves.
class ProviderTest : public ::testing::Test {
protected:
    // Passing nullptr unsets the variable while the fixture lives; both spellings are cleared so
    // neither case of the name is left set.
    ScopedEnv http_proxy_{"http_proxy", nullptr};
    ScopedEnv http_proxy_upper_{"HTTP_PROXY", nullptr};
    ScopedEnv https_proxy_{"https_proxy", nullptr};
    ScopedEnv https_proxy_upper_{"HTTPS_PROXY", nullptr};
    ScopedEnv all_proxy_{"all_proxy", nullptr};
    ScopedEnv all_proxy_upper_{"ALL_PROXY", nullptr};
    ScopedEnv no_proxy_{"no_proxy", nullptr};
    ScopedEnv no_proxy_upper_{"NO_PROXY", nullptr};
};

inline domain::ChatMessage user_message(std::string content) {
    domain::ChatMessage message;
    message.role = "user";
    message.content = std::move(content);
    return message;
}

inline std::vector<domain::ChatMessage> one_message(std::string content = "Hello") {
    return {user_message(std::move(content))};
}

// nlohmann::json::parse throws on a body that is not valid JSON, so a malformed request fails the
// test instead of comparing garbage.
inline nlohmann::json body_json(const RecordedRequest& request) { return nlohmann::json::parse(request.body); }

// "data: {...}\n\n" events.
inline std::string openai_event(const std::string& text) {
    // dump() escapes the text, so any string arrives as a valid JSON string inside one chat-stream
    // delta chunk.
    nlohmann::json chunk{{"id", "c1"}, {"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
    return "data: " + chunk.dump() + "\n\n";
}

inline std::string anthropic_event(const std::string& text) {
    nlohmann::json event{{"type", "content_block_delta"},
                         {"index", 0},
                         {"delta", {{"type", "text_delta"}, {"text", text}}}};
    // An event line names the event, a data line carries it, and the blank line ends it.
    return "event: content_block_delta\ndata: " + event.dump() + "\n\n";
}

inline void reply_json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

}  // namespace korvala::testing
