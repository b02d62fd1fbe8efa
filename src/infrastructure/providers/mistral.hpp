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

// OpenAI-style streamed chat completions on the Mistral API.
class MistralProvider final : public domain::AiProvider {
public:
    explicit MistralProvider(ClientOptions options = {}) : options_(std::move(options)) {}

    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage> messages,
                                                 const domain::ProviderConfig& config) override;

private:
    ClientOptions options_;
};

namespace mistral {

// A non-empty configured endpoint (used as is when it ends in
// "/chat/completions", else with "/v1/chat/completions" appended), or
// `builtin_base` + "/v1/chat/completions".
domain::ProviderResult<std::string> chat_url(const std::optional<std::string>& endpoint,
                                             std::string_view builtin_base);

// Joins the deltas of a streamed reply fed in pieces. Once the lines read
// (an unfinished one included) add up to more than the size limit it stops
// and keeps what it has.
class StreamParser {
public:
    // Reading an event gives up at `stop`.
    explicit StreamParser(std::stop_token stop = {}) : stop_(std::move(stop)) {}
    // False once reading should stop.
    bool feed(std::string_view chunk);
    // Takes the last line when it had no "\n".
    void finish();
    // The answer, or the error's detail when a piece of it cannot be decoded.
    Result<std::string> take_answer();

private:
    bool handle_line(std::string_view raw);

    std::stop_token stop_;
    sse::LineBuffer lines_;
    std::string scratch_;
    std::string answer_;
    std::size_t total_ = 0;
    bool done_ = false;
    bool over_limit_ = false;
};

}  // namespace mistral
}  // namespace korvala::providers
