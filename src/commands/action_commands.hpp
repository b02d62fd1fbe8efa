#pragma once

#include <memory>

#include "infrastructure/action_catalog/action_catalog.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// get_actions, create_action, update_action, delete_action, reorder_actions
// and restore_default_actions.
void register_action_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

}  // namespace korvala::commands

namespace korvala::actions {

// Hands a copy of every action to the hotkey service: the catalogue lock and
// then the service lock, one after the other, never both.
void sync_hotkeys(shell::Guarded<action_catalog::ActionCatalog>& catalog,
                  shell::Guarded<std::unique_ptr<hotkeys::HotkeyService>>& service);
void sync_hotkeys(shell::AppState& state);

}  // namespace korvala::actions
