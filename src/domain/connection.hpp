/*
 * Declares the connection record, which names a provider, a model and its capabilities, and its
 * RecordTraits hook for the JSON schema.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/records.hpp"

namespace korvala::domain {

struct ConnectionDefinition {
    static const std::string& default_system_prompt();

    std::string connection_id;
    std::string display_name;
    std::string provider_id;
    std::vector<Capability> capabilities;
    std::string model_id;
    std::vector<Capability> default_for;
    std::optional<std::string> parent_id;
    std::optional<std::string> endpoint_url;
    std::string system_prompt;
    std::optional<std::string> system_prompt_transcribe;
    std::optional<std::string> audio_mode;
    std::optional<std::string> transcription_hint;
    // Kept equal to the schema's defaulted "api_key" value.
    std::string auth_method = "api_key";
    std::optional<std::string> token_url;
    std::optional<std::string> api_version;

    // Compares every member, system_prompt and the optional fields included.
    bool operator==(const ConnectionDefinition&) const = default;
};

}  // namespace korvala::domain

namespace korvala::json {
template <>
struct RecordTraits<domain::ConnectionDefinition> {
    static const RecordSchema<domain::ConnectionDefinition>& schema();
};
}  // namespace korvala::json
