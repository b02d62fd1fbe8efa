#pragma once

// Helpers shared by the command families.

#include <memory>
#include <string>

#include "shell/app_state.hpp"
#include "shell/command_args.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// The application state, or the shell's refusal naming the command.
Result<std::shared_ptr<shell::AppState>> app_state(const shell::StateRegistry& states, const shell::CallArgs& call);

// "refresh" to every window; a failure to emit is ignored.
void emit_refresh(const shell::AppState& state);

// Pastes the text, or only copies it, under the settings lock, which keeps
// overlapping pastes from putting back each other's clipboard.
void deliver_text(const shell::AppState& state, const std::string& text, bool paste);

// A run whose call was given up at the program's stop ends with this: its
// result is neither delivered nor recorded (and its reply reaches no page).
Result<json::Json> stopped_run();

}  // namespace korvala::commands
