/*
 * Loads, saves and edits the user's action catalog, a JSON file of action definitions plus the ids
 * of deleted shipped actions. Loading reads the file within a size limit, migrates the raw
 * document, reads it through the record schema, then runs typed migrations. If the file cannot be
 * read, parsed or matched to the schema, it is kept aside and the shipped defaults are used
 * instead. Edits change the catalog in memory, and save() writes it whole under the same size
 * limit.
 */
#include "infrastructure/action_catalog/action_catalog.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "domain/json_read.hpp"
#include "config/data_file.hpp"
#include "infrastructure/action_catalog/migrations.hpp"

namespace korvala::json {

const RecordSchema<action_catalog::ActionCatalog>& RecordTraits<action_catalog::ActionCatalog>::schema() {
    using C = action_catalog::ActionCatalog;
    // Built once, on the first call. Each field falls back to its default when absent, so a file
    // holding only actions reads as version 1 with no deleted ids.
    static const RecordSchema<C> s{
        "ActionCatalog",
        {defaulted("catalog_version", &C::catalog_version, std::int32_t{1}),
         defaulted("actions", &C::actions, std::vector<domain::ActionDefinition>{}),
         defaulted("deleted_default_ids", &C::deleted_default_ids, std::vector<std::string>{})}};
    return s;
}

}  // namespace korvala::json

namespace korvala::action_catalog {
namespace {

// The user's file is kept: the next save would otherwise destroy it.
void keep_unusable(const std::filesystem::path& path) {
    auto kept = data_file::keep_aside(path);
    if (kept)
        spdlog::error("Kept the unusable action catalog as {}", kept->string());
    else
        spdlog::error("Could not keep the unusable action catalog {}: {}", path.string(), kept.error().message);
}

}  // namespace

ActionCatalog ActionCatalog::with_defaults(std::filesystem::path path) {
    ActionCatalog catalog;
    catalog.path = std::move(path);
    catalog.catalog_version = 1;
    catalog.actions = default_actions();
    return catalog;
}

ActionCatalog ActionCatalog::load(const std::filesystem::path& path, std::size_t max_file_bytes) {
    // The defaults carry the caller's limit, so a later save enforces the same bound the load
    // used.
    auto defaults = [&] {
        ActionCatalog catalog = with_defaults(path);
        catalog.max_file_bytes = max_file_bytes;
        return catalog;
    };
    struct stat st {};
    // Any stat failure leads here, not only a missing file, and the defaults are written out at
    // once.
    if (::stat(path.c_str(), &st) != 0) {
        spdlog::info("No action catalog found, initializing defaults.");
        ActionCatalog catalog = defaults();
        catalog.save();
        return catalog;
    }

    auto text = data_file::read_text(path, max_file_bytes);
    if (!text) {
        spdlog::error("Failed to read action catalog file: {}", text.error().message);
        keep_unusable(path);
        // Nothing is saved on this path; the fallback reaches disk only through a later save.
        return defaults();
    }
    auto document = json::parse_document(*text);
    if (!document) {
        spdlog::error("Failed to parse action catalog JSON: {}", document.error().message);
        keep_unusable(path);
        return defaults();
    }
    // Migration of the raw document runs before the schema read; typed migrations run after it.
    migrations::migrate_document(document->value);
    // Duplicate keys found by the parser are passed to the reader.
    auto read = json::read<ActionCatalog>(document->value, json::ReadContext{&document->duplicates});
    if (!read) {
        spdlog::error("Failed to parse action catalog: {}", read.error().message);
        keep_unusable(path);
        return defaults();
    }

    ActionCatalog catalog = std::move(*read);
    // The path and limit are set after reading, so later saves go back to this file under the same
    // bound.
    catalog.path = path;
    catalog.max_file_bytes = max_file_bytes;
    migrations::run_all(catalog);
    return catalog;
}

std::string ActionCatalog::to_pretty() const {
    return json::to_pretty(*this);
}

Result<void> ActionCatalog::save() const {
    std::string text;
    try {
        text = to_pretty();
    } catch (const std::exception& e) {
        spdlog::error("Failed to serialize action catalog: {}", e.what());
        return {};
    }
    // The next start would refuse the file and fall back to the defaults.
    if (text.size() > max_file_bytes) {
        auto refused = data_file::too_large("Action catalog", text.size(), max_file_bytes);
        spdlog::error("Failed to save action catalog: {}", refused);
        return fail(std::move(refused));
    }
    auto written = data_file::replace(path, text);
    if (!written) spdlog::error("Failed to save action catalog: {}", written.error().message);
    return {};
}

Result<void> ActionCatalog::update_action(domain::ActionDefinition action) {
    auto it = std::find_if(actions.begin(), actions.end(),
                           [&](const domain::ActionDefinition& a) { return a.id == action.id; });
    if (it == actions.end()) {
        spdlog::warn("Attempted to update non-existent action {}", action.id);
        return {};
    }
    // The new definition goes in and the old one is held in action. If save reports failure, the
    // old one is put back so memory matches the file. An unknown id changes nothing and returns
    // success.
    std::swap(*it, action);
    auto saved = save();
    if (!saved) *it = std::move(action);
    return saved;
}

std::size_t ActionCatalog::restore_defaults() {
    // Clearing the deleted ids makes every shipped action eligible again. This method does not
    // save.
    deleted_default_ids.clear();
    const auto made_at = json::now();
    std::size_t count = 0;
    // A shipped action replaces any entry with the same id and keeps that entry's position.
    // Otherwise built-ins go to the front and custom defaults to the end. Both replacements and
    // additions are counted.
    auto put_back = [&](domain::ActionDefinition shipped, bool at_front) {
        auto it = std::find_if(actions.begin(), actions.end(),
                               [&](const domain::ActionDefinition& a) { return a.id == shipped.id; });
        if (it != actions.end())
            *it = std::move(shipped);
        else if (at_front)
            actions.insert(actions.begin(), std::move(shipped));
        else
            actions.push_back(std::move(shipped));
        ++count;
    };
    // Both lists share one timestamp, and only ids accepted by is_builtin_id are taken from
    // default_actions.
    for (auto& shipped : default_actions(made_at))
        if (is_builtin_id(shipped.id)) put_back(std::move(shipped), true);
    for (auto& shipped : default_custom_actions(made_at)) put_back(std::move(shipped), false);
    return count;
}

}  // namespace korvala::action_catalog
