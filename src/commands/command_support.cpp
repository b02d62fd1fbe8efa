#include "commands/command_support.hpp"

#include <spdlog/spdlog.h>

#include "domain/event_sink.hpp"
#include "domain/process_stop.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"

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

void deliver_text(const shell::AppState& state, const std::string& text, bool paste) {
    std::lock_guard lock(state.settings->mutex);
    // Another paste may have held the lock until after the stop.
    if (process_stop::requested()) return;
    const auto& config = state.settings->document.actions;
    auto system = std::dynamic_pointer_cast<clipboard::SystemClipboard>(state.clipboard);
    if (paste && system) {
        system->paste_text(text, config.copy_to_clipboard, config.clipboard_auto_clear_seconds);
        return;
    }
    if (state.clipboard) {
        // Failures are logged by the clipboard itself and do not fail the run.
        (void)state.clipboard->write_text(text);
    }
}

Result<json::Json> stopped_run() {
    spdlog::info("A command's run ended by the program's stop");
    return fail("The program is stopping");
}

}  // namespace korvala::commands
