#pragma once

#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// get_model_catalog and refresh_model_catalog (both wait on the catalogue's
// lock, so they run on the async pool).
void register_model_catalog_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

}  // namespace korvala::commands
