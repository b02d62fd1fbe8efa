#pragma once

#include <string>

#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// list_audio_inputs, start/pause/resume/stop/cancel_audio_capture: the
// speech capture that the shell records for the page.
void register_audio_capture_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

// The page of window `label` is gone (reloaded, or its web process ended):
// a capture it started is cancelled. Does nothing before the application
// state exists.
void cancel_capture_of_page(const shell::StateRegistry& states, const std::string& label);

}  // namespace korvala::commands
