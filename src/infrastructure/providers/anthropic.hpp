#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "domain/ai_provider.hpp"
#include "domain/result.hpp"
#include "infrastructure/providers/common.hpp"
#include "infrastructure/providers/sse.hpp"

namespace korvala::providers {

// The Messages API with streaming on; events are read as they arrive.
class AnthropicProvider final : public domain::AiProvider {
public:
    explicit AnthropicProvider(ClientOptions options = {}) : options_(std::move(options)) {}

    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage> messages,
                                                 const domain::ProviderConfig& config) override;

private:
    ClientOptions options_;
};

namespace anthropic {

domain::ProviderError provider_error(std::string message);

// The configured endpoint (used as is when it ends in "/messages", else with
// "/v1/messages" appended), or `builtin_base` + "/v1/messages".
domain::ProviderResult<std::string> messages_url(const std::optional<std::string>& endpoint,
                                                 std::string_view builtin_base);

// Collects text deltas from server-sent events fed in arbitrary pieces.
// Text is decoded per complete line, so a character split between two
// pieces stays whole.
class StreamParser {
public:
    // Reading an event gives up at `stop`.
    explicit StreamParser(std::stop_token stop = {}) : stop_(std::move(stop)) {}
    // False once the stream has ended ("[DONE]" or message_stop).
    bool feed(std::string_view chunk);
    const std::string& answer() const { return answer_; }
    // The answer, or the error's detail when a piece of it cannot be decoded.
    Result<std::string> take_answer();

private:
    bool handle_line(std::string_view raw);  // false: end of stream

    std::stop_token stop_;
    sse::LineBuffer lines_;
    std::string scratch_;
    std::string answer_;
    bool ended_ = false;
};

}  // namespace anthropic
}  // namespace korvala::providers
