#pragma once

#include "shell/dispatcher.hpp"
#include "shell/states.hpp"
#include "shell/window_logic.hpp"

namespace korvala::shell {

// Every command of the program in the one dispatcher.
void register_all_commands(Dispatcher& dispatcher, StateRegistry& states, WindowLogic& windows);

}  // namespace korvala::shell
