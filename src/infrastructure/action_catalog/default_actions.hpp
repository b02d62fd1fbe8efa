#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/action.hpp"

// The actions that ship with the program: two built-in actions and six
// default custom actions, with fixed ids.
namespace korvala::action_catalog {

inline constexpr std::string_view kPastePlainId = "paste_plain";
inline constexpr std::string_view kSttPasteId = "stt_paste";
inline constexpr std::string_view kDiplomaticRewriteId = "default_diplomatic_rewrite";
inline constexpr std::string_view kOcrPasteId = "ocr_paste";
inline constexpr std::string_view kPastePlainDisplayKey = "builtin.paste_plain_unformatted_text";
inline constexpr std::string_view kSttHotkey = "<cmd>+<ctrl>+<alt>+s";
inline constexpr std::string_view kDiplomaticHotkey = "<cmd>+<ctrl>+<alt>+r";

// The fixed texts of the shipped actions.
extern const std::string_view kDiplomaticRewriteText;
extern const std::string_view kRewritePrompt;
extern const std::string_view kRewriteEnglishPrompt;
extern const std::string_view kCorrectionPrompt;
extern const std::string_view kTranslateEnglishPrompt;
extern const std::string_view kTranslateGermanPrompt;

// "paste_plain" and "stt_paste".
bool is_builtin_id(std::string_view id);

// All eight, ordered by sequence: paste_plain, default_diplomatic_rewrite,
// stt_paste, default_rewrite, default_rewrite_en, default_correction,
// default_translate_en, default_translate_de. Both times are the moment the
// list is made.
std::vector<domain::ActionDefinition> default_actions();
// The six default custom actions, default_diplomatic_rewrite first.
std::vector<domain::ActionDefinition> default_custom_actions();
// Both lists stamped with one given moment.
std::vector<domain::ActionDefinition> default_actions(json::Timestamp made_at);
std::vector<domain::ActionDefinition> default_custom_actions(json::Timestamp made_at);

// The first action with exactly this id, copied.
std::optional<domain::ActionDefinition> find_action(const std::vector<domain::ActionDefinition>& actions,
                                                    std::string_view id);

}  // namespace korvala::action_catalog
