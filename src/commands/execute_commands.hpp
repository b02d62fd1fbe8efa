#pragma once

#include <memory>
#include <string_view>

#include "application/pipeline.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// execute_action and execute_quick_prompt: run the pipeline on the
// clipboard, paste or copy the answer, record the run and reply with it.
void register_execute_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

// A pipeline over the state's shared handles; the clipboard gets a lock of its own.
application::Pipeline new_pipeline(const shell::AppState& state);

// Letters and digits of any script, "-" and "_"; the empty id passes.
bool is_valid_action_id(std::string_view id);

}  // namespace korvala::commands
