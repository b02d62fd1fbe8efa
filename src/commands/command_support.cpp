#include "commands/command_support.hpp"

#include "domain/event_sink.hpp"

namespace korvala::commands {

Result<std::shared_ptr<shell::AppState>> app_state(const shell::StateRegistry& states, const shell::CallArgs& call) {
    auto state = states.get<shell::AppState>();
    if (!state) return fail(shell::state_not_managed(call.command));
    return state;
}

void emit_refresh(const shell::AppState& state) {
    if (!state.app_handle.events) return;
    try {
        state.app_handle.events->emit("refresh", empty_payload());
    } catch (...) {
        // Emitting is best effort: the change itself has been made and saved.
    }
}

}  // namespace korvala::commands
