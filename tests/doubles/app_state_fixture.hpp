#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "application/provider_registry.hpp"
#include "doubles/keystroke_recorder.hpp"
#include "doubles/memory_audio_capture.hpp"
#include "doubles/memory_clipboard.hpp"
#include "doubles/memory_input_source.hpp"
#include "doubles/memory_secret_store.hpp"
#include "doubles/memory_windows.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/clipboard/system_clipboard.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"
#include "infrastructure/model_catalog/model_catalog.hpp"
#include "shell/app_state.hpp"
#include "shell/states.hpp"
#include "support/test_support.hpp"

namespace korvala::testing {

struct AppStateOptions {
    // Written to the data folder before loading; the files are absent otherwise.
    std::optional<std::string> settings_json;
    std::optional<std::string> actions_json;
    application::ProviderClientSettings providers;
    model_catalog::ModelCatalogOptions model_catalog;
    std::chrono::milliseconds clipboard_period{20};
    // Called for every trigger firing besides the fixture's own record.
    hotkeys::TriggerCallback on_trigger;
    // The hotkey service's clock (the steady clock when empty).
    hotkeys::Clock hotkey_clock;
    // A secret store of one's own (the real keyring, say); the in-memory one otherwise.
    std::shared_ptr<WritableSecretStore> secret_store;
};

// The application state as the setup hook assembles it, from real
// settings.json and actions.json files in a temporary HOME, with the real
// provider registry and in-memory doubles for the clipboard, the keychain,
// global input, events and windows. The hotkey service listens and the
// clipboard monitor polls, as after setup.
class AppStateFixture {
public:
    explicit AppStateFixture(AppStateOptions options = {});
    ~AppStateFixture();
    AppStateFixture(const AppStateFixture&) = delete;
    AppStateFixture& operator=(const AppStateFixture&) = delete;

    // Hands the state to the shell (what the setup hook's last step does).
    void manage(shell::StateRegistry& states) const;

    std::filesystem::path settings_path() const { return data_dir / "settings.json"; }
    std::filesystem::path actions_path() const { return data_dir / "actions.json"; }
    std::filesystem::path model_catalog_path() const { return data_dir / "model_catalog.json"; }
    // The file parsed; null when it is missing or not JSON.
    nlohmann::json settings_file() const;
    nlohmann::json actions_file() const;

    // Trigger firings so far (none for the main trigger), oldest first.
    std::vector<std::optional<std::string>> firings() const;
    bool wait_for_firings(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

    // Every lock of the state can be taken at once: no command left one held.
    bool locks_free() const;

    // One language-model connection "c-llm" at `endpoint_url`, the default
    // for text, with its key in the keychain.
    void use_llm_connection(const std::string& endpoint_url);

    TempDir home;

private:
    ScopedEnv home_env_;

public:
    std::filesystem::path data_dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<MemoryClipboard> board = std::make_shared<MemoryClipboard>();
    std::shared_ptr<KeystrokeRecorder> keys = std::make_shared<KeystrokeRecorder>();
    std::shared_ptr<clipboard::SystemClipboard> clipboard;
    std::shared_ptr<MemoryInputSource> input = std::make_shared<MemoryInputSource>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<MemoryAudioCapture> microphone = std::make_shared<MemoryAudioCapture>();
    MemoryWindowHost windows;
    MemoryAppControl app;
    MemoryUrlOpener urls;
    std::shared_ptr<shell::AppState> state;

private:
    void record_firing(const std::optional<std::string>& id);

    hotkeys::TriggerCallback on_trigger_;
    mutable std::mutex firings_mutex_;
    mutable std::condition_variable fired_;
    std::vector<std::optional<std::string>> firings_;
};

}  // namespace korvala::testing
