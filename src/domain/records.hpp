/*
 * Declares the domain enums and small records that travel as JSON, and registers them with the
 * json codecs. The EnumTraits specialisations give each enum its text forms in enumerator order.
 * The RecordTraits specialisations declare the schema functions that records.cpp defines. The
 * member initialisers of the defaulted fields equal the values their schemas fill in;
 * QuickPromptPreset::id is the exception, because the schema generates it.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json_read.hpp"

namespace korvala::domain {

// Enumerator order matters: the names arrays below are indexed by the underlying value, so
// reordering here changes the wire text.
enum class Capability { Stt, Llm, Vision, Embedding };
enum class ActionKind { Builtin, Custom, User };
enum class ActionMode { AiTransform, LocalTransform, StaticTextPaste };
enum class HotkeyExecutionMode { Paste, Clipboard };

// Exactly the four text forms; any other text (another letter case included) gives none.
std::optional<Capability> capability_from_str(std::string_view text);
// Lowercase wire text, e.g. Capability::Stt gives "stt".
std::string_view capability_text(Capability c);
// "Stt", "Llm", "Vision", "Embedding".
std::string_view capability_display_name(Capability c);

struct CapabilityRequirement {
    // This initialiser only seeds the T{} a read starts from; the schema requires the capability
    // key.
    Capability capability = Capability::Llm;
    std::int32_t min_sequence = 0;
    bool operator==(const CapabilityRequirement&) const = default;
};

struct SttLanguage {
    std::string code;
    std::string name;
    bool operator==(const SttLanguage&) const = default;
};

struct LocalTransformConfig {
    std::string type;
    std::string pattern;
    std::string replacement;
    bool operator==(const LocalTransformConfig&) const = default;
};

struct QuickPromptPreset {
    // Left empty by default; a read that lacks the key fills it from new_id().
    std::string id;
    std::string label;
    std::string prompt_text;
    bool enabled = true;
    std::string for_content_type = "image";
    std::string left_action = "fill";
    std::string right_action = "execute_copy";
    bool operator==(const QuickPromptPreset&) const = default;
};

}  // namespace korvala::domain

namespace korvala::json {

template <>
struct EnumTraits<domain::Capability> {
    static constexpr std::array<std::string_view, 4> names{"stt", "llm", "vision", "embedding"};
};
template <>
struct EnumTraits<domain::ActionKind> {
    static constexpr std::array<std::string_view, 3> names{"builtin", "custom", "user"};
};
template <>
struct EnumTraits<domain::ActionMode> {
    static constexpr std::array<std::string_view, 3> names{"ai_transform", "local_transform", "static_text_paste"};
};
template <>
struct EnumTraits<domain::HotkeyExecutionMode> {
    static constexpr std::array<std::string_view, 2> names{"paste", "clipboard"};
};

// schema() is defined in records.cpp; the Record concept needs only this declaration.
template <>
struct RecordTraits<domain::CapabilityRequirement> {
    static const RecordSchema<domain::CapabilityRequirement>& schema();
};
template <>
struct RecordTraits<domain::SttLanguage> {
    static const RecordSchema<domain::SttLanguage>& schema();
};
template <>
struct RecordTraits<domain::LocalTransformConfig> {
    static const RecordSchema<domain::LocalTransformConfig>& schema();
};
template <>
struct RecordTraits<domain::QuickPromptPreset> {
    static const RecordSchema<domain::QuickPromptPreset>& schema();
};

}  // namespace korvala::json
