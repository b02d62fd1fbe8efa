/*
 * Turns the public model list into provider groups for the catalogue. read_element keeps an
 * element only if its vendor prefix maps to a known provider, it outputs text, its normalised id
 * is not excluded and it has no expiration date string. parse_model_list drops repeated ids per
 * provider, caps the total at kMaxCatalogModels and orders each provider's models with a stable
 * sort. validate then checks that enough known providers are present and that each required
 * provider has enough models; the exclusion regexes are compiled once on first use.
 */
#include "infrastructure/model_catalog/model_list.hpp"

#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "domain/ui_text.hpp"
#include "infrastructure/model_catalog_file.hpp"

namespace korvala::model_catalog {
namespace {

// Wider than vendor_providers: these prefixes serve only to strip the vendor from an id, matched
// case-insensitively, and the first match is removed.
constexpr std::array<std::string_view, 18> kVendorPrefixes{
    "openai/",  "google/",     "anthropic/", "deepseek/",   "mistralai/",    "meta-llama/",
    "alibaba/", "x-ai/",       "qwen/",      "nvidia/",     "baidu/",        "bytedance/",
    "cohere/",  "moonshotai/", "minimax/",   "perplexity/", "nousresearch/", "z-ai/"};

// All patterns are anchored at the start and used with a partial match, so those without "$"
// exclude a whole family ("^gpt-4o" also drops "gpt-4o-mini") while those with "$" drop only the
// exact id ("gpt-4.1" passes "^gpt-4$").
constexpr std::array<std::string_view, 9> kExcludedPatterns{
    R"(^gpt-3\.5-turbo)",        R"(^gpt-4$)",     R"(^gpt-4-.*-preview)", R"(^gpt-4o)",
    R"(^gpt-4-turbo)",           R"(^chatgpt-4o)", R"(^claude-3-haiku$)",  R"(^claude-3-5-sonnet$)",
    R"(^gemini-2\.0-flash-exp$)"};

// A function-local static, so the patterns are compiled once, on first use, with initialisation
// the language makes thread-safe.
const std::vector<std::unique_ptr<RE2>>& excluded_patterns() {
    static const std::vector<std::unique_ptr<RE2>> patterns = [] {
        std::vector<std::unique_ptr<RE2>> out;
        for (auto pattern : kExcludedPatterns) out.push_back(std::make_unique<RE2>(pattern));
        return out;
    }();
    return patterns;
}

// Only A–Z are changed; other bytes, including those of multi-byte characters, are copied as they
// are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Non-string elements are ignored; a missing or non-array member gives false.
bool array_contains_text(const json::Json& object, std::string_view member, std::string_view text) {
    auto it = object.find(std::string(member));
    if (it == object.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const json::Json& v) { return v.is_string() && v == text; });
}

// Floats and negative integers give nullopt, so e.g. a context_length of 128000.0 is recorded as
// missing.
std::optional<std::uint64_t> non_negative_integer(const json::Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// Returns null for a non-object or a missing key, so callers can chain lookups without checks in
// between.
const json::Json* member(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// The provider id and the model entry of one element of the list, or none when it is not kept.
std::optional<std::pair<std::string, ModelEntry>> read_element(const json::Json& element) {
    const json::Json* id = member(element, "id");
    if (!id || !id->is_string()) return std::nullopt;
    const std::string& list_id = id->get_ref<const std::string&>();

    // The vendor is the text before the first slash, looked up case-sensitively:
    // "mistralai/mistral-large" maps to provider "mistral", while an id without a slash is
    // dropped.
    auto slash = list_id.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto& vendors = vendor_providers();
    auto vendor = vendors.find(list_id.substr(0, slash));
    if (vendor == vendors.end()) return std::nullopt;
    const std::string& provider = vendor->second;

    const json::Json* architecture = member(element, "architecture");
    if (!architecture || !architecture->is_object() || !array_contains_text(*architecture, "output_modalities", "text"))
        return std::nullopt;

    // Normalised before the exclusion check, so the patterns see "gpt-4o" rather than
    // "openai/gpt-4o".
    std::string model_id = normalise_model_id(list_id, provider);
    if (is_excluded_model(model_id)) return std::nullopt;

    const json::Json* expiration = member(element, "expiration_date");
    // Any string value drops the model whatever date it holds; a null or absent expiration_date
    // keeps it.
    if (expiration && expiration->is_string()) return std::nullopt;

    ModelEntry entry;
    // Every kept entry starts with "llm"; "vision" and "audio" follow in that order when listed as
    // inputs.
    entry.caps.push_back("llm");
    if (array_contains_text(*architecture, "input_modalities", "image")) entry.caps.push_back("vision");
    if (array_contains_text(*architecture, "input_modalities", "audio")) entry.caps.push_back("audio");
    entry.context = non_negative_integer(member(element, "context_length"));
    const json::Json* top_provider = member(element, "top_provider");
    if (top_provider) entry.max_out = non_negative_integer(member(*top_provider, "max_completion_tokens"));
    entry.model_id = std::move(model_id);
    return std::make_pair(provider, std::move(entry));
}

}  // namespace

// Five vendors; because the map is ordered, validate walks them in vendor-name order.
const std::map<std::string, std::string>& vendor_providers() {
    static const std::map<std::string, std::string> table{{"openai", "openai"},
                                                          {"anthropic", "anthropic"},
                                                          {"google", "google"},
                                                          {"mistralai", "mistral"},
                                                          {"deepseek", "deepseek"}};
    return table;
}

const std::vector<std::string>& required_providers() {
    static const std::vector<std::string> list{"openai", "anthropic", "google"};
    return list;
}

// The prefix is matched on a lowered copy but cut from the original, so the rest keeps its case:
// "Anthropic/Claude-3.5:beta" for anthropic gives "Claude-3.5:beta", then "Claude-3.5", then
// "Claude-3-5".
std::string normalise_model_id(std::string_view list_id, std::string_view provider_id) {
    const std::string lowered = ascii_lower(list_id);
    std::string id(list_id);
    for (auto prefix : kVendorPrefixes) {
        if (lowered.starts_with(ascii_lower(prefix))) {
            id.erase(0, prefix.size());
            break;
        }
    }
    // Everything from the first colon on is cut, so an id with a variant suffix collapses onto its
    // base id and may then be dropped as a duplicate.
    if (auto colon = id.find(':'); colon != std::string::npos) id.erase(colon);
    if (provider_id == "anthropic") std::replace(id.begin(), id.end(), '.', '-');
    return id;
}

bool is_excluded_model(std::string_view model_id) {
    const re2::StringPiece text(model_id.data(), model_id.size());
    for (const auto& pattern : excluded_patterns())
        if (RE2::PartialMatch(text, *pattern)) return true;
    return false;
}

// Equal context and max_out compare as equivalent, so the stable sort keeps such models in list
// order.
bool compare_models(const ModelEntry& a, const ModelEntry& b) {
    const auto a_context = a.context.value_or(0), b_context = b.context.value_or(0);
    if (a_context != b_context) return a_context > b_context;
    return a.max_out.value_or(0) > b.max_out.value_or(0);
}

// A missing context or max_out is left out of the object rather than written as null.
nlohmann::json entry_to_json(const ModelEntry& entry) {
    nlohmann::json out = nlohmann::json::object();
    out["caps"] = entry.caps;
    if (entry.context) out["context"] = *entry.context;
    if (entry.max_out) out["max_out"] = *entry.max_out;
    out["model_id"] = entry.model_id;
    return out;
}

// Duplicates are checked before the cap, so a repeated id is skipped without being counted as
// dropped; once kept_models reaches kMaxCatalogModels every further new id only adds to dropped.
// The providers object follows the map's key order.
nlohmann::json parse_model_list(const json::Json& body) {
    std::map<std::string, std::vector<ModelEntry>> by_provider;
    std::map<std::string, std::unordered_set<std::string>> ids_by_provider;
    std::size_t kept_models = 0;
    std::size_t dropped = 0;
    const json::Json* data = member(body, "data");
    if (data && data->is_array()) {
        for (const auto& element : *data) {
            auto kept = read_element(element);
            if (!kept) continue;
            // The first entry of an id wins.
            if (!ids_by_provider[kept->first].insert(kept->second.model_id).second) continue;
            if (kept_models == kMaxCatalogModels) {
                ++dropped;
                continue;
            }
            by_provider[kept->first].push_back(std::move(kept->second));
            ++kept_models;
        }
    }
    if (dropped > 0)
        spdlog::warn("Model list holds more than {} models, {} dropped", kMaxCatalogModels, dropped);
    nlohmann::json providers = nlohmann::json::object();
    for (auto& [provider, list] : by_provider) {
        std::stable_sort(list.begin(), list.end(), compare_models);
        nlohmann::json models = nlohmann::json::array();
        for (const auto& entry : list) models.push_back(entry_to_json(entry));
        providers[provider] = nlohmann::json{{"llm", std::move(models)}};
    }
    return providers;
}

// found holds distinct provider ids, since two vendors could map to one id; e.g. openai, google
// and mistral present give 3, meeting kMinKnownProviders. Each required provider then needs at
// least kMinRequiredProviderModels "llm" entries, checked in list order, and the first one short
// is returned.
Result<void> validate(const nlohmann::json& providers) {
    std::vector<std::string> found;
    for (const auto& [vendor, provider] : vendor_providers())
        if (providers.is_object() && providers.contains(provider) &&
            std::find(found.begin(), found.end(), provider) == found.end())
            found.push_back(provider);
    if (found.size() < kMinKnownProviders) {
        std::string listed = "{";
        // Builds e.g. {"openai", "google"} for the message; no providers give {}.
        for (std::size_t i = 0; i < found.size(); ++i) listed += (i ? ", \"" : "\"") + found[i] + "\"";
        listed += "}";
        return fail(i18n::t("error.catalog_too_few_providers", {{"count", std::to_string(found.size())},
                                                                {"minimum", std::to_string(kMinKnownProviders)},
                                                                {"found", listed}}));
    }
    for (const auto& provider : required_providers()) {
        std::size_t count = 0;
        if (providers.is_object()) {
            auto object = providers.find(provider);
            if (object != providers.end() && object->is_object()) {
                auto llm = object->find("llm");
                if (llm != object->end() && llm->is_array()) count = llm->size();
            }
        }
        if (count < kMinRequiredProviderModels)
            return fail(
                i18n::t("error.catalog_provider_too_few", {{"provider", provider},
                                                           {"count", std::to_string(count)},
                                                           {"minimum", std::to_string(kMinRequiredProviderModels)}}));
    }
    return {};
}

// Counts every array member of each provider object, not only "llm"; non-object providers are
// skipped.
std::uint64_t json_count_array_items(const nlohmann::json& providers) {
    std::uint64_t total = 0;
    if (!providers.is_object()) return 0;
    for (const auto& [provider, object] : providers.items()) {
        if (!object.is_object()) continue;
        for (const auto& [key, value] : object.items())
            if (value.is_array()) total += value.size();
    }
    return total;
}

// A byte of the form 10xxxxxx continues a UTF-8 character; if byte 150 is such a byte of a
// character starting at 149, the cut moves to 149 and the whole character goes. The result is at
// most 150 bytes plus "...".
std::string truncate_for_log(std::string_view text) {
    if (text.size() <= kLogCutBytes) return std::string(text);
    std::size_t end = kLogCutBytes;
    // Back up while the first dropped byte continues the character before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace korvala::model_catalog
