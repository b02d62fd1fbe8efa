/*
 * Turns a finished run into a history entry, stores it, then asks listeners to refresh. Input and
 * output are cut to previews, while status and attachments are moved out of the outcome.
 */
#include "infrastructure/history/record_action_run.hpp"

namespace korvala::history {

void record_action_run(const settings::SharedSettings& settings, SharedHistory& history, EventSink& events,
                       const domain::ActionDefinition& action, RunOutcome outcome) {
    {
        std::lock_guard lock(settings.mutex);
        // With history off, nothing is stored and no "refresh" is sent.
        if (!settings.document.history.enabled) return;
    }
    HistoryEntry entry;
    entry.action_id = action.id;
    entry.action_name = action.custom_name ? *action.custom_name : action.display_key;
    entry.timestamp = now_epoch_seconds();
    entry.duration = outcome.duration;
    entry.input_preview = preview(outcome.input);
    entry.output_preview = preview(outcome.output);
    entry.model_id = action.llm_connection_id ? *action.llm_connection_id : "local";
    entry.status = std::move(outcome.status);
    entry.image_base64 = std::move(outcome.image_base64);
    entry.audio_base64 = std::move(outcome.audio_base64);
    {
        std::lock_guard lock(history.mutex);
        history.store.add(std::move(entry));
    }
    // The emit happens after the history lock is released, so a slow or throwing sink never holds
    // it.
    try {
        events.emit("refresh", empty_payload());
    } catch (...) {
        // Emitting is best effort; the entry is recorded either way.
    }
}

}  // namespace korvala::history
