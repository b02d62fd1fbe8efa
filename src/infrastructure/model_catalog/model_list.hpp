#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/json.hpp"
#include "domain/result.hpp"

// Turning the public model list into the providers of model_catalog.json:
// which models are kept, how their ids are normalised and ordered, and the
// checks a new catalogue must pass before it replaces the old one.
namespace korvala::model_catalog {

inline constexpr std::string_view kDefaultModelListUrl = "https://openrouter.ai/api/v1/models";
inline constexpr std::size_t kMinListedModels = 20;
inline constexpr std::size_t kMinKnownProviders = 3;
inline constexpr std::size_t kMinRequiredProviderModels = 3;
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};
inline constexpr std::size_t kLogCutBytes = 150;
inline constexpr std::chrono::seconds kStaleAfter{2'678'400};  // 31 days

// Vendor name in the public list -> provider id of this program; the provider
// ids are the catalogue's known providers.
const std::map<std::string, std::string>& vendor_providers();
// The providers a new catalogue must hold enough models for, in check order.
const std::vector<std::string>& required_providers();

struct ModelEntry {
    std::vector<std::string> caps;
    std::optional<std::uint64_t> context;
    std::optional<std::uint64_t> max_out;
    std::string model_id;
    bool operator==(const ModelEntry&) const = default;
};

// Vendor prefix and variant suffix removed ("openai/gpt-5.2:free" -> "gpt-5.2");
// for anthropic every "." becomes "-".
std::string normalise_model_id(std::string_view list_id, std::string_view provider_id);
// Whether a normalised id is one of the models never suggested.
bool is_excluded_model(std::string_view model_id);

// Whether `a` is listed before `b`: larger context first, then larger max_out
// (a missing value counts as 0). Used with a stable sort.
bool compare_models(const ModelEntry& a, const ModelEntry& b);

// {provider id: {"llm": [entry, ...]}} for every provider that kept a model.
nlohmann::json parse_model_list(const json::Json& body);

// The first failed check, as the user-facing message.
Result<void> validate(const nlohmann::json& providers);

// Elements of all array members of all provider objects.
std::uint64_t json_count_array_items(const nlohmann::json& providers);

// At most 150 bytes, cut on a character boundary and followed by "..." when cut.
std::string truncate_for_log(std::string_view text);

nlohmann::json entry_to_json(const ModelEntry& entry);

}  // namespace korvala::model_catalog
