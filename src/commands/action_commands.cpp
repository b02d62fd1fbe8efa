/*
 * Serves the page's action commands: each registered handler reads its arguments, fetches the
 * application state and calls a helper that edits the action catalogue under its lock and saves
 * it. Create, update, delete and restore then release that lock and call sync_hotkeys, which takes
 * the catalogue lock again for its copy and only then the hotkey service's lock. Those four and
 * reorder also emit "refresh" to the windows, reorder and restore doing so while still holding the
 * catalogue lock. restore_default_actions copies the connections under the settings lock before it
 * takes the catalogue lock.
 */
#include "commands/action_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "commands/command_support.hpp"
#include "commands/connection_commands.hpp"
#include "commands/request_records.hpp"
#include "domain/ui_text.hpp"

namespace korvala::actions {

void sync_hotkeys(shell::Guarded<action_catalog::ActionCatalog>& catalog,
                  shell::Guarded<std::unique_ptr<hotkeys::HotkeyService>>& service) {
    // Copied so that update_actions runs with the catalogue unlocked, and a slow hotkey update
    // never keeps the catalogue held.
    std::vector<domain::ActionDefinition> actions;
    {
        std::lock_guard lock(catalog.mutex);
        actions = catalog.value.actions;
    }
    std::lock_guard lock(service.mutex);
    // The service pointer may be null; then the copy is simply dropped.
    if (service.value) service.value->update_actions(actions);
}

void sync_hotkeys(shell::AppState& state) {
    // Does nothing when either guarded member of the state is null.
    if (state.action_catalog && state.hotkey_service) sync_hotkeys(*state.action_catalog, *state.hotkey_service);
}

}  // namespace korvala::actions

namespace korvala::commands {
namespace {

using domain::ActionDefinition;

// Shipped actions whose deletion is remembered, so that loading does not bring them back.
constexpr std::array<std::string_view, 8> kRecordedDeletions{
    "default_rewrite",      "default_rewrite_en",         "default_correction", "default_translate_en",
    "default_translate_de", "default_diplomatic_rewrite", "paste_plain",        "stt_paste"};

// The action is appended at the end of the list, and the reply is the action as written to JSON.
Result<json::Json> create_action(shell::AppState& state, ActionDefinition action) {
    {
        auto& catalog = *state.action_catalog;
        std::lock_guard lock(catalog.mutex);
        catalog.value.actions.push_back(action);
        if (auto saved = catalog.value.save(); !saved) {
            // Undoing the push keeps the in-memory list equal to the saved file when the save
            // fails; the error then returns before any hotkey sync or refresh.
            catalog.value.actions.pop_back();
            return fail(saved.error().message);
        }
    }
    actions::sync_hotkeys(state);
    emit_refresh(state);
    return json::write(action);
}

Result<json::Json> update_action(shell::AppState& state, const std::string& action_id, ActionDefinition action) {
    // The id in the call and the id inside the record must match; a mismatch is refused before any
    // lock is taken.
    if (action_id != action.id) return fail(i18n::t("error.id_mismatch"));
    {
        auto& catalog = *state.action_catalog;
        std::lock_guard lock(catalog.mutex);
        // The catalogue's own refusal is passed on unchanged, and nothing is synced or refreshed
        // then.
        if (auto updated = catalog.value.update_action(action); !updated) return fail(updated.error().message);
    }
    actions::sync_hotkeys(state);
    emit_refresh(state);
    return json::write(action);
}

Result<json::Json> delete_action(shell::AppState& state, const std::string& action_id) {
    {
        auto& catalog = *state.action_catalog;
        std::lock_guard lock(catalog.mutex);
        auto& deleted = catalog.value.deleted_default_ids;
        // Only the shipped ids in kRecordedDeletions are remembered; a user's own action is just
        // removed.
        bool recorded =
            std::find(kRecordedDeletions.begin(), kRecordedDeletions.end(), action_id) != kRecordedDeletions.end();
        // Checked first so that deleting the same shipped action twice leaves one record.
        if (recorded && std::find(deleted.begin(), deleted.end(), action_id) == deleted.end())
            deleted.push_back(action_id);
        auto& list = catalog.value.actions;
        // Every entry with the id is removed, duplicates included; when none matches, the reply is
        // still "deleted".
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& a) { return a.id == action_id; }),
                   list.end());
        catalog.value.save();
    }
    actions::sync_hotkeys(state);
    emit_refresh(state);
    return status_reply("deleted");
}

// Applies the page's order: each id named is placed once, then the rest follow. For example, list
// [a(0), b(1), a(2)] with order ["b"] gives last_index {a:2, b:1}; b is placed, then index 0 is
// skipped because a's last index is 2, and index 2 is kept, giving [b, a].
Result<json::Json> reorder_actions(shell::AppState& state, const std::vector<std::string>& order) {
    auto& catalog = *state.action_catalog;
    std::lock_guard lock(catalog.mutex);
    auto& list = catalog.value.actions;
    // A later action with an id replaces an earlier one, which is dropped.
    std::map<std::string, std::size_t> last_index;
    // An id that appears more than once maps to its last position.
    for (std::size_t i = 0; i < list.size(); ++i) last_index[list[i].id] = i;

    std::vector<ActionDefinition> reordered;
    reordered.reserve(last_index.size());
    std::vector<bool> taken(list.size(), false);
    for (const auto& id : order) {
        auto found = last_index.find(id);
        // Ids not in the list, and an id named a second time (erased after its first placement),
        // are skipped.
        if (found == last_index.end()) continue;
        reordered.push_back(std::move(list[found->second]));
        taken[found->second] = true;
        // Erased so that the tail pass below does not place the same action again.
        last_index.erase(found);
    }
    // Actions the order does not name follow in their previous order.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (taken[i]) continue;
        auto found = last_index.find(list[i].id);
        // Only the entry at its id's last index survives, so earlier duplicates are dropped here.
        if (found != last_index.end() && found->second == i) reordered.push_back(std::move(list[i]));
    }
    list = std::move(reordered);
    catalog.value.save();
    emit_refresh(state);
    return status_reply("reordered");
}

Result<json::Json> restore_default_actions(shell::AppState& state) {
    // Copied first: the connection commands hold the settings lock while they
    // take the catalogue's, so the catalogue's is never held while waiting
    // for the settings lock.
    std::vector<domain::ConnectionDefinition> connections;
    {
        std::lock_guard settings_lock(state.settings->mutex);
        connections = state.settings->document.connections;
    }
    std::size_t count = 0;
    {
        auto& catalog = *state.action_catalog;
        std::lock_guard lock(catalog.mutex);
        // count is how many actions restore_defaults brought back; only a non-zero count saves and
        // refreshes.
        count = catalog.value.restore_defaults();
        if (count > 0) {
            catalog.value.save();
            emit_refresh(state);
        }
        // Linking runs for every connection copied above, even when nothing was restored.
        for (const auto& connection : connections) connections::link_default_actions(connection, catalog.value);
    }
    actions::sync_hotkeys(state);
    // The reply is a UI text with the restored count filled in, e.g. "count" = "3".
    return status_reply(i18n::t("status.restored_actions", {{"count", std::to_string(count)}}));
}

}  // namespace

// Every handler runs on the main thread, checks its arguments before the state, so a bad argument
// is reported even without a state, and captures the registry by reference, which must outlive the
// dispatcher's handlers.
void register_action_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    dispatcher.add("get_actions", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        spdlog::info("[cmd] get_actions called");
        std::vector<ActionDefinition> actions;
        {
            auto& catalog = *(*state)->action_catalog;
            std::lock_guard lock(catalog.mutex);
            actions = catalog.value.actions;
        }
        return json::write(actions);
    });

    dispatcher.add("create_action", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto action = shell::arg<ActionDefinition>(call, "action");
        if (!action) return tl::unexpected(action.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        return create_action(**state, std::move(*action));
    });

    dispatcher.add("update_action", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto action_id = shell::arg<std::string>(call, "actionId");
        if (!action_id) return tl::unexpected(action_id.error());
        auto action = shell::arg<ActionDefinition>(call, "action");
        if (!action) return tl::unexpected(action.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        return update_action(**state, *action_id, std::move(*action));
    });

    dispatcher.add("delete_action", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto action_id = shell::arg<std::string>(call, "actionId");
        if (!action_id) return tl::unexpected(action_id.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        return delete_action(**state, *action_id);
    });

    dispatcher.add("reorder_actions", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto order = shell::arg<std::vector<std::string>>(call, "order");
        if (!order) return tl::unexpected(order.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        return reorder_actions(**state, *order);
    });

    dispatcher.add("restore_default_actions", shell::Runs::Main,
                   [&states](const shell::CallArgs& call) -> Result<json::Json> {
                       auto state = app_state(states, call);
                       if (!state) return tl::unexpected(state.error());
                       return restore_default_actions(**state);
                   });
}

}  // namespace korvala::commands
