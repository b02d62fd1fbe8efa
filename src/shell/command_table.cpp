/*
 * Fills the one dispatcher with every command the program answers by calling each group's
 * registration in turn. Each group gets the shared state registry, and only the shell's own group
 * also gets the window logic.
 */
#include "shell/command_table.hpp"

#include "commands/action_commands.hpp"
#include "commands/audio_capture_commands.hpp"
#include "commands/connection_commands.hpp"
#include "commands/execute_commands.hpp"
#include "commands/general.hpp"
#include "commands/model_catalog_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/transcribe_commands.hpp"
#include "commands/trigger_pause_commands.hpp"
#include "shell/shell_commands.hpp"

namespace korvala::shell {

// Order matters only where two groups register the same name: each add call assigns into the
// dispatcher's command map, so the later group's body replaces the earlier one.
void register_all_commands(Dispatcher& dispatcher, StateRegistry& states, WindowLogic& windows) {
    register_shell_commands(dispatcher, states, windows);
    register_overlay_commands(dispatcher, states);
    commands::register_general_commands(dispatcher, states);
    commands::register_settings_commands(dispatcher, states);
    commands::register_connection_commands(dispatcher, states);
    commands::register_action_commands(dispatcher, states);
    commands::register_execute_commands(dispatcher, states);
    commands::register_model_catalog_commands(dispatcher, states);
    commands::register_transcribe_commands(dispatcher, states);
    commands::register_trigger_pause_commands(dispatcher, states);
    commands::register_audio_capture_commands(dispatcher, states);
}

}  // namespace korvala::shell
