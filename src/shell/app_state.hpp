#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "application/capture_service.hpp"
#include "application/provider_registry.hpp"
#include "config/settings_schema.hpp"
#include "domain/clipboard_port.hpp"
#include "domain/event_sink.hpp"
#include "domain/secret_store.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "infrastructure/history/history_store.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"
#include "infrastructure/model_catalog/model_catalog.hpp"
#include "platform/clipboard_backend.hpp"
#include "platform/windows.hpp"

namespace korvala::shell {

// A value behind its own lock. Callers copy what they need and release the
// lock before taking the next one. Where two are held together, the settings
// lock comes before the action catalogue's (the connection commands need both).
template <class T, class Mutex = std::mutex>
struct Guarded {
    template <class... Args>
    explicit Guarded(Args&&... args) : value(std::forward<Args>(args)...) {}
    Mutex mutex;
    T value;
};

// The secret store behind the secret-store lock, which keeps keyring calls
// one at a time. Waited for until a deadline: a call that holds it may be
// waiting for a service that does not answer.
using GuardedSecretStore = Guarded<std::shared_ptr<WritableSecretStore>, std::timed_mutex>;

// What commands reach of the platform: events, windows and the process.
struct AppHandle {
    std::shared_ptr<EventSink> events;
    platform::WindowHost* windows = nullptr;
    platform::AppControl* app = nullptr;
    platform::UrlOpener* urls = nullptr;
};

struct AppState {
    std::shared_ptr<settings::SharedSettings> settings;
    std::filesystem::path settings_path;
    std::shared_ptr<Guarded<action_catalog::ActionCatalog>> action_catalog;
    std::shared_ptr<Guarded<application::ProviderRegistry>> provider_registry;
    std::shared_ptr<domain::ClipboardPort> clipboard;
    std::shared_ptr<platform::ClipboardBackend> clipboard_backend;
    std::shared_ptr<Guarded<std::unique_ptr<clipboard_monitor::ClipboardMonitor>>> clipboard_monitor;
    std::shared_ptr<GuardedSecretStore> secret_store;
    std::shared_ptr<history::SharedHistory> history;
    std::shared_ptr<Guarded<std::unique_ptr<hotkeys::HotkeyService>>> hotkey_service;
    // Held across the refresh's download, on the async pool only.
    std::shared_ptr<Guarded<model_catalog::ModelCatalog>> model_catalog;
    // The speech capture; none where the platform has none.
    std::shared_ptr<application::CaptureService> capture;
    AppHandle app_handle;
};

}  // namespace korvala::shell
