#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/hotkey_runtime.hpp"
#include "application/provider_registry.hpp"
#include "domain/cursor_locator.hpp"
#include "infrastructure/model_catalog/model_catalog.hpp"
#include "platform/audio_capture.hpp"
#include "platform/input_source.hpp"
#include "platform/keystroke_sender.hpp"
#include "shell/app_state.hpp"
#include "shell/states.hpp"
#include "shell/window_logic.hpp"

namespace korvala::shell {

// The platform's parts the program is assembled from: the real Linux ones
// in the program, in-memory doubles in the test host.
struct PlatformServices {
    std::shared_ptr<platform::InputSource> input;
    std::shared_ptr<platform::KeystrokeSender> keystrokes;
    std::shared_ptr<platform::ClipboardBackend> clipboard;
    std::shared_ptr<domain::CursorLocator> cursor;
    std::shared_ptr<WritableSecretStore> secrets;
    std::shared_ptr<platform::AudioCapture> audio_capture;  // none: no speech capture
    std::shared_ptr<EventSink> events;
    platform::WindowHost* windows = nullptr;
    platform::StatusItem* status_item = nullptr;
    platform::AppControl* app = nullptr;
    platform::UrlOpener* urls = nullptr;
    application::ProviderClientSettings provider_settings;
    model_catalog::ModelCatalogOptions catalog_options;
    // Starts the "splash-timeout" thread; empty: none.
    bool splash_timeout = true;
};

// Creates the application state, starts the hotkey service and the clipboard
// monitor, registers the state, builds the status item and starts the splash
// time-out. The error text ends the process.
Result<std::shared_ptr<AppState>> setup(StateRegistry& states, WindowLogic& windows, PlatformServices& services);

// Ends every keyring call in flight (an unlock's wait included) and every
// later one: for the program's stop.
void cancel_keyring_calls(StateRegistry& states);

// Ends the keyring calls, then stops the hotkey service, then the clipboard
// monitor (one lock at a time), then ends any speech capture.
void stop_services(StateRegistry& states);

}  // namespace korvala::shell
