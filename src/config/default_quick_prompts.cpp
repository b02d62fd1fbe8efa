/*
 * Builds the built-in quick prompt presets from a fixed table, and the set of their ids. Each row
 * becomes one preset whose left action is fill and whose right action is execute_copy. Rows of
 * type text_language hold only a language name, which translate_into wraps in a shared translation
 * sentence. The id set is built from these same presets, so it always matches the table.
 */
#include "config/settings_schema.hpp"

namespace korvala::settings {
namespace {

// One table row. content_type decides how prompt_text is read (a whole prompt or a language name)
// and which content the preset is offered for.
struct PromptRow {
    const char* id;
    const char* label;
    const char* content_type;
    bool enabled;
    const char* prompt_text;
};

// Together with kOnlyTranslated these frame a language name: "French" gives "Translate the
// following text into French. Output only the translated text."
constexpr const char* kTranslate = "Translate the following text into ";
constexpr const char* kOnlyTranslated = ". Output only the translated text.";

std::string translate_into(const char* language) {
    return std::string(kTranslate) + language + kOnlyTranslated;
}

}  // namespace

std::vector<domain::QuickPromptPreset> default_quick_prompts() {
    // Static, so the table is built only once. Rows with enabled false are still returned, only
    // switched off. Duplicate ids would collapse into one entry in default_quick_prompt_ids.
    static const PromptRow rows[] = {
        {"qp-extract", "Extract", "image", true,
         "Pull all visible text from the image and return it exactly as written."},
        {"qp-describe", "Describe", "image", true, "Explain what's in the image."},
        {"qp-summarize", "Summarize", "image", true, "Short summary of the content."},
        {"qp-translate", "Translate", "image", true, "Translate detected text."},
        {"qp-analyze", "Analyze", "image", true, "Find details, anomalies, or meaning."},
        {"qp-lang-en", "EN", "text_language", true, "English"},
        {"qp-lang-es", "ES", "text_language", true, "Spanish"},
        {"qp-lang-fr", "FR", "text_language", true, "French"},
        {"qp-lang-de", "DE", "text_language", true, "German"},
        {"qp-lang-pl", "PL", "text_language", true, "Polish"},
        {"qp-lang-pt", "PT", "text_language", true, "Portuguese"},
        {"qp-lang-ja", "JA", "text_language", false, "Japanese"},
        {"qp-lang-hi", "HI", "text_language", false, "Hindi"},
        {"qp-lang-ar", "AR", "text_language", false, "Arabic"},
        {"qp-lang-zh", "ZH", "text_language", false, "Chinese (Simplified)"},
        {"qp-text-rewrite", "Rewrite", "text_general", true,
         "Rewrite the following text to improve clarity and readability while preserving the original meaning. "
         "Output only the rewritten text."},
        {"qp-text-correct", "Correct", "text_general", true,
         "Fix all grammar, spelling, and punctuation errors in the following text. Output only the corrected text."},
        {"qp-text-summarize", "Summarize", "text_general", true,
         "Provide a concise summary of the following text, highlighting the key points. Output only the summary."},
        {"qp-text-explain", "Explain", "text_general", true,
         "Explain the meaning and intent of the following text in simple terms. Output only the explanation."},
        {"qp-text-expand", "Expand", "text_general", false,
         "Expand the following text with additional detail and explanation while keeping the same tone. "
         "Output only the expanded text."},
        {"qp-text-simplify", "Simplify", "text_general", false,
         "Simplify the following text so it is easy to understand. Use plain language. "
         "Output only the simplified text."},
        {"qp-text-formalize", "Formalize", "text_general", false,
         "Rewrite the following text in a formal, professional tone suitable for business communication. "
         "Output only the formalized text."},
        {"qp-text-extract", "Extract", "text_general", false,
         "Extract and list the key facts, names, dates, and important items from the following text. "
         "Output only the extracted items."},
        {"qp-text-structure", "Structure", "text_general", false,
         "Reorganize the following text into a well-structured format using headings, bullet points, or a table "
         "as appropriate. Output only the structured text."},
        {"qp-text-classify", "Classify", "text_general", false,
         "Classify the following text by category, topic, and sentiment. Output only the classification."},
    };
    // Reserved to the table's row count, since each row yields exactly one preset.
    std::vector<domain::QuickPromptPreset> out;
    out.reserve(std::size(rows));
    for (const auto& row : rows) {
        domain::QuickPromptPreset preset;
        preset.id = row.id;
        preset.label = row.label;
        // The language row stores only the language; the sentence around it is shared.
        preset.prompt_text = std::string_view(row.content_type) == "text_language" ? translate_into(row.prompt_text)
                                                                                   : std::string(row.prompt_text);
        preset.enabled = row.enabled;
        preset.for_content_type = row.content_type;
        // Every default preset gets this same pair of actions; only the table's own fields differ
        // between presets.
        preset.left_action = "fill";
        preset.right_action = "execute_copy";
        out.push_back(std::move(preset));
    }
    return out;
}

const std::set<std::string>& default_quick_prompt_ids() {
    // A function-local static filled by a lambda: it is initialised once, on the first call, even
    // when several threads call at once, and is then returned by reference for the rest of the
    // program.
    static const std::set<std::string> ids = [] {
        std::set<std::string> out;
        // Each call to default_quick_prompts builds fresh presets; this single call is the only
        // one the id set needs.
        for (const auto& preset : default_quick_prompts()) out.insert(preset.id);
        return out;
    }();
    return ids;
}

}  // namespace korvala::settings
