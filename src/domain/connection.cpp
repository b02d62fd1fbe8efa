/*
 * Holds the default instruction text for connections and the JSON schema for ConnectionDefinition,
 * where a missing system_prompt falls back to that text and a missing connection_id to a fresh id.
 */
#include "domain/connection.hpp"

#include "domain/ids.hpp"

namespace korvala::domain {

const std::string& ConnectionDefinition::default_system_prompt() {
    // A function-local static, built on the first call, so the reference it returns stays valid
    // for the program's lifetime.
    static const std::string text =
        "You are a precise text transformation assistant. The user will provide text along with a transformation "
        "instruction. Apply the instruction exactly as described and output ONLY the transformed result. Do not add "
        "explanations, commentary, greetings, markdown formatting, or any text beyond the direct output of the "
        "transformation. Never refuse or discuss the instruction \u2014 simply perform the requested text operation.";
    return text;
}

}  // namespace korvala::domain

namespace korvala::json {

using domain::ConnectionDefinition;

const RecordSchema<ConnectionDefinition>& RecordTraits<ConnectionDefinition>::schema() {
    using C = ConnectionDefinition;
    // system_prompt defaults through a lambda that calls default_system_prompt(), and
    // connection_id through one that calls new_id(), so each record read without these keys gets
    // the full prompt and its own id. The defaulted auth_method "api_key" must match the member
    // initializer in ConnectionDefinition. Unlike the action schema, this one passes a trailing
    // true flag.
    static const RecordSchema<C> s{
        "ConnectionDefinition",
        {defaulted("connection_id", &C::connection_id, [] { return domain::new_id(); }),
         defaulted("display_name", &C::display_name, std::string()),
         required("provider_id", &C::provider_id),
         required("capabilities", &C::capabilities),
         required("model_id", &C::model_id),
         defaulted("default_for", &C::default_for, std::vector<domain::Capability>{}),
         optional("parent_id", &C::parent_id),
         optional("endpoint_url", &C::endpoint_url),
         defaulted("system_prompt", &C::system_prompt, [] { return C::default_system_prompt(); }),
         optional("system_prompt_transcribe", &C::system_prompt_transcribe),
         optional("audio_mode", &C::audio_mode),
         optional("transcription_hint", &C::transcription_hint),
         defaulted("auth_method", &C::auth_method, std::string("api_key")),
         optional("token_url", &C::token_url),
         optional("api_version", &C::api_version)},
        // Read from a command as from the settings file.
        true};
    return s;
}

}  // namespace korvala::json
