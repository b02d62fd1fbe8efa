/*
 * Checks sanitize_settings_json, which repairs and migrates a parsed settings document before
 * typed deserialization. Most tests feed small inputs and compare the result with expected JSON,
 * ignoring key order. Covered: roots that are not objects pass through; old sections are renamed
 * or dropped; short second-press timeouts are clamped with a warning; connections are repaired and
 * deduplicated; quick prompts are migrated; default quick prompts not listed as deleted are
 * brought back.
 */
#include "config/sanitizer.hpp"

#include <gtest/gtest.h>

#include "config/settings_schema.hpp"
#include "doubles/log_capture.hpp"

namespace korvala::settings {
namespace {

using json::Json;
using testing::LogCapture;

// A parse failure records a test failure but returns a null Json, so the test can go on and report
// more.
Json parse_or_die(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

Json sanitized(std::string_view text) {
    return sanitize_settings_json(parse_or_die(text));
}

// Compares JSON values ignoring key order.
void expect_same(const Json& actual, std::string_view expected, const std::string& context) {
    // Both sides are put in sorted form, so only the content is compared, not the key order.
    EXPECT_EQ(json::to_sorted(actual), json::to_sorted(parse_or_die(expected))) << context;
}

struct Case {
    std::string input;
    std::string expected;
};

TEST(SettingsSanitizer, LeavesNonObjectRootsUnchanged) {
    // Arrays, strings, null and numbers come back unchanged. The first input shows that an object
    // nested in an array root is not migrated.
    for (auto text : {"[1, {\"hotkeys\": {}}]", "\"text\"", "null", "42", "[]"})
        EXPECT_EQ(sanitized(text), parse_or_die(text)) << text;
}

TEST(SettingsSanitizer, MigratesTopLevelSections) {
    // hotkeys becomes actions only when actions is absent. A missing window_mode gets
    // "usually_tray", but an explicit null or an app that is not an object is left alone. The OCR
    // routing default is removed.
    std::vector<Case> cases{
        {R"({"curated_stt_languages": [], "x": 1})", R"({"x": 1})"},
        {R"({"hotkeys": {"auto_paste": false}})", R"({"actions": {"auto_paste": false}})"},
        {R"({"hotkeys": {"a": 1}, "actions": {"b": 2}})", R"({"hotkeys": {"a": 1}, "actions": {"b": 2}})"},
        {R"({"app": {}})", R"({"app": {"window_mode": "usually_tray"}})"},
        {R"({"app": {"window_mode": null}})", R"({"app": {"window_mode": null}})"},
        {R"({"app": []})", R"({"app": []})"},
        {R"({"routing_defaults": {"default_ocr_connection_id": "x", "default_llm_connection_id": "y"}})",
         R"({"routing_defaults": {"default_llm_connection_id": "y"}})"},
    };
    for (const auto& c : cases) expect_same(sanitized(c.input), c.expected, c.input);
}

TEST(SettingsSanitizer, ClampsShortSecondPressTimeouts) {
    struct Timeout {
        std::string value;
        std::string expected;
        bool warns;
    };
    // Only positive integers below 200 are raised to 200, with one warning each; for example, 150
    // becomes 200 and logs "Clamped ... from 150 to 200". Zero, 200 and above, negatives, floats
    // and strings pass silently.
    std::vector<Timeout> cases{
        {"150", "200", true}, {"199", "200", true},      {"1", "200", true},
        {"0", "0", false},    {"200", "200", false},     {"500", "500", false},
        {"-5", "-5", false},  {"150.0", "150.0", false}, {"\"150\"", "\"150\"", false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto out = sanitized(R"({"actions": {"main_trigger": {"second_v_timeout_ms": )" + c.value + "}}}");
        EXPECT_EQ(out["actions"]["main_trigger"]["second_v_timeout_ms"], parse_or_die(c.expected)) << c.value;
        auto warnings = log.at(spdlog::level::warn);
        if (c.warns) {
            EXPECT_EQ(warnings, std::vector<std::string>{"Clamped second_v_timeout_ms from " + c.value + " to 200"});
        } else {
            EXPECT_TRUE(warnings.empty()) << c.value;
        }
    }
    // Under the old section name the clamp applies after the rename.
    auto renamed = sanitized(R"({"hotkeys": {"main_trigger": {"second_v_timeout_ms": 10}}})");
    // 10 under hotkeys ends up as 200 under actions.
    EXPECT_EQ(renamed["actions"]["main_trigger"]["second_v_timeout_ms"], 200);
}

TEST(SettingsSanitizer, RepairsConnections) {
    const std::string prompt = domain::ConnectionDefinition::default_system_prompt();
    // Each input is one connection; the expectation lists the members that must result.
    struct ConnectionCase {
        std::string input;
        std::string expected;
    };
    // A capability string becomes a lowercased one-element list. A missing or non-string
    // capability becomes ["llm"]. "ocr" is dropped from capabilities and default_for, while
    // non-strings stay. is_default true copies capabilities into default_for unless default_for is
    // already set. Empty display names take provider_id, and an empty system_prompt takes the
    // default.
    std::vector<ConnectionCase> cases{
        {R"({"capabilities": "LLM"})", R"({"capabilities": ["llm"]})"},
        {R"({"capability": "STT"})", R"({"capabilities": ["stt"]})"},
        {R"({"capability": 5})", R"({"capabilities": ["llm"]})"},
        {R"({})", R"({"capabilities": ["llm"]})"},
        {R"({"capabilities": ["LLM", "ocr", "Vision", 3]})", R"({"capabilities": ["llm", "vision", 3]})"},
        {R"({"capabilities": ["OCR"], "default_for": ["ocr", "llm"]})",
         R"({"capabilities": [], "default_for": ["llm"]})"},
        {R"({"capabilities": {"a": 1}})", R"({"capabilities": {"a": 1}})"},
        {R"({"is_default": true, "capabilities": ["llm"]})", R"({"default_for": ["llm"]})"},
        {R"({"is_default": true, "capabilities": ["llm"], "default_for": ["stt"]})", R"({"default_for": ["stt"]})"},
        {R"({"is_default": false, "capabilities": ["llm"]})", R"({"default_for": []})"},
        {R"({"is_default": "yes"})", R"({"default_for": []})"},
        {R"({"display_name": "", "provider_id": "ollama"})", R"({"display_name": "ollama"})"},
        {R"({"display_name": 3})", R"({"display_name": ""})"},
        {R"({"display_name": "Mine", "provider_id": "ollama"})", R"({"display_name": "Mine"})"},
        {R"({"system_prompt": ""})", R"({"system_prompt": ")" + prompt + R"("})"},
        {R"({"system_prompt": "Be brief."})", R"({"system_prompt": "Be brief."})"},
    };
    for (const auto& c : cases) {
        auto out = sanitized(R"({"connections": [)" + c.input + "]}");
        const Json& connection = out["connections"][0];
        auto expected = parse_or_die(c.expected);
        // Only the listed members are checked, so each case states just what it changes.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(connection[it.key()], it.value()) << c.input << " member " << it.key();
        // Whatever the case, the legacy keys are gone and default_for exists.
        EXPECT_FALSE(connection.contains("is_default")) << c.input;
        EXPECT_FALSE(connection.contains("capability")) << c.input;
        EXPECT_TRUE(connection.contains("default_for")) << c.input;
    }
}

TEST(SettingsSanitizer, DropsLaterConnectionsWithARepeatedIdOnly) {
    LogCapture log;
    // Eight entries go in and seven come out. Only the second "a" is dropped, so models[3] is the
    // entry after it. Both numeric ids 1 stay, as do the entries without an id and the bare 7, and
    // nothing is logged.
    auto out = sanitized(R"({"connections": [
        {"connection_id": "a", "model_id": "first"}, 7, {"model_id": "no id"},
        {"connection_id": "a", "model_id": "second"}, {"model_id": "no id either"},
        {"connection_id": 1}, {"connection_id": 1}, {"connection_id": "b"}]})");
    std::vector<Json> models;
    // Entries that are not objects are kept as themselves so the indexes line up with the input.
    for (const auto& c : out["connections"]) models.push_back(c.is_object() ? c.value("model_id", Json()) : c);
    EXPECT_EQ(out["connections"].size(), 7u);
    EXPECT_EQ(models[0], "first");
    EXPECT_EQ(models[1], 7);
    EXPECT_EQ(models[3], "no id either");
    EXPECT_TRUE(log.lines().empty());
}

TEST(SettingsSanitizer, MigratesQuickPromptActions) {
    // "text" becomes "text_general". execution_mode is removed and turned into left and right
    // actions, keeping any action already given: "split" gives execute_copy on both sides, and an
    // unknown mode gives "fill" on the left. qp-lang-en's right execute_paste becomes
    // execute_copy, but a user id's does not.
    std::vector<Case> cases{
        {R"({"id": "u1", "for_content_type": "text"})", R"({"id": "u1", "for_content_type": "text_general"})"},
        {R"({"id": "u1", "execution_mode": "split"})",
         R"({"id": "u1", "left_action": "execute_copy", "right_action": "execute_copy"})"},
        {R"({"id": "u1", "execution_mode": "paste", "left_action": "execute_paste"})",
         R"({"id": "u1", "left_action": "execute_paste", "right_action": "execute_copy"})"},
        {R"({"id": "u1", "execution_mode": 3, "right_action": "execute_paste"})",
         R"({"id": "u1", "left_action": "fill", "right_action": "execute_paste"})"},
        {R"({"id": "qp-lang-en", "right_action": "execute_paste"})",
         R"({"id": "qp-lang-en", "right_action": "execute_copy"})"},
        {R"({"id": "qp-lang-en", "execution_mode": "paste", "right_action": "execute_paste"})",
         R"({"id": "qp-lang-en", "left_action": "fill", "right_action": "execute_copy"})"},
        {R"({"id": "mine", "right_action": "execute_paste"})", R"({"id": "mine", "right_action": "execute_paste"})"},
    };
    for (const auto& c : cases) {
        // The deleted list names all 25 default ids, so none is added back and the output holds
        // only the case's entry.
        auto out = sanitized(R"({"quick_prompts": [)" + c.input + R"(], "deleted_default_qp_ids": [)" +
                             R"("qp-extract","qp-describe","qp-summarize","qp-translate","qp-analyze","qp-lang-en",)" +
                             R"("qp-lang-es","qp-lang-fr","qp-lang-de","qp-lang-pl","qp-lang-pt","qp-lang-ja",)" +
                             R"("qp-lang-hi","qp-lang-ar","qp-lang-zh","qp-text-rewrite","qp-text-correct",)" +
                             R"("qp-text-summarize","qp-text-explain","qp-text-expand","qp-text-simplify",)" +
                             R"("qp-text-formalize","qp-text-extract","qp-text-structure","qp-text-classify"]})");
        ASSERT_EQ(out["quick_prompts"].size(), 1u) << c.input;
        expect_same(out["quick_prompts"][0], c.expected, c.input);
    }
}

TEST(SettingsSanitizer, BringsBackDefaultQuickPromptsNotDeleted) {
    auto defaults = default_quick_prompts();

    // An empty list is filled with all 25 defaults in their order, each equal to its serialized
    // default.
    auto all = sanitized(R"({"quick_prompts": []})");
    ASSERT_EQ(all["quick_prompts"].size(), 25u);
    for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(all["quick_prompts"][i], json::write(defaults[i])) << i;

    // The non-string 5 is ignored. qp-extract stays out, leaving 24 with qp-describe first.
    auto without = sanitized(R"({"quick_prompts": [], "deleted_default_qp_ids": ["qp-extract", 5]})");
    ASSERT_EQ(without["quick_prompts"].size(), 24u);
    EXPECT_EQ(without["quick_prompts"][0]["id"], "qp-describe");

    // A deleted list given as a string is not honoured. Only qp-describe counts as present, so 24
    // defaults follow the three user entries, starting with qp-extract at index 3. The user's
    // qp-describe keeps its label.
    auto kept = sanitized(R"({"quick_prompts": [{"id": "mine"}, {"id": "qp-describe", "label": "Custom"}, 3],
                              "deleted_default_qp_ids": "qp-extract"})");
    ASSERT_EQ(kept["quick_prompts"].size(), 3u + 24u);
    EXPECT_EQ(kept["quick_prompts"][1]["label"], "Custom");
    EXPECT_EQ(kept["quick_prompts"][3]["id"], "qp-extract");

    // Without a quick_prompts key the sanitizer adds none. Typed deserialization then supplies all
    // 25, ignoring the deleted list.
    auto absent = sanitized(R"({"deleted_default_qp_ids": ["qp-extract"]})");
    EXPECT_FALSE(absent.contains("quick_prompts"));
    auto typed = SettingsSchema::deserialize(absent);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->quick_prompts.size(), 25u);
}

}  // namespace
}  // namespace korvala::settings
