/*
 * Builds the two small reply objects that several commands share, and the read schemas of the
 * request records. Each schema is a function-local static built once on first use and returned by
 * reference. It names the record and pairs each argument key with a member.
 */
#include "commands/request_records.hpp"

namespace korvala::commands {

json::Json status_reply(const std::string& status) {
    json::Json reply = json::Json::object();
    reply["status"] = status;
    return reply;
}

json::Json result_reply(const std::string& result) {
    json::Json reply = json::Json::object();
    reply["result"] = result;
    return reply;
}

}  // namespace korvala::commands

namespace korvala::json {

using namespace commands;

const RecordSchema<ExecuteRequest>& RecordTraits<ExecuteRequest>::schema() {
    using T = ExecuteRequest;
    static const RecordSchema<T> s{"ExecuteRequest",
                                   {optional("prompt", &T::prompt), defaulted("paste", &T::paste, true)}};
    return s;
}

const RecordSchema<QuickPromptExecuteRequest>& RecordTraits<QuickPromptExecuteRequest>::schema() {
    using T = QuickPromptExecuteRequest;
    static const RecordSchema<T> s{
        "QuickPromptExecuteRequest",
        {required("prompt_text", &T::prompt_text), defaulted("label", &T::label, std::string("Quick Prompts")),
         defaulted("paste", &T::paste, false)}};
    return s;
}

const RecordSchema<CreateChildRequest>& RecordTraits<CreateChildRequest>::schema() {
    using T = CreateChildRequest;
    static const RecordSchema<T> s{"CreateChildRequest", {required("preset_id", &T::preset_id)}};
    return s;
}

const RecordSchema<SaveSecretRequest>& RecordTraits<SaveSecretRequest>::schema() {
    using T = SaveSecretRequest;
    static const RecordSchema<T> s{"SaveSecretRequest", {required("secret", &T::secret)}};
    return s;
}

}  // namespace korvala::json
