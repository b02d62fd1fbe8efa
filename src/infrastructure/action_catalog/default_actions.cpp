/*
 * Builds the eight actions that ship with the program and finds actions by id. The file-local
 * helper shipped fills the fields every shipped action shares, and custom_ai adds the AI prompt
 * fields on top of it. The public functions put the two built-in actions and the six custom
 * actions together, then order them by sequence. The overloads without a moment stamp each list
 * with json::now(), so lists from two calls differ in their timestamps.
 */
#include "infrastructure/action_catalog/default_actions.hpp"

#include <algorithm>

#include "domain/ui_text.hpp"

namespace korvala::action_catalog {

using domain::ActionDefinition;
using domain::ActionKind;
using domain::ActionMode;
using domain::Capability;

// Ends with two line feeds, so whatever the user types or pastes after it starts a new paragraph.
const std::string_view kDiplomaticRewriteText =
    "Please correct the following text in its original language. When rewriting, aim to shorten it without "
    "omitting content. Be diplomatic and avoid any accusatory tone to ensure the request is well-received. Write "
    "clearly and understandably to facilitate compliance:\n\n";

const std::string_view kRewritePrompt =
    "Rewrite the provided text in its original language so it is clear, concise, and precise while preserving all "
    "facts, intent, and meaning exactly. Do not remove, shorten, or alter any content. Use a friendly, diplomatic, "
    "and professional tone that encourages cooperation, motivates the recipient to take the requested actions or "
    "make the requested adjustments, and ensures the recipient feels respected, appreciated, and positively "
    "engaged.";

const std::string_view kRewriteEnglishPrompt =
    "Rewrite the provided text in correct English so it is clear, concise, and precise while preserving all "
    "original facts, intent, and meaning exactly. Do not remove, shorten, or alter any content. Use a friendly, "
    "diplomatic, and professional tone that encourages cooperation, motivates the recipient to take the requested "
    "actions or adjustments, and ensures the recipient feels respected, appreciated, and positively engaged.";

const std::string_view kCorrectionPrompt =
    "Correct the provided text for grammar, spelling, punctuation, and clarity while preserving the original "
    "meaning and content.";

const std::string_view kTranslateEnglishPrompt =
    "Translate the following text into English. Preserve the original meaning, tone, and formatting exactly, "
    "without adding or omitting any content.";

const std::string_view kTranslateGermanPrompt =
    "Translate the following text into German. Preserve the original meaning, tone, and formatting exactly, "
    "without adding or omitting any content.";

namespace {

// Sets the fields shared by every shipped action: visible, hotkey execution mode Paste, and
// created_at equal to updated_at. Any field not set here keeps the ActionDefinition default until
// the caller sets it, such as hotkeys, description key and capability requirements.
ActionDefinition shipped(std::string_view id, ActionKind kind, ActionMode mode, std::int32_t sequence, bool enabled,
                         std::string_view display_key, json::Timestamp made_at) {
    ActionDefinition a;
    a.id = std::string(id);
    a.kind = kind;
    a.mode = mode;
    a.display_key = std::string(display_key);
    a.sequence = sequence;
    a.enabled = enabled;
    a.hidden = false;
    a.hotkey_execution_mode = domain::HotkeyExecutionMode::Paste;
    a.created_at = made_at;
    a.updated_at = made_at;
    return a;
}

// A custom action's name is its UI text, copied in when the list is made.
ActionDefinition custom_ai(std::string_view id, std::int32_t sequence, std::string_view key, std::string_view prompt,
                           json::Timestamp made_at) {
    // Custom AI actions start disabled. The description key is the display key plus "_desc", so
    // "custom.rewrite_correct" gives "custom.rewrite_correct_desc". custom_name is translated
    // once, here, in whatever language is active when the list is made. Each one needs a single
    // Llm capability with the value 1.
    ActionDefinition a = shipped(id, ActionKind::Custom, ActionMode::AiTransform, sequence, false, key, made_at);
    a.description_key = std::string(key) + "_desc";
    a.custom_name = i18n::t(key);
    a.capability_requirements = {{Capability::Llm, 1}};
    a.prompt_template = std::string(prompt);
    return a;
}

// paste_plain has sequence 0 and is enabled; stt_paste has sequence 2 and is disabled. These two
// ids are the only ones is_builtin_id accepts, so restore_missing_builtins re-adds exactly these
// two.
std::vector<ActionDefinition> builtin_actions(json::Timestamp made_at) {
    ActionDefinition paste_plain = shipped(kPastePlainId, ActionKind::Builtin, ActionMode::LocalTransform, 0, true,
                                           kPastePlainDisplayKey, made_at);
    paste_plain.description_key = "builtin.paste_plain_desc";
    paste_plain.direct_hotkey = "<cmd>+<ctrl>+<alt>+p";
    paste_plain.local_transform_config = domain::LocalTransformConfig{"regex", ".*", "$0"};

    ActionDefinition stt = shipped(kSttPasteId, ActionKind::Builtin, ActionMode::AiTransform, 2, false,
                                   "builtin.paste_audio_microphone_to_text", made_at);
    stt.description_key = "builtin.paste_audio_microphone_to_text_desc";
    stt.direct_hotkey = std::string(kSttHotkey);
    stt.mouse_trigger = "x2";
    stt.capability_requirements = {{Capability::Stt, 1}};

    return {std::move(paste_plain), std::move(stt)};
}

}  // namespace

// Only these two ids count as built-in. Every other shipped action, including
// default_diplomatic_rewrite, is a custom action and can be deleted for good through
// deleted_default_ids.
bool is_builtin_id(std::string_view id) {
    return id == kPastePlainId || id == kSttPasteId;
}

std::vector<ActionDefinition> default_custom_actions(json::Timestamp made_at) {
    // Unlike the other five, this action is enabled, pastes fixed text with no capability
    // requirement, and has sequence 1, which sorts it between paste_plain (0) and stt_paste (2).
    ActionDefinition diplomatic = shipped(kDiplomaticRewriteId, ActionKind::Custom, ActionMode::StaticTextPaste, 1,
                                          true, "custom.diplomatic_rewrite", made_at);
    diplomatic.description_key = "custom.diplomatic_rewrite_desc";
    diplomatic.custom_name = i18n::t("custom.diplomatic_rewrite");
    diplomatic.direct_hotkey = std::string(kDiplomaticHotkey);
    // No middle button: on X11 it also pastes the selection in the application
    // under the pointer, and a paste on top of that overwrites the user's text.
    diplomatic.static_text_template = std::string(kDiplomaticRewriteText);

    ActionDefinition rewrite_en =
        custom_ai("default_rewrite_en", 11, "custom.rewrite_correct_en", kRewriteEnglishPrompt, made_at);
    rewrite_en.direct_hotkey = "<cmd>+<ctrl>+<alt>+e";
    rewrite_en.mouse_trigger = "x1";

    // The push order is diplomatic, then sequences 10, 11, 12, 13 and 14. The list is therefore
    // already in sequence order, and the header's promise of diplomatic first holds without a
    // sort.
    std::vector<ActionDefinition> list;
    list.push_back(std::move(diplomatic));
    list.push_back(custom_ai("default_rewrite", 10, "custom.rewrite_correct", kRewritePrompt, made_at));
    list.push_back(std::move(rewrite_en));
    list.push_back(custom_ai("default_correction", 12, "custom.simple_correction", kCorrectionPrompt, made_at));
    list.push_back(custom_ai("default_translate_en", 13, "custom.translate_english", kTranslateEnglishPrompt, made_at));
    list.push_back(custom_ai("default_translate_de", 14, "custom.translate_german", kTranslateGermanPrompt, made_at));
    return list;
}

// The built-in actions come first, then the custom ones. The stable sort on sequences 0, 2, 1, 10,
// 11, 12, 13, 14 gives paste_plain, diplomatic, stt_paste, then the five AI actions. No two
// sequences are equal, so stability only matters if a change makes two equal; the earlier one in
// the combined list would then stay first.
std::vector<ActionDefinition> default_actions(json::Timestamp made_at) {
    std::vector<ActionDefinition> list = builtin_actions(made_at);
    for (auto& a : default_custom_actions(made_at)) list.push_back(std::move(a));
    std::stable_sort(list.begin(), list.end(),
                     [](const ActionDefinition& a, const ActionDefinition& b) { return a.sequence < b.sequence; });
    return list;
}

// Each call reads the clock, so two calls give lists that compare unequal through their timestamps
// even though every other field matches.
std::vector<ActionDefinition> default_actions() {
    return default_actions(json::now());
}

std::vector<ActionDefinition> default_custom_actions() {
    return default_custom_actions(json::now());
}

// A linear scan that stops at the first match, so a duplicated id yields only its first entry. The
// result is a copy, and changing it does not change the vector.
std::optional<ActionDefinition> find_action(const std::vector<ActionDefinition>& actions, std::string_view id) {
    auto it = std::find_if(actions.begin(), actions.end(), [id](const ActionDefinition& a) { return a.id == id; });
    if (it == actions.end()) return std::nullopt;
    return *it;
}

}  // namespace korvala::action_catalog
