#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/data_file.hpp"
#include "domain/action.hpp"
#include "domain/json.hpp"
#include "domain/result.hpp"
#include "infrastructure/action_catalog/default_actions.hpp"

// The ordered list of all actions, kept in actions.json in the data folder.
// It has no lock of its own: its owner serialises every call.
namespace korvala::action_catalog {

struct ActionCatalog {
    std::filesystem::path path;  // never written to or read from the file
    std::int32_t catalog_version = 1;
    std::vector<domain::ActionDefinition> actions;
    std::vector<std::string> deleted_default_ids;  // shipped actions the user deleted
    // The largest file load and save accept; never in the file. Tests use a smaller one.
    std::size_t max_file_bytes = data_file::kMaxCatalogFileSize;

    bool operator==(const ActionCatalog&) const = default;

    // The shipped actions, catalog_version 1, nothing deleted.
    static ActionCatalog with_defaults(std::filesystem::path path);

    // Never fails. A missing file gives the defaults, saved. A file that cannot
    // be read, parsed or understood is logged, moved aside under a unique name
    // and replaced by the defaults in memory. Files of earlier versions are
    // migrated and saved. The catalogue keeps `max_file_bytes` for its saves.
    static ActionCatalog load(const std::filesystem::path& path,
                              std::size_t max_file_bytes = data_file::kMaxCatalogFileSize);

    // Writes the whole catalogue to `path`; failures are only logged. The one
    // failure returned is a catalogue larger than the load accepts: nothing is
    // written then, and the caller can take its change back.
    Result<void> save() const;

    // The document as actions.json holds it (two-blank indentation, no final line feed).
    std::string to_pretty() const;

    // Replaces the first action with the given action's id and saves; an
    // unknown id is logged and changes nothing. A change that would make the
    // file too large is taken back and its error returned.
    Result<void> update_action(domain::ActionDefinition action);

    // Puts every shipped action back in its shipped form and forgets the
    // deleted ids. Returns how many were put back (always 8); does not save.
    std::size_t restore_defaults();
};

// Removes from a JSON list every object whose "id" is "ocr_paste".
void remove_ocr_actions(json::Json& list);

}  // namespace korvala::action_catalog

namespace korvala::json {
template <>
struct RecordTraits<action_catalog::ActionCatalog> {
    static const RecordSchema<action_catalog::ActionCatalog>& schema();
};
}  // namespace korvala::json
