/*
 * Registers the set_triggers_paused command and provides resume_triggers. Both reach the hotkey
 * service through with_service, which holds the service's mutex for the whole call. A true
 * "paused" pauses the triggers for kTriggerPauseLimit, and each further true call starts that
 * limit again; false resumes them.
 */
#include "commands/trigger_pause_commands.hpp"

#include "commands/command_support.hpp"

namespace korvala::commands {
namespace {

void with_service(shell::AppState& state, const std::function<void(hotkeys::HotkeyService&)>& fn) {
    // With no service holder, or no service inside it, the call does nothing and raises no error.
    if (!state.hotkey_service) return;
    std::lock_guard lock(state.hotkey_service->mutex);
    if (state.hotkey_service->value) fn(*state.hotkey_service->value);
}

}  // namespace

void register_trigger_pause_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    dispatcher.add("set_triggers_paused", shell::Runs::Main, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto paused = shell::arg<bool>(call, "paused");
        if (!paused) return tl::unexpected(paused.error());
        auto state = app_state(states, call);
        if (!state) return tl::unexpected(state.error());
        with_service(**state, [&](hotkeys::HotkeyService& service) {
            if (*paused) service.pause(kTriggerPauseLimit);
            else service.resume();
        });
        // Null is the reply, so a missing hotkey service still reports success.
        return nullptr;
    });
}

void resume_triggers(const shell::StateRegistry& states) {
    if (auto state = states.get<shell::AppState>())
        with_service(*state, [](hotkeys::HotkeyService& service) { service.resume(); });
}

}  // namespace korvala::commands
