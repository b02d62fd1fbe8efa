/*
 * Tests for the action-catalogue commands, run through CommandsHarness against the real dispatcher
 * and fixture state. Each test sends JSON argument strings, then checks four things: the reply,
 * the live catalogue read under its mutex, the actions file on disk (expect_saved compares it with
 * the in-memory catalogue), and how many "refresh" events were counted. Hotkey tests inject a key
 * chord and wait for firings, which shows that a catalogue change reaches the hotkey service
 * without a restart. Refused calls are checked against a Snapshot taken beforehand, so a failure
 * must leave the files, the memory, the secrets and the refresh count all unchanged.
 */
#include <gtest/gtest.h>

#include "doubles/log_capture.hpp"
#include "infrastructure/action_catalog/default_actions.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

namespace flag = platform::modifier_flag;
// Key code pressed together with kChord to fire the hotkey that the create test binds as
// <cmd>+<ctrl>+<alt>+j.
constexpr std::uint32_t kJ = 36;
// All three modifiers held at once, matching the three modifiers named in the hotkey string.
constexpr std::uint32_t kChord = flag::cmd | flag::ctrl | flag::alt;

using Ids = std::vector<std::string>;

// Keeps the catalogue order, so a comparison with an Ids vector checks order as well as
// membership.
Ids ids_of(const action_catalog::ActionCatalog& catalog) {
    Ids ids;
    for (const auto& a : catalog.actions) ids.push_back(a.id);
    return ids;
}

// Builds a user action record as JSON. An empty id leaves the "id" key out entirely, which is how
// create_action is made to generate one; the name becomes "Mine " plus the id.
json::Json user_action(const std::string& id) {
    json::Json a = json::Json::object();
    if (!id.empty()) a["id"] = id;
    a["kind"] = "user";
    a["mode"] = "ai_transform";
    a["display_key"] = "";
    a["description_key"] = "";
    a["custom_name"] = "Mine " + id;
    a["enabled"] = true;
    a["prompt_template"] = "Shout: {clipboard}";
    return a;
}

// create_action expects the record under the "action" key, sent as compact JSON text.
std::string action_args(const json::Json& a) {
    return json::dump_compact(json::Json{{"action", a}});
}
// The actionId argument and the id inside the record are separate, so tests can make them disagree
// to provoke "ID mismatch".
std::string update_args(const std::string& id, const json::Json& a) {
    return json::dump_compact(json::Json{{"actionId", id}, {"action", a}});
}

// Both sides are parsed as JSON before comparing, so only content counts and whitespace or
// indentation does not.
void expect_saved(CommandsHarness& h) {
    EXPECT_EQ(h.app.actions_file(), nlohmann::json::parse(h.live_catalog().to_pretty()));
}

// The shipped catalogue in its default order. Tests index into it: position 2 is stt_paste, and
// erasing begin() + 3 removes default_rewrite. Its size of 8 matches "restored 8 actions".
const Ids kShipped{"paste_plain",          "default_diplomatic_rewrite", "stt_paste",
                   "default_rewrite",      "default_rewrite_en",         "default_correction",
                   "default_translate_en", "default_translate_de"};

TEST(GetActions, ListsTheCatalogueInOrder) {
    CommandsHarness h;
    LogCapture logs;
    // One call must log exactly one "[cmd] get_actions called" line and reply with the catalogue
    // serialised in stored order.
    auto listed = h.ok("get_actions");
    EXPECT_EQ(logs.containing("[cmd] get_actions called").size(), 1u);
    EXPECT_EQ(listed, json::write(h.live_catalog().actions));
    ASSERT_EQ(listed.size(), kShipped.size());
    EXPECT_EQ(listed[2]["id"], "stt_paste");
}

// A successful create appends the record, fills in defaults, saves the file, refreshes once and
// arms the new direct hotkey, all within this one call.
TEST(CreateAction, AppendsSavesAndArmsItsHotkeyAtOnce) {
    CommandsHarness h;
    auto a = user_action("mine");
    a["direct_hotkey"] = "<cmd>+<ctrl>+<alt>+j";
    auto reply = h.ok("create_action", action_args(a));
    EXPECT_EQ(reply["id"], "mine");
    EXPECT_EQ(reply["hotkey_execution_mode"], "paste");  // defaults filled in
    EXPECT_TRUE(reply.contains("created_at"));
    auto catalog = h.live_catalog();
    EXPECT_EQ(catalog.actions.back().id, "mine");
    // The reply is exactly the stored record as serialised, not just the fields that were sent.
    EXPECT_EQ(json::write(catalog.actions.back()), reply);
    expect_saved(h);
    EXPECT_EQ(h.refreshes(), 1u);

    // The hotkey must fire with no further command, so registering it is part of create_action
    // itself.
    ASSERT_TRUE(h.app.input->inject(key_down(kJ, kChord)));
    ASSERT_TRUE(h.app.wait_for_firings(1));
    EXPECT_EQ(h.app.firings(), std::vector<std::optional<std::string>>{"mine"});

    // Without an id the action gets a fresh one; an existing id is not checked.
    auto fresh = h.ok("create_action", action_args(user_action("")));
    // Only the length of the generated id is checked, 36 characters.
    EXPECT_EQ(fresh["id"].get<std::string>().size(), 36u);
    h.ok("create_action", action_args(user_action("mine")));
    // 8 shipped, plus "mine", the generated one and a second "mine", gives 11: the duplicate id is
    // appended, not refused.
    EXPECT_EQ(h.live_catalog().actions.size(), kShipped.size() + 3);
}

TEST(UpdateAction, ReplacesByIdAndTreatsAnUnknownIdAsNoChange) {
    CommandsHarness h;
    h.ok("create_action", action_args(user_action("mine")));
    auto changed = user_action("mine");
    changed["custom_name"] = "Renamed";
    changed["mouse_trigger"] = "x1";
    // The reply carries the replaced record, so the new name shows up straight away.
    EXPECT_EQ(h.ok("update_action", update_args("mine", changed))["custom_name"], "Renamed");
    EXPECT_EQ(h.live_catalog().actions.back().custom_name, "Renamed");
    expect_saved(h);

    auto before = h.snapshot();
    // The path id "other" does not match the record's id "mine", so the call is refused and the
    // snapshot, including the refresh count, stays the same.
    EXPECT_EQ(h.error("update_action", update_args("other", changed)), "ID mismatch");
    EXPECT_TRUE(h.snapshot() == before);

    LogCapture logs;
    // An unknown id is not an error. The record is echoed back and the catalogue stays as it was,
    // but a warning is logged and a refresh is still sent.
    auto ghost = h.ok("update_action", update_args("ghost", user_action("ghost")));
    EXPECT_EQ(ghost["id"], "ghost");
    EXPECT_EQ(h.live_catalog(), before.catalog);
    EXPECT_EQ(logs.containing("Attempted to update non-existent action ghost").size(), 1u);
    EXPECT_EQ(h.refreshes(), before.refreshes + 1);
}

TEST(DeleteAction, RemembersShippedIdsOnceAndNeverFailsOnUnknownIds) {
    CommandsHarness h;
    h.ok("create_action", action_args(user_action("mine")));
    // Deleting always replies {"status":"deleted"}, whatever the id.
    EXPECT_EQ(h.ok("delete_action", R"({"actionId":"default_rewrite"})").dump(), R"({"status":"deleted"})");
    h.ok("delete_action", R"({"actionId":"default_rewrite"})");
    // A user action's id is not recorded in deleted_default_ids; only shipped ids are.
    h.ok("delete_action", R"({"actionId":"mine"})");
    auto refreshes = h.refreshes();
    // An id that names nothing still succeeds and still sends a refresh.
    EXPECT_EQ(h.ok("delete_action", R"({"actionId":"nobody"})").dump(), R"({"status":"deleted"})");
    EXPECT_EQ(h.refreshes(), refreshes + 1);

    auto catalog = h.live_catalog();
    EXPECT_EQ(catalog.deleted_default_ids, Ids{"default_rewrite"});
    Ids expected = kShipped;
    // Index 3 of kShipped is default_rewrite, the one shipped action removed above.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(ids_of(catalog), expected);
    expect_saved(h);
    // The deletion list is saved to the file as well, so it outlasts a restart.
    EXPECT_EQ(h.app.actions_file()["deleted_default_ids"], nlohmann::json::parse(R"(["default_rewrite"])"));

    // Its hotkey goes with it.
    h.ok("delete_action", R"({"actionId":"paste_plain"})");
    // Key code that, with kChord, fires paste_plain's shipped hotkey while the action exists.
    constexpr std::uint32_t kP = 25;
    ASSERT_TRUE(h.app.input->inject(key_down(kP, kChord)));
    // A short 100 ms wait; no firing means the hotkey was unregistered along with the action.
    EXPECT_FALSE(h.app.wait_for_firings(1, std::chrono::milliseconds(100)));
}

TEST(ReorderActions, StoresTheGivenOrderAndIgnoresUnknownAndRepeatedIds) {
    CommandsHarness h;
    struct Case {
        std::string order;
        Ids expected;
    };
    // Case 1: a full reversal is stored exactly as given. Case 2: unknown "x" is skipped, the
    // repeated stt_paste keeps its first place, and unlisted ids follow in their previous order.
    // Case 3: an empty list leaves the order as it was.
    const std::vector<Case> cases{
        {R"(["default_translate_de","default_translate_en","default_correction","default_rewrite_en",)"
         R"("default_rewrite","stt_paste","default_diplomatic_rewrite","paste_plain"])",
         {"default_translate_de", "default_translate_en", "default_correction", "default_rewrite_en", "default_rewrite",
          "stt_paste", "default_diplomatic_rewrite", "paste_plain"}},
        {R"(["stt_paste","x","stt_paste","paste_plain"])",
         {"stt_paste", "paste_plain", "default_diplomatic_rewrite", "default_rewrite", "default_rewrite_en",
          "default_correction", "default_translate_en", "default_translate_de"}},
        {R"([])", kShipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        // Each case starts again from the shipped order. That reset also refreshes, so the count
        // is read after it.
        h.ok("reorder_actions", json::dump_compact(json::Json{{"order", kShipped}}));
        auto refreshes = h.refreshes();
        EXPECT_EQ(h.ok("reorder_actions", R"({"order":)" + c.order + "}").dump(), R"({"status":"reordered"})");
        EXPECT_EQ(ids_of(h.live_catalog()), c.expected);
        EXPECT_EQ(h.refreshes(), refreshes + 1);
        expect_saved(h);
    }
}

TEST(RestoreDefaultActions, BringsDeletedActionsBackAndRelinksConnections) {
    CommandsHarness h;
    h.ok("delete_action", R"({"actionId":"paste_plain"})");
    h.ok("delete_action", R"({"actionId":"default_translate_de"})");
    h.ok("create_action", action_args(user_action("mine")));
    h.ok("create_connection",
         R"({"connection":{"connection_id":"c1","provider_id":"openai","capabilities":["llm"],"model_id":"m"}})");
    // The user switches a default action off again; restoring puts the connection's actions back on.
    auto rewrite = *action_catalog::find_action(h.live_catalog().actions, "default_rewrite");
    rewrite.enabled = false;
    // Sets up a connection action switched off by hand, to show that restoring switches it back
    // on.
    h.ok("update_action", update_args("default_rewrite", json::write(rewrite)));
    auto refreshes = h.refreshes();

    // The count covers every shipped action, 8, not just the two that were deleted.
    EXPECT_EQ(h.ok("restore_default_actions").dump(), R"({"status":"restored 8 actions"})");
    auto catalog = h.live_catalog();
    EXPECT_TRUE(catalog.deleted_default_ids.empty());
    // Restored actions return to their shipped places: paste_plain first and default_translate_de
    // last.
    EXPECT_EQ(catalog.actions.front().id, "paste_plain");
    EXPECT_EQ(ids_of(catalog).back(), "default_translate_de");
    // The user's own action survives the restore, so the total is the shipped count plus one.
    EXPECT_EQ(ids_of(catalog).size(), kShipped.size() + 1);
    EXPECT_TRUE(action_catalog::find_action(catalog.actions, "mine"));
    // Every action tied to the llm connection created above is enabled again, including
    // default_rewrite, which was switched off.
    for (auto id : {"default_rewrite", "default_rewrite_en", "default_correction", "default_translate_en",
                    "default_translate_de", "stt_paste"})
        EXPECT_TRUE(action_catalog::find_action(catalog.actions, id)->enabled) << id;
    EXPECT_EQ(h.refreshes(), refreshes + 1);
    expect_saved(h);
}

TEST(ActionCommands, BadArgumentsAreRefusedWithTheWireTexts) {
    CommandsHarness h;
    auto before = h.snapshot();
    auto kind_missing = user_action("x");
    // With "kind" removed, the record fails to parse with a missing-field error.
    kind_missing.erase("kind");
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    // The expected texts are the exact wire strings. The invalid-args form embeds the parser's own
    // detail, such as "missing field `kind`" or the type mismatch message.
    const std::vector<Case> cases{
        {"create_action", "{}", missing_key("action", "create_action")},
        {"create_action", action_args(kind_missing), invalid_args("action", "create_action", "missing field `kind`")},
        {"create_action", R"({"action":7})",
         invalid_args("action", "create_action", "invalid type: integer `7`, expected struct ActionDefinition")},
        {"update_action", action_args(user_action("x")), missing_key("actionId", "update_action")},
        {"update_action", R"({"actionId":"x"})", missing_key("action", "update_action")},
        {"delete_action", R"({"actionId":null})",
         invalid_args("actionId", "delete_action", "invalid type: null, expected a string")},
        {"reorder_actions", R"({"order":{}})",
         invalid_args("order", "reorder_actions", "invalid type: map, expected a sequence")},
        {"reorder_actions", "{}", missing_key("order", "reorder_actions")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        EXPECT_EQ(h.error(c.name, c.args), c.error);
        // Each refusal must leave files, memory and refresh count as they were before any case
        // ran.
        EXPECT_TRUE(h.snapshot() == before);
    }
}

TEST(CreateAction, FarDatesKeepTheirInstantAndDatesBeyondTheYearRangeAreRefused) {
    CommandsHarness h;
    auto a = user_action("far");
    a["created_at"] = "3000-01-01T00:00:00Z";
    // A +01:00 offset is normalised to UTC: 2300-01-01T00:00+01:00 is 2299-12-31T23:00Z, as the
    // reply shows.
    a["updated_at"] = "2300-01-01T00:00:00+01:00";
    auto reply = h.ok("create_action", action_args(a));
    EXPECT_EQ(reply["created_at"], "3000-01-01T00:00:00Z");
    EXPECT_EQ(reply["updated_at"], "2299-12-31T23:00:00Z");
    // The far date is written to the file unchanged, not clamped.
    EXPECT_EQ(h.app.actions_file()["actions"].back()["created_at"], "3000-01-01T00:00:00Z");

    // 9999-12-31T23:30-01:00 is 10000-01-01T00:30Z in UTC, past year 9999, so the whole action is
    // refused.
    a["created_at"] = "9999-12-31T23:30:00-01:00";
    auto before = h.snapshot();
    EXPECT_EQ(h.error("create_action", action_args(a)),
              invalid_args("action", "create_action", "input is out of range"));
    EXPECT_TRUE(h.snapshot() == before);
}

}  // namespace
}  // namespace korvala::testing
