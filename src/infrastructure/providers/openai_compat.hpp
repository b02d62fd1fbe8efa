#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "domain/ai_provider.hpp"
#include "domain/json.hpp"
#include "domain/result.hpp"
#include "infrastructure/providers/common.hpp"

namespace korvala::providers {

// Every service that speaks the OpenAI chat-completions and
// audio-transcriptions protocol; the only client that allows plain HTTP, and
// only to a loopback host (local model servers).
class OpenAiCompatProvider final : public domain::AiProvider {
public:
    explicit OpenAiCompatProvider(ClientOptions options = {}) : options_(std::move(options)) {}

    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage> messages,
                                                 const domain::ProviderConfig& config) override;
    domain::ProviderResult<std::string> transcribe(const std::filesystem::path& audio_path,
                                                   const domain::ProviderConfig& config) override;

private:
    ClientOptions options_;
};

namespace openai_compat {

// The configured endpoint (else `builtin_base`) checked by the endpoint rule,
// without trailing "/", followed by `path`.
domain::ProviderResult<std::string> endpoint_url(const std::optional<std::string>& configured, std::string_view path,
                                                 std::string_view builtin_base);

std::string redact_secrets(std::string_view text);

// A status outside 200-299 becomes "OpenAI API Error (<status>): <detail>",
// the detail being the redacted body cut to 200 characters.
tl::expected<void, domain::ProviderError> check_status(long status, std::string_view body,
                                                       std::string_view api_key = {});

// A chat message as the OpenAI protocol writes it (also used by Mistral).
json::Json message_object(const domain::ChatMessage& message);

// The answer joined from a complete streamed chat body; the error's detail
// when a piece of text in it cannot be decoded or `stop` came first.
Result<std::string> parse_stream(std::string_view body, std::stop_token stop = {});

}  // namespace openai_compat
}  // namespace korvala::providers
