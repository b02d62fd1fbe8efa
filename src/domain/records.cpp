/*
 * Gives Capability its text conversions and defines the read schemas of the four domain records.
 * capability_from_str and capability_text go through the shared EnumTraits names, while the
 * display name uses its own table in the same enumerator order. Each schema is a function-local
 * static, built once on the first call and returned by reference to every later read.
 */
#include "domain/records.hpp"

#include "domain/ids.hpp"

namespace korvala::domain {

std::optional<Capability> capability_from_str(std::string_view text) { return json::from_text<Capability>(text); }

std::string_view capability_text(Capability c) { return json::to_text(c); }

std::string_view capability_display_name(Capability c) {
    // Indexed by the enumerator value, like the EnumTraits names, and in the same order.
    static constexpr std::array<std::string_view, 4> names{"Stt", "Llm", "Vision", "Embedding"};
    return names[static_cast<std::size_t>(c)];
}

}  // namespace korvala::domain

namespace korvala::json {

using namespace domain;

const RecordSchema<CapabilityRequirement>& RecordTraits<CapabilityRequirement>::schema() {
    static const RecordSchema<CapabilityRequirement> s{
        "CapabilityRequirement",
        {required("capability", &CapabilityRequirement::capability),
         defaulted("min_sequence", &CapabilityRequirement::min_sequence, std::int32_t{0})}};
    return s;
}

const RecordSchema<SttLanguage>& RecordTraits<SttLanguage>::schema() {
    static const RecordSchema<SttLanguage> s{
        "SttLanguage", {required("code", &SttLanguage::code), required("name", &SttLanguage::name)}};
    return s;
}

const RecordSchema<LocalTransformConfig>& RecordTraits<LocalTransformConfig>::schema() {
    static const RecordSchema<LocalTransformConfig> s{"LocalTransformConfig",
                                                      {required("type", &LocalTransformConfig::type),
                                                       required("pattern", &LocalTransformConfig::pattern),
                                                       required("replacement", &LocalTransformConfig::replacement)}};
    return s;
}

const RecordSchema<QuickPromptPreset>& RecordTraits<QuickPromptPreset>::schema() {
    static const RecordSchema<QuickPromptPreset> s{
        "QuickPromptPreset",
        {defaulted("id", &QuickPromptPreset::id, [] { return new_id(); }),
         required("label", &QuickPromptPreset::label), required("prompt_text", &QuickPromptPreset::prompt_text),
         defaulted("enabled", &QuickPromptPreset::enabled, true),
         defaulted("for_content_type", &QuickPromptPreset::for_content_type, std::string("image")),
         defaulted("left_action", &QuickPromptPreset::left_action, std::string("fill")),
         defaulted("right_action", &QuickPromptPreset::right_action, std::string("execute_copy"))}};
    return s;
}

}  // namespace korvala::json
