#pragma once

#include "shell/dispatcher.hpp"
#include "shell/states.hpp"
#include "shell/window_logic.hpp"

namespace korvala::shell {

// The commands the shell answers itself: get_health, get_ui_text,
// set_close_on_x, set_window_mode and close_splash.
void register_shell_commands(Dispatcher& dispatcher, StateRegistry& states, WindowLogic& windows);

// show_recording_overlay, hide_recording_overlay, set_overlay_processing.
// They reach the windows through the AppHandle state.
void register_overlay_commands(Dispatcher& dispatcher, StateRegistry& states);

// Shows the recording overlay at the cursor (in physical pixels), as
// show_recording_overlay does; for a caller that is not a command of its own.
// Waits on the calling thread when the overlay has just been made.
Result<json::Json> show_recording_overlay_at(StateRegistry& states, double cursor_x, double cursor_y);

// Builds the recording overlay, parked, when there is none yet: made at the
// first show instead, it would appear well after the recording began. On
// the main thread.
void prepare_recording_overlay(StateRegistry& states);

}  // namespace korvala::shell
