/*
 * Holds the program's English interface texts and looks them up by key. A constexpr table of key
 * and text pairs, plus three texts composed at run time, is merged into one map that catalog()
 * builds once on first use. t returns the text for a key, or the key in square brackets when it
 * has none. UiTextKey enumerators map onto string keys through a parallel array, and fill replaces
 * brace placeholders in a looked-up text with values from the caller.
 */
#include "domain/ui_text.hpp"

#include <array>

#include "domain/connection.hpp"
#include "domain/version.hpp"

namespace korvala::i18n {
namespace {

// Both views refer to string literals or to the product constants, which have static storage; that
// is what allows kEntries to be constexpr and lets the catalogue copy from it at any time.
struct Entry {
    // Keys carry a family prefix such as "label." or "error." and must be unique across the table,
    // because build_catalogue keeps only the first of two equal keys.
    std::string_view key;
    // May hold placeholders in braces, named like {cap} or positional like {0}, which fill
    // replaces; the stored texts themselves never change.
    std::string_view text;
};

// Every literal entry, by family. `default.system_prompt`, `app.copyright` and
// `label.mock_response` are added by build_catalogue from their sources.
constexpr Entry kEntries[] = {
    // app
    {"app.name", kProductName},
    {"app.author", kAppAuthor},
    {"app.version", kVersion},

    // label
    {"label.custom_language", "Custom Language"},
    {"label.characters", "characters"},
    {"label.local_providers", "Local Providers"},
    {"label.actions", "Actions"},
    {"label.settings", "Settings"},
    {"label.save", "Save"},
    {"label.delete", "Delete"},
    {"label.back", "\u2190 Back"},
    {"label.paste", "Paste"},
    {"label.ai_paste", "AI Paste"},
    {"label.setup", "Setup"},
    {"label.setup_required", "Setup Required"},
    {"label.select_model", "Select Model"},
    {"label.select_provider", "Select Provider"},
    {"label.select_connection", "Select Connection"},
    {"label.update_connection", "Update Connection"},
    {"label.save_connection", "Save Connection"},
    {"label.saving", "Saving..."},
    {"label.cancel_edit", "Cancel"},
    {"label.add_new", "Add New"},
    {"label.edit", "Edit"},
    {"label.delete_confirm", "Confirm Delete"},
    {"label.enable_history", "Enable History"},
    {"label.no_history", "No history yet."},
    {"label.restored_from_memory", "Restored from memory."},
    {"label.no_connections", "No connections yet."},
    {"label.no_connections_for", "No connection for {cap}."},
    {"label.general", "General"},
    {"label.history", "History"},
    {"label.connections", "Connections"},
    {"label.global_shortcuts", "Global Shortcuts"},
    {"label.main_trigger", "Main Trigger"},
    {"label.main_trigger_desc", "Brings up the panel from any application."},
    {"label.active_connections", "Active Connections"},
    {"label.session_history", "Session History"},
    {"label.history_input", "Input"},
    {"label.history_output", "Output"},
    {"label.unit_ms", "ms"},
    {"label.unit_seconds", "s"},
    {"label.history_max_entries", "Max Entries"},
    {"label.save_audio", "Save Recording"},
    {"label.new_action", "New Action"},
    {"label.new_quick_prompt", "New Quick Prompt"},
    {"label.custom_ai_command", "Custom AI command."},
    {"label.prompt", "Prompt"},
    {"label.mode_ai_command", "AI Command"},
    {"label.mode_text_paste", "Text Paste"},
    {"label.static_text", "Static Text"},
    {"label.custom_text_paste", "Custom text paste."},
    {"label.appearance", "Appearance"},
    {"label.window_transparency", "Window Transparency"},
    {"label.accent_color", "Colors"},
    {"label.background_color", "Background"},
    {"label.text_color", "Text"},
    {"label.box_color", "Boxes"},
    {"label.window_decorations", "Window Decorations"},
    {"label.window_mode", "Window Mode"},
    {"label.window_mode_desc", "Where the window goes when you close it or an action pastes."},
    {"label.wm_always_taskbar", "Always in Taskbar"},
    {"label.wm_usually_taskbar", "Usually in Taskbar"},
    {"label.wm_usually_tray", "Usually in Tray"},
    {"label.wm_always_tray", "Always in Tray"},
    {"label.close_on_x", "Quit on Close"},
    {"label.close_on_x_desc", "Closing the window quits the application."},
    {"label.close_on_x_desc_off", "Closing the window keeps the application running."},
    {"label.ok", "OK"},
    {"label.cancel", "Cancel"},
    {"label.del", "Delete"},
    {"label.add_edit_connection", "Connection"},
    {"label.close", "Close"},
    {"label.minimize", "Minimize"},
    {"label.clipboard_image", "Clipboard Image"},
    {"label.clipboard_audio", "Clipboard Audio"},
    {"label.clipboard_empty", "Clipboard is empty"},
    {"label.clipboard_copied", "Copied!"},
    {"label.click_to_copy", "Click to copy"},
    {"label.saved", "Saved!"},
    {"label.restore_defaults", "Restore Defaults"},
    {"label.fallback_none", "None"},
    {"label.system_prompt", "System Prompt"},
    {"label.reset_prompt", "Reset Prompt"},
    {"label.transcription_hint", "Transcription Hint"},
    {"label.text_processing", "Text Processing"},
    {"label.voice_processing", "Voice Processing"},
    {"label.image_processing", "Image Processing"},
    {"label.select_llm_connection", "Text Connection"},
    {"label.select_stt_connection", "Voice Connection"},
    {"label.select_vision_connection", "Image Connection"},
    {"label.default_connection", "Default ({name})"},
    {"label.auto_paste", "Auto Paste"},
    {"label.auto_paste_desc", "Paste results into the application you were working in."},
    {"label.copy_to_clipboard", "Keep in Clipboard"},
    {"label.copy_to_clipboard_desc", "Leave the result in the clipboard after pasting it."},
    {"label.hotkey_editor_title", "Edit Hotkey"},
    {"label.hotkey_editor_instruction", "Press the key combination you want to use."},
    {"label.hotkey_click_to_record", "Click here, then press keys"},
    {"label.hotkey_reset", "Reset"},
    {"label.hotkey_re_record", "Record Again"},
    {"label.hotkey_delete", "Remove"},
    {"label.chord_editor_title", "Edit Main Trigger"},
    {"label.chord_editor_instruction", "Press the key combination that brings up the panel."},
    {"label.double_tap", "Double Tap"},
    {"label.double_tap_desc", "Press the combination twice in quick succession."},
    {"label.mouse_trigger", "Mouse Trigger"},
    {"label.mouse_editor_title", "Edit Mouse Trigger"},
    {"label.mouse_editor_instruction",
     "Hold Ctrl, Alt or Shift if you like, then click the middle or a side mouse button in the box."},
    {"label.mouse_click_to_record", "Click here with a mouse button"},
    {"label.mouse_prefix", "Mouse"},
    {"label.mouse_middle", "Middle"},
    {"label.mouse_back", "Back"},
    {"label.mouse_forward", "Forward"},
    {"label.mouse_unsupported_button", "This button is not supported. Use the middle or a side button."},
    {"label.hotkey_execution_mode", "Hotkey Result"},
    {"label.hotkey_mode_paste", "Paste"},
    {"label.hotkey_mode_clipboard", "Clipboard"},
    {"label.visible_on_panel", "Visible on Panel"},
    {"label.visible_on_panel_desc", "Show this action in the panel."},
    {"label.recording", "Recording..."},
    {"label.paused", "Paused"},
    {"label.processing", "Processing..."},
    {"label.default_microphone", "Default Microphone"},
    {"label.microphone", "Microphone"},
    {"label.stt_languages", "Speech Languages"},
    {"label.stt_languages_desc", "The languages you dictate in. Choose one on the panel before recording."},
    {"label.add_language", "Add Language"},
    {"label.stt_output_language", "Output Language"},
    {"label.stt_output_language_desc", "Translate transcriptions into this language."},
    {"label.stt_output_none", "None (keep the spoken language)"},
    {"label.stt_output_add_hint", "Add more languages above"},
    {"label.auth_method", "Authentication"},
    {"label.auth_api_key", "API Key"},
    {"label.auth_oauth2", "OAuth2"},
    {"label.refresh_models", "Refresh Models"},
    {"label.section_text_image_voice", "Text, Image & Voice"},
    {"label.section_text_image", "Text & Image"},
    {"label.section_voice_input", "Voice Input"},
    {"label.section_text_only", "Text Only"},
    {"label.section_stt", "Speech-to-Text"},
    {"label.section_embedding", "Embedding"},
    {"label.quick_prompts", "Quick Prompts"},
    {"label.add_quick_prompt", "Add Quick Prompt"},
    {"label.no_quick_prompts", "No quick prompts in this category."},
    {"label.qp_left_action", "Left"},
    {"label.qp_right_action", "Right"},
    {"label.qp_action_fill", "Fill Prompt"},
    {"label.qp_action_execute_copy", "Run & Copy"},
    {"label.qp_action_execute_paste", "Run & Paste"},
    {"label.qp_category_image", "Image"},
    {"label.qp_category_text_language", "Text: Language"},
    {"label.qp_category_text_general", "Text: General"},
    {"label.qp_show_image", "Show on Panel"},
    {"label.qp_show_text_language", "Show on Panel"},
    {"label.qp_show_text_general", "Show on Panel"},
    {"label.qp_content_type", "Content Type"},
    {"label.audio_mode_transcribe", "Transcribe"},
    {"label.audio_mode_answer", "Answer"},
    {"label.audio_settings", "Audio"},
    {"label.audio_sample_rate", "Sample Rate"},
    {"label.audio_sample_rate_desc", "The rate recordings are converted to before transcription."},
    {"label.audio_sample_rate_recommended", "{rate} Hz (recommended)"},
    {"label.audio_sample_rate_option", "{rate} Hz"},
    {"label.noise_suppression", "Noise Suppression"},
    {"label.noise_suppression_desc", "Filter out steady background noise."},
    {"label.echo_cancellation", "Echo Cancellation"},
    {"label.echo_cancellation_desc", "Remove the sound of your speakers from the recording."},
    {"label.auto_gain_control", "Automatic Gain Control"},
    {"label.auto_gain_control_desc", "Keep the microphone level even."},
    {"label.not_available_here", "Not available here"},
    {"label.audio_placeholder", "[Audio input]"},
    {"label.inherited_from", "Inherited from {parent_name}"},
    {"label.child_of", "Child of {parent_name}"},

    // error
    {"error.language_exists", "Language code \"{code}\" already exists."},
    {"error.connection_required",
     "This action needs an API provider connection. Add an API key now; until then the action stays "
     "unavailable."},
    {"error.auth_failed", "Authentication failed. Please check your API key."},
    {"error.provider_unavailable", "Provider is currently unavailable."},
    {"error.conn_fields_required", "Connection ID and provider are required."},
    {"error.save_conn_failed", "Failed to save connection."},
    {"error.save_hotkey_failed", "Failed to save hotkey. Please try again."},
    {"error.access_denied_nonlocal", "Access denied: only local requests are allowed."},
    {"error.missing_session_token", "Missing session token."},
    {"error.invalid_session_token", "Invalid session token."},
    {"error.access_denied", "Access denied."},
    {"error.id_mismatch", "ID mismatch"},
    {"error.invalid_action_id", "Invalid action ID format"},
    {"error.action_not_found", "Action not found"},
    {"error.conn_already_exists", "Connection ID already exists"},
    {"error.conn_not_found", "Connection not found"},
    {"error.endpoint_url_refused",
     "Endpoint URL not allowed: use HTTPS (plain HTTP only for localhost or a local provider); private network and "
     "cloud metadata addresses are refused."},
    {"error.token_url_refused",
     "Token URL not allowed: use HTTPS to a public host; localhost, private network and cloud metadata addresses "
     "are refused."},
    {"error.secret_required", "Secret value required"},
    {"error.internal_server", "An unexpected error occurred. Please try again."},
    {"error.invalid_host_header", "Invalid Host header."},
    {"error.token_already_issued", "A session token has already been issued."},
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
    {"error.no_vision_connection", "No vision connection configured"},
    {"error.vision_connection_not_found", "Vision connection not found"},
    {"error.stream_failed",
     "An error occurred during {capability}. The model may not support this capability -- check your "
     "provider's documentation for compatible models.\n\nDetails: {error}"},
    {"error.model_not_found", "The model name seems to be incorrect.\n\nDetails: {error}"},
    {"error.model_refresh_failed", "Failed to refresh models: {0}"},
    {"error.provider_api", "{provider} API error ({status_code}): {detail}"},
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

    // confirm
    {"confirm.delete_conn", "Delete connection {id}?"},
    {"confirm.delete_action", "Delete this action?"},
    {"confirm.restore_default_actions", "Restore missing default AI commands? This will not modify existing actions."},
    {"confirm.restore_default_quick_prompts",
     "Restore all default quick prompts to factory settings? Custom prompts will be kept."},
    {"confirm.delete_parent", "This will also delete {count} child connection(s). Continue?"},

    // status
    {"status.ready", "Ready"},
    {"status.disconnected", "Disconnected"},
    {"status.models_refreshed", "Model catalog updated"},
    {"status.restored_actions", "restored {count} actions"},
    {"status.restored_quick_prompts", "restored {count} quick prompts"},

    // tooltip
    {"tooltip.open_history", "Open History"},
    {"tooltip.mic_start", "Start Recording"},
    {"tooltip.mic_stop", "Stop Recording"},
    {"tooltip.mic_pause", "Pause Recording"},
    {"tooltip.mic_resume", "Resume Recording"},
    {"tooltip.execute_clipboard", "Run and copy to clipboard"},
    {"tooltip.execute_paste", "Run and paste"},
    {"tooltip.output_language", "set as output language"},
    {"tooltip.input_language", "set as input language"},
    {"tooltip.language_chip", "{name} \u2014 Left: {input_label} \u2014 Right: {output_label}"},
    {"tooltip.set_default", "Set as Default"},
    {"tooltip.is_default", "Default Connection"},
    {"tooltip.set_default_for", "Set as default for {0}"},
    {"tooltip.unset_default_for", "Remove as default for {0}"},
    {"tooltip.move_up", "Move Up"},
    {"tooltip.move_down", "Move Down"},
    {"tooltip.quick_prompt_fill", "Insert into the prompt"},

    // placeholder
    {"placeholder.static_text", "Text to paste..."},
    {"placeholder.system_prompt", "Instructions for the model..."},
    {"placeholder.transcription_hint", "Names or terms to recognise, e.g. product names or jargon"},
    {"placeholder.connection_name", "Connection Name"},
    {"placeholder.no_hotkey", "No hotkey"},
    {"placeholder.no_mouse_trigger", "No mouse trigger"},
    {"placeholder.language_code", "de"},
    {"placeholder.language_name", "e.g. German"},
    {"placeholder.token_url", "Token URL, e.g. https://login.example.com/oauth2/token"},
    {"placeholder.client_id", "Client ID"},
    {"placeholder.client_secret", "Client Secret"},
    {"placeholder.app_key", "App Key"},
    {"placeholder.api_version", "API Version, e.g. 2024-08-01-preview"},
    {"placeholder.prompt_input", "Type a prompt... (Ctrl+Enter to run)"},
    {"placeholder.model_id", "Model ID"},
    {"placeholder.api_key", "API Key"},
    {"placeholder.endpoint_url", "Endpoint URL, e.g. https://api.example.com/v1"},
    {"placeholder.default_prompt", "Rewrite the text so it is clear and concise."},
    {"placeholder.quick_prompt_label", "Label"},
    {"placeholder.quick_prompt_text", "Prompt text..."},

    // warn
    {"warn.always_tray", "Warning: You cannot see when the app is working in this mode."},
    {"warn.capability_not_configured",
     "This action requires a {capability} connection. Configure one in Connections to enable it."},
    {"warn.hotkey_system_conflict",
     "Note: This combination overlaps with a common system shortcut. It will still be saved."},
    {"warn.hotkey_duplicate",
     "This hotkey is already assigned to '{action_name}'. Assigning it here will remove it from the other action."},

    // hint
    {"hint.capability_model",
     "{capability} typically requires specialized models. Not all models support this -- check your provider's "
     "documentation for compatible models."},
    {"hint.welcome_setup", "Add an AI connection in Settings to unlock AI-powered actions."},
    {"hint.hotkey_test_after_save", "After saving, minimize the app and press the hotkey to verify it works."},
    {"hint.recommended_model", "{model} (May leave empty to use this model)"},
    {"hint.mouse_software_conflict",
     "Make sure this button is not already assigned in your mouse software (e.g. Logitech Options, Razer Synapse)."},
    {"hint.api_key_help", "Create an API Key at {url}"},
    {"hint.shift_enter_newline", "Shift+Enter for new line"},
    {"hint.setup_template",
     "Tip: Use {llm_model} for text + vision{companion_suffix}. Add your (same) API key, it usually works for all."},
    {"hint.setup_template_stt", ", {stt_model} for speech-to-text"},
    {"hint.setup_template_audio_suffix",
     ", {audio_model} for voice input via chat \u2014 here you can switch between answer in text or transcribe by "
     "using separate prompts"},

    // builtin
    {"builtin.paste_plain_unformatted_text", "Paste as Plain Text"},
    {"builtin.paste_plain_desc", "Strips formatting and pastes unformatted text."},
    {"builtin.paste_audio_microphone_to_text", "Microphone to Text"},
    {"builtin.paste_audio_microphone_to_text_desc", "Transcribes audio from your microphone."},
    {"builtin.paste_audio_file_to_text", "Audio File to Text"},
    {"builtin.paste_audio_file_to_text_desc", "Transcribes the latest audio file in your clipboard."},

    // custom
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

    // prompt
    {"prompt.translation_system",
     "You are a translator. Translate the given text to {target_lang_name}. Output ONLY the translation, nothing "
     "else. Preserve the original formatting."},
    {"prompt.audio_transcription",
     "Transcribe the following audio exactly as spoken. Output ONLY the transcription text, nothing else."},
    {"prompt.audio_answer", "Listen to the user's audio and respond helpfully in text. Be concise and direct."},
    {"prompt.language_hint_prefix", "The user speaks {language_name}. "},
    {"prompt.output_language_suffix", " Your response must be in {output_language_name}."},

    // mac
    {"mac.accessibility_required",
     "Korvala needs the Accessibility permission to detect hotkeys and paste. Please grant it in System "
     "Settings > Privacy & Security > Accessibility."},
    {"mac.microphone_required",
     "Korvala needs the Microphone permission for speech-to-text. Please grant it in System Settings > "
     "Privacy & Security > Microphone."},

    // child_preset
    {"child_preset.transcribe_label", "Add Transcribe Model"},
    {"child_preset.transcribe_desc", "Speech-to-text (best for transcription): uses {model_id}."},
    {"child_preset.audio_label", "Add Audio Model"},
    {"child_preset.audio_desc",
     "Voice chat (audio in, assistant responds): uses {model_id}. Accepts audio input and outputs either an AI "
     "answer or transcribed text."},

    // tip
    {"tip.model_mapping",
     "Tip: This connection handles text + images. You can auto-add companion connections for voice capabilities "
     "that share the same API key."},
};

// The number of emplace calls that build_catalogue makes after copying kEntries; adding or
// removing one means changing this and kCatalogSize together, or the assertion below stops the
// build.
constexpr std::size_t kComposedEntries = 3;
// Checks at compile time that the literal table plus the composed texts add up to kCatalogSize. It
// counts entries, not distinct keys, so a key written twice in kEntries still passes.
static_assert(std::size(kEntries) + kComposedEntries == kCatalogSize);

// Indexed by UiTextKey; the order must follow the enumeration.
constexpr std::array<std::string_view, kUiTextKeyCount> kKeyTexts{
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
// Checks that kUiTextKeyCount is one past ErrorKeyringLocked, the enumerator the array ends with.
// The array always has kUiTextKeyCount slots: too many strings would not compile and too few would
// leave empty views at the end, while the pairing of each string with its enumerator is kept by
// hand.
static_assert(static_cast<std::size_t>(UiTextKey::ErrorKeyringLocked) + 1 == kUiTextKeyCount);

// Gives the text shown for a key with no entry, e.g. "label.unknown" becomes "[label.unknown]", so
// a missing text shows on screen as its key rather than as nothing.
std::string bracketed(std::string_view key) {
    std::string out;
    // Room for the key and both brackets, so the appends below need no further allocation.
    out.reserve(key.size() + 2);
    out += '[';
    out += key;
    out += ']';
    return out;
}

}  // namespace

// The enumerator's underlying value indexes kKeyTexts, so value 0 gives "error.provider_unknown".
// A value outside the array, reachable only by a cast, yields an empty view instead of reading
// past the end.
std::string_view as_str(UiTextKey key) {
    const auto index = static_cast<std::size_t>(key);
    return index < kKeyTexts.size() ? kKeyTexts[index] : std::string_view{};
}

std::string compose_copyright(int year, std::string_view author, std::string_view product) {
    std::string out = "\u00a9 " + std::to_string(year) + " ";
    out += author;
    out += ". ";
    out += product;
    out += " is a trademark of ";
    out += author;
    out += ".";
    return out;
}

// For product P this gives "This is a mock response from P. ", ending in a full stop and a space.
std::string compose_mock_response(std::string_view product) {
    std::string out = "This is a mock response from ";
    out += product;
    out += ". ";
    return out;
}

// Makes the catalogue map from kEntries and then the composed texts. emplace never overwrites, so
// for any key inserted twice the first insertion wins: a repeat within kEntries keeps its first
// text, and a literal entry sharing a composed key would keep the literal.
std::map<std::string, std::string> build_catalogue() {
    std::map<std::string, std::string> map;
    // The map owns std::string copies; the views in kEntries are only read.
    for (const auto& e : kEntries) map.emplace(std::string(e.key), std::string(e.text));
    // Uses the same kAppAuthor and kProductName as the app.author and app.name entries, so those
    // texts agree with this one.
    map.emplace("app.copyright", compose_copyright(kCopyrightYear, kAppAuthor, kProductName));
    map.emplace("label.mock_response", compose_mock_response(kProductName));
    // Taken from ConnectionDefinition so that t("default.system_prompt") gives the same text the
    // connection code uses; it is computed once, when the catalogue is built.
    map.emplace("default.system_prompt", domain::ConnectionDefinition::default_system_prompt());
    return map;
}

// The function-local static is built on the first call from any lookup and only once, even when
// several threads make that first call together, as C++ guarantees for such statics. The map is
// const, so the returned reference stays valid and unchanged for the rest of the program.
const std::map<std::string, std::string>& catalog() {
    static const std::map<std::string, std::string> map = build_catalogue();
    return map;
}

std::string t(std::string_view key) {
    const auto& map = catalog();
    // The map is keyed by std::string, so the view is copied into a temporary string for find.
    const auto it = map.find(std::string(key));
    // The text is returned as a copy, so callers may change the result while the catalogue stays
    // fixed.
    return it != map.end() ? it->second : bracketed(key);
}

// Goes from enumerator to key string to text. If a kKeyTexts entry names a key absent from the
// catalogue, the result is the bracketed key rather than an error.
std::string t_key(UiTextKey key) {
    const auto text = as_str(key);
    return t(text);
}

// Replaces placeholders in text with values from the caller. Each pair's name becomes a token by
// adding braces unless it already has them, and every occurrence of that token is replaced.
// Example: "Delete connection {id}?" with id set to "work" gives "Delete connection work?".
// Positional placeholders work the same way: name "0" becomes the token {0}, as in "Failed to
// refresh models: {0}". Tokens are matched literally, so {Id} does not match {id}.
std::string fill(std::string text, Fill values) {
    // Pairs are applied one after another to the text as it now stands, so a value inserted by an
    // earlier pair can be matched by a later pair's token: with a set to "{b}" and then b set to
    // "x", the text "{a}" ends as "x".
    for (const auto& [name, value] : values) {
        std::string token;
        // A name already wrapped in braces is used as the token as given, so "{0}" and "0" both
        // match {0}; the size test keeps a lone "{" or "}" from counting as wrapped.
        if (name.size() >= 2 && name.front() == '{' && name.back() == '}') {
            token = name;
        } else {
            token.reserve(name.size() + 2);
            token += '{';
            token += name;
            token += '}';
        }
        // Continue after each inserted value so a value holding the token is not rescanned.
        std::size_t pos = 0;
        // Example: text "{n}/{n}" with value "ab". The first match is at 0 and the text becomes
        // "ab/{n}"; pos moves to 2, the next match is at 3, and the result is "ab/ab", after which
        // find returns npos.
        while ((pos = text.find(token, pos)) != std::string::npos) {
            text.replace(pos, token.size(), value);
            // Moving pos past the inserted value, not past the old token, resumes the scan just
            // after the replacement; with an empty value pos stays at the match, where the token
            // no longer is.
            pos += value.size();
        }
    }
    // Placeholders that no pair names are left as they are, braces included, e.g. {count} when no
    // count value was given.
    return text;
}

// Lookup, then fill; a missing key yields its bracketed form, which fill treats like any other
// text.
std::string t(std::string_view key, Fill values) { return fill(t(key), values); }

// The same for an enumerator; the string paired with it in kKeyTexts decides which text is filled.
std::string t_key(UiTextKey key, Fill values) { return fill(t_key(key), values); }

}  // namespace korvala::i18n
