/*
 * Tests how domain records are read from and written to JSON through the json layer. It covers the
 * exact error texts for malformed records, defaults and skipped keys, the order in which members
 * are written, RFC 3339 times across years 0 to 9999, strict parsing with line and column errors,
 * repeated keys, linear-time parsing, lone surrogates, stopping a parse, writers given invalid
 * UTF-8, and how found values are described. The helpers error_of and read_ok parse the text into
 * a generic value and then call json::read<T>. Each helper fails the running test when the outcome
 * is not the one it expects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stop_token>

#include "domain/action.hpp"
#include "domain/connection.hpp"
#include "domain/ids.hpp"
#include "domain/json_parse.hpp"
#include "domain/records.hpp"
#include "support/cpu_time.hpp"

namespace korvala {
namespace {

using domain::ActionDefinition;
using domain::CapabilityRequirement;
using domain::ConnectionDefinition;
using domain::QuickPromptPreset;
using domain::SttLanguage;

// Parses first, so a parse failure is reported on its own and returns an empty string that no
// expected message equals. It then requires json::read<T> to fail and returns its message. If the
// read succeeds, it returns an empty string, so the caller's EXPECT_EQ fails as well.
template <class T>
std::string error_of(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    // Stops before dereferencing a failed parse result.
    if (!parsed) return "";
    auto read = json::read<T>(*parsed);
    EXPECT_FALSE(read) << "unexpectedly read: " << text;
    return read ? std::string() : read.error().message;
}

// Requires both the parse and the read to succeed. When the read fails it returns a
// value-initialized T, so the caller's field checks still run and fail where they should.
template <class T>
T read_ok(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    auto read = json::read<T>(*parsed);
    EXPECT_TRUE(read) << text << " -> " << (read ? "" : read.error().message);
    return read ? *read : T{};
}

// Pairs an input text with the full error message expected for it. Messages are compared whole, so
// any change in the readers' wording shows up here.
struct ErrorCase {
    std::string input;
    std::string expected;
};

TEST(RecordReading, RefusesMalformedRecordsWithExactTexts) {
    // The array form is positional. Both an empty array and a one-element array are reported as
    // length 1, while an array longer than the struct's seven members is refused with a different
    // text. A null in a string field and a string in a boolean field are type errors.
    std::vector<ErrorCase> presets{
        {R"(["abc"])", "invalid length 1, expected struct QuickPromptPreset with 7 elements"},
        {R"([])", "invalid length 1, expected struct QuickPromptPreset with 7 elements"},
        {R"({"label":"x"})", "missing field `prompt_text`"},
        {R"({})", "missing field `label`"},
        {R"("text")", "invalid type: string \"text\", expected struct QuickPromptPreset"},
        {R"(["a","b","c",true,"d","e","f","g"])", "invalid length 8, expected fewer elements in array"},
        {R"({"label":"x","prompt_text":"y","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"label":null,"prompt_text":"y"})", "invalid type: null, expected a string"},
    };
    for (const auto& c : presets) EXPECT_EQ(error_of<QuickPromptPreset>(c.input), c.expected) << c.input;

    // min_sequence must be an integer inside the i32 range: 2147483648 is one past the maximum
    // 2147483647, and -2147483649 is one below the minimum. A float is refused even when whole,
    // and 1e3 is reported as `1000.0`. capability takes a string or a map with exactly one key
    // whose value is null, and variant names are case-sensitive.
    std::vector<ErrorCase> requirements{
        {R"(["vision",-3,1])", "invalid length 3, expected fewer elements in array"},
        {R"({"capability":"stt","min_sequence":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"capability":"stt","min_sequence":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"capability":"stt","min_sequence":1.0})", "invalid type: floating point `1.0`, expected i32"},
        {R"({"capability":"stt","min_sequence":1e3})", "invalid type: floating point `1000.0`, expected i32"},
        {R"({"capability":"LLM"})", "unknown variant `LLM`, expected one of `stt`, `llm`, `vision`, `embedding`"},
        {R"({"capability":{"llm":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"capability":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"capability":{}})", "invalid value: map, expected map with a single key"},
        {R"({"capability":{"llm":null,"stt":null}})", "invalid value: map, expected map with a single key"},
        {R"({"capability":{"LLM":null}})", "unknown variant `LLM`, expected one of `stt`, `llm`, `vision`, `embedding`"},
        {R"({})", "missing field `capability`"},
        {R"(true)", "invalid type: boolean `true`, expected struct CapabilityRequirement"},
    };
    for (const auto& c : requirements) EXPECT_EQ(error_of<CapabilityRequirement>(c.input), c.expected) << c.input;

    // A null is not accepted where a string is expected, and a regex local transform needs its
    // replacement.
    EXPECT_EQ(error_of<SttLanguage>(R"({"code":"de","name":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(error_of<domain::LocalTransformConfig>(R"({"type":"regex","pattern":".*"})"),
              "missing field `replacement`");
}

// Unknown keys are skipped even when they hold nested values. Because key matching is
// case-sensitive, "Enabled":false is ignored and enabled keeps its default of true. The other
// defaults checked are for_content_type "image", left_action "fill" and right_action
// "execute_copy".
TEST(RecordReading, FillsDefaultsAndSkipsUnknownKeys) {
    auto preset = read_ok<QuickPromptPreset>(R"({"label":"L","prompt_text":"P","extra":{"deep":[1]},"Enabled":false})");
    EXPECT_EQ(preset.id.size(), 36u);
    EXPECT_TRUE(preset.enabled);
    EXPECT_EQ(preset.for_content_type, "image");
    EXPECT_EQ(preset.left_action, "fill");
    EXPECT_EQ(preset.right_action, "execute_copy");
    auto again = read_ok<QuickPromptPreset>(R"({"label":"L","prompt_text":"P"})");
    // Two reads without an id give different ids, so the default id is generated on each read
    // rather than fixed.
    EXPECT_NE(preset.id, again.id);

    // min_sequence defaults to 0 when it is absent.
    auto req = read_ok<CapabilityRequirement>(R"({"capability":"stt"})");
    EXPECT_EQ(req.capability, domain::Capability::Stt);
    EXPECT_EQ(req.min_sequence, 0);
    // The positional form takes the capability first and min_sequence second.
    auto arr = read_ok<CapabilityRequirement>(R"(["vision",-3])");
    EXPECT_EQ(arr.capability, domain::Capability::Vision);
    EXPECT_EQ(arr.min_sequence, -3);
    // The single-key map with a null value reads the same as the plain string.
    EXPECT_EQ(read_ok<CapabilityRequirement>(R"({"capability":{"llm":null}})").capability, domain::Capability::Llm);
}

// Unknown names give an empty result rather than an error. "Stt" and "LLM" differ from the
// accepted names only in case.
TEST(RecordReading, CapabilityFromStrIsCaseSensitive) {
    EXPECT_EQ(domain::capability_from_str("llm"), domain::Capability::Llm);
    EXPECT_EQ(domain::capability_from_str("embedding"), domain::Capability::Embedding);
    EXPECT_FALSE(domain::capability_from_str("Stt"));
    EXPECT_FALSE(domain::capability_from_str("LLM"));
}

TEST(NewId, IsLowerCaseVersion4Uuid) {
    // The pattern requires lowercase hex in 8-4-4-4-12 groups, with 4 as the version digit and 8,
    // 9, a or b as the variant digit.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    // Fifty draws make it unlikely that a formatting path producing uppercase or a wrong digit
    // goes unseen.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(domain::new_id(), form));
    EXPECT_NE(domain::new_id(), domain::new_id());
}

TEST(ActionRecord, ReadsMinimalActionAndWritesTwelveMembers) {
    // The five fields given are the required ones. shortcut is not among the members written at
    // the assertion on keys, so it is read as an unknown key.
    auto action = read_ok<ActionDefinition>(
        R"({"kind":"user","mode":"static_text_paste","display_key":"label.new_action","description_key":"label.custom_text_paste","shortcut":"x"})");
    EXPECT_EQ(action.id.size(), 36u);
    // enabled defaults to false for actions, unlike quick prompt presets.
    EXPECT_FALSE(action.enabled);
    EXPECT_EQ(action.hotkey_execution_mode, domain::HotkeyExecutionMode::Paste);
    auto written = json::write(action);
    std::vector<std::string> keys;
    // Collects keys in iteration order, which here is the order the writer inserted them, not
    // alphabetical order.
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "mode", "display_key", "description_key", "enabled",
                                              "sequence", "hidden", "hotkey_execution_mode",
                                              "capability_requirements", "created_at", "updated_at"}));
    // capability_requirements is written even when empty, while absent optional members are left
    // out.
    EXPECT_EQ(written["capability_requirements"].dump(), "[]");
}

TEST(ActionRecord, RefusesMalformedActions) {
    // base holds every required field, so each case built on it fails only because of the one
    // extra member.
    const std::string base = R"("kind":"user","mode":"ai_transform","display_key":"d","description_key":"e")";
    // The time cases separate the ways a time can fail: a number instead of a string, a date with
    // no time part, extra characters after the zone, a month of 13, and a wrong separator. Each
    // yields its own message.
    std::vector<ErrorCase> cases{
        {R"({"display_key":"d"})", "missing field `kind`"},
        {R"({"kind":"user","mode":"ai_transform"})", "missing field `display_key`"},
        {R"({"kind":"user","mode":"ai_transform","display_key":"d"})", "missing field `description_key`"},
        {R"({"kind":"User"})", "unknown variant `User`, expected one of `builtin`, `custom`, `user`"},
        {R"({"kind":"user","mode":"ai"})",
         "unknown variant `ai`, expected one of `ai_transform`, `local_transform`, `static_text_paste`"},
        {"{" + base + R"(,"panel_quick_key":3.5})", "invalid type: floating point `3.5`, expected i32"},
        {"{" + base + R"(,"hotkey_execution_mode":"copy"})", "unknown variant `copy`, expected `paste` or `clipboard`"},
        {"{" + base + R"(,"created_at":20240501})",
         "invalid type: integer `20240501`, expected an RFC 3339 formatted date and time string"},
        {"{" + base + R"(,"created_at":"2024-05-01"})", "premature end of input"},
        {"{" + base + R"(,"created_at":"2024-05-01T12:00:00Zjunk"})", "trailing input"},
        {"{" + base + R"(,"created_at":"2024-13-01T12:00:00Z"})", "input is out of range"},
        {"{" + base + R"(,"created_at":"2024/05/01T12:00:00Z"})", "input contains invalid characters"},
        {"{" + base + R"(,"local_transform_config":{"type":"regex","pattern":".*"}})", "missing field `replacement`"},
        {R"(["id","user","ai_transform","d"])", "invalid length 4, expected struct ActionDefinition with 23 elements"},
        {R"([])", "invalid length 1, expected struct ActionDefinition with 23 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<ActionDefinition>(c.input), c.expected) << c.input;
}

TEST(ActionRecord, RoundTripsTimesSequenceAndOptionals) {
    // The +02:00 offset is applied on reading, so 12:00 becomes 10:00Z when written.
    auto action = read_ok<ActionDefinition>(
        R"({"kind":"user","mode":"ai_transform","display_key":"d","description_key":"e","sequence":-1,"panel_quick_key":null,
            "created_at":"2024-05-01T12:00:00+02:00","updated_at":"2024-05-01T10:00:00.120Z"})");
    auto written = json::write(action);
    EXPECT_EQ(written["sequence"], -1);
    // A null optional reads as absent and is then left out of the output.
    EXPECT_FALSE(written.contains("panel_quick_key"));
    EXPECT_EQ(written["created_at"], "2024-05-01T10:00:00Z");
    // A fraction of .120 keeps all three digits.
    EXPECT_EQ(written["updated_at"], "2024-05-01T10:00:00.120Z");

    // The positional form fills id, kind, mode, display_key and description_key in that order.
    auto positional = read_ok<ActionDefinition>(R"(["a1","builtin","local_transform","d","e"])");
    EXPECT_EQ(positional.id, "a1");
    EXPECT_EQ(positional.kind, domain::ActionKind::Builtin);
}

TEST(TimeFormat, WritesFewestFractionDigits) {
    struct Case {
        std::string in, out;
    };
    // Fractions are written in groups of three digits, using as few groups as needed: .5 becomes
    // .500, .000001 keeps six digits, nine digits stay nine, and a zero fraction is dropped. A
    // -01:00 offset adds one hour, which in the last case carries the time into the next day,
    // month and year.
    std::vector<Case> cases{{"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z"},
                            {"2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001Z"},
                            {"2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00.123456789Z"},
                            {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z"},
                            {"2024-01-01T00:30:00-01:00", "2024-01-01T01:30:00Z"},
                            {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"}};
    for (const auto& c : cases) {
        auto t = json::parse_rfc3339(c.in);
        ASSERT_TRUE(t) << c.in;
        EXPECT_EQ(json::format_rfc3339(*t), c.out);
    }
}

// A 64-bit count of nanoseconds wraps outside 1677-2262: 3000 came back as 1830.
TEST(TimeFormat, KeepsEveryInstantOfTheYearsZeroToNineThousandNineHundredNinetyNine) {
    struct Case {
        std::string in, out;
    };
    // Covers both ends of the range with nanosecond precision and a leap day in a century year.
    // Offsets that keep the UTC year inside 0 to 9999 are accepted: -00:30 at the start of year 0
    // gives 01:00, and +14:00 moves the instant back into the previous year.
    std::vector<Case> cases{{"3000-01-01T00:00:00Z", "3000-01-01T00:00:00Z"},
                            {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"},
                            {"1600-02-29T12:00:00.000000001Z", "1600-02-29T12:00:00.000000001Z"},
                            {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
                            {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
                            {"0000-01-01T00:30:00-00:30", "0000-01-01T01:00:00Z"},
                            {"9999-12-31T23:30:00+01:00", "9999-12-31T22:30:00Z"},
                            {"3000-01-01T00:00:00.5+14:00", "2999-12-31T10:00:00.500Z"}};
    for (const auto& c : cases) {
        auto t = json::parse_rfc3339(c.in);
        ASSERT_TRUE(t) << c.in;
        EXPECT_EQ(json::format_rfc3339(*t), c.out);
    }
    // Ordering must hold beyond the range of 64-bit nanoseconds, before the epoch, and between
    // sub-second fractions.
    EXPECT_LT(*json::parse_rfc3339("2024-05-01T10:00:00Z"), *json::parse_rfc3339("3000-01-01T00:00:00Z"));
    EXPECT_LT(*json::parse_rfc3339("0001-01-01T00:00:00Z"), *json::parse_rfc3339("1969-12-31T23:59:59.9Z"));
    EXPECT_LT(*json::parse_rfc3339("2024-05-01T10:00:00.1Z"), *json::parse_rfc3339("2024-05-01T10:00:00.2Z"));

    // Action records carry such times through reading and writing, and .25 is written as .250.
    auto action = read_ok<ActionDefinition>(
        R"({"kind":"user","mode":"ai_transform","display_key":"d","description_key":"e",
            "created_at":"3000-01-01T00:00:00Z","updated_at":"0000-01-01T00:00:00.25Z"})");
    auto written = json::write(action);
    EXPECT_EQ(written["created_at"], "3000-01-01T00:00:00Z");
    EXPECT_EQ(written["updated_at"], "0000-01-01T00:00:00.250Z");
}

TEST(TimeFormat, RefusesATimeWhoseUtcYearLeavesZeroToNineThousandNineHundredNinetyNine) {
    const std::string base = R"("kind":"user","mode":"ai_transform","display_key":"d","description_key":"e")";
    // Each time lies at an edge of the range, and its offset moves the UTC instant past that edge.
    // This includes a time written with second 60.
    for (std::string date : {"0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00", "9999-12-31T23:59:60-00:01"})
        EXPECT_EQ(error_of<ActionDefinition>("{" + base + R"(,"updated_at":")" + date + "\"}"), "input is out of range")
            << date;
}

TEST(ConnectionRecord, ReadsMinimalConnectionWithDefaults) {
    // is_default is not among the members written at the key check below, so it is read as an
    // unknown key.
    auto conn = read_ok<ConnectionDefinition>(R"({"provider_id":"openai","capabilities":["llm"],"model_id":"gpt-4o-mini","is_default":true})");
    // connection_id gets a freshly generated 36-character id, display_name defaults to empty,
    // auth_method to "api_key", and system_prompt to a non-empty default text.
    EXPECT_EQ(conn.connection_id.size(), 36u);
    EXPECT_EQ(conn.display_name, "");
    EXPECT_EQ(conn.auth_method, "api_key");
    EXPECT_EQ(conn.system_prompt.size(), 417u);
    auto written = json::write(conn);
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    // Eight members are written in a fixed order. Optional members that were not given are left
    // out.
    EXPECT_EQ(keys, (std::vector<std::string>{"connection_id", "display_name", "provider_id", "capabilities", "model_id",
                                              "default_for", "system_prompt", "auth_method"}));
}

TEST(ConnectionRecord, RefusesMalformedConnections) {
    // capabilities must be an array, and each element is checked as a capability name. Positional
    // arrays of zero, one or two elements all report length 2.
    std::vector<ErrorCase> cases{
        {R"({"capabilities":["llm"],"model_id":"m"})", "missing field `provider_id`"},
        {R"({"provider_id":"openai"})", "missing field `capabilities`"},
        {R"({"provider_id":"openai","capabilities":[]})", "missing field `model_id`"},
        {R"({"provider_id":"openai","capabilities":"llm","model_id":"m"})",
         "invalid type: string \"llm\", expected a sequence"},
        {R"({"provider_id":"openai","capabilities":["LLM"],"model_id":"m"})",
         "unknown variant `LLM`, expected one of `stt`, `llm`, `vision`, `embedding`"},
        {R"({"provider_id":"openai","capabilities":[],"model_id":"m","display_name":null})",
         "invalid type: null, expected a string"},
        {R"(["id","name"])", "invalid length 2, expected struct ConnectionDefinition with 15 elements"},
        {R"(["id"])", "invalid length 2, expected struct ConnectionDefinition with 15 elements"},
        {R"([])", "invalid length 2, expected struct ConnectionDefinition with 15 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<ConnectionDefinition>(c.input), c.expected) << c.input;
}

TEST(ConnectionRecord, KeepsEmptyPromptAndSortsThroughGenericObject) {
    // An explicit empty system_prompt is kept rather than replaced by the default. The repeated
    // "llm" is kept, so capabilities are not deduplicated.
    auto conn = read_ok<ConnectionDefinition>(
        R"({"provider_id":"p","capabilities":["llm","llm"],"model_id":"m","system_prompt":"","parent_id":null,
            "token_url":"t","api_version":"v","audio_mode":"answer","endpoint_url":"e","transcription_hint":"h",
            "system_prompt_transcribe":"s"})");
    EXPECT_EQ(conn.system_prompt, "");
    EXPECT_EQ(conn.capabilities.size(), 2u);
    EXPECT_FALSE(conn.parent_id);
    // to_sorted reorders the written object's keys alphabetically. Optional members that were
    // given now appear among them.
    auto sorted = json::to_sorted(json::write(conn));
    std::vector<std::string> keys;
    for (auto it = sorted.begin(); it != sorted.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"api_version", "audio_mode", "auth_method", "capabilities",
                                              "connection_id", "default_for", "display_name", "endpoint_url",
                                              "model_id", "provider_id", "system_prompt", "system_prompt_transcribe",
                                              "token_url", "transcription_hint"}));
    EXPECT_EQ(json::write(conn)["system_prompt"], "");
}

TEST(JsonText, ParsesStrictlyWithReadableErrors) {
    // Line and column are reported. Empty input gives column 0, three spaces give column 3, and a
    // leading byte order mark is refused at column 1. A partial literal such as "nul" is an early
    // end of input, not an unknown token.
    std::vector<ErrorCase> cases{
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.input);
        ASSERT_FALSE(parsed) << c.input;
        EXPECT_EQ(parsed.error().message, c.expected) << c.input;
    }
    // Two hundred nested arrays exceed the parser's depth limit. Only part of the message is
    // matched.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto parsed = json::parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonText, RepeatedKeyKeepsLastValueOrIsRefusedWhereAsked) {
    // A plain parse keeps the last value of a repeated key, and json::read accepts the result.
    auto parsed = json::parse(R"({"label":"a","prompt_text":"p","label":"b"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["label"], "b");
    EXPECT_EQ(json::read<QuickPromptPreset>(*parsed)->label, "b");

    // read_text_strict checks the text itself and refuses a repeated known field. Unknown keys may
    // still repeat, and records nested inside arrays are checked too.
    auto strict = json::read_text_strict<QuickPromptPreset>(R"({"label":"a","prompt_text":"p","label":"b"})");
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "duplicate field `label`");
    // Unknown keys may repeat; nested records are checked too.
    EXPECT_TRUE(json::read_text_strict<QuickPromptPreset>(R"({"label":"a","prompt_text":"p","x":1,"x":2})"));
    auto nested = json::read_text_strict<ActionDefinition>(
        R"({"kind":"user","mode":"ai_transform","display_key":"d","description_key":"e",
            "capability_requirements":[{"capability":"llm","capability":"stt"}]})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "duplicate field `capability`");
}

// A long list of objects (a downloaded model list, a saved catalogue) costs
// time in proportion to its length; repeated keys are still found in it.
TEST(JsonText, ParsesLongListsOfObjectsInLinearTime) {
    // Builds 300,000 small objects followed by one last object whose id is repeated. The repeat
    // must be found at the very end of the long input.
    std::string text = "[";
    for (int i = 0; i < 300'000; ++i) text += R"({"id":"m-)" + std::to_string(i) + R"(","n":[1,{"a":null}]},)";
    text += R"({"id":"x","id":"y"}])";
    const auto start = testing::cpu_now();
    // parse_document returns the value together with a map of duplicates. Each entry is keyed by
    // the address of the object that held the repeat and lists the repeated key names.
    auto parsed = json::parse_document(text);
    const auto took = testing::cpu_now() - start;
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_LT(took, testing::cpu_bound(std::chrono::seconds(5)));
    ASSERT_EQ(parsed->value.size(), 300'001u);
    EXPECT_EQ(parsed->value[299'999]["id"], "m-299999");
    EXPECT_EQ(parsed->value.back()["id"], "y");
    ASSERT_EQ(parsed->duplicates.size(), 1u);
    // The key is compared with the address of the last element inside the parsed value, so the map
    // points into the returned document.
    EXPECT_EQ(parsed->duplicates.begin()->first, &parsed->value.back().get_ref<json::Json::object_t&>());
    EXPECT_EQ(parsed->duplicates.begin()->second, std::vector<std::string>{"id"});
}

// One object of very many keys (a hostile model list or settings file) costs
// time in proportion to its keys; a repeated key is still found wherever it
// stands, and a repeated known member still refused.
TEST(JsonText, ParsesObjectsOfManyKeysInLinearTime) {
    // Each key kN holds the number N. The cases have no repeat, two repeats of unknown keys (one
    // early and one at the very end), and a repeat of each known field.
    constexpr int kKeys = 160'000;
    std::string many;
    for (int i = 0; i < kKeys; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    struct Case {
        std::string text;
        std::vector<std::string> repeated;
        std::string strict_error;
    };
    const std::vector<Case> cases = {
        {R"({"label":"a","prompt_text":"p",)" + many + R"("z":0})", {}, ""},
        {R"({"label":"a","prompt_text":"p",)" + many + R"("k7":"again","k159999":1})", {"k7", "k159999"}, ""},
        {R"({"label":"a",)" + many + R"("prompt_text":"p","label":"b"})", {"label"}, "duplicate field `label`"},
        {"{" + many + R"("prompt_text":"p","label":"a","prompt_text":"q"})", {"prompt_text"},
         "duplicate field `prompt_text`"},
    };
    for (const auto& c : cases) {
        auto start = testing::cpu_now();
        // Both the plain document parse and the strict typed read are timed on the same text.
        auto parsed = json::parse_document(c.text);
        // The quadratic scan took about 30 s for one parse of this size.
        EXPECT_LT(testing::cpu_now() - start, testing::cpu_bound(std::chrono::seconds(3)));
        start = testing::cpu_now();
        auto strict = json::read_text_strict<QuickPromptPreset>(c.text);
        EXPECT_LT(testing::cpu_now() - start, testing::cpu_bound(std::chrono::seconds(3)));
        ASSERT_TRUE(parsed) << parsed.error().message;
        const auto& object = parsed->value.get_ref<const json::Json::object_t&>();
        if (c.repeated.empty()) {
            EXPECT_TRUE(parsed->duplicates.empty());
        } else {
            ASSERT_EQ(parsed->duplicates.size(), 1u);
            EXPECT_EQ(parsed->duplicates.begin()->first, &object);
            // Repeated names are listed in the order they repeat, so k7 comes before k159999.
            EXPECT_EQ(parsed->duplicates.begin()->second, c.repeated);
        }
        if (c.strict_error.empty()) {
            ASSERT_TRUE(strict) << strict.error().message;
            // Unknown repeated keys do not stop the strict read, and label keeps its single value
            // "a".
            EXPECT_EQ(strict->label, "a");
        } else {
            ASSERT_FALSE(strict);
            EXPECT_EQ(strict.error().message, c.strict_error);
        }
    }
    // A repeated key keeps the first place and the last value.
    auto parsed = json::parse(R"({"label":"a","prompt_text":"p",)" + many + R"("k7":"again"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), static_cast<std::size_t>(kKeys) + 2);
    // The object starts with label, prompt_text and k0, so k7 sits at index 9. Its repeat keeps
    // that position, takes the new value, and adds no member, which is why the size is kKeys + 2.
    EXPECT_EQ((parsed->get_ref<const json::Json::object_t&>().begin() + 9)->first, "k7");
    EXPECT_EQ((*parsed)["k7"], "again");
    // The last member is k159999, whose value is kKeys - 1.
    EXPECT_EQ(parsed->back(), kKeys - 1);
}

// Stream pieces may end inside a character: asked to, the reader keeps a
// lone half of a surrogate pair in its three-byte form, and only that.
TEST(JsonText, KeepsLoneSurrogatesOnlyWhenAsked) {
    const std::string fdd0 = "\xEF\xB7\x90";
    struct Case {
        std::string json;
        std::string kept;  // the first string of the list, or of the object's key
    };
    // The cases cover a lone high half at the end, a lone low half at the start, a proper pair
    // joined into one four-byte character, halves around other characters, an escaped backslash
    // that is not an escape, and a lone half in an object key.
    const std::vector<Case> cases{
        {R"(["A\ud83d"])", "A\xED\xA0\xBD"},
        {R"(["\uDE00B"])", "\xED\xB8\x80" "B"},
        {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
        {R"(["\ud83dx\ude00\ud83d"])", "\xED\xA0\xBDx\xED\xB8\x80\xED\xA0\xBD"},
        {R"(["\ude00\ud83d\ude00"])", "\xED\xB8\x80\xF0\x9F\x98\x80"},
        // The reader's own stand-in, already in the text, stays what it was.
        {R"(["\ufdd0)" + fdd0 + R"(\uFDD0D83D\ud83d"])", fdd0 + fdd0 + fdd0 + "D83D\xED\xA0\xBD"},
        {R"(["\\ud83d"])", "\\ud83d"},
        {R"({"\ud83d":["\ude00"]})", "\xED\xA0\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The second option turns on keeping lone halves.
        auto parsed = json::parse(c.json, {{}, true, {}});
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->is_object() ? parsed->begin().key() : (*parsed)[0].get<std::string>(), c.kept);
        // The kept forms of the lone halves in these cases begin with one of these two byte pairs.
        // Inputs containing them must be refused by the default parse, and all the others
        // accepted.
        bool has_lone = c.kept.find("\xED\xA0") != std::string::npos || c.kept.find("\xED\xB8") != std::string::npos;
        EXPECT_EQ(json::parse(c.json).has_value(), !has_lone);
    }
}

// A stop ends a long parse within a few thousand values.
TEST(JsonText, AStoppedParseGivesUp) {
    // 100,001 values. The first parse, with a stop token that has not been triggered, must
    // succeed, so the later failure can only come from the stop.
    std::string list = "[";
    for (int i = 0; i < 100'000; ++i) list += "{\"k\":1},";
    list += "0]";
    std::stop_source stop;
    // The first option carries the stop token.
    ASSERT_TRUE(json::parse(list, {stop.get_token(), false, {}}));
    stop.request_stop();
    auto stopped = json::parse(list, {stop.get_token(), false, {}});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "stopped");
}

// Invalid bytes are replaced rather than raising an exception: each of the two bad bytes becomes
// the same three-byte sequence. The pretty writer indents by two spaces, writes an empty array as
// [], and passes valid multibyte text through unchanged.
TEST(JsonText, WritersNeverThrowOnInvalidUtf8) {
    json::Json value = {{"text", std::string("ok\xff\xfe")}};
    EXPECT_EQ(json::dump_compact(value), "{\"text\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    EXPECT_EQ(json::dump_pretty(json::Json{{"a", json::Json::array()}, {"b", "\xC3\xA9"}}),
              "{\n  \"a\": [],\n  \"b\": \"\xC3\xA9\"\n}");
}

TEST(JsonText, DescribesFoundValues) {
    struct Case {
        std::string json, found;
    };
    // Integers up to the largest unsigned 64-bit value are shown whole. Floats are written without
    // an exponent, and whole ones get ".0" as with 1e20. Strings keep their escapes, and arrays
    // and objects are described as "sequence" and "map".
    std::vector<Case> cases{{"null", "null"},
                            {"false", "boolean `false`"},
                            {"-7", "integer `-7`"},
                            {"18446744073709551615", "integer `18446744073709551615`"},
                            {"0.1", "floating point `0.1`"},
                            {"1e20", "floating point `100000000000000000000.0`"},
                            {"-2.5e-3", "floating point `-0.0025`"},
                            {R"("a\"b\n")", R"(string "a\"b\n")"},
                            {"[1]", "sequence"},
                            {"{}", "map"}};
    for (const auto& c : cases) EXPECT_EQ(json::describe_found(*json::parse(c.json)), c.found) << c.json;
}

}  // namespace
}  // namespace korvala
