#pragma once

#include <chrono>

#include "shell/dispatcher.hpp"
#include "shell/states.hpp"

namespace korvala::commands {

// How long a trigger editor's pause holds the global triggers unless renewed:
// an open editor renews it well within this, a page that died does not.
inline constexpr std::chrono::seconds kTriggerPauseLimit{60};

// set_triggers_paused {"paused": bool}: a trigger editor opened (or, still
// open, renews its pause) or closed.
void register_trigger_pause_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states);

// The page that paused the triggers is gone (reloaded, or its web process
// ended): they run again. Does nothing before the application state exists.
void resume_triggers(const shell::StateRegistry& states);

}  // namespace korvala::commands
