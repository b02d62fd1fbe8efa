#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/connection.hpp"
#include "domain/json_read.hpp"
#include "domain/records.hpp"
#include "domain/result.hpp"

namespace korvala::settings {

struct MainTriggerConfig {
    std::string chord = "Cmd+Ctrl+Option+V";
    bool double_tap = false;
    std::uint32_t second_v_timeout_ms = 500;
    std::optional<std::string> mouse_trigger;
    bool operator==(const MainTriggerConfig&) const = default;
};

struct AppConfig {
    std::string theme = "system";
    std::string language = "en";
    double ui_opacity = 1.0;
    bool ui_decorations = false;
    std::string ui_color = "#1d2125";
    std::string ui_text_color = "#ffffff";
    std::string ui_box_color = "#2b3137";
    std::string window_mode = "usually_tray";
    bool close_on_x = false;
    bool operator==(const AppConfig&) const = default;
};

struct ActionsConfig {
    MainTriggerConfig main_trigger;
    bool auto_paste = true;
    bool copy_to_clipboard = false;
    std::uint32_t clipboard_auto_clear_seconds = 0;
    bool operator==(const ActionsConfig&) const = default;
};

struct RoutingDefaults {
    std::optional<std::string> default_stt_connection_id;
    std::optional<std::string> default_llm_connection_id;
    std::optional<std::string> default_vision_connection_id;
    bool operator==(const RoutingDefaults&) const = default;
};

struct HistoryConfig {
    bool enabled = true;
    std::uint32_t max_entries = 15;
    bool operator==(const HistoryConfig&) const = default;
};

struct PrivacyConfig {
    bool operator==(const PrivacyConfig&) const = default;
};

struct AudioConfig {
    std::uint32_t sample_rate = 16000;
    bool noise_suppression = false;
    bool echo_cancellation = false;
    bool auto_gain_control = true;
    bool operator==(const AudioConfig&) const = default;
};

std::vector<domain::QuickPromptPreset> default_quick_prompts();
std::vector<domain::SttLanguage> default_stt_languages();
std::vector<domain::SttLanguage> curated_stt_languages();

// The ids of the default quick prompts; built once, safe to share between threads.
const std::set<std::string>& default_quick_prompt_ids();

// Keys a settings patch may not touch.
bool is_protected_patch_key(std::string_view key);

inline constexpr std::uint32_t kDefaultSampleRate = 16000;

struct SettingsSchema {
    std::uint32_t schema_version = 1;
    AppConfig app;
    ActionsConfig actions;
    RoutingDefaults routing_defaults;
    HistoryConfig history;
    PrivacyConfig privacy;
    AudioConfig audio;
    std::vector<domain::QuickPromptPreset> quick_prompts = default_quick_prompts();
    std::vector<std::string> deleted_default_qp_ids;
    bool show_qp_image = true;
    bool show_qp_text_language = true;
    bool show_qp_text_general = true;
    std::vector<domain::SttLanguage> stt_languages = default_stt_languages();
    std::string stt_output_language;
    std::optional<std::string> preferred_microphone_id;
    std::vector<domain::ConnectionDefinition> connections;

    // Run-time only: never read from JSON, never written to the file.
    std::vector<domain::SttLanguage> curated_stt_languages;

    bool operator==(const SettingsSchema&) const = default;

    // The default document, with the curated speech languages filled in.
    static SettingsSchema make_default();

    // The typed reader: every key optional, unknown keys ignored, one error
    // text for the first fault. `curated_stt_languages` stays empty.
    static Result<SettingsSchema> deserialize(const json::Json& value);

    // The file form: two-space indentation, no line feed at the end.
    std::string to_pretty() const;
    // The reply form; it also carries the curated speech languages so that
    // the settings view can offer them.
    std::string to_compact() const;
    // The members as a JSON value (the base of a settings patch).
    json::Json to_json() const;
};

// After a successful typed read at load: curated list, opacity clamp, sample-rate check.
void normalize_loaded(SettingsSchema& settings);

// The live document as the application state shares it: one lock, one value.
struct SharedSettings {
    mutable std::mutex mutex;
    SettingsSchema document;
};

}  // namespace korvala::settings

namespace korvala::json {

template <>
struct RecordTraits<settings::MainTriggerConfig> {
    static const RecordSchema<settings::MainTriggerConfig>& schema();
};
template <>
struct RecordTraits<settings::AppConfig> {
    static const RecordSchema<settings::AppConfig>& schema();
};
template <>
struct RecordTraits<settings::ActionsConfig> {
    static const RecordSchema<settings::ActionsConfig>& schema();
};
template <>
struct RecordTraits<settings::RoutingDefaults> {
    static const RecordSchema<settings::RoutingDefaults>& schema();
};
template <>
struct RecordTraits<settings::HistoryConfig> {
    static const RecordSchema<settings::HistoryConfig>& schema();
};
template <>
struct RecordTraits<settings::PrivacyConfig> {
    static const RecordSchema<settings::PrivacyConfig>& schema();
};
template <>
struct RecordTraits<settings::AudioConfig> {
    static const RecordSchema<settings::AudioConfig>& schema();
};
template <>
struct RecordTraits<settings::SettingsSchema> {
    static const RecordSchema<settings::SettingsSchema>& schema();
};

}  // namespace korvala::json
