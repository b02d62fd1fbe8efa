#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ai_provider.hpp"
#include "domain/result.hpp"

namespace korvala::application {

struct ModelPreset {
    std::optional<std::string> llm_model;
    std::optional<std::string> stt_model;
    std::optional<std::string> audio_model;
};

// A companion connection that can be added under a connection of a provider.
struct ChildPreset {
    std::string preset_id;
    std::string label;        // UI-text key
    std::string description;  // UI-text key; its text holds "{model_id}"
    std::string model_id;
    std::vector<std::string> capabilities;
    std::vector<std::string> default_for;
    std::int32_t default_priority = 0;
};

using ModelLists = std::map<std::string, std::vector<std::string>>;  // capability -> model ids, in order

struct ProviderDescriptor {
    std::string provider_id;
    std::string display_name;
    std::vector<std::string> capabilities;
    std::string provider_class;  // "cloud" or "local"
    std::vector<std::string> supported_auth_methods;
    std::vector<ChildPreset> child_presets;
    std::optional<std::string> default_endpoint_url;
    std::optional<std::string> setup_hint;  // ready text
    std::optional<std::string> api_key_help_url;
    std::optional<ModelPreset> recommended_models;
    ModelLists curated_models;
    ModelLists model_caps;  // model id -> capability names
    std::int32_t display_order = 0;
    bool requires_auth = false;
    bool requires_endpoint = false;
    bool hidden = false;
};

using ProviderFactory = std::function<std::unique_ptr<domain::AiProvider>()>;

// How the built-in factories make their clients. The program passes nothing;
// tests (and a test host) point clients at loopback fakes.
struct ProviderClientSettings {
    std::optional<std::string> ca_file;
    std::map<std::string, std::string> base_urls;  // provider id -> base URL of that provider's client
};

class ProviderRegistry final : public domain::ProviderRegistryPort {
public:
    ProviderRegistry() = default;

    // The eleven built-in providers, their model lists updated from the model
    // catalogue file at `model_catalog_path` when it has any.
    static ProviderRegistry with_builtins(const std::filesystem::path& model_catalog_path,
                                          const ProviderClientSettings& settings = {});

    // Replaces any entry with the same id.
    void register_provider(ProviderDescriptor descriptor, ProviderFactory factory);

    // A new client, or "Unknown provider: <id>".
    Result<std::unique_ptr<domain::AiProvider>> get(std::string_view provider_id) const;

    // Descriptors by ascending display order (ties stay in id order).
    std::vector<ProviderDescriptor> list();

    const ProviderDescriptor* descriptor(std::string_view provider_id) const;
    // For the catalogue refresh, which replaces model lists in place.
    ProviderDescriptor* mutable_descriptor(std::string_view provider_id);

    std::optional<domain::ProviderInfo> provider_info(std::string_view provider_id) const override;
    std::unique_ptr<domain::AiProvider> create_provider(std::string_view provider_id) const override;

    // The cached display order; none until the first listing after a registration.
    const std::optional<std::vector<std::string>>& sorted_ids() const { return sorted_ids_; }

private:
    struct Entry {
        ProviderDescriptor descriptor;
        ProviderFactory factory;
    };
    std::map<std::string, Entry, std::less<>> entries_;
    std::optional<std::vector<std::string>> sorted_ids_;
};

// The built-in descriptors with their factories, in registration order.
std::vector<std::pair<ProviderDescriptor, ProviderFactory>> builtin_providers(
    const std::filesystem::path& model_catalog_path, const ProviderClientSettings& settings);

}  // namespace korvala::application
