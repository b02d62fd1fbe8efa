#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/settings_schema.hpp"
#include "domain/action.hpp"
#include "domain/event_sink.hpp"
#include "infrastructure/history/history_store.hpp"

namespace korvala::history {

struct RunOutcome {
    std::string_view input;
    std::string_view output;  // the answer, or the error message
    double duration = 0.0;    // seconds
    std::string status;       // "success" or "error"
    std::optional<std::string> image_base64;
    std::optional<std::string> audio_base64;
};

// Records one run of `action` when history is enabled, then emits "refresh".
// Takes the settings lock and the history lock one after the other, never
// both. Never fails.
void record_action_run(const settings::SharedSettings& settings, SharedHistory& history, EventSink& events,
                       const domain::ActionDefinition& action, RunOutcome outcome);

}  // namespace korvala::history
