/*
 * Drives the settings commands through a CommandsHarness and checks the reply, the live settings,
 * the saved file and the refresh events together. patch_settings replaces each top-level member it
 * is sent and drops unknown keys. It refuses members that have their own commands and validates
 * the result before anything changes. It saves and emits a refresh even when nothing differs.
 * Quick prompt edits keep a record of deleted default ids, which restore_default_quick_prompts
 * clears; a failed save is reported while the change stays in memory, and a result too large for
 * the file is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "doubles/log_capture.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;
namespace flag = platform::modifier_flag;
// Key codes injected in the main-trigger test, kV before kK.
constexpr std::uint32_t kK = 37, kV = 47;

// Lists prompt ids in order, so tests can check positions after a patch or restore.
std::vector<std::string> ids_of(const std::vector<domain::QuickPromptPreset>& prompts) {
    std::vector<std::string> ids;
    for (const auto& p : prompts) ids.push_back(p.id);
    return ids;
}

TEST(GetSettings, RepliesTheLiveDocumentWithTheCuratedLanguages) {
    CommandsHarness h;
    LogCapture logs;
    auto reply = h.call("get_settings");
    ASSERT_TRUE(reply.ok);
    // The command logs its call once per invocation.
    EXPECT_EQ(logs.containing("[cmd] get_settings called").size(), 1u);
    auto expected = h.live_settings().to_json();
    // The reply is the live document plus the curated STT language list, which is not a stored
    // setting.
    expected["curated_stt_languages"] = json::write(settings::curated_stt_languages());
    EXPECT_EQ(reply.text, json::dump_compact(expected));
    // Defaults do not depend on earlier calls, so two calls must give the same reply.
    EXPECT_EQ(h.ok("get_settings_defaults"), h.ok("get_settings_defaults"));
}

TEST(PatchSettings, MergesOneLevelCopiesTheListedMembersAndSaves) {
    CommandsHarness h;
    // app is replaced whole, so every other app field takes its default; the unknown member under
    // privacy and the unknown top-level key are both dropped before saving.
    auto reply = h.ok("patch_settings", R"({"patch":{"app":{"theme":"dark"},"privacy":{"x":1},"unknown":5}})");
    auto live = h.live_settings();
    settings::AppConfig app;
    app.theme = "dark";
    EXPECT_EQ(live.app, app);
    // The reply has the form settings_reply gives for the live document, and the saved file holds
    // exactly its pretty text.
    EXPECT_EQ(reply, json::Json::parse(json::dump_compact(commands::settings_reply(live))));
    EXPECT_EQ(h.app.settings_file(), nlohmann::json::parse(live.to_pretty()));
    EXPECT_EQ(h.app.settings_file()["app"]["theme"], "dark");
    EXPECT_FALSE(h.app.settings_file().contains("unknown"));
    // Each accepted patch is followed by one refresh event with an empty payload.
    EXPECT_EQ(h.refreshes(), 1u);
    EXPECT_EQ(h.app.events->named("refresh")[0].payload, "");

    // Keys that change nothing still save, emit and reply.
    std::filesystem::remove(h.app.settings_path());
    // With the file removed first, its return proves that the no-op patch still saved.
    EXPECT_EQ(h.ok("patch_settings", R"({"patch":{"privacy":{}}})")["app"]["theme"], "dark");
    EXPECT_TRUE(std::filesystem::exists(h.app.settings_path()));
    EXPECT_EQ(h.refreshes(), 2u);
    EXPECT_EQ(h.live_settings(), live);

    // A deeper object is replaced whole; the routing defaults are taken as sent.
    h.ok("patch_settings",
         R"({"patch":{"actions":{"auto_paste":false},"routing_defaults":{"default_llm_connection_id":"x"},)"
         R"("stt_output_language":"de","preferred_microphone_id":"mic-2"}})");
    live = h.live_settings();
    EXPECT_FALSE(live.actions.auto_paste);
    // main_trigger was not sent inside actions, so it returns to its default rather than keeping
    // its old value.
    EXPECT_EQ(live.actions.main_trigger, settings::MainTriggerConfig{});
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "x");
    EXPECT_EQ(live.stt_output_language, "de");
    EXPECT_EQ(live.preferred_microphone_id, "mic-2");
    EXPECT_EQ(h.app.settings_file()["preferred_microphone_id"], "mic-2");
}

TEST(PatchSettings, NewMainTriggerReplacesTheWholeTriggerAndReachesTheHotkeyService) {
    CommandsHarness h;
    // The first patch sets every trigger field; the second sends only the chord.
    h.ok("patch_settings", R"({"patch":{"actions":{"main_trigger":{"chord":"Cmd+Ctrl+Option+V","double_tap":true,)"
                           R"("second_v_timeout_ms":300,"mouse_trigger":"x1"}}}})");
    h.ok("patch_settings", R"({"patch":{"actions":{"main_trigger":{"chord":"Cmd+Ctrl+Option+K"}}}})");
    auto trigger = h.live_settings().actions.main_trigger;
    // Fields the second patch left out fall back to their defaults (no double tap, 500 ms, no
    // mouse trigger) rather than keeping the first patch's values.
    EXPECT_EQ(trigger, (settings::MainTriggerConfig{"Cmd+Ctrl+Option+K", false, 500, std::nullopt}));
    // An unset mouse trigger is left out of the file, not written as null.
    EXPECT_EQ(h.app.settings_file()["actions"]["main_trigger"],
              nlohmann::json::parse(R"({"chord":"Cmd+Ctrl+Option+K",)"
                                    R"("double_tap":false,"second_v_timeout_ms":500})"));

    // Both keys are sent with the same modifiers; exactly one firing, carrying no value, shows the
    // hotkey service took the new chord.
    ASSERT_TRUE(h.app.input->inject(testing::key_down(kV, flag::cmd | flag::ctrl | flag::alt)));
    ASSERT_TRUE(h.app.input->inject(testing::key_down(kK, flag::cmd | flag::ctrl | flag::alt)));
    ASSERT_TRUE(h.app.wait_for_firings(1));
    EXPECT_EQ(h.app.firings(), std::vector<std::optional<std::string>>{std::nullopt});
}

// Each refused patch must leave the snapshot taken just before it unchanged.
TEST(PatchSettings, RefusedPatchesChangeNothing) {
    CommandsHarness h;
    h.ok("patch_settings", R"({"patch":{"app":{"theme":"light"}}})");
    struct Case {
        std::string args;
        std::string error;
    };
    // Blocked fields are listed sorted, not in the order sent, and one blocked field refuses the
    // whole patch even with valid members beside it; a patch that is not an object fails at
    // argument reading instead.
    const std::vector<Case> cases{
        {R"({"patch":{"connections":[]}})", "Cannot patch fields via settings: connections. Use dedicated endpoints."},
        {R"({"patch":{"schema_version":2,"app":{"theme":"dark"},"connections":[]}})",
         "Cannot patch fields via settings: connections, schema_version. Use dedicated endpoints."},
        {R"({"patch":{"curated_stt_languages":[]}})",
         "Cannot patch fields via settings: curated_stt_languages. Use dedicated endpoints."},
        {R"({"patch":{"history":{"max_entries":"x"}}})", "Validation failed: invalid type: string \"x\", expected u32"},
        {R"({"patch":{"app":{"theme":"dark"},"show_qp_image":1}})",
         "Validation failed: invalid type: integer `1`, expected a boolean"},
        {R"({"patch":{"quick_prompts":[{"id":"q"}]}})", "Validation failed: missing field `label`"},
        {R"({"patch":[]})", invalid_args("patch", "patch_settings", "invalid type: sequence, expected a map")},
        {R"({"patch":null})", invalid_args("patch", "patch_settings", "invalid type: null, expected a map")},
        {R"({})", missing_key("patch", "patch_settings")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto before = h.snapshot();
        EXPECT_EQ(h.error("patch_settings", c.args), c.error);
        EXPECT_TRUE(h.snapshot() == before);
    }
}

TEST(PatchSettings, DefaultQuickPromptsLeftOutAreRecordedAsDeleted) {
    CommandsHarness h;
    auto prompts = settings::default_quick_prompts();
    prompts.erase(prompts.begin());  // qp-extract
    // A user prompt; leaving one of these out later does not record it as deleted.
    domain::QuickPromptPreset mine{"user-1", "Mine", "Do it.", true, "text_general", "fill", "execute_copy"};
    prompts.push_back(mine);
    json::Json patch = {{"patch", {{"quick_prompts", json::write(prompts)}}}};
    h.ok("patch_settings", json::dump_compact(patch));
    auto live = h.live_settings();
    // Only the default that was left out of the list is recorded.
    EXPECT_EQ(live.deleted_default_qp_ids, std::vector<std::string>{"qp-extract"});
    EXPECT_EQ(live.quick_prompts.back(), mine);
    EXPECT_EQ(h.app.settings_file()["deleted_default_qp_ids"], nlohmann::json::parse(R"(["qp-extract"])"));

    // Sending the deleted list along does not record an id twice; a user prompt left out is simply gone.
    prompts.pop_back();
    prompts.erase(prompts.begin());  // qp-describe
    patch = {{"patch", {{"quick_prompts", json::write(prompts)}, {"deleted_default_qp_ids", {"qp-extract"}}}}};
    h.ok("patch_settings", json::dump_compact(patch));
    live = h.live_settings();
    // The sent list is merged with the newly missing default, and qp-extract is not recorded
    // twice.
    EXPECT_EQ(live.deleted_default_qp_ids, (std::vector<std::string>{"qp-extract", "qp-describe"}));
    // 25 defaults less the two deleted, with the user prompt dropped: 23.
    EXPECT_EQ(live.quick_prompts.size(), 23u);

    // A patch without "quick_prompts" leaves the record alone.
    h.ok("patch_settings", R"({"patch":{"deleted_default_qp_ids":[]}})");
    // Sending deleted_default_qp_ids alone sets it as sent, here clearing it.
    EXPECT_TRUE(h.live_settings().deleted_default_qp_ids.empty());
}

TEST(RestoreDefaultQuickPrompts, ReplacesInPlaceAppendsMissingAndKeepsUserPrompts) {
    CommandsHarness h;
    auto prompts = settings::default_quick_prompts();
    prompts.erase(prompts.begin());  // qp-extract deleted
    prompts[0].label = "Changed";    // qp-describe edited
    domain::QuickPromptPreset mine{"user-1", "Mine", "Do it.", true, "text_general", "fill", "execute_copy"};
    prompts.insert(prompts.begin() + 1, mine);
    json::Json patch = {{"patch", {{"quick_prompts", json::write(prompts)}}}};
    h.ok("patch_settings", json::dump_compact(patch));
    auto refreshes = h.refreshes();

    // The status counts the defaults restored, 25, not the 26 prompts that remain.
    EXPECT_EQ(h.ok("restore_default_quick_prompts").dump(), R"({"status":"restored 25 quick prompts"})");
    auto live = h.live_settings();
    EXPECT_TRUE(live.deleted_default_qp_ids.empty());
    // Before: 24 defaults plus user-1. Restore puts qp-describe's label back in place at index 0,
    // keeps user-1 at index 1, and appends the missing qp-extract last, giving 26.
    auto ids = ids_of(live.quick_prompts);
    ASSERT_EQ(ids.size(), 26u);
    EXPECT_EQ(ids[0], "qp-describe");
    EXPECT_EQ(live.quick_prompts[0].label, "Describe");
    EXPECT_EQ(ids[1], "user-1");
    EXPECT_EQ(ids.back(), "qp-extract");
    // A restore emits one refresh.
    EXPECT_EQ(h.refreshes(), refreshes + 1);
    EXPECT_EQ(h.app.settings_file(), nlohmann::json::parse(live.to_pretty()));
}

TEST(SettingsCommands, FailedSaveIsReportedAndTheChangeStaysInMemory) {
    CommandsHarness h;
    // Removing the data directory makes every save fail with the OS error text.
    std::filesystem::remove_all(h.app.data_dir);
    auto refreshes = h.refreshes();
    EXPECT_EQ(h.error("patch_settings", R"({"patch":{"app":{"theme":"dark"}}})"),
              "No such file or directory (os error 2)");
    // The change is applied in memory before the save fails, and is not rolled back.
    EXPECT_EQ(h.live_settings().app.theme, "dark");
    EXPECT_EQ(h.error("restore_default_quick_prompts"), "No such file or directory (os error 2)");
    // A failed save emits no refresh, for either command.
    EXPECT_EQ(h.refreshes(), refreshes);
}

// The next start would refuse such a settings.json and fall back to the defaults.
TEST(PatchSettings, ChangeTooLargeForTheFileIsRefusedWithTheLoadText) {
    CommandsHarness h;
    h.ok("patch_settings", R"({"patch":{"app":{"theme":"light"}}})");
    auto prompts = settings::default_quick_prompts();
    prompts.push_back({"big", "Big", "", true, "text_general", "fill", "execute_copy"});
    auto candidate = h.live_settings();
    candidate.quick_prompts = prompts;
    // Pads the extra prompt so the pretty text comes to about 11 * 1048576 + 1000 bytes, just over
    // 11 MiB, which reports as 11.0 MB against the 10 MB limit.
    prompts.back().prompt_text.assign(11 * 1048576 + 1000 - candidate.to_pretty().size(), 'x');
    json::Json patch = {{"patch", {{"app", {{"theme", "dark"}}}, {"quick_prompts", json::write(prompts)}}}};

    auto before = h.snapshot();
    EXPECT_EQ(h.error("patch_settings", json::dump_compact(patch)), "Settings file too large (11.0 MB, max 10 MB)");
    // The refusal comes before anything changes, including the theme sent in the same patch.
    EXPECT_TRUE(h.snapshot() == before);
    EXPECT_EQ(h.live_settings().app.theme, "light");
}

}  // namespace
}  // namespace korvala::testing
