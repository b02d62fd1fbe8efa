/*
 * Builds a full shell::AppState for tests inside a temporary HOME. Optional settings and actions
 * JSON are written first, and then settings, catalogs, registry, secret store, history, clipboard
 * monitor, hotkey service and capture service are created around test doubles. The hotkey service
 * and the clipboard monitor are started before the state is stored. The destructor shuts capture
 * down, stops the monitor and destroys the hotkey service under their locks. Hotkey firings are
 * recorded under a mutex and condition variable for tests to wait on, and locks_free checks that
 * no state lock is held.
 */
#include "doubles/app_state_fixture.hpp"

#include "config/data_dir.hpp"
#include "config/settings_file.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"
#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "infrastructure/history/history_store.hpp"

namespace korvala::testing {
namespace {

nlohmann::json parsed_file(const std::filesystem::path& path) {
    // A missing file gives JSON null, and unparsable content gives a discarded value instead of an
    // exception because exceptions are turned off for this parse.
    if (!std::filesystem::exists(path)) return nullptr;
    return nlohmann::json::parse(read_file(path), nullptr, false);
}

template <class Mutex>
bool free_now(Mutex& mutex) {
    // Taken and released at once, so it is true only if no one held the mutex at that moment.
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
}

}  // namespace

AppStateFixture::AppStateFixture(AppStateOptions options)
    : home_env_("HOME", home.path().c_str()),
      data_dir(settings::data_dir()),
      on_trigger_(std::move(options.on_trigger)) {
    // Written before settings::load and ActionCatalog::load below, so those loads read the given
    // JSON.
    if (options.settings_json) write_file(settings_path(), *options.settings_json);
    if (options.actions_json) write_file(actions_path(), *options.actions_json);

    clipboard = std::make_shared<clipboard::SystemClipboard>(clipboard::Devices{board, keys});
    auto loaded = settings::load();
    auto app_state = std::make_shared<shell::AppState>();
    app_state->settings = std::make_shared<settings::SharedSettings>();
    app_state->settings->document = std::move(loaded.settings);
    app_state->settings_path = loaded.path;
    app_state->model_catalog =
        std::make_shared<shell::Guarded<model_catalog::ModelCatalog>>(model_catalog_path(), options.model_catalog);
    app_state->provider_registry = std::make_shared<shell::Guarded<application::ProviderRegistry>>(
        application::ProviderRegistry::with_builtins(model_catalog_path(), options.providers));
    app_state->clipboard = clipboard;
    app_state->clipboard_backend = board;
    // The fixture's own secrets store is used only when no secret_store option was given.
    std::shared_ptr<WritableSecretStore> store = options.secret_store ? options.secret_store : secrets;
    app_state->secret_store = std::make_shared<shell::GuardedSecretStore>(store);
    // History capacity comes from the loaded settings.
    app_state->history = std::make_shared<history::SharedHistory>(app_state->settings->document.history.max_entries);
    app_state->action_catalog = std::make_shared<shell::Guarded<action_catalog::ActionCatalog>>(
        action_catalog::ActionCatalog::load(actions_path()));
    app_state->clipboard_monitor =
        std::make_shared<shell::Guarded<std::unique_ptr<clipboard_monitor::ClipboardMonitor>>>(
            std::make_unique<clipboard_monitor::ClipboardMonitor>(board, events, options.clipboard_period));

    const auto& trigger = app_state->settings->document.actions.main_trigger;
    // The chord comes from the loaded settings, so settings_json decides what the service listens
    // for.
    hotkeys::MainTrigger main{trigger.chord, trigger.double_tap, trigger.second_v_timeout_ms, trigger.mouse_trigger};
    app_state->hotkey_service = std::make_shared<shell::Guarded<std::unique_ptr<hotkeys::HotkeyService>>>(
        std::make_unique<hotkeys::HotkeyService>(
            main, [this](const std::optional<std::string>& id) { record_firing(id); }, input, options.hotkey_clock));
    app_state->app_handle = shell::AppHandle{events, &windows, &app, &urls};
    app_state->capture = std::make_shared<application::CaptureService>(microphone, events);

    {
        auto& service = *app_state->hotkey_service;
        // The lock order here is hotkey service, then action catalog, held while the service
        // starts and gets its actions.
        std::lock_guard service_lock(service.mutex);
        service.value->start();
        std::lock_guard catalog_lock(app_state->action_catalog->mutex);
        service.value->update_actions(app_state->action_catalog->value.actions);
    }
    // Waits at most 2 s, and the result is not checked.
    app_state->hotkey_service->value->wait_until_listening(std::chrono::seconds(2));
    {
        std::lock_guard lock(app_state->clipboard_monitor->mutex);
        app_state->clipboard_monitor->value->start();
    }
    // The state is stored last, so the destructor sees it only after everything above has
    // succeeded.
    state = std::move(app_state);
}

AppStateFixture::~AppStateFixture() {
    if (!state) return;
    // Capture is shut down first, then the monitor stopped, and then the hotkey service destroyed
    // while its lock is held.
    if (state->capture) state->capture->shutdown();
    {
        std::lock_guard lock(state->clipboard_monitor->mutex);
        if (state->clipboard_monitor->value) state->clipboard_monitor->value->stop();
    }
    std::lock_guard lock(state->hotkey_service->mutex);
    state->hotkey_service->value.reset();
}

void AppStateFixture::manage(shell::StateRegistry& states) const {
    states.manage(state);
}

nlohmann::json AppStateFixture::settings_file() const {
    return parsed_file(settings_path());
}
nlohmann::json AppStateFixture::actions_file() const {
    return parsed_file(actions_path());
}

// The firing is appended under the lock, but waiters are woken and on_trigger called after the
// lock is released, so the callback can itself call firings() without deadlocking.
void AppStateFixture::record_firing(const std::optional<std::string>& id) {
    {
        std::lock_guard lock(firings_mutex_);
        firings_.push_back(id);
    }
    fired_.notify_all();
    if (on_trigger_) on_trigger_(id);
}

std::vector<std::optional<std::string>> AppStateFixture::firings() const {
    std::lock_guard lock(firings_mutex_);
    return firings_;
}

bool AppStateFixture::wait_for_firings(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(firings_mutex_);
    // True once at least count firings are recorded; false if the timeout passes first.
    return fired_.wait_for(lock, timeout, [&] { return firings_.size() >= count; });
}

// Replaces every connection with one OpenAI connection, c-llm, at endpoint_url and makes it the
// default LLM connection.
void AppStateFixture::use_llm_connection(const std::string& endpoint_url) {
    {
        std::lock_guard lock(state->settings->mutex);
        auto& document = state->settings->document;
        domain::ConnectionDefinition c;
        c.connection_id = "c-llm";
        c.display_name = "c-llm";
        c.provider_id = "openai";
        c.capabilities = {domain::Capability::Llm};
        c.model_id = "model-of-c-llm";
        c.endpoint_url = endpoint_url;
        document.connections = {c};
        document.routing_defaults.default_llm_connection_id = "c-llm";
    }
    // The key goes into the fixture's own secrets store, which is the one in use only if no
    // secret_store option was given.
    secrets->put("c-llm", "api_key", "sk-llm-key");
}

bool AppStateFixture::locks_free() const {
    // Each lock is tried in turn, and the check stops at the first one that is held.
    return free_now(state->settings->mutex) && free_now(state->action_catalog->mutex) &&
           free_now(state->provider_registry->mutex) && free_now(state->clipboard_monitor->mutex) &&
           free_now(state->secret_store->mutex) && free_now(state->history->mutex) &&
           free_now(state->hotkey_service->mutex) && free_now(state->model_catalog->mutex);
}

}  // namespace korvala::testing
