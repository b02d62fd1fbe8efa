/*
 * Defines the settings document: the JSON record schemas for each section and the document root,
 * the default document, the file and reply renderings, and normalization after a load. Every
 * schema entry gives a JSON key, its member and a default that matches the struct initializer, so
 * a missing key reads as the struct default. Each schema is built once in a function-local static
 * on first use. The keys must match the ones the sanitizer repairs and the ones the patch guard
 * protects.
 */
#include "config/settings_schema.hpp"

#include <algorithm>
#include <array>

namespace korvala::settings {

// These keys are the connection list, the version number and the run-time-only curated list.
bool is_protected_patch_key(std::string_view key) {
    return key == "connections" || key == "schema_version" || key == "curated_stt_languages";
}

SettingsSchema SettingsSchema::make_default() {
    SettingsSchema settings;
    // A default-constructed document has an empty curated list, so it is filled here, as
    // normalize_loaded does after a read.
    settings.curated_stt_languages = settings::curated_stt_languages();
    return settings;
}

Result<SettingsSchema> SettingsSchema::deserialize(const json::Json& value) {
    return json::read<SettingsSchema>(value);
}

json::Json SettingsSchema::to_json() const {
    return json::write(*this);
}

std::string SettingsSchema::to_pretty() const {
    return json::dump_pretty(to_json());
}

std::string SettingsSchema::to_compact() const {
    json::Json value = to_json();
    // The root schema has no curated_stt_languages entry, so to_json omits it. Only this reply
    // form adds it; to_pretty and therefore the file never carry it.
    value["curated_stt_languages"] = json::write(curated_stt_languages);
    return json::dump_compact(value);
}

void normalize_loaded(SettingsSchema& settings) {
    // The curated list is refilled after every load, because the sanitizer strips it and the typed
    // reader leaves it empty.
    settings.curated_stt_languages = settings::curated_stt_languages();
    double& opacity = settings.app.ui_opacity;
    // Clamps to the range 0 to 1: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    if (opacity < 0.0)
        opacity = 0.0;
    else if (opacity > 1.0)
        opacity = 1.0;
    // Only these four rates are accepted. Any other, such as 44100, is replaced by
    // kDefaultSampleRate (16000), the same default the audio schema uses.
    static constexpr std::array<std::uint32_t, 4> rates{16000, 24000, 32000, 48000};
    if (std::find(rates.begin(), rates.end(), settings.audio.sample_rate) == rates.end())
        settings.audio.sample_rate = kDefaultSampleRate;
}

}  // namespace korvala::settings

namespace korvala::json {

using namespace settings;

const RecordSchema<MainTriggerConfig>& RecordTraits<MainTriggerConfig>::schema() {
    using T = MainTriggerConfig;
    // The default of 500 ms for second_v_timeout_ms is the value the sanitizer leaves alone. It
    // clamps only stored values from 1 to 199.
    static const RecordSchema<T> s{"MainTriggerConfig",
                                   {defaulted("chord", &T::chord, std::string("Cmd+Ctrl+Option+V")),
                                    defaulted("double_tap", &T::double_tap, false),
                                    defaulted("second_v_timeout_ms", &T::second_v_timeout_ms, std::uint32_t{500}),
                                    optional("mouse_trigger", &T::mouse_trigger)}};
    return s;
}

const RecordSchema<AppConfig>& RecordTraits<AppConfig>::schema() {
    using T = AppConfig;
    static const RecordSchema<T> s{
        "AppConfig",
        {defaulted("theme", &T::theme, std::string("system")), defaulted("language", &T::language, std::string("en")),
         defaulted("ui_opacity", &T::ui_opacity, 1.0), defaulted("ui_decorations", &T::ui_decorations, false),
         defaulted("ui_color", &T::ui_color, std::string("#1d2125")),
         defaulted("ui_text_color", &T::ui_text_color, std::string("#ffffff")),
         defaulted("ui_box_color", &T::ui_box_color, std::string("#2b3137")),
         defaulted("window_mode", &T::window_mode, std::string("usually_tray")),
         defaulted("close_on_x", &T::close_on_x, false)}};
    return s;
}

const RecordSchema<ActionsConfig>& RecordTraits<ActionsConfig>::schema() {
    using T = ActionsConfig;
    static const RecordSchema<T> s{
        "ActionsConfig",
        {defaulted("main_trigger", &T::main_trigger, MainTriggerConfig{}),
         defaulted("auto_paste", &T::auto_paste, true), defaulted("copy_to_clipboard", &T::copy_to_clipboard, false),
         defaulted("clipboard_auto_clear_seconds", &T::clipboard_auto_clear_seconds, std::uint32_t{0})}};
    return s;
}

const RecordSchema<RoutingDefaults>& RecordTraits<RoutingDefaults>::schema() {
    using T = RoutingDefaults;
    // There is no OCR entry here: the sanitizer erases default_ocr_connection_id before the read,
    // and the reader ignores unknown keys anyway.
    static const RecordSchema<T> s{"RoutingDefaults",
                                   {optional("default_stt_connection_id", &T::default_stt_connection_id),
                                    optional("default_llm_connection_id", &T::default_llm_connection_id),
                                    optional("default_vision_connection_id", &T::default_vision_connection_id)}};
    return s;
}

const RecordSchema<HistoryConfig>& RecordTraits<HistoryConfig>::schema() {
    using T = HistoryConfig;
    static const RecordSchema<T> s{
        "HistoryConfig",
        {defaulted("enabled", &T::enabled, true), defaulted("max_entries", &T::max_entries, std::uint32_t{15})}};
    return s;
}

const RecordSchema<PrivacyConfig>& RecordTraits<PrivacyConfig>::schema() {
    // An empty record, so any privacy object reads to the empty struct.
    static const RecordSchema<PrivacyConfig> s{"PrivacyConfig", {}};
    return s;
}

const RecordSchema<AudioConfig>& RecordTraits<AudioConfig>::schema() {
    using T = AudioConfig;
    static const RecordSchema<T> s{"AudioConfig",
                                   {defaulted("sample_rate", &T::sample_rate, kDefaultSampleRate),
                                    defaulted("noise_suppression", &T::noise_suppression, false),
                                    defaulted("echo_cancellation", &T::echo_cancellation, false),
                                    defaulted("auto_gain_control", &T::auto_gain_control, true)}};
    return s;
}

const RecordSchema<SettingsSchema>& RecordTraits<SettingsSchema>::schema() {
    using T = SettingsSchema;
    // quick_prompts and stt_languages take their defaults from callables, so a missing key gets
    // freshly built lists. The connections default is empty, unlike quick prompts, which the
    // sanitizer refills from the presets.
    static const RecordSchema<T> s{
        "SettingsSchema",
        {defaulted("schema_version", &T::schema_version, std::uint32_t{1}), defaulted("app", &T::app, AppConfig{}),
         defaulted("actions", &T::actions, ActionsConfig{}),
         defaulted("routing_defaults", &T::routing_defaults, RoutingDefaults{}),
         defaulted("history", &T::history, HistoryConfig{}), defaulted("privacy", &T::privacy, PrivacyConfig{}),
         defaulted("audio", &T::audio, AudioConfig{}),
         defaulted("quick_prompts", &T::quick_prompts, [] { return default_quick_prompts(); }),
         defaulted("deleted_default_qp_ids", &T::deleted_default_qp_ids, std::vector<std::string>{}),
         defaulted("show_qp_image", &T::show_qp_image, true),
         defaulted("show_qp_text_language", &T::show_qp_text_language, true),
         defaulted("show_qp_text_general", &T::show_qp_text_general, true),
         defaulted("stt_languages", &T::stt_languages, [] { return default_stt_languages(); }),
         defaulted("stt_output_language", &T::stt_output_language, std::string()),
         optional("preferred_microphone_id", &T::preferred_microphone_id),
         defaulted("connections", &T::connections, std::vector<domain::ConnectionDefinition>{})}};
    return s;
}

}  // namespace korvala::json
