#pragma once

// The small request records that commands read from their arguments, and the
// reply records several commands share.

#include <optional>
#include <string>

#include "domain/json_read.hpp"

namespace korvala::commands {

// "request" of execute_action.
struct ExecuteRequest {
    std::optional<std::string> prompt;  // an additional instruction
    bool paste = true;
};

// "request" of execute_quick_prompt.
struct QuickPromptExecuteRequest {
    std::string prompt_text;
    std::string label = "Quick Prompts";
    bool paste = false;
};

// "request" of create_child_connection.
struct CreateChildRequest {
    std::string preset_id;
};

// "payload" of save_connection_secret.
struct SaveSecretRequest {
    std::string secret;
};

// {"status": text}
json::Json status_reply(const std::string& status);
// {"result": text}
json::Json result_reply(const std::string& result);

}  // namespace korvala::commands

namespace korvala::json {
template <>
struct RecordTraits<commands::ExecuteRequest> {
    static const RecordSchema<commands::ExecuteRequest>& schema();
};
template <>
struct RecordTraits<commands::QuickPromptExecuteRequest> {
    static const RecordSchema<commands::QuickPromptExecuteRequest>& schema();
};
template <>
struct RecordTraits<commands::CreateChildRequest> {
    static const RecordSchema<commands::CreateChildRequest>& schema();
};
template <>
struct RecordTraits<commands::SaveSecretRequest> {
    static const RecordSchema<commands::SaveSecretRequest>& schema();
};
}  // namespace korvala::json
