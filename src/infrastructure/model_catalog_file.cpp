/*
 * Reads the saved model catalogue into a JSON document and pulls per-provider model lists and
 * capabilities out of it. load checks the path, reads at most a capped number of bytes, requires
 * UTF-8 and valid JSON, then trims the lists with keep_first_models so that all providers together
 * keep no more than kMaxCatalogModels entries. provider_models and provider_model_caps find
 * providers.<id> through provider_object, walk every array-valued member and take each element's
 * id through entry_model_id. Their path overloads load the file first and give an empty map on any
 * failure.
 */
#include "infrastructure/model_catalog_file.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

#include "config/data_file.hpp"
#include "infrastructure/providers/text.hpp"

namespace korvala::model_catalog {
namespace {

// Null unless the document is an object, its "providers" member is an object, and that holds
// `provider_id` as an object; both readers turn null into an empty map.
const json::Json* provider_object(const json::Json& document, std::string_view provider_id) {
    if (!document.is_object()) return nullptr;
    auto providers = document.find("providers");
    if (providers == document.end() || !providers->is_object()) return nullptr;
    auto provider = providers->find(std::string(provider_id));
    if (provider == providers->end() || !provider->is_object()) return nullptr;
    return &*provider;
}

}  // namespace

std::optional<json::Json> load(const std::filesystem::path& path, std::size_t max_file_bytes) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Any status error ends here without a warning, not only a missing file; other file types go
    // on to the read, which then decides.
    if (ec || status.type() == std::filesystem::file_type::not_found) return std::nullopt;

    // The status of a device or a growing file says nothing of what a read gives.
    auto bytes = data_file::read_bytes(path, max_file_bytes);
    if (!bytes) {
        spdlog::warn("Failed to read model catalog: {}", std::system_category().message(bytes.error()));
        return std::nullopt;
    }
    // A read longer than the cap is refused whole, not truncated.
    if (bytes->size() > max_file_bytes) {
        spdlog::warn("Failed to read model catalog: {}", data_file::too_large("File", bytes->size(), max_file_bytes));
        return std::nullopt;
    }
    // Checked before parsing, so bad byte sequences get their own message instead of a parse
    // error.
    if (!providers::text::is_valid_utf8(*bytes)) {
        spdlog::warn("Failed to read model catalog: {}", "stream did not contain valid UTF-8");
        return std::nullopt;
    }
    auto parsed = json::parse(*bytes);
    if (!parsed) {
        spdlog::warn("Failed to parse model catalog: {}", parsed.error().message);
        return std::nullopt;
    }
    // Trimming runs on every load, so readers never see more than kMaxCatalogModels entries; the
    // returned count is taken before trimming, so 10 050 models warn and keep 10 000.
    if (auto models = keep_first_models(*parsed, kMaxCatalogModels); models > kMaxCatalogModels)
        spdlog::warn("Model catalog holds {} models, only the first {} are used", models, kMaxCatalogModels);
    return std::move(*parsed);
}

// One running count `seen` is shared by all providers, in the document's member order. With limit
// 5 and lists of 3, 4 and 2 elements, room is 5, 2 and 0: the second list is cut to 2, the third
// is removed, and 9 is returned.
std::size_t keep_first_models(json::Json& document, std::size_t limit) {
    if (!document.is_object()) return 0;
    auto providers = document.find("providers");
    if (providers == document.end() || !providers->is_object()) return 0;
    std::size_t seen = 0;
    for (auto& [id, provider] : providers->items()) {
        if (!provider.is_object()) continue;
        // Members are addressed by position in the object's storage, so the flags in `emptied`
        // line up with the same members in the rebuild pass.
        auto& lists = provider.get_ref<json::Json::object_t&>();
        std::vector<bool> emptied(lists.size(), false);
        bool any_emptied = false;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            auto& list = (lists.begin() + static_cast<std::ptrdiff_t>(i))->second;
            // Non-arrays and empty arrays neither count nor use up room.
            if (!list.is_array() || list.empty()) continue;
            // Clamped at zero because `seen` may already exceed `limit`, and the unsigned
            // subtraction would otherwise wrap.
            const std::size_t room = seen < limit ? limit - seen : 0;
            // Added at full length before any cut, which makes the return value the total before
            // trimming.
            seen += list.size();
            if (room == 0) {
                // A list cut to nothing goes, so the built-in list applies.
                emptied[i] = any_emptied = true;
            } else if (list.size() > room) {
                // Keeps the first `room` elements; room 2 of a 4-element list drops the last two.
                auto& elements = list.get_ref<json::Json::array_t&>();
                elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(room), elements.end());
            }
        }
        // A provider with no list removed keeps its storage untouched.
        if (!any_emptied) continue;
        // Rebuilt in one pass: erasing them one by one moves the rest each time.
        json::Json::object_t kept;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            auto& member = *(lists.begin() + static_cast<std::ptrdiff_t>(i));
            if (!emptied[i]) kept.emplace_back(member.first, std::move(member.second));
        }
        lists = std::move(kept);
    }
    return seen;
}

// An entry is either a bare id string or an object with a string "model_id"; anything else,
// including an object whose id is not a string, has no id and is skipped by both readers.
std::optional<std::string> entry_model_id(const json::Json& element) {
    if (element.is_string()) return element.get<std::string>();
    if (element.is_object()) {
        auto id = element.find("model_id");
        if (id != element.end() && id->is_string()) return id->get<std::string>();
    }
    return std::nullopt;
}

std::map<std::string, std::vector<std::string>> provider_models(const json::Json& document,
                                                                std::string_view provider_id) {
    std::map<std::string, std::vector<std::string>> models;
    const json::Json* provider = provider_object(document, provider_id);
    if (!provider) return models;
    // Each array member becomes a key even when none of its elements has an id, so a capability
    // can map to an empty list.
    for (auto it = provider->begin(); it != provider->end(); ++it) {
        if (!it.value().is_array()) continue;
        auto& list = models[it.key()];
        for (const auto& element : it.value())
            if (auto id = entry_model_id(element)) list.push_back(std::move(*id));
    }
    return models;
}

// Keyed by model id across all arrays: an id that appears in several arrays keeps the caps of its
// last occurrence, because the later one overwrites.
std::map<std::string, std::vector<std::string>> provider_model_caps(const json::Json& document,
                                                                    std::string_view provider_id) {
    std::map<std::string, std::vector<std::string>> caps;
    const json::Json* provider = provider_object(document, provider_id);
    if (!provider) return caps;
    for (auto it = provider->begin(); it != provider->end(); ++it) {
        if (!it.value().is_array()) continue;
        for (const auto& element : it.value()) {
            auto id = entry_model_id(element);
            if (!id) continue;
            std::vector<std::string> list;
            auto found = element.is_object() ? element.find("caps") : element.end();
            // Only the string elements of a "caps" array are kept, so such an entry can end up
            // with no caps; a bare string, or an object without that array, gets "llm".
            if (element.is_object() && found != element.end() && found->is_array()) {
                for (const auto& cap : *found)
                    if (cap.is_string()) list.push_back(cap.get<std::string>());
            } else {
                list.push_back("llm");
            }
            caps[*id] = std::move(list);
        }
    }
    return caps;
}

std::map<std::string, std::vector<std::string>> provider_models(const std::filesystem::path& path,
                                                                std::string_view provider_id) {
    // Uses the default size cap; a missing or unreadable file yields an empty map.
    auto document = load(path);
    return document ? provider_models(*document, provider_id) : std::map<std::string, std::vector<std::string>>{};
}

std::map<std::string, std::vector<std::string>> provider_model_caps(const std::filesystem::path& path,
                                                                    std::string_view provider_id) {
    auto document = load(path);
    return document ? provider_model_caps(*document, provider_id) : std::map<std::string, std::vector<std::string>>{};
}

}  // namespace korvala::model_catalog
