/*
 * Checks the settings document: the built-in default lists, the reader that turns parsed JSON into
 * a SettingsSchema, the pretty and compact writers, load-time normalisation and the protected
 * patch keys. The helpers parse_or_die, read_ok and read_error wrap json::parse and
 * SettingsSchema::deserialize, so each test gives only its input text and the expected schema or
 * error message. The reader always leaves curated_stt_languages empty, while make_default and
 * normalize_loaded fill it. Tests that compare whole documents therefore copy the curated list
 * back in first.
 */
#include "config/settings_schema.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvala::settings {
namespace {

// Records a non-fatal failure instead of aborting, and returns a default Json so the caller's
// deserialize still runs and reports its own error.
json::Json parse_or_die(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::Json();
}

// Expects deserialize to fail and returns its message. If the read succeeds, the test is already
// marked failed, and the empty string returned makes the caller's comparison fail too.
std::string read_error(std::string_view text) {
    auto read = SettingsSchema::deserialize(parse_or_die(text));
    EXPECT_FALSE(read) << "unexpectedly read: " << text;
    return read ? std::string() : read.error().message;
}

// Expects a successful read and adds the error message to the failure output. On failure it
// returns a default-constructed schema so the test can go on.
SettingsSchema read_ok(std::string_view text) {
    auto read = SettingsSchema::deserialize(parse_or_die(text));
    EXPECT_TRUE(read) << text << " -> " << (read ? "" : read.error().message);
    return read ? *read : SettingsSchema{};
}

// Pins counts, order and chosen entries of the built-in lists. There are 25 quick prompts, 15 of
// them enabled, each with fill and execute_copy actions. There are 6 default speech languages and
// 57 curated ones with no duplicate code.
TEST(SettingsDefaults, ShipTheFixedListsInOrder) {
    auto prompts = default_quick_prompts();
    ASSERT_EQ(prompts.size(), 25u);
    std::vector<std::string> ids;
    int enabled = 0;
    for (const auto& p : prompts) {
        ids.push_back(p.id);
        enabled += p.enabled ? 1 : 0;
        EXPECT_EQ(p.left_action, "fill") << p.id;
        EXPECT_EQ(p.right_action, "execute_copy") << p.id;
    }
    EXPECT_EQ(enabled, 15);
    EXPECT_EQ(ids.front(), "qp-extract");
    EXPECT_EQ(ids[5], "qp-lang-en");
    EXPECT_EQ(ids[14], "qp-lang-zh");
    EXPECT_EQ(ids.back(), "qp-text-classify");
    EXPECT_EQ(prompts[14].prompt_text,
              "Translate the following text into Chinese (Simplified). Output only the translated text.");
    EXPECT_FALSE(prompts[14].enabled);
    EXPECT_EQ(prompts[1].prompt_text, "Explain what's in the image.");
    EXPECT_EQ(prompts[15].for_content_type, "text_general");
    EXPECT_EQ(prompts[5].for_content_type, "text_language");
    EXPECT_EQ(prompts[0].for_content_type, "image");
    // The separately returned id set must equal the list's ids exactly, so a prompt added to only
    // one of them fails here.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), default_quick_prompt_ids());

    auto languages = default_stt_languages();
    ASSERT_EQ(languages.size(), 6u);
    EXPECT_EQ(languages.front(), (domain::SttLanguage{"en", "English"}));
    EXPECT_EQ(languages.back(), (domain::SttLanguage{"all", "All Languages"}));

    auto curated = curated_stt_languages();
    ASSERT_EQ(curated.size(), 57u);
    EXPECT_EQ(curated.front(), (domain::SttLanguage{"all", "All Languages"}));
    EXPECT_EQ(curated[9], (domain::SttLanguage{"cs", "Czech"}));
    EXPECT_EQ(curated.back(), (domain::SttLanguage{"mi", "Maori"}));
    std::set<std::string> codes;
    for (const auto& l : curated) codes.insert(l.code);
    EXPECT_EQ(codes.size(), 57u);

    // make_default carries the full curated list and the same prompts that default_quick_prompts
    // returns.
    auto defaults = SettingsSchema::make_default();
    EXPECT_EQ(defaults.curated_stt_languages.size(), 57u);
    EXPECT_EQ(defaults.quick_prompts, prompts);
}

// An empty object reads as every default except the curated list, which the reader never fills.
// Once that list is copied in, the document equals make_default.
TEST(SettingsReader, EmptyObjectIsTheDefaultDocumentWithoutCuratedLanguages) {
    auto read = read_ok("{}");
    EXPECT_TRUE(read.curated_stt_languages.empty());
    read.curated_stt_languages = curated_stt_languages();
    EXPECT_EQ(read, SettingsSchema::make_default());
}

// Present members are taken as given and unknown ones (app.unknown, privacy.anything, extra) are
// ignored. Absent members keep their defaults, such as app.language "en", the chord and
// history.enabled.
TEST(SettingsReader, ReadsPresentMembersAndDefaultsTheRest) {
    auto s = read_ok(R"({
        "schema_version": 4294967295,
        "app": {"theme": "dark", "ui_opacity": 1, "unknown": [1, 2]},
        "actions": {"main_trigger": {"mouse_trigger": null, "second_v_timeout_ms": 0}, "auto_paste": false},
        "routing_defaults": {"default_llm_connection_id": "c1", "default_ocr_connection_id": "x"},
        "history": {"max_entries": 4294967295},
        "privacy": {"anything": true},
        "curated_stt_languages": [{"code": "xx", "name": "Nope"}],
        "stt_languages": [["de", "German"]],
        "preferred_microphone_id": "mic-1",
        "connections": [{"provider_id": "openai", "capabilities": ["llm"], "model_id": "m"}],
        "extra": {}
    })");
    // 4294967295 is the largest u32 and must be accepted in both u32 fields.
    EXPECT_EQ(s.schema_version, 4294967295u);
    EXPECT_EQ(s.app.theme, "dark");
    EXPECT_EQ(s.app.ui_opacity, 1.0);
    EXPECT_EQ(s.app.language, "en");
    // A null mouse_trigger reads as an empty optional, and a timeout of 0 is kept, not replaced by
    // a default.
    EXPECT_FALSE(s.actions.main_trigger.mouse_trigger);
    EXPECT_EQ(s.actions.main_trigger.second_v_timeout_ms, 0u);
    EXPECT_EQ(s.actions.main_trigger.chord, "Cmd+Ctrl+Option+V");
    EXPECT_FALSE(s.actions.auto_paste);
    EXPECT_EQ(s.routing_defaults.default_llm_connection_id, "c1");
    EXPECT_EQ(s.history.max_entries, 4294967295u);
    EXPECT_TRUE(s.history.enabled);
    // The curated list given in the input is dropped on read.
    EXPECT_TRUE(s.curated_stt_languages.empty());
    // A language may also be written as a two-element array of code and name.
    EXPECT_EQ(s.stt_languages, (std::vector<domain::SttLanguage>{{"de", "German"}}));
    EXPECT_EQ(s.preferred_microphone_id, "mic-1");
    ASSERT_EQ(s.connections.size(), 1u);
    EXPECT_EQ(s.connections[0].provider_id, "openai");
    // quick_prompts was absent, so all 25 defaults are supplied.
    EXPECT_EQ(s.quick_prompts.size(), 25u);
}

// Each input has exactly one bad member and must fail with this exact wording. 2.0 is refused as a
// floating-point type even though it is whole. 4294967296, one past the u32 maximum, is reported
// as an invalid value, not an invalid type.
TEST(SettingsReader, RefusesTheWholeDocumentOnOneBadMember) {
    struct Case {
        std::string input;
        std::string error;
    };
    std::vector<Case> cases{
        {R"({"history": {"max_entries": -1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"history": {"max_entries": 2.5}})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"history": {"max_entries": 2.0}})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"history": {"max_entries": "15"}})", "invalid type: string \"15\", expected u32"},
        {R"({"history": {"max_entries": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"app": {"ui_opacity": "1"}})", "invalid type: string \"1\", expected f64"},
        {R"({"app": 5})", "invalid type: integer `5`, expected struct AppConfig"},
        {R"({"app": [1]})", "invalid type: integer `1`, expected a string"},
        {R"({"privacy": [1]})", "invalid length 1, expected fewer elements in array"},
        {R"({"quick_prompts": [{"label": "x"}]})", "missing field `prompt_text`"},
        {R"({"stt_languages": [{"code": "en", "name": null}]})", "invalid type: null, expected a string"},
        {R"({"connections": {}})", "invalid type: map, expected a sequence"},
        {R"({"show_qp_image": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"("settings")", "invalid type: string \"settings\", expected struct SettingsSchema"},
        {R"(null)", "invalid type: null, expected struct SettingsSchema"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

// An array in place of an object is read by position: element 0 is schema_version, 1 is app with
// theme first, and 2 is actions with main_trigger first. main_trigger is itself read as [chord,
// double_tap], and positions left out keep their defaults.
TEST(SettingsReader, AcceptsThePositionalArrayForm) {
    auto s = read_ok(R"([7, ["dark"], [["Alt+V", true]]])");
    EXPECT_EQ(s.schema_version, 7u);
    EXPECT_EQ(s.app.theme, "dark");
    EXPECT_EQ(s.app.window_mode, "usually_tray");
    EXPECT_EQ(s.actions.main_trigger.chord, "Alt+V");
    EXPECT_TRUE(s.actions.main_trigger.double_tap);
    EXPECT_EQ(s.quick_prompts.size(), 25u);
    // Seventeen top-level elements are refused as too many for the positional form.
    EXPECT_EQ(read_error("[1,{},{},{},{},{},{},[],[],true,true,true,[],\"\",null,[],0]"),
              "invalid length 17, expected fewer elements in array");
}

// The file form leaves out unset optionals (mouse_trigger, preferred_microphone_id) and the
// curated list. It writes a whole float as 1.0, keeps empty objects as {} and ends with
// connections.
TEST(SettingsWriters, PrettyFileFormLeavesOutAbsentMembersAndRunTimeList) {
    auto s = SettingsSchema::make_default();
    // Lists are cut to one entry; the checks look only at the head, the tail and chosen fragments.
    s.quick_prompts.resize(1);
    s.stt_languages.resize(1);
    std::string pretty = s.to_pretty();
    // rfind from position 0 tests that the text starts with this prefix, which fixes the two-space
    // indent and the first keys' order.
    EXPECT_EQ(pretty.rfind("{\n  \"schema_version\": 1,\n  \"app\": {\n    \"theme\": \"system\",\n", 0), 0u);
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_NE(pretty.find("\"ui_opacity\": 1.0,"), std::string::npos);
    EXPECT_NE(pretty.find("\"routing_defaults\": {},"), std::string::npos);
    EXPECT_NE(pretty.find("\"privacy\": {},"), std::string::npos);
    EXPECT_NE(pretty.find("\"connections\": []\n}"), std::string::npos);
    EXPECT_EQ(pretty.find("mouse_trigger"), std::string::npos);
    EXPECT_EQ(pretty.find("preferred_microphone_id"), std::string::npos);
    EXPECT_EQ(pretty.find("curated_stt_languages"), std::string::npos);

    // Members come out in declaration order; this sequence is the order written to the file.
    auto value = s.to_json();
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "app", "actions", "routing_defaults", "history",
                                              "privacy", "audio", "quick_prompts", "deleted_default_qp_ids",
                                              "show_qp_image", "show_qp_text_language", "show_qp_text_general",
                                              "stt_languages", "stt_output_language", "connections"}));
}

// The compact form has no newline and keeps 0.35 exactly. It escapes the tab and the quotes but
// leaves the non-ASCII character and the slash as they are. It also carries the curated list that
// the file form omits.
TEST(SettingsWriters, CompactReplyCarriesCuratedLanguagesAndRoundTrips) {
    auto s = SettingsSchema::make_default();
    s.app.ui_opacity = 0.35;
    s.actions.main_trigger.mouse_trigger = "ctrl+middle";
    s.stt_output_language = "tab\there \"quoted\" \u00e9/";
    std::string compact = s.to_compact();
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_NE(compact.find("\"ui_opacity\":0.35"), std::string::npos);
    EXPECT_NE(compact.find(R"("stt_output_language":"tab\there \"quoted\" é/")"), std::string::npos);
    EXPECT_NE(compact.find("\"curated_stt_languages\":[{\"code\":\"all\""), std::string::npos);

    // Reading the compact text back drops the curated list again. Restoring it must give back the
    // original, including the set mouse_trigger and the escaped string.
    auto back = read_ok(compact);
    EXPECT_TRUE(back.curated_stt_languages.empty());
    back.curated_stt_languages = s.curated_stt_languages;
    EXPECT_EQ(back, s);
}

// normalize_loaded clamps ui_opacity into [0, 1], so 1.5 and 1e300 become 1.0 and -0.25 becomes
// 0.0. A sample rate outside the accepted set becomes 16000: 44100, 16001 and 0 are reset, while
// 24000, 32000 and 48000 are kept.
TEST(SettingsNormalisation, ClampsOpacityAndResetsUnknownSampleRates) {
    struct Case {
        double opacity;
        double expected_opacity;
        std::uint32_t rate;
        std::uint32_t expected_rate;
    };
    std::vector<Case> cases{
        {1.5, 1.0, 44100, 16000}, {-0.25, 0.0, 24000, 24000}, {0.35, 0.35, 48000, 48000},
        {0.0, 0.0, 0, 16000},     {1.0, 1.0, 32000, 32000},   {1e300, 1.0, 16001, 16000},
    };
    for (const auto& c : cases) {
        SettingsSchema s;
        s.app.ui_opacity = c.opacity;
        s.audio.sample_rate = c.rate;
        normalize_loaded(s);
        EXPECT_EQ(s.app.ui_opacity, c.expected_opacity) << c.opacity;
        EXPECT_EQ(s.audio.sample_rate, c.expected_rate) << c.rate;
        // Each case also checks that normalisation fills the full curated list.
        EXPECT_EQ(s.curated_stt_languages.size(), 57u);
    }
}

// Matching is exact and case-sensitive: only these three names are protected, and a change of case
// or a trailing space makes a name unprotected.
TEST(SettingsPatchKeys, ProtectsExactlyThreeKeys) {
    for (auto key : {"connections", "schema_version", "curated_stt_languages"})
        EXPECT_TRUE(is_protected_patch_key(key));
    for (auto key : {"Connections", "app", "", "connections ", "history", "privacy"})
        EXPECT_FALSE(is_protected_patch_key(key)) << key;
}

}  // namespace
}  // namespace korvala::settings
