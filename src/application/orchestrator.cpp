/*
 * Turns a hotkey trigger into an action run. No id shows the window; otherwise the action is
 * looked up in the catalog under its lock. Actions that need speech-to-text only ask the page to
 * start recording, and all others run the pipeline, through the hotkey runtime's pool when one is
 * set. The answer is then written to the clipboard or pasted under the settings lock. Events go to
 * the sink with their failures swallowed, and a run still going when the program stops ends
 * without output.
 */
#include "application/orchestrator.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "domain/process_stop.hpp"
#include "infrastructure/action_catalog/default_actions.hpp"

namespace korvala::application {
namespace {

nlohmann::json coordinate(double value) {
    // NaN or an infinite coordinate becomes JSON null, since JSON has no such numbers.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

bool needs_speech(const domain::ActionDefinition& action) {
    return std::any_of(action.capability_requirements.begin(), action.capability_requirements.end(),
                       [](const auto& requirement) { return requirement.capability == domain::Capability::Stt; });
}

// A run still going when the program stops ends there: its call was given up,
// and neither its answer nor its failure reaches the user.
bool dropped_at_stop(const domain::ActionDefinition& action) {
    if (!process_stop::requested()) return false;
    spdlog::info("Action {} ended by the program's stop", action.id);
    return true;
}

}  // namespace

// Every exception, including the future_error that block_on throws when the pool drops the work,
// is logged here and never leaves the trigger callback.
void ActionOrchestrator::handle_trigger(const std::optional<std::string>& action_id) const {
    try {
        if (!action_id) {
            emit("show-window", empty_payload());
            return;
        }

        std::optional<domain::ActionDefinition> action;
        {
            auto lock = handles_.action_catalog.lock();
            // The action is copied out, so the catalog lock is released before the pipeline's long
            // work.
            action = action_catalog::find_action(handles_.action_catalog.object->actions, *action_id);
        }
        if (!action) {
            spdlog::warn("Action not found for trigger: {}", *action_id);
            return;
        }

        if (needs_speech(*action))
            start_recording(*action);
        else
            run_pipeline(*action);
    } catch (const std::exception& e) {
        spdlog::error("Trigger run ended early: {}", e.what());
    } catch (...) {
        spdlog::error("Trigger run ended early: unknown exception");
    }
}

void ActionOrchestrator::start_recording(const domain::ActionDefinition& action) const {
    domain::CursorPosition cursor;
    if (handles_.cursor)
        if (auto position = handles_.cursor->position()) cursor = *position;
    auto mode = action.hotkey_execution_mode;
    {
        std::lock_guard lock(handles_.settings->mutex);
        // With Auto Paste off the page is told to use clipboard mode, matching what run_pipeline
        // does for actions without speech.
        if (!handles_.settings->document.actions.auto_paste) mode = domain::HotkeyExecutionMode::Clipboard;
    }
    spdlog::info("emit start-recording: action_id={}, cursor=({}, {})", action.id, cursor.x, cursor.y);
    emit("start-recording", {{"action_id", action.id},
                             {"execution_mode", json::to_text(mode)},
                             {"cursor_x", coordinate(cursor.x)},
                             {"cursor_y", coordinate(cursor.y)}});
}

void ActionOrchestrator::run_pipeline(const domain::ActionDefinition& action) const {
    std::shared_ptr<domain::ClipboardPort> port = handles_.clipboard;
    Pipeline pipeline(handles_.settings, handles_.secret_store, Guarded<domain::ClipboardPort>::with_own_lock(port),
                      handles_.provider_registry);
    // Captures pipeline by reference; block_on returns only after the job has run or been dropped,
    // so pipeline outlives it.
    std::function<PipelineResult<PipelineOutput>()> work = [&] { return pipeline.execute(action, std::nullopt); };
    auto result = handles_.runtime ? handles_.runtime->block_on(std::move(work)) : work();
    // Checked here and again under the settings lock, because the stop can come during the paste
    // delay or while waiting for that lock.
    if (dropped_at_stop(action)) return;

    if (!result) {
        spdlog::warn("Action {} failed: {}", action.id, result.error().message);
        emit("action-error", {{"message", result.error().message},
                              {"action_id", action.id},
                              {"category", category_text(result.error().category)}});
        return;
    }

    const std::string& answer = result->text;
    spdlog::info("Action {} executed successfully: {} chars", action.id, answer.size());
    std::this_thread::sleep_for(kPasteDelay);

    // Held through the paste's own pauses, which keeps overlapping pastes apart.
    std::lock_guard lock(handles_.settings->mutex);
    if (dropped_at_stop(action)) return;
    const settings::ActionsConfig& config = handles_.settings->document.actions;
    // With Auto Paste off, a triggered answer stays in the clipboard as in clipboard mode.
    if (action.hotkey_execution_mode == domain::HotkeyExecutionMode::Clipboard || !config.auto_paste)
        (void)handles_.clipboard->write_text(answer);
    else
        handles_.clipboard->paste_text(answer, config.copy_to_clipboard, config.clipboard_auto_clear_seconds);
}

void ActionOrchestrator::emit(const std::string& event, const json::Json& payload) const {
    // Without a sink, events are dropped silently.
    if (!handles_.events) return;
    try {
        handles_.events->emit(event, payload);
    } catch (...) {
        // A lost event must not end the run.
    }
}

// The callback shares ownership, so the orchestrator lives as long as any copy of the callback.
hotkeys::TriggerCallback make_trigger_callback(std::shared_ptr<const ActionOrchestrator> orchestrator) {
    return [orchestrator = std::move(orchestrator)](const std::optional<std::string>& action_id) {
        orchestrator->handle_trigger(action_id);
    };
}

}  // namespace korvala::application
