#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings_schema.hpp"
#include "domain/connection.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// get_connections, create_connection, update_connection, delete_connection,
// reorder_connections, create_child_connection and save_connection_secret.
void register_connection_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

}  // namespace korvala::commands

namespace korvala::connections {

// The routing default of a capability name ("llm", "stt", "vision"); every
// other name, "embedding" included, has none and cannot be set.
std::optional<std::string> routing_default(const settings::RoutingDefaults& defaults, std::string_view capability);
void set_routing_default(settings::RoutingDefaults& defaults, std::string_view capability,
                         std::optional<std::string> connection_id);

// Brings the routing defaults and the `default_for` lists in step for the
// capabilities of `changed` (a working copy, which it updates). Stored
// entries with the changed connection's id are left alone.
void reconcile_defaults(domain::ConnectionDefinition& changed, settings::SettingsSchema& settings);

// Switches on (and saves) the disabled default actions that the
// connection's text or speech capability makes usable.
void link_default_actions(const domain::ConnectionDefinition& connection, action_catalog::ActionCatalog& catalog);

// What every connection change ends with, under the settings lock: the stored
// entry of `changed` reconciled and replaced in `settings` (a changed copy of
// the live document), which then becomes the live document, default actions
// switched on, the catalogue lock released, hotkeys synced, settings saved,
// "refresh". A document too large for settings.json is declined before
// anything is applied. Replies the reconciled connection or the error text.
Result<json::Json> finish_change(shell::AppState& state, settings::SettingsSchema settings,
                                 std::unique_lock<std::mutex>& catalog_lock, domain::ConnectionDefinition changed);

}  // namespace korvala::connections
