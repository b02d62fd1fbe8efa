/*
 * Keeps provider descriptors and factories by provider id. `with_builtins` fills the registry from
 * builtin_providers. `get` and `create_provider` call the factory on each call. `list` returns
 * descriptors sorted by display_order and caches the sorted id order, and `register_provider`
 * clears that cache.
 */
#include "application/provider_registry.hpp"

#include <algorithm>
#include <limits>

#include "domain/ui_text.hpp"

namespace korvala::application {

ProviderRegistry ProviderRegistry::with_builtins(const std::filesystem::path& model_catalog_path,
                                                 const ProviderClientSettings& settings) {
    ProviderRegistry registry;
    for (auto& [descriptor, factory] : builtin_providers(model_catalog_path, settings))
        registry.register_provider(std::move(descriptor), std::move(factory));
    return registry;
}

void ProviderRegistry::register_provider(ProviderDescriptor descriptor, ProviderFactory factory) {
    std::string id = descriptor.provider_id;
    // Registering an id again replaces its entry. The cached order is dropped so that `list` sorts
    // again.
    entries_.insert_or_assign(std::move(id), Entry{std::move(descriptor), std::move(factory)});
    sorted_ids_.reset();
}

Result<std::unique_ptr<domain::AiProvider>> ProviderRegistry::get(std::string_view provider_id) const {
    auto found = entries_.find(provider_id);
    // An unknown id, an empty factory and a factory that returns null all give the same "unknown
    // provider" error.
    if (found == entries_.end() || !found->second.factory)
        return fail(i18n::t_key(i18n::UiTextKey::ErrorProviderUnknown, {{"provider_id", provider_id}}));
    auto provider = found->second.factory();
    if (!provider) return fail(i18n::t_key(i18n::UiTextKey::ErrorProviderUnknown, {{"provider_id", provider_id}}));
    return provider;
}

// The function is not const because it fills the id-order cache on first use after any
// registration.
std::vector<ProviderDescriptor> ProviderRegistry::list() {
    if (!sorted_ids_) {
        std::vector<std::string> ids;
        ids.reserve(entries_.size());
        for (const auto& [id, entry] : entries_) ids.push_back(id);
        auto order = [this](const std::string& id) {
            auto found = entries_.find(id);
            return found == entries_.end() ? std::numeric_limits<std::int32_t>::max()
                                           : found->second.descriptor.display_order;
        };
        // The sort is stable, so ids with equal display_order keep the order of entries_. For
        // example, orders a=2, b=1, c=2 give b, a, c when entries_ yields a, b, c.
        std::stable_sort(ids.begin(), ids.end(),
                         [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
        sorted_ids_ = std::move(ids);
    }
    std::vector<ProviderDescriptor> out;
    out.reserve(sorted_ids_->size());
    for (const auto& id : *sorted_ids_)
        if (auto found = entries_.find(id); found != entries_.end()) out.push_back(found->second.descriptor);
    return out;
}

const ProviderDescriptor* ProviderRegistry::descriptor(std::string_view provider_id) const {
    // Returns null for an unknown id.
    auto found = entries_.find(provider_id);
    return found == entries_.end() ? nullptr : &found->second.descriptor;
}

ProviderDescriptor* ProviderRegistry::mutable_descriptor(std::string_view provider_id) {
    auto found = entries_.find(provider_id);
    return found == entries_.end() ? nullptr : &found->second.descriptor;
}

// Gives none for an unknown id, and `prepare` then treats that provider as needing a key.
std::optional<domain::ProviderInfo> ProviderRegistry::provider_info(std::string_view provider_id) const {
    const ProviderDescriptor* found = descriptor(provider_id);
    if (!found) return std::nullopt;
    return domain::ProviderInfo{found->default_endpoint_url, found->requires_auth, found->requires_endpoint,
                                found->display_name};
}

std::unique_ptr<domain::AiProvider> ProviderRegistry::create_provider(std::string_view provider_id) const {
    // The error message is dropped here, so the caller sees only a null provider.
    auto provider = get(provider_id);
    return provider ? std::move(*provider) : nullptr;
}

}  // namespace korvala::application
