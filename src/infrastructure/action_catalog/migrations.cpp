/*
 * Upgrades actions.json content from earlier versions in two stages. migrate_document edits the
 * raw JSON before it is read into an ActionCatalog. run_all then runs the typed steps in a fixed
 * order on the parsed catalogue and saves after each step that reports a change. Each step checks
 * its own condition and returns false once its work is done, so a catalogue that has already been
 * through all the steps is not saved again. Order matters: duplicates go before ids are collected,
 * built-in actions are appended at the end, and custom actions are placed by sequence.
 */
#include "infrastructure/action_catalog/migrations.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "domain/ui_text.hpp"

namespace korvala::action_catalog {

// Changes the raw JSON only: a value that is not an array is left alone. Items that are not
// objects, or that have no string "id", are kept.
void remove_ocr_actions(json::Json& list) {
    if (!list.is_array()) return;
    auto& items = list.get_ref<json::Json::array_t&>();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const json::Json& item) {
                                   if (!item.is_object()) return false;
                                   auto id = item.find("id");
                                   return id != item.end() && id->is_string() && *id == kOcrPasteId;
                               }),
                items.end());
}

namespace migrations {
namespace {

using domain::ActionDefinition;
using Actions = std::vector<ActionDefinition>;

// Drops only the requirement objects whose "capability" is the string "ocr". A missing or
// non-array requirement list leaves the action as it is.
void remove_ocr_requirements(json::Json& action) {
    if (!action.is_object()) return;
    auto requirements = action.find("capability_requirements");
    if (requirements == action.end() || !requirements->is_array()) return;
    auto& items = requirements->get_ref<json::Json::array_t&>();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const json::Json& r) {
                                   if (!r.is_object()) return false;
                                   auto cap = r.find("capability");
                                   return cap != r.end() && cap->is_string() && *cap == "ocr";
                               }),
                items.end());
}

// In front of the first action with a larger sequence, or at the end.
void insert_by_sequence(Actions& actions, ActionDefinition action) {
    // Example: with sequences 0, 1, 2, 10, 12, inserting 11 lands it before 12. An action with an
    // equal sequence goes after the existing ones with that sequence, because the test is strictly
    // greater.
    auto at = std::find_if(actions.begin(), actions.end(),
                           [&](const ActionDefinition& a) { return a.sequence > action.sequence; });
    actions.insert(at, std::move(action));
}

std::set<std::string> ids_of(const Actions& actions) {
    std::set<std::string> ids;
    for (const auto& a : actions) ids.insert(a.id);
    return ids;
}

struct HotkeyRename {
    std::string_view id;
    std::array<std::string_view, 2> old_hotkeys;  // an empty entry matches nothing
    std::string_view new_hotkey;
};

// Matching is done per id, so "<cmd>+<ctrl>+<alt>+p" counts as old only for
// default_diplomatic_rewrite. paste_plain's new hotkey, the same text, is never rewritten.
constexpr std::array<HotkeyRename, 4> kHotkeyRenames{{
    {"paste_plain", {"<ctrl>+<shift>+v", "<cmd>+<ctrl>+<alt>+v"}, "<cmd>+<ctrl>+<alt>+p"},
    {"stt_paste", {"<ctrl>+<shift>+s", ""}, "<cmd>+<ctrl>+<alt>+s"},
    {"default_rewrite_en", {"<ctrl>+<shift>+e", ""}, "<cmd>+<ctrl>+<alt>+e"},
    {"default_diplomatic_rewrite", {"<cmd>+<ctrl>+<alt>+p", "<cmd>+<ctrl>+<alt>+v"}, "<cmd>+<ctrl>+<alt>+r"},
}};

}  // namespace

void migrate_document(json::Json& root) {
    if (!root.is_object()) return;
    // The rename happens only when "actions" is absent. If both keys exist, "actions" is used and
    // "hotkeys" is left in the document.
    if (root.contains("hotkeys") && !root.contains("actions")) {
        // Moved, not copied: the parser's record of repeated keys is tied to the objects themselves.
        json::Json list = std::move(root["hotkeys"]);
        root.erase("hotkeys");
        root["actions"] = std::move(list);
    }
    auto actions = root.find("actions");
    if (actions == root.end() || !actions->is_array()) return;
    // Runs after the rename, so a file that still used "hotkeys" also loses its OCR entries.
    remove_ocr_actions(*actions);
    for (auto& action : *actions) remove_ocr_requirements(action);
}

// First pass: drops any action that carries paste_plain's display key under a different id. Second
// pass: keeps the first action for each id. Example: [paste_plain, x with that key, a, a] becomes
// [paste_plain, a]. Whether anything changed is judged by the size alone.
bool remove_legacy_and_duplicates(ActionCatalog& catalog) {
    Actions& actions = catalog.actions;
    const std::size_t before = actions.size();
    std::erase_if(actions, [](const ActionDefinition& a) {
        return a.display_key == kPastePlainDisplayKey && a.id != kPastePlainId;
    });
    std::set<std::string> seen;
    std::erase_if(actions, [&](const ActionDefinition& a) { return !seen.insert(a.id).second; });
    if (actions.size() == before) return false;
    spdlog::info("Cleaned up legacy/duplicate actions");
    return true;
}

// A built-in action is re-added only when its id is missing and was not deleted by the user. It is
// appended at the end, not placed by sequence. default_actions() is called only to get the two
// built-in actions in their shipped form.
bool restore_missing_builtins(ActionCatalog& catalog) {
    const auto present = ids_of(catalog.actions);
    const std::set<std::string> deleted(catalog.deleted_default_ids.begin(), catalog.deleted_default_ids.end());
    bool changed = false;
    for (auto& shipped : default_actions()) {
        if (!is_builtin_id(shipped.id) || present.count(shipped.id) || deleted.count(shipped.id)) continue;
        spdlog::info("Restoring missing builtin action: {}", shipped.id);
        catalog.actions.push_back(std::move(shipped));
        changed = true;
    }
    return changed;
}

// Missing custom actions that the user has not deleted are placed by sequence. The ids are
// collected once, before the loop; this is enough because the six shipped ids are distinct.
bool add_missing_default_customs(ActionCatalog& catalog) {
    const auto present = ids_of(catalog.actions);
    const std::set<std::string> deleted(catalog.deleted_default_ids.begin(), catalog.deleted_default_ids.end());
    bool changed = false;
    for (auto& shipped : default_custom_actions()) {
        if (present.count(shipped.id) || deleted.count(shipped.id)) continue;
        spdlog::info("Adding default custom action: {}", shipped.id);
        insert_by_sequence(catalog.actions, std::move(shipped));
        changed = true;
    }
    return changed;
}

// The typed counterpart of the raw removal. It catches any OCR action still present after parsing.
bool remove_ocr_action(ActionCatalog& catalog) {
    auto removed = std::erase_if(catalog.actions, [](const ActionDefinition& a) { return a.id == kOcrPasteId; });
    if (removed == 0) return false;
    spdlog::info("Migrated: removed OCR action and references");
    return true;
}

// Only the first stt_paste with no hotkey at all is changed. An empty-string hotkey counts as set
// and is left alone. The execution mode is reset to Paste along with the hotkey.
bool set_speech_hotkey(ActionCatalog& catalog) {
    auto it = std::find_if(catalog.actions.begin(), catalog.actions.end(),
                           [](const ActionDefinition& a) { return a.id == kSttPasteId && !a.direct_hotkey; });
    if (it == catalog.actions.end()) return false;
    it->direct_hotkey = std::string(kSttHotkey);
    it->hotkey_execution_mode = domain::HotkeyExecutionMode::Paste;
    spdlog::info("{}", i18n::fill("Migrated: set default hotkey {hotkey} on {id}",
                                  {{"hotkey", kSttHotkey}, {"id", kSttPasteId}}));
    return true;
}

// A hotkey is replaced only when it equals one of that id's old values, so hotkeys the user chose
// stay. Skipping empty hotkeys also stops the empty table entries from matching.
bool standardise_hotkeys(ActionCatalog& catalog) {
    bool changed = false;
    for (auto& action : catalog.actions) {
        for (const auto& rename : kHotkeyRenames) {
            if (action.id != rename.id || !action.direct_hotkey) continue;
            const std::string& hotkey = *action.direct_hotkey;
            if (hotkey.empty()) continue;
            if (hotkey == rename.old_hotkeys[0] || hotkey == rename.old_hotkeys[1]) {
                action.direct_hotkey = std::string(rename.new_hotkey);
                changed = true;
            }
        }
    }
    if (changed) spdlog::info("Migrated: standardized default hotkeys");
    return changed;
}

bool convert_diplomatic_rewrite(ActionCatalog& catalog) {
    Actions& actions = catalog.actions;
    auto it = std::find_if(actions.begin(), actions.end(),
                           [](const ActionDefinition& a) { return a.id == kDiplomaticRewriteId; });
    if (it == actions.end()) return false;
    // An action that already pastes static text at sequence 1 counts as converted, so this step
    // runs once.
    if (it->mode == domain::ActionMode::StaticTextPaste && it->sequence == 1) return false;

    // The action is taken out before it is reinserted, so insert_by_sequence places the single
    // copy after the sequence-0 entries. The user's hotkey, enabled flag and id survive; the name
    // and the text are replaced.
    ActionDefinition action = std::move(*it);
    actions.erase(it);
    action.mode = domain::ActionMode::StaticTextPaste;
    action.custom_name = i18n::t("custom.diplomatic_rewrite");
    action.sequence = 1;
    action.capability_requirements.clear();
    action.prompt_template.reset();
    action.static_text_template = std::string(kDiplomaticRewriteText);
    if (!action.direct_hotkey) action.direct_hotkey = std::string(kDiplomaticHotkey);
    insert_by_sequence(actions, std::move(action));
    spdlog::info("Migrated: converted Diplomatic Rewrite to static text paste at position 2");
    return true;
}

void run_all(ActionCatalog& catalog) {
    // Each step works on the result of the one before it. save logs its own failures, so a failed
    // save does not stop later steps.
    for (auto step : {remove_legacy_and_duplicates, restore_missing_builtins, add_missing_default_customs,
                      remove_ocr_action, set_speech_hotkey, standardise_hotkeys, convert_diplomatic_rewrite})
        if (step(catalog)) catalog.save();
}

}  // namespace migrations
}  // namespace korvala::action_catalog
