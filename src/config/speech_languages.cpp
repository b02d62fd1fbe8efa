/*
 * Builds the speech-to-text language choices from static tables of code and display-name pairs,
 * each call returning a fresh vector. The default list holds six entries with "all" last, while
 * the curated list is longer and puts "all" first.
 */
#include "config/settings_schema.hpp"

namespace korvala::settings {
namespace {

// One table entry, copied into a domain::SttLanguage by to_list.
struct LanguageRow {
    const char* code;
    const char* name;
};

// Copies count rows in table order, code then name, into the vector; reserving first means the
// loop never reallocates.
std::vector<domain::SttLanguage> to_list(const LanguageRow* rows, std::size_t count) {
    std::vector<domain::SttLanguage> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back({rows[i].code, rows[i].name});
    return out;
}

}  // namespace

std::vector<domain::SttLanguage> default_stt_languages() {
    // A static const array, so the table is built once while every call still returns its own
    // copy; std::size gives 6 here.
    static const LanguageRow rows[] = {{"en", "English"}, {"es", "Spanish"}, {"fr", "French"},
                                       {"de", "German"},  {"pl", "Polish"},  {"all", "All Languages"}};
    return to_list(rows, std::size(rows));
}

std::vector<domain::SttLanguage> curated_stt_languages() {
    // Order matters to whoever shows the list: "all" leads here but comes last in the default
    // table.
    static const LanguageRow rows[] = {
        {"all", "All Languages"}, {"en", "English"},    {"es", "Spanish"},    {"fr", "French"},
        {"de", "German"},         {"pl", "Polish"},     {"pt", "Portuguese"}, {"it", "Italian"},
        {"nl", "Dutch"},          {"cs", "Czech"},      {"sv", "Swedish"},    {"no", "Norwegian"},
        {"da", "Danish"},         {"fi", "Finnish"},    {"el", "Greek"},      {"tr", "Turkish"},
        {"ar", "Arabic"},         {"hi", "Hindi"},      {"ja", "Japanese"},   {"ko", "Korean"},
        {"zh", "Chinese"},        {"id", "Indonesian"}, {"th", "Thai"},       {"vi", "Vietnamese"},
        {"hu", "Hungarian"},      {"ro", "Romanian"},   {"uk", "Ukrainian"},  {"bg", "Bulgarian"},
        {"hr", "Croatian"},       {"sr", "Serbian"},    {"sk", "Slovak"},     {"sl", "Slovenian"},
        {"ca", "Catalan"},        {"he", "Hebrew"},     {"ms", "Malay"},      {"tl", "Tagalog"},
        {"sw", "Swahili"},        {"af", "Afrikaans"},  {"is", "Icelandic"},  {"mk", "Macedonian"},
        {"lv", "Latvian"},        {"lt", "Lithuanian"}, {"et", "Estonian"},   {"fa", "Persian"},
        {"ur", "Urdu"},           {"ne", "Nepali"},     {"ta", "Tamil"},      {"kn", "Kannada"},
        {"mr", "Marathi"},        {"cy", "Welsh"},      {"bs", "Bosnian"},    {"gl", "Galician"},
        {"az", "Azerbaijani"},    {"be", "Belarusian"}, {"hy", "Armenian"},   {"kk", "Kazakh"},
        {"mi", "Maori"},
    };
    return to_list(rows, std::size(rows));
}

}  // namespace korvala::settings
