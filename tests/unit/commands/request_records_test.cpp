/*
 * Reads a request record out of command arguments as a command handler would, and checks the
 * defaults and error texts of the two execute request types. A record may arrive as an object or
 * as a positional list, and each refusal names both the argument and the command in its message.
 */
#include "commands/request_records.hpp"

#include <gtest/gtest.h>

#include "shell/command_args.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

// Parses the argument text, pairs it with the command name that error messages quote, and reads
// the request member as T.
template <class T>
Result<T> read_request(const std::string& command, const std::string& args) {
    auto doc = json::parse_document(args);
    EXPECT_TRUE(doc) << args;
    shell::CallArgs call{command, std::move(*doc)};
    return shell::arg<T>(call, "request");
}

TEST(RequestRecords, ExecuteRequestsTakeTheirDefaultsAndNameTheRecordInErrors) {
    using commands::ExecuteRequest;
    using commands::QuickPromptExecuteRequest;
    // An empty object leaves prompt unset and paste true, so paste defaults on for execute_action.
    auto empty = read_request<ExecuteRequest>("execute_action", R"({"request":{}})");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->prompt);
    EXPECT_TRUE(empty->paste);
    // A list fills the fields by position: prompt first, then paste.
    auto listed = read_request<ExecuteRequest>("execute_action", R"({"request":["shorter",false]})");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->prompt, "shorter");
    EXPECT_FALSE(listed->paste);
    // An explicit null prompt reads the same as an absent one.
    EXPECT_FALSE(read_request<ExecuteRequest>("execute_action", R"({"request":{"prompt":null}})")->prompt);

    // Only prompt_text is required here; label falls back to Quick Prompts and paste defaults off,
    // unlike execute_action.
    auto quick = read_request<QuickPromptExecuteRequest>("execute_quick_prompt", R"({"request":{"prompt_text":"t"}})");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->label, "Quick Prompts");
    EXPECT_FALSE(quick->paste);

    struct Case {
        std::string command;
        std::string args;
        std::string error;
    };
    // Each case expects the whole message: a wrong record shape, a wrong member type, a key given
    // twice, a missing request, and a missing required field.
    const std::vector<Case> cases{
        {"execute_action", R"({"request":"go"})",
         invalid_args("request", "execute_action", "invalid type: string \"go\", expected struct ExecuteRequest")},
        {"execute_action", R"({"request":{"paste":"yes"}})",
         invalid_args("request", "execute_action", "invalid type: string \"yes\", expected a boolean")},
        {"execute_action", R"({"request":{"paste":true,"paste":false}})",
         invalid_args("request", "execute_action", "duplicate field `paste`")},
        {"execute_action", R"({})", missing_key("request", "execute_action")},
        {"execute_quick_prompt", R"({"request":{"label":"L"}})",
         invalid_args("request", "execute_quick_prompt", "missing field `prompt_text`")},
        {"execute_quick_prompt", R"({"request":7})",
         invalid_args("request", "execute_quick_prompt",
                      "invalid type: integer `7`, expected struct QuickPromptExecuteRequest")},
    };
    // Separate branches are needed because read_request takes the record type at compile time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.command == "execute_action") {
            auto read = read_request<ExecuteRequest>(c.command, c.args);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.error);
        } else {
            auto read = read_request<QuickPromptExecuteRequest>(c.command, c.args);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

}  // namespace
}  // namespace korvala::testing
