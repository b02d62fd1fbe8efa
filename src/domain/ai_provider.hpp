#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// The one interface every AI service is reached through, and the records that
// cross it. Calls block the calling thread until the service has answered or
// the client's time-out has passed, so callers run them on worker threads.
namespace korvala::domain {

struct ChatMessage {
    std::string role;
    std::string content;
    std::string audio_format;  // read only when audio_base64 is present
    std::optional<std::string> image_base64;  // PNG, standard base64, no "data:" prefix
    std::optional<std::string> audio_base64;

    bool operator==(const ChatMessage&) const = default;
};

struct ProviderConfig {
    std::string model;
    std::string api_key;  // for "oauth2": the JSON credentials text
    std::string auth_method = "api_key";
    std::optional<std::string> endpoint_url;  // none: the client's built-in base
    std::optional<std::string> system_prompt;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<std::string> token_url;
    std::optional<std::string> api_version;
    double temperature = 0.7;
};

enum class ProviderErrorKind { MissingEndpoint, InvalidConfig, RequestFailed };

struct ProviderError {
    std::string message;  // complete text for the user; never holds a secret
    std::optional<std::string> provider;
    ProviderErrorKind kind = ProviderErrorKind::RequestFailed;
};

template <class T>
using ProviderResult = tl::expected<T, ProviderError>;

inline tl::unexpected<ProviderError> provider_failure(std::string message,
                                                      std::optional<std::string> provider = std::nullopt,
                                                      ProviderErrorKind kind = ProviderErrorKind::RequestFailed) {
    return tl::unexpected<ProviderError>(ProviderError{std::move(message), std::move(provider), kind});
}

class AiProvider {
public:
    virtual ~AiProvider() = default;

    virtual ProviderResult<std::string> complete(std::vector<ChatMessage> messages, const ProviderConfig& config) = 0;

    // Services without speech-to-text keep this.
    virtual ProviderResult<std::string> transcribe(const std::filesystem::path& audio_path,
                                                   const ProviderConfig& config) {
        (void)audio_path;
        (void)config;
        return provider_failure("STT not supported by this provider");
    }
};

// What the pipeline needs to know about a provider before it calls one.
struct ProviderInfo {
    std::optional<std::string> default_endpoint_url;
    bool requires_auth = true;
    bool requires_endpoint = false;
    std::string display_name{};
};

// The pipeline's view of the provider registry.
class ProviderRegistryPort {
public:
    virtual ~ProviderRegistryPort() = default;
    // None for an unknown provider id.
    virtual std::optional<ProviderInfo> provider_info(std::string_view provider_id) const = 0;
    // A fresh client, or null for an unknown provider id.
    virtual std::unique_ptr<AiProvider> create_provider(std::string_view provider_id) const = 0;
};

}  // namespace korvala::domain
