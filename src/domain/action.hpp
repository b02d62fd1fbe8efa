/*
 * Declares the stored action record, whose member defaults mirror its schema, and the RecordTraits
 * specialization through which the JSON code finds that schema.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/records.hpp"

namespace korvala::domain {

struct ActionDefinition {
    std::string id;
    ActionKind kind = ActionKind::User;
    ActionMode mode = ActionMode::AiTransform;
    std::string display_key;
    std::string description_key;
    std::optional<std::string> custom_name;
    std::optional<std::string> custom_description;
    // The defaults for enabled, sequence and hotkey_execution_mode match the schema's defaulted
    // values, so change them in both places.
    bool enabled = false;
    std::int32_t sequence = 0;
    bool hidden = false;
    std::optional<std::string> direct_hotkey;
    std::optional<std::string> mouse_trigger;
    HotkeyExecutionMode hotkey_execution_mode = HotkeyExecutionMode::Paste;
    std::optional<std::int32_t> panel_quick_key;
    std::vector<CapabilityRequirement> capability_requirements;
    std::optional<std::string> llm_connection_id;
    std::optional<std::string> stt_connection_id;
    std::optional<std::string> vision_connection_id;
    std::optional<std::string> prompt_template;
    std::optional<std::string> static_text_template;
    std::optional<LocalTransformConfig> local_transform_config;
    json::Timestamp created_at{};
    json::Timestamp updated_at{};

    // The defaulted comparison covers every member, the timestamps included, so two records that
    // differ only in updated_at compare unequal.
    bool operator==(const ActionDefinition&) const = default;
};

}  // namespace korvala::domain

namespace korvala::json {
template <>
struct RecordTraits<domain::ActionDefinition> {
    static const RecordSchema<domain::ActionDefinition>& schema();
};
}  // namespace korvala::json
