#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "domain/ai_provider.hpp"
#include "domain/json.hpp"
#include "domain/result.hpp"
#include "infrastructure/providers/common.hpp"

namespace korvala::providers {

// Gemini's streamed content generation, read whole: a JSON array of response
// objects, or failing that, one object per line.
class GoogleProvider final : public domain::AiProvider {
public:
    explicit GoogleProvider(ClientOptions options = {}) : options_(std::move(options)) {}

    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage> messages,
                                                 const domain::ProviderConfig& config) override;

private:
    ClientOptions options_;
};

namespace google {

// Appends the text of every part of every candidate, in order.
void append_candidate_text(const json::Json& response, std::string& answer);

// At most 200 bytes (cut at a character boundary), "..." appended when cut.
std::string truncate_error_body(std::string_view body);

// The answer in a complete reply body; the error's detail when a piece of
// text in it cannot be decoded or `stop` came first.
Result<std::string> extract_text(std::string_view body, std::stop_token stop = {});

}  // namespace google
}  // namespace korvala::providers
