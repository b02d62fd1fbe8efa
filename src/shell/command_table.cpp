#include "shell/command_table.hpp"

#include "commands/model_catalog_commands.hpp"
#include "shell/shell_commands.hpp"

namespace korvala::shell {

void register_all_commands(Dispatcher& dispatcher, StateRegistry& states, WindowLogic& windows) {
    register_shell_commands(dispatcher, states, windows);
    register_overlay_commands(dispatcher, states);
    commands::register_model_catalog_commands(dispatcher, states);
}

}  // namespace korvala::shell
