#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "domain/ai_provider.hpp"

namespace korvala::providers {

struct AzureOptions {
    std::optional<std::string> ca_file;  // tests only
    std::chrono::milliseconds timeout{60'000};
    std::chrono::milliseconds token_timeout{15'000};
    // Wall-clock seconds since the Unix epoch; the system clock when empty.
    std::function<double()> clock;
};

struct CachedToken {
    std::string access_token;
    std::string app_key;
    double expires_at = 0;
};

// Azure OpenAI resources: deployment and api-version in the URL, the key or an
// OAuth client-credentials token in "api-key", chat replies not streamed.
class AzureOpenAiProvider final : public domain::AiProvider {
public:
    explicit AzureOpenAiProvider(AzureOptions options = {}) : options_(std::move(options)) {}

    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage> messages,
                                                 const domain::ProviderConfig& config) override;
    domain::ProviderResult<std::string> transcribe(const std::filesystem::path& audio_path,
                                                   const domain::ProviderConfig& config) override;

    // The credential for "api-key" and, for OAuth, the app key when there is one.
    domain::ProviderResult<std::pair<std::string, std::optional<std::string>>> get_access_token(
        const domain::ProviderConfig& config);
    void invalidate_token(const domain::ProviderConfig& config);
    std::size_t cached_token_count() const;

private:
    double now() const;
    // The request URL for `operation`, or the missing-endpoint / endpoint-rule error.
    domain::ProviderResult<std::string> resource_url(const domain::ProviderConfig& config,
                                                     std::string_view operation) const;

    AzureOptions options_;
    mutable std::mutex cache_mutex_;
    std::map<std::string, CachedToken> token_cache_;
};

}  // namespace korvala::providers
