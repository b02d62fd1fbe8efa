/*
 * Defines the JSON schema for ActionDefinition, pairing each key with the member it fills and
 * marking it required, optional or defaulted with a value.
 */
#include "domain/action.hpp"

#include "domain/ids.hpp"

namespace korvala::json {

using domain::ActionDefinition;

const RecordSchema<ActionDefinition>& RecordTraits<ActionDefinition>::schema() {
    using A = ActionDefinition;
    // A function-local static, built once on the first call and then returned by reference. The id
    // and both timestamps default through lambdas rather than plain values, so new_id() and now()
    // are not frozen at the moment this static is built. The defaulted values must stay in step
    // with the member initializers in ActionDefinition: enabled false, sequence 0, Paste, and an
    // empty capability list.
    static const RecordSchema<A> s{
        "ActionDefinition",
        {defaulted("id", &A::id, [] { return domain::new_id(); }),
         required("kind", &A::kind),
         required("mode", &A::mode),
         required("display_key", &A::display_key),
         required("description_key", &A::description_key),
         optional("custom_name", &A::custom_name),
         optional("custom_description", &A::custom_description),
         defaulted("enabled", &A::enabled, false),
         defaulted("sequence", &A::sequence, std::int32_t{0}),
         defaulted("hidden", &A::hidden, false),
         optional("direct_hotkey", &A::direct_hotkey),
         optional("mouse_trigger", &A::mouse_trigger),
         defaulted("hotkey_execution_mode", &A::hotkey_execution_mode, domain::HotkeyExecutionMode::Paste),
         optional("panel_quick_key", &A::panel_quick_key),
         defaulted("capability_requirements", &A::capability_requirements,
                   std::vector<domain::CapabilityRequirement>{}),
         optional("llm_connection_id", &A::llm_connection_id),
         optional("stt_connection_id", &A::stt_connection_id),
         optional("vision_connection_id", &A::vision_connection_id),
         optional("prompt_template", &A::prompt_template),
         optional("static_text_template", &A::static_text_template),
         optional("local_transform_config", &A::local_transform_config),
         defaulted("created_at", &A::created_at, [] { return now(); }),
         defaulted("updated_at", &A::updated_at, [] { return now(); })}};
    return s;
}

}  // namespace korvala::json
