/*
 * Builds the application's shared state at start and stops its services at exit. setup creates
 * settings, catalogs, clipboard, secret store, history, hotkey runtime and the action
 * orchestrator, starts the hotkey service and clipboard monitor, and only then registers the state
 * with the shell, so a command that finds it finds it complete. At exit stop_services first ends
 * keyring calls and stops the services; finish_work_by then waits up to one deadline for hotkey
 * runs, the capture's teardown and the dispatcher's drain.
 */
#include "shell/setup.hpp"

#include <future>
#include <thread>

#include <spdlog/spdlog.h>

#include "application/orchestrator.hpp"
#include "config/data_dir.hpp"
#include "config/settings_file.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"

namespace korvala::shell {
namespace {

// Copies the four trigger fields out of the settings; the caller holds the settings mutex while
// this reads them.
hotkeys::MainTrigger main_trigger_of(const settings::SettingsSchema& s) {
    hotkeys::MainTrigger trigger;
    trigger.chord = s.actions.main_trigger.chord;
    trigger.double_tap = s.actions.main_trigger.double_tap;
    trigger.second_v_timeout_ms = s.actions.main_trigger.second_v_timeout_ms;
    trigger.mouse_trigger = s.actions.main_trigger.mouse_trigger;
    return trigger;
}

// Aliasing shared_ptrs: the mutex and value handles point into the owner and share its ownership,
// so the owner lives as long as either handle is held. The value pointer converts to T*, so T may
// be a base of the member's type.
template <class T, class Owner>
application::Guarded<T> guarded_member(const std::shared_ptr<Owner>& owner) {
    return application::Guarded<T>{std::shared_ptr<std::mutex>(owner, &owner->mutex),
                                    std::shared_ptr<T>(owner, &owner->value)};
}

}  // namespace

// Fails only when the hotkey runtime cannot be made or the status item cannot be built; every
// other part is built unconditionally.
Result<std::shared_ptr<AppState>> setup(StateRegistry& states, WindowLogic& windows, PlatformServices& services) {
    spdlog::info("[setup] Creating AppState...");
    auto state = std::make_shared<AppState>();
    state->app_handle = AppHandle{services.events, services.windows, services.app, services.urls};

    auto loaded = settings::load();
    auto folder = settings::data_dir();
    state->settings = std::make_shared<settings::SharedSettings>();
    state->settings->document = std::move(loaded.settings);
    state->settings_path = loaded.path;

    spdlog::info("[create_app_state] Creating model catalog...");
    auto catalog_path = folder / "model_catalog.json";
    // The same catalog file path is given to the provider registry below.
    auto catalog = std::make_shared<Guarded<model_catalog::ModelCatalog>>(catalog_path, services.catalog_options);

    state->provider_registry = std::make_shared<Guarded<application::ProviderRegistry>>(
        application::ProviderRegistry::with_builtins(catalog_path, services.provider_settings));

    state->clipboard_backend = services.clipboard;
    // One clipboard object is shared by the state and the orchestrator's handles, so both act on
    // the same instance.
    auto system_clipboard =
        std::make_shared<clipboard::SystemClipboard>(clipboard::Devices{services.clipboard, services.keystrokes});
    state->clipboard = system_clipboard;
    state->secret_store = std::make_shared<GuardedSecretStore>(services.secrets);
    // The history's capacity comes from the settings just loaded.
    state->history = std::make_shared<history::SharedHistory>(state->settings->document.history.max_entries);

    state->action_catalog = std::make_shared<Guarded<action_catalog::ActionCatalog>>(
        action_catalog::ActionCatalog::load(folder / "actions.json"));

    state->clipboard_monitor = std::make_shared<Guarded<std::unique_ptr<clipboard_monitor::ClipboardMonitor>>>(
        std::make_unique<clipboard_monitor::ClipboardMonitor>(services.clipboard, services.events));

    std::shared_ptr<application::HotkeyRuntime> runtime;
    // A failure here returns before anything is registered, so the registry never holds a
    // half-built state.
    try {
        runtime = std::make_shared<application::HotkeyRuntime>();
    } catch (const std::exception& e) {
        return fail(std::string("Failed to create hotkey async runtime: ") + e.what());
    }

    hotkeys::MainTrigger main;
    {
        std::lock_guard lock(state->settings->mutex);
        main = main_trigger_of(state->settings->document);
    }

    application::ActionOrchestrator::Handles handles;
    handles.events = services.events;
    handles.settings = state->settings;
    handles.action_catalog = guarded_member<action_catalog::ActionCatalog>(state->action_catalog);
    // The provider registry is exposed through its port type, with the mutex and value aliasing
    // the guarded registry the state owns.
    handles.provider_registry = application::Guarded<domain::ProviderRegistryPort>{
        std::shared_ptr<std::mutex>(state->provider_registry, &state->provider_registry->mutex),
        std::shared_ptr<domain::ProviderRegistryPort>(state->provider_registry, &state->provider_registry->value)};
    // The handle aliases the state's timed mutex but takes the platform's secret service itself as
    // its value.
    handles.secret_store = application::GuardedSecretStore{
        std::shared_ptr<std::timed_mutex>(state->secret_store, &state->secret_store->mutex), services.secrets};
    handles.clipboard = system_clipboard;
    handles.runtime = runtime;
    handles.cursor = services.cursor;
    auto orchestrator = std::make_shared<const application::ActionOrchestrator>(std::move(handles));

    state->hotkey_service = std::make_shared<Guarded<std::unique_ptr<hotkeys::HotkeyService>>>(
        std::make_unique<hotkeys::HotkeyService>(main, application::make_trigger_callback(orchestrator),
                                                 services.input));
    state->model_catalog = catalog;
    // Without a platform audio capture the capture stays null, and stop_services and
    // finish_work_by both check for that.
    if (services.audio_capture)
        state->capture = std::make_shared<application::CaptureService>(services.audio_capture, services.events);
    state->hotkey_runtime = runtime;
    spdlog::info("[setup] AppState created");

    spdlog::info("[setup] Starting hotkey service...");
    {
        // Taken in this order, service mutex then catalog mutex, while the service receives the
        // catalog's actions.
        std::lock_guard service_lock(state->hotkey_service->mutex);
        state->hotkey_service->value->start();
        std::lock_guard catalog_lock(state->action_catalog->mutex);
        state->hotkey_service->value->update_actions(state->action_catalog->value.actions);
        spdlog::info("[setup] Hotkey service started");
    }

    spdlog::info("[setup] Starting clipboard monitor...");
    {
        std::lock_guard lock(state->clipboard_monitor->mutex);
        state->clipboard_monitor->value->start();
        spdlog::info("[setup] Clipboard monitor started");
    }

    // Registered only after both services have started, so commands looking up AppState see
    // running services.
    states.manage(state);
    spdlog::info("[setup] AppState registered with the shell");

    // A failure here comes after registration, and the state stays registered.
    if (services.status_item && !services.status_item->build(WindowLogic::status_item_spec(windows))) {
        return fail("Failed to build the status item");
    }
    spdlog::info("[setup] Tray setup complete \u2014 setup done");

    if (services.splash_timeout) windows.start_splash_timeout();
    return state;
}

// Safe to read the store pointer without its lock because it is set once before registration;
// ending the calls is what frees a holder of that lock.
void cancel_keyring_calls(StateRegistry& states) {
    auto state = states.get<AppState>();
    // Without the secret-store lock: a call that holds it is what this ends.
    // The store is set once, before the state is registered.
    if (state && state->secret_store->value) state->secret_store->value->cancel_all();
}

// Keyring calls end first, then the hotkey service, the clipboard monitor and the capture stop,
// each under its own lock.
void stop_services(StateRegistry& states) {
    auto state = states.get<AppState>();
    if (!state) return;
    // First: a hotkey run or a command may be waiting for the keyring.
    cancel_keyring_calls(states);
    {
        std::lock_guard lock(state->hotkey_service->mutex);
        state->hotkey_service->value->stop();
    }
    {
        std::lock_guard lock(state->clipboard_monitor->mutex);
        state->clipboard_monitor->value->stop();
    }
    if (state->capture) state->capture->shutdown();
}

// Returns false at the first part still unfinished at the deadline, and later parts are then not
// waited for. True means the hotkey runtime, capture and dispatcher all finished in time.
bool finish_work_by(StateRegistry& states, Dispatcher& dispatcher, std::chrono::steady_clock::time_point deadline) {
    if (auto state = states.get<AppState>(); state && state->hotkey_runtime) {
        if (!state->hotkey_runtime->wait_idle_until(deadline)) {
            spdlog::warn("At the exit a hotkey run is still going");
            return false;
        }
    }
    // The capture's teardown, handed off at the stop so that it holds no one.
    if (auto state = states.get<AppState>(); state && state->capture) {
        if (!state->capture->finished_by(deadline)) {
            spdlog::warn("At the exit the capture's teardown is still going");
            return false;
        }
    }
    // The drain itself has no bound: it runs apart, and is left running past the deadline.
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    try {
        std::thread([&dispatcher, drained] {
            dispatcher.drain();
            drained->set_value();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    // A drain that ends after the deadline still completes, but this has already reported false.
    if (done.wait_until(deadline) == std::future_status::ready) return true;
    spdlog::warn("At the exit a command is still running");
    return false;
}

}  // namespace korvala::shell
