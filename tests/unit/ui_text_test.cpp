#include "domain/ui_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "domain/connection.hpp"

namespace korvala::i18n {
namespace {

// Every key, by family, in the order the catalogue is built.
const std::vector<std::string>& all_keys() {
    // The list is built once, on the first call, and returned by reference. The counts in the
    // family comments add up to 324 and must match the table in FamiliesHaveTheirSizes.
    static const std::vector<std::string> keys{
        // app (4)
        "app.name",
        "app.author",
        "app.version",
        "app.copyright",
        // label (172)
        "label.custom_language",
        "label.characters",
        "label.local_providers",
        "label.actions",
        "label.settings",
        "label.save",
        "label.delete",
        "label.back",
        "label.paste",
        "label.ai_paste",
        "label.setup",
        "label.setup_required",
        "label.select_model",
        "label.select_provider",
        "label.select_connection",
        "label.update_connection",
        "label.save_connection",
        "label.saving",
        "label.cancel_edit",
        "label.add_new",
        "label.edit",
        "label.delete_confirm",
        "label.enable_history",
        "label.no_history",
        "label.restored_from_memory",
        "label.no_connections",
        "label.no_connections_for",
        "label.general",
        "label.history",
        "label.connections",
        "label.global_shortcuts",
        "label.main_trigger",
        "label.main_trigger_desc",
        "label.active_connections",
        "label.session_history",
        "label.history_input",
        "label.history_output",
        "label.unit_ms",
        "label.unit_seconds",
        "label.history_max_entries",
        "label.save_audio",
        "label.new_action",
        "label.new_quick_prompt",
        "label.custom_ai_command",
        "label.prompt",
        "label.mode_ai_command",
        "label.mode_text_paste",
        "label.static_text",
        "label.custom_text_paste",
        "label.appearance",
        "label.window_transparency",
        "label.accent_color",
        "label.background_color",
        "label.text_color",
        "label.box_color",
        "label.window_decorations",
        "label.window_mode",
        "label.window_mode_desc",
        "label.wm_always_taskbar",
        "label.wm_usually_taskbar",
        "label.wm_usually_tray",
        "label.wm_always_tray",
        "label.close_on_x",
        "label.close_on_x_desc",
        "label.close_on_x_desc_off",
        "label.ok",
        "label.cancel",
        "label.del",
        "label.add_edit_connection",
        "label.close",
        "label.minimize",
        "label.clipboard_image",
        "label.clipboard_audio",
        "label.clipboard_empty",
        "label.clipboard_copied",
        "label.click_to_copy",
        "label.saved",
        "label.restore_defaults",
        "label.fallback_none",
        "label.system_prompt",
        "label.reset_prompt",
        "label.transcription_hint",
        "label.text_processing",
        "label.voice_processing",
        "label.image_processing",
        "label.select_llm_connection",
        "label.select_stt_connection",
        "label.select_vision_connection",
        "label.default_connection",
        "label.auto_paste",
        "label.auto_paste_desc",
        "label.copy_to_clipboard",
        "label.copy_to_clipboard_desc",
        "label.hotkey_editor_title",
        "label.hotkey_editor_instruction",
        "label.hotkey_click_to_record",
        "label.hotkey_reset",
        "label.hotkey_re_record",
        "label.hotkey_delete",
        "label.chord_editor_title",
        "label.chord_editor_instruction",
        "label.double_tap",
        "label.double_tap_desc",
        "label.mouse_trigger",
        "label.mouse_editor_title",
        "label.mouse_editor_instruction",
        "label.mouse_click_to_record",
        "label.mouse_prefix",
        "label.mouse_middle",
        "label.mouse_back",
        "label.mouse_forward",
        "label.mouse_unsupported_button",
        "label.hotkey_execution_mode",
        "label.hotkey_mode_paste",
        "label.hotkey_mode_clipboard",
        "label.visible_on_panel",
        "label.visible_on_panel_desc",
        "label.recording",
        "label.paused",
        "label.processing",
        "label.default_microphone",
        "label.microphone",
        "label.stt_languages",
        "label.stt_languages_desc",
        "label.add_language",
        "label.stt_output_language",
        "label.stt_output_language_desc",
        "label.stt_output_none",
        "label.stt_output_add_hint",
        "label.auth_method",
        "label.auth_api_key",
        "label.auth_oauth2",
        "label.refresh_models",
        "label.section_text_image_voice",
        "label.section_text_image",
        "label.section_voice_input",
        "label.section_text_only",
        "label.section_stt",
        "label.section_embedding",
        "label.quick_prompts",
        "label.add_quick_prompt",
        "label.no_quick_prompts",
        "label.qp_left_action",
        "label.qp_right_action",
        "label.qp_action_fill",
        "label.qp_action_execute_copy",
        "label.qp_action_execute_paste",
        "label.qp_category_image",
        "label.qp_category_text_language",
        "label.qp_category_text_general",
        "label.qp_show_image",
        "label.qp_show_text_language",
        "label.qp_show_text_general",
        "label.qp_content_type",
        "label.audio_mode_transcribe",
        "label.audio_mode_answer",
        "label.audio_settings",
        "label.audio_sample_rate",
        "label.audio_sample_rate_desc",
        "label.audio_sample_rate_recommended",
        "label.audio_sample_rate_option",
        "label.noise_suppression",
        "label.noise_suppression_desc",
        "label.echo_cancellation",
        "label.echo_cancellation_desc",
        "label.auto_gain_control",
        "label.auto_gain_control_desc",
        "label.not_available_here",
        "label.audio_placeholder",
        "label.mock_response",
        "label.inherited_from",
        "label.child_of",
        // error (56)
        "error.language_exists",
        "error.connection_required",
        "error.auth_failed",
        "error.provider_unavailable",
        "error.conn_fields_required",
        "error.save_conn_failed",
        "error.save_hotkey_failed",
        "error.access_denied_nonlocal",
        "error.missing_session_token",
        "error.invalid_session_token",
        "error.access_denied",
        "error.id_mismatch",
        "error.invalid_action_id",
        "error.action_not_found",
        "error.conn_already_exists",
        "error.conn_not_found",
        "error.endpoint_url_refused",
        "error.token_url_refused",
        "error.secret_required",
        "error.internal_server",
        "error.invalid_host_header",
        "error.token_already_issued",
        "error.unknown_transform",
        "error.no_connection",
        "error.conn_def_not_found",
        "error.capability_mismatch_detail",
        "error.api_key_missing",
        "error.keyring_locked",
        "error.save_mouse_trigger_failed",
        "error.no_stt_connection",
        "error.stt_connection_not_found",
        "error.mic_access",
        "error.transcription_failed",
        "error.no_llm_for_translation",
        "error.no_vision_connection",
        "error.vision_connection_not_found",
        "error.stream_failed",
        "error.model_not_found",
        "error.model_refresh_failed",
        "error.provider_api",
        "error.provider_connection",
        "error.provider_transcription",
        "error.provider_oauth_credentials",
        "error.provider_oauth_token_url",
        "error.provider_oauth_https_required",
        "error.provider_oauth_token_failed",
        "error.provider_unknown",
        "error.catalog_fetch_failed",
        "error.catalog_too_few_models",
        "error.catalog_too_few_providers",
        "error.catalog_provider_too_few",
        "error.catalog_save_failed",
        "error.parent_not_found",
        "error.child_preset_not_found",
        "error.child_already_exists",
        "error.no_grandchildren",
        // confirm (5)
        "confirm.delete_conn",
        "confirm.delete_action",
        "confirm.restore_default_actions",
        "confirm.restore_default_quick_prompts",
        "confirm.delete_parent",
        // status (5)
        "status.ready",
        "status.disconnected",
        "status.models_refreshed",
        "status.restored_actions",
        "status.restored_quick_prompts",
        // tooltip (17)
        "tooltip.open_history",
        "tooltip.mic_start",
        "tooltip.mic_stop",
        "tooltip.mic_pause",
        "tooltip.mic_resume",
        "tooltip.execute_clipboard",
        "tooltip.execute_paste",
        "tooltip.output_language",
        "tooltip.input_language",
        "tooltip.language_chip",
        "tooltip.set_default",
        "tooltip.is_default",
        "tooltip.set_default_for",
        "tooltip.unset_default_for",
        "tooltip.move_up",
        "tooltip.move_down",
        "tooltip.quick_prompt_fill",
        // placeholder (20)
        "placeholder.static_text",
        "placeholder.system_prompt",
        "placeholder.transcription_hint",
        "placeholder.connection_name",
        "placeholder.no_hotkey",
        "placeholder.no_mouse_trigger",
        "placeholder.language_code",
        "placeholder.language_name",
        "placeholder.token_url",
        "placeholder.client_id",
        "placeholder.client_secret",
        "placeholder.app_key",
        "placeholder.api_version",
        "placeholder.prompt_input",
        "placeholder.model_id",
        "placeholder.api_key",
        "placeholder.endpoint_url",
        "placeholder.default_prompt",
        "placeholder.quick_prompt_label",
        "placeholder.quick_prompt_text",
        // warn (4)
        "warn.always_tray",
        "warn.capability_not_configured",
        "warn.hotkey_system_conflict",
        "warn.hotkey_duplicate",
        // default (1)
        "default.system_prompt",
        // hint (10)
        "hint.capability_model",
        "hint.welcome_setup",
        "hint.hotkey_test_after_save",
        "hint.recommended_model",
        "hint.mouse_software_conflict",
        "hint.api_key_help",
        "hint.shift_enter_newline",
        "hint.setup_template",
        "hint.setup_template_stt",
        "hint.setup_template_audio_suffix",
        // builtin (6)
        "builtin.paste_plain_unformatted_text",
        "builtin.paste_plain_desc",
        "builtin.paste_audio_microphone_to_text",
        "builtin.paste_audio_microphone_to_text_desc",
        "builtin.paste_audio_file_to_text",
        "builtin.paste_audio_file_to_text_desc",
        // custom (12)
        "custom.diplomatic_rewrite",
        "custom.diplomatic_rewrite_desc",
        "custom.rewrite_correct",
        "custom.rewrite_correct_desc",
        "custom.rewrite_correct_en",
        "custom.rewrite_correct_en_desc",
        "custom.simple_correction",
        "custom.simple_correction_desc",
        "custom.translate_english",
        "custom.translate_english_desc",
        "custom.translate_german",
        "custom.translate_german_desc",
        // prompt (5)
        "prompt.translation_system",
        "prompt.audio_transcription",
        "prompt.audio_answer",
        "prompt.language_hint_prefix",
        "prompt.output_language_suffix",
        // mac (2)
        "mac.accessibility_required",
        "mac.microphone_required",
        // child_preset (4)
        "child_preset.transcribe_label",
        "child_preset.transcribe_desc",
        "child_preset.audio_label",
        "child_preset.audio_desc",
        // tip (1)
        "tip.model_mapping",
    };
    return keys;
}

// Returns the text before the first dot. For a key with no dot, find returns npos, so substr keeps
// the whole key as the family.
std::string family_of(const std::string& key) { return key.substr(0, key.find('.')); }

TEST(UiTextCatalogue, HoldsExactlyTheListedKeys) {
    const auto& map = catalog();
    // The list's size, and its size again as a set, show that it holds 324 distinct keys. The map
    // also holds 324 entries and contains every listed key, so it holds exactly those keys and
    // nothing else.
    ASSERT_EQ(all_keys().size(), 324u);
    EXPECT_EQ(std::set<std::string>(all_keys().begin(), all_keys().end()).size(), 324u);
    EXPECT_EQ(map.size(), 324u);
    // Each missing key is reported by name, so one run lists all of them.
    for (const auto& key : all_keys()) EXPECT_TRUE(map.contains(key)) << key;
}

TEST(UiTextCatalogue, FamiliesHaveTheirSizes) {
    // Sixteen families. The counts must equal the ones noted in all_keys, and they add up to 324.
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"app", 4},          {"label", 172}, {"error", 56},       {"confirm", 5}, {"status", 5},  {"tooltip", 17},
        {"placeholder", 20}, {"warn", 4},    {"default", 1},      {"hint", 10},   {"builtin", 6}, {"custom", 12},
        {"prompt", 5},       {"mac", 2},     {"child_preset", 4}, {"tip", 1},
    };
    // operator[] adds a zero entry for a family that is looked up but missing. The size comparison
    // runs before the loop that could add such entries, so an extra family in the catalogue shows
    // up as a size mismatch, and a missing family shows up as a count of zero.
    std::map<std::string, std::size_t> counts;
    for (const auto& [key, text] : catalog()) ++counts[family_of(key)];
    EXPECT_EQ(counts.size(), expected.size());
    for (const auto& [family, n] : expected) EXPECT_EQ(counts[family], n) << family;
}

TEST(UiTextCatalogue, KeysAreLowerCaseDottedNamesAndTextsAreNotEmpty) {
    for (const auto& [key, text] : catalog()) {
        // Exactly one dot, so every key splits into a family and a name, which family_of relies
        // on.
        EXPECT_EQ(std::count(key.begin(), key.end(), '.'), 1) << key;
        // Each character is passed as unsigned char because islower and isdigit are undefined for
        // negative values other than EOF, and a byte above 0x7F in a plain char may be negative.
        EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](unsigned char c) {
            return std::islower(c) || std::isdigit(c) || c == '_' || c == '.';
        })) << key;
        // Since no text is empty, the front() and back() calls in the line-feed test are valid.
        EXPECT_FALSE(text.empty()) << key;
    }
}

// With no values, t() returns the stored text unchanged, so placeholders such as {code}, {error}
// and {0} come back exactly as written.
TEST(UiTextCatalogue, GivenTextsAreWordForWord) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"app.name", "Korvala"},
        {"app.version", "0.3.0"},
        {"app.author", "Korvala developers"},
        {"label.mock_response", "This is a mock response from Korvala. "},
        {"error.language_exists", "Language code \"{code}\" already exists."},
        {"error.stream_failed",
         "An error occurred during {capability}. The model may not support this capability -- check your "
         "provider's documentation for compatible models.\n\nDetails: {error}"},
        {"error.model_not_found", "The model name seems to be incorrect.\n\nDetails: {error}"},
        {"prompt.language_hint_prefix", "The user speaks {language_name}. "},
        {"prompt.output_language_suffix", " Your response must be in {output_language_name}."},
        {"error.provider_unavailable", "Provider is currently unavailable."},
        {"error.save_conn_failed", "Failed to save connection."},
        {"error.save_hotkey_failed", "Failed to save hotkey. Please try again."},
        {"error.id_mismatch", "ID mismatch"},
        {"error.invalid_action_id", "Invalid action ID format"},
        {"error.action_not_found", "Action not found"},
        {"error.conn_already_exists", "Connection ID already exists"},
        {"error.conn_not_found", "Connection not found"},
        {"error.secret_required", "Secret value required"},
        {"error.unknown_transform", "Unknown local transform type: {transform_type}"},
        {"error.no_connection", "No AI connection configured for this action."},
        {"error.conn_def_not_found", "Connection definition not found."},
        {"error.capability_mismatch_detail",
         "Connection '{connection_id}' does not support required capability '{capability}'."},
        {"error.api_key_missing", "API Key missing for this connection."},
        {"error.keyring_locked", "The keyring is locked. Unlock it to use this connection's API key."},
        {"error.save_mouse_trigger_failed", "Failed to save mouse trigger. Please try again."},
        {"error.no_stt_connection", "No STT connection configured"},
        {"error.stt_connection_not_found", "STT connection not found"},
        {"error.mic_access", "Microphone access denied"},
        {"error.transcription_failed", "Transcription failed"},
        {"error.no_llm_for_translation",
         "No text AI connection configured for translation. Set a default text AI connection in Settings > General."},
        {"error.model_refresh_failed", "Failed to refresh models: {0}"},
        {"error.provider_connection", "{provider} connection failed: {error}"},
        {"error.provider_transcription", "Transcription failed: {error}"},
        {"error.provider_oauth_credentials",
         "Invalid OAuth2 credentials format: expected JSON with client_id, client_secret, and app_key"},
        {"error.provider_oauth_token_url", "OAuth2 token URL is required for OAuth2 authentication"},
        {"error.provider_oauth_https_required", "OAuth2 token URL must use HTTPS"},
        {"error.provider_oauth_token_failed", "OAuth2 token request failed ({status_code}): {detail}"},
        {"error.provider_unknown", "Unknown provider: {provider_id}"},
        {"error.catalog_fetch_failed", "Failed to fetch from model API: {error}"},
        {"error.catalog_too_few_models", "API returned only {count} models (need >= {minimum})"},
        {"error.catalog_too_few_providers", "Only found {count} known providers (need >= {minimum}): {found}"},
        {"error.catalog_provider_too_few", "Provider '{provider}' has only {count} LLM models (need >= {minimum})"},
        {"error.catalog_save_failed", "Failed to save catalog: {error}"},
        {"error.parent_not_found", "Parent connection not found"},
        {"error.child_preset_not_found", "Child preset not found"},
        {"error.child_already_exists", "A child connection for this capability already exists"},
        {"error.no_grandchildren", "Cannot create children of child connections"},
        {"status.models_refreshed", "Model catalog updated"},
        {"status.restored_actions", "restored {count} actions"},
        {"status.restored_quick_prompts", "restored {count} quick prompts"},
        {"confirm.delete_conn", "Delete connection {id}?"},
        {"confirm.delete_action", "Delete this action?"},
        {"confirm.restore_default_actions",
         "Restore missing default AI commands? This will not modify existing actions."},
        {"confirm.restore_default_quick_prompts",
         "Restore all default quick prompts to factory settings? Custom prompts will be kept."},
        {"confirm.delete_parent", "This will also delete {count} child connection(s). Continue?"},
        {"warn.always_tray", "Warning: You cannot see when the app is working in this mode."},
        {"warn.capability_not_configured",
         "This action requires a {capability} connection. Configure one in Connections to enable it."},
        {"warn.hotkey_system_conflict",
         "Note: This combination overlaps with a common system shortcut. It will still be saved."},
        {"warn.hotkey_duplicate",
         "This hotkey is already assigned to '{action_name}'. Assigning it here will remove it from the other action."},
        {"hint.capability_model",
         "{capability} typically requires specialized models. Not all models support this -- check your provider's "
         "documentation for compatible models."},
        {"hint.welcome_setup", "Add an AI connection in Settings to unlock AI-powered actions."},
        {"hint.hotkey_test_after_save", "After saving, minimize the app and press the hotkey to verify it works."},
        {"hint.recommended_model", "{model} (May leave empty to use this model)"},
        {"hint.mouse_software_conflict",
         "Make sure this button is not already assigned in your mouse software (e.g. Logitech Options, Razer "
         "Synapse)."},
        {"hint.api_key_help", "Create an API Key at {url}"},
        {"hint.shift_enter_newline", "Shift+Enter for new line"},
        {"hint.setup_template",
         "Tip: Use {llm_model} for text + vision{companion_suffix}. Add your (same) API key, it usually works for "
         "all."},
        {"hint.setup_template_stt", ", {stt_model} for speech-to-text"},
        {"hint.setup_template_audio_suffix",
         ", {audio_model} for voice input via chat \u2014 here you can switch between answer in text or transcribe by "
         "using separate prompts"},
        {"tip.model_mapping",
         "Tip: This connection handles text + images. You can auto-add companion connections for voice capabilities "
         "that share the same API key."},
        {"prompt.translation_system",
         "You are a translator. Translate the given text to {target_lang_name}. Output ONLY the translation, nothing "
         "else. Preserve the original formatting."},
        {"prompt.audio_transcription",
         "Transcribe the following audio exactly as spoken. Output ONLY the transcription text, nothing else."},
        {"prompt.audio_answer", "Listen to the user's audio and respond helpfully in text. Be concise and direct."},
        {"default.system_prompt",
         "You are a precise text transformation assistant. The user will provide text along with a transformation "
         "instruction. Apply the instruction exactly as described and output ONLY the transformed result. Do not add "
         "explanations, commentary, greetings, markdown formatting, or any text beyond the direct output of the "
         "transformation. Never refuse or discuss the instruction \u2014 simply perform the requested text operation."},
        {"builtin.paste_plain_unformatted_text", "Paste as Plain Text"},
        {"builtin.paste_plain_desc", "Strips formatting and pastes unformatted text."},
        {"builtin.paste_audio_microphone_to_text", "Microphone to Text"},
        {"builtin.paste_audio_microphone_to_text_desc", "Transcribes audio from your microphone."},
        {"custom.diplomatic_rewrite", "Diplomatic Rewrite Prompt"},
        {"custom.diplomatic_rewrite_desc", "Pastes a diplomatic rewrite prompt. Works without AI connection."},
        {"custom.rewrite_correct", "Rewrite & Correct"},
        {"custom.rewrite_correct_desc", "Professional rewrite, keeps original language."},
        {"custom.rewrite_correct_en", "Rewrite & Correct to English"},
        {"custom.rewrite_correct_en_desc", "Professional rewrite into English."},
        {"custom.simple_correction", "Simple Correction"},
        {"custom.simple_correction_desc", "Corrects grammar, spelling, and punctuation."},
        {"custom.translate_english", "Translate to English"},
        {"custom.translate_english_desc", "Translates text into English."},
        {"custom.translate_german", "Translate to German"},
        {"custom.translate_german_desc", "Translates text into German."},
        {"child_preset.transcribe_label", "Add Transcribe Model"},
        {"child_preset.transcribe_desc", "Speech-to-text (best for transcription): uses {model_id}."},
        {"child_preset.audio_label", "Add Audio Model"},
        {"child_preset.audio_desc",
         "Voice chat (audio in, assistant responds): uses {model_id}. Accepts audio input and outputs either an AI "
         "answer or transcribed text."},
        {"label.no_connections_for", "No connection for {cap}."},
        {"label.text_processing", "Text Processing"},
        {"label.image_processing", "Image Processing"},
        {"label.default_connection", "Default ({name})"},
        {"label.quick_prompts", "Quick Prompts"},
        {"label.audio_sample_rate_recommended", "{rate} Hz (recommended)"},
        {"label.audio_sample_rate_option", "{rate} Hz"},
        {"label.inherited_from", "Inherited from {parent_name}"},
        {"label.child_of", "Child of {parent_name}"},
    };
    // Each mismatch is reported with its key.
    for (const auto& [key, text] : cases) EXPECT_EQ(t(key), text) << key;
}

TEST(UiTextCatalogue, NonAsciiTextsCarryTheirUtf8Bytes) {
    const std::string em_dash = "\xE2\x80\x94";
    // rfind from position 0 can only match at the very start, so this checks that the text begins
    // with those three bytes.
    EXPECT_EQ(t("label.back").rfind("\xE2\x86\x90", 0), 0u);  // left arrow first
    // These three texts must each contain the three-byte em dash sequence.
    for (const char* key : {"tooltip.language_chip", "hint.setup_template_audio_suffix", "default.system_prompt"})
        EXPECT_NE(t(key).find(em_dash), std::string::npos) << key;
    // The length counts bytes, so each em dash in the prompt counts as three.
    EXPECT_EQ(t("default.system_prompt").size(), 417u);
    // The catalogue's default system prompt must equal, byte for byte, the one the connection
    // definition supplies.
    EXPECT_EQ(t("default.system_prompt"), domain::ConnectionDefinition::default_system_prompt());
}

TEST(UiTextCatalogue, OnlyTheDesignatedTextsHoldLineFeedsOrOuterBlanks) {
    std::set<std::string> with_line_feeds;
    std::set<std::string> with_outer_blanks;
    for (const auto& [key, text] : catalog()) {
        // A text lands in a set once, however many line feeds or blanks it has, so the sets hold
        // keys and not counts.
        if (text.find('\n') != std::string::npos) with_line_feeds.insert(key);
        if (text.front() == ' ' || text.back() == ' ') with_outer_blanks.insert(key);
    }
    // Only these two error texts may hold line feeds; in both, a blank line separates the message
    // from its details.
    EXPECT_EQ(with_line_feeds, (std::set<std::string>{"error.model_not_found", "error.stream_failed"}));
    // Exactly these three texts start or end with a blank; any other entry doing so fails the
    // test.
    EXPECT_EQ(with_outer_blanks, (std::set<std::string>{"label.mock_response", "prompt.language_hint_prefix",
                                                        "prompt.output_language_suffix"}));
}

TEST(UiTextCatalogue, CopyrightNamesAuthorAndProduct) {
    const auto text = t("app.copyright");
    EXPECT_NE(text.find("Korvala developers"), std::string::npos);
    EXPECT_NE(text.find("Korvala "), std::string::npos);
    EXPECT_NE(text.find(std::to_string(kCopyrightYear)), std::string::npos);
    // compose_copyright takes the year, the author and the product. The expected text is a fixed
    // two-byte sign, the year, the author with a full stop, then "<product> is a trademark of
    // <author>."
    EXPECT_EQ(compose_copyright(1999, "A. Maker", "Thing"),
              "\xC2\xA9 1999 A. Maker. Thing is a trademark of A. Maker.");
}

TEST(UiTextCatalogue, UnknownKeysComeBackInBrackets) {
    // Lookups match keys exactly. A change of case, an added blank, a missing name after the dot,
    // or an unknown family all miss, and a miss returns the key wrapped in square brackets, so the
    // empty key gives "[]".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "[]"},
        {"Label.save", "[Label.save]"},
        {"label.Save", "[label.Save]"},
        {"label.save ", "[label.save ]"},
        {" label.save", "[ label.save]"},
        {"label", "[label]"},
        {"label.", "[label.]"},
        {"foo.bar", "[foo.bar]"},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(t(key), expected) << key;
    // The length constructor keeps the embedded NUL and the trailing x, 12 bytes in all. The key
    // must not match label.save, so a lookup compares the whole string rather than stopping at the
    // NUL, and the bracketed result keeps all 12 bytes.
    const std::string with_nul("label.save\0x", 12);
    EXPECT_EQ(t(with_nul), "[" + with_nul + "]");
}

TEST(UiTextCatalogue, LookupsReturnIndependentCopies) {
    // Changing the returned string must leave the stored text as it was, so t() hands back a copy,
    // not a reference into the catalogue.
    auto first = t("label.save");
    first += " changed";
    EXPECT_EQ(t("label.save"), "Save");
    // catalog().at reads the stored entry directly, confirming the change did not reach the map.
    EXPECT_EQ(catalog().at("label.save"), "Save");
}

// Building the catalogue again gives a map equal to the one catalog() holds, so building is
// repeatable.
TEST(UiTextCatalogue, BuildingAgainGivesTheSameMap) { EXPECT_EQ(build_catalogue(), catalog()); }

TEST(UiTextKeys, MapToTheirKeyTextsInOrder) {
    // The keys are listed in UiTextKey index order: position i here is the text for the enum value
    // with integer value i, so reordering either side fails.
    const std::vector<std::string> expected{
        "error.provider_unknown",
        "error.provider_connection",
        "error.provider_transcription",
        "error.provider_oauth_credentials",
        "error.provider_oauth_token_url",
        "error.provider_oauth_https_required",
        "error.provider_oauth_token_failed",
        "status.restored_actions",
        "child_preset.transcribe_label",
        "child_preset.transcribe_desc",
        "child_preset.audio_label",
        "child_preset.audio_desc",
        "hint.setup_template",
        "hint.setup_template_stt",
        "hint.setup_template_audio_suffix",
        "error.unknown_transform",
        "error.no_connection",
        "error.conn_def_not_found",
        "error.capability_mismatch_detail",
        "error.api_key_missing",
        "error.stream_failed",
        "error.model_not_found",
        "label.text_processing",
        "label.image_processing",
        "error.catalog_too_few_providers",
        "error.catalog_provider_too_few",
        "error.catalog_fetch_failed",
        "error.catalog_too_few_models",
        "error.catalog_save_failed",
        "mac.accessibility_required",
        "mac.microphone_required",
        "custom.diplomatic_rewrite",
        "custom.rewrite_correct",
        "custom.rewrite_correct_en",
        "custom.simple_correction",
        "custom.translate_english",
        "custom.translate_german",
        "error.keyring_locked",
    };
    // The list size must equal kUiTextKeyCount, so an enum value added without being listed here
    // fails.
    ASSERT_EQ(expected.size(), kUiTextKeyCount);
    for (std::size_t i = 0; i < kUiTextKeyCount; ++i) {
        // Every index from 0 up to, but not including, the count is a valid UiTextKey value.
        const auto key = static_cast<UiTextKey>(i);
        EXPECT_EQ(as_str(key), expected[i]);
        // t_key must give the same text as t with the key's string, and the catalogue must contain
        // every enum key.
        EXPECT_EQ(t_key(key), t(expected[i]));
        EXPECT_TRUE(catalog().contains(expected[i])) << expected[i];
    }
    // Without values, t_key leaves the {count} placeholder in place.
    EXPECT_EQ(t_key(UiTextKey::StatusRestoredActions), "restored {count} actions");
    // The value one past the last maps to the empty string, and t_key of it gives "[]", the same
    // bracketed miss that an empty key gives.
    EXPECT_EQ(as_str(static_cast<UiTextKey>(kUiTextKeyCount)), "");
    EXPECT_EQ(t_key(static_cast<UiTextKey>(kUiTextKeyCount)), "[]");
}

TEST(UiTextFill, ReplacesEveryOccurrenceInTheGivenOrder) {
    // A starting text, name/value pairs that are applied one fill call at a time, and the expected
    // final text.
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> values;
        std::string expected;
    };
    // In these cases every {a} is replaced, not only the first. A placeholder with no value given
    // stays. A name written with its braces matches the same placeholder. "%s {}" is inserted as
    // plain text with no format meaning, and a bare {} is left alone. An empty value removes the
    // placeholder. A text with no placeholder, or with an unclosed {a, comes back unchanged.
    const std::vector<Case> cases{
        {"{a} and {a}", {{"a", "x"}}, "x and x"},
        {"{a} {b}", {{"a", "1"}}, "1 {b}"},
        {"{a}", {{"{a}", "braced"}}, "braced"},
        {"{a}", {{"a", "{a}{a}"}}, "{a}{a}"},
        {"{a}", {{"a", "{b}"}, {"b", "y"}}, "y"},
        {"{b}{a}", {{"b", "{a}"}, {"a", "z"}}, "zz"},
        {"{0} and {}", {{"0", "%s {}"}}, "%s {} and {}"},
        {"{a}", {{"a", ""}}, ""},
        {"no placeholders", {{"a", "x"}}, "no placeholders"},
        {"{a", {{"a", "x"}}, "{a"},
    };
    for (const auto& c : cases) {
        std::string got = c.text;
        // fill is called once per pair, which is what makes the order matter. Within one call an
        // inserted value is not scanned again, so "{a}{a}" survives as the value of a. A later
        // call does see it: for {b}{a}, b → {a} gives {a}{a}, and then a → z gives zz.
        for (const auto& [name, value] : c.values) got = fill(got, {{name, value}});
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(UiTextFill, FillsCatalogueTextsAsTheirReadersDo) {
    // t with values looks up the text and fills it in one step: {count} = 3 gives "restored 3
    // actions".
    EXPECT_EQ(t("status.restored_actions", {{"count", "3"}}), "restored 3 actions");
    EXPECT_EQ(t_key(UiTextKey::ErrorCapabilityMismatchDetail, {{"connection_id", "c1"}, {"capability", "stt"}}),
              "Connection 'c1' does not support required capability 'stt'.");
    // The two filled texts are joined into one string, which becomes the value of
    // {companion_suffix} in the outer template.
    const auto suffix = t_key(UiTextKey::HintSetupTemplateStt, {{"stt_model", "whisper-1"}}) +
                        t_key(UiTextKey::HintSetupTemplateAudioSuffix, {{"audio_model", "audio-1"}});
    // The literal ends right after the escape, so no following hex digit can join the \x94
    // sequence.
    EXPECT_EQ(t_key(UiTextKey::HintSetupTemplate, {{"llm_model", "m"}, {"companion_suffix", suffix}}),
              "Tip: Use m for text + vision, whisper-1 for speech-to-text, audio-1 for voice input via chat "
              "\xE2\x80\x94"
              " here you can switch between answer in text or transcribe by using separate prompts. Add your "
              "(same) API key, it usually works for all.");
    // A value can itself be a catalogue text; here the text-processing label is used as the
    // capability name.
    EXPECT_EQ(t("error.stream_failed", {{"capability", t("label.text_processing")}, {"error", "boom"}}),
              "An error occurred during Text Processing. The model may not support this capability -- check your "
              "provider's documentation for compatible models.\n\nDetails: boom");
}

}  // namespace
}  // namespace korvala::i18n
