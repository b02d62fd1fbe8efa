#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "application/guarded.hpp"
#include "application/hotkey_runtime.hpp"
#include "application/pipeline.hpp"
#include "config/settings_schema.hpp"
#include "domain/cursor_locator.hpp"
#include "domain/event_sink.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"

namespace korvala::application {

// Runs one fired trigger from end to end: the main trigger brings up the
// window, a speech action is handed to the web interface for recording,
// every other action runs through the pipeline and its answer is pasted or
// left in the clipboard. Failures reach the interface as "action-error".
// Runs started here are not recorded in the history.
class ActionOrchestrator {
public:
    struct Handles {
        std::shared_ptr<EventSink> events;
        std::shared_ptr<settings::SharedSettings> settings;
        Guarded<action_catalog::ActionCatalog> action_catalog;
        Guarded<domain::ProviderRegistryPort> provider_registry;
        GuardedSecretStore secret_store;
        std::shared_ptr<clipboard::SystemClipboard> clipboard;
        std::shared_ptr<HotkeyRuntime> runtime;
        std::shared_ptr<domain::CursorLocator> cursor;
    };

    // The pause between the answer and the clipboard write, so that the keys
    // of the hotkey are up before anything is pasted.
    static constexpr std::chrono::milliseconds kPasteDelay{300};

    explicit ActionOrchestrator(Handles handles) : handles_(std::move(handles)) {}

    // Synchronous: returns when the run is over. Reports nothing and throws
    // nothing; any thread may call it.
    void handle_trigger(const std::optional<std::string>& action_id) const;

private:
    void start_recording(const domain::ActionDefinition& action) const;
    void run_pipeline(const domain::ActionDefinition& action) const;
    void emit(const std::string& event, const json::Json& payload) const;

    Handles handles_;
};

// The hotkey service's callback over a shared orchestrator.
hotkeys::TriggerCallback make_trigger_callback(std::shared_ptr<const ActionOrchestrator> orchestrator);

}  // namespace korvala::application
