/*
 * Tests pin the actions the program ships and the catalog helpers around them. default_actions
 * must return eight actions in a fixed order, each matching a hand-written table field by field
 * and carrying prompt or static texts of exact length, start and end. find_action,
 * remove_ocr_actions and default_custom_actions are checked on small inputs.
 * ActionCatalog::restore_defaults is checked after simulated user edits. It must return each
 * shipped action to its shipped form, leave user actions alone and place missing ones by kind.
 */
#include <gtest/gtest.h>

#include "domain/json_read.hpp"
#include "infrastructure/action_catalog/action_catalog.hpp"

namespace korvala::action_catalog {
namespace {

using domain::ActionDefinition;
using domain::ActionKind;
using domain::ActionMode;
using domain::Capability;
using domain::CapabilityRequirement;

// Collects the ids in list order, so a whole-order comparison fails with one readable diff instead
// of one failure per position.
std::vector<std::string> ids_of(const std::vector<ActionDefinition>& actions) {
    std::vector<std::string> ids;
    for (const auto& a : actions) ids.push_back(a.id);
    return ids;
}

// The order default_actions must return. MatchTheirTable compares rows to actions by index, so
// this order and the table's row order must stay the same.
const std::vector<std::string> kShippedOrder{"paste_plain",          "default_diplomatic_rewrite", "stt_paste",
                                             "default_rewrite",      "default_rewrite_en",         "default_correction",
                                             "default_translate_en", "default_translate_de"};

TEST(ShippedActions, MatchTheirTable) {
    using Opt = std::optional<std::string>;
    // One expected action. An empty brace for an Opt field means nullopt, and for requirements an
    // empty list; stt_paste, for example, needs Capability::Stt at level 1 and has both a hotkey
    // and the mouse trigger "x2".
    struct Row {
        std::string id;
        ActionKind kind;
        ActionMode mode;
        std::int32_t sequence;
        bool enabled;
        std::string display_key;
        std::string description_key;
        Opt custom_name;
        Opt hotkey;
        Opt mouse;
        std::vector<CapabilityRequirement> requirements;
    };
    // Sequences run 0, 1, 2 for the first three and then 10 to 14 for the AI rewrites and
    // translations. Only paste_plain and the diplomatic rewrite are shipped enabled.
    const std::vector<Row> rows{
        {"paste_plain",
         ActionKind::Builtin,
         ActionMode::LocalTransform,
         0,
         true,
         "builtin.paste_plain_unformatted_text",
         "builtin.paste_plain_desc",
         {},
         "<cmd>+<ctrl>+<alt>+p",
         {},
         {}},
        {"default_diplomatic_rewrite",
         ActionKind::Custom,
         ActionMode::StaticTextPaste,
         1,
         true,
         "custom.diplomatic_rewrite",
         "custom.diplomatic_rewrite_desc",
         "Diplomatic Rewrite Prompt",
         "<cmd>+<ctrl>+<alt>+r",
         {},
         {}},
        {"stt_paste",
         ActionKind::Builtin,
         ActionMode::AiTransform,
         2,
         false,
         "builtin.paste_audio_microphone_to_text",
         "builtin.paste_audio_microphone_to_text_desc",
         {},
         "<cmd>+<ctrl>+<alt>+s",
         "x2",
         {{Capability::Stt, 1}}},
        {"default_rewrite",
         ActionKind::Custom,
         ActionMode::AiTransform,
         10,
         false,
         "custom.rewrite_correct",
         "custom.rewrite_correct_desc",
         "Rewrite & Correct",
         {},
         {},
         {{Capability::Llm, 1}}},
        {"default_rewrite_en",
         ActionKind::Custom,
         ActionMode::AiTransform,
         11,
         false,
         "custom.rewrite_correct_en",
         "custom.rewrite_correct_en_desc",
         "Rewrite & Correct to English",
         "<cmd>+<ctrl>+<alt>+e",
         "x1",
         {{Capability::Llm, 1}}},
        {"default_correction",
         ActionKind::Custom,
         ActionMode::AiTransform,
         12,
         false,
         "custom.simple_correction",
         "custom.simple_correction_desc",
         "Simple Correction",
         {},
         {},
         {{Capability::Llm, 1}}},
        {"default_translate_en",
         ActionKind::Custom,
         ActionMode::AiTransform,
         13,
         false,
         "custom.translate_english",
         "custom.translate_english_desc",
         "Translate to English",
         {},
         {},
         {{Capability::Llm, 1}}},
        {"default_translate_de",
         ActionKind::Custom,
         ActionMode::AiTransform,
         14,
         false,
         "custom.translate_german",
         "custom.translate_german_desc",
         "Translate to German",
         {},
         {},
         {{Capability::Llm, 1}}},
    };
    const auto actions = default_actions();
    // ASSERT rather than EXPECT: the loop below reads actions[i] for each of the eight rows, so a
    // wrong count or order must stop the test before rows are paired with the wrong actions.
    ASSERT_EQ(ids_of(actions), kShippedOrder);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const ActionDefinition& a = actions[i];
        // Labels every failure inside this iteration with the action's id.
        SCOPED_TRACE(r.id);
        EXPECT_EQ(a.kind, r.kind);
        EXPECT_EQ(a.mode, r.mode);
        EXPECT_EQ(a.sequence, r.sequence);
        EXPECT_EQ(a.enabled, r.enabled);
        EXPECT_EQ(a.display_key, r.display_key);
        EXPECT_EQ(a.description_key, r.description_key);
        EXPECT_EQ(a.custom_name, r.custom_name);
        EXPECT_EQ(a.direct_hotkey, r.hotkey);
        EXPECT_EQ(a.mouse_trigger, r.mouse);
        EXPECT_EQ(a.capability_requirements, r.requirements);
        EXPECT_FALSE(a.hidden);
        EXPECT_EQ(a.hotkey_execution_mode, domain::HotkeyExecutionMode::Paste);
        // None of the per-user optional fields is set on any shipped action.
        EXPECT_FALSE(a.custom_description || a.panel_quick_key || a.llm_connection_id || a.stt_connection_id ||
                     a.vision_connection_id);
        // Every shipped action carries the first one's creation time, and none has been updated
        // since it was created.
        EXPECT_EQ(a.created_at, actions.front().created_at);
        EXPECT_EQ(a.updated_at, a.created_at);
        // is_builtin_id must agree with the kind, so it accepts exactly paste_plain and stt_paste
        // among these ids.
        EXPECT_EQ(is_builtin_id(a.id), a.kind == ActionKind::Builtin);
    }
    // The custom subset keeps the shipped relative order and leaves out only the two Builtin
    // actions.
    EXPECT_EQ(ids_of(default_custom_actions()),
              (std::vector<std::string>{"default_diplomatic_rewrite", "default_rewrite", "default_rewrite_en",
                                        "default_correction", "default_translate_en", "default_translate_de"}));
}

TEST(ShippedActions, CarryTheirExactTexts) {
    const auto actions = default_actions();
    // Returns the prompt template when present, otherwise the static text, otherwise an empty
    // string; the dereference assumes the id is in the list.
    auto content = [&](std::string_view id) {
        const auto a = *find_action(actions, id);
        return a.prompt_template ? *a.prompt_template : a.static_text_template.value_or("");
    };
    // Pins each text by length plus its first and last words instead of the whole text, so a
    // change anywhere inside still shows up as a length change.
    struct Text {
        std::string id;
        std::size_t length;
        std::string start;
        std::string end;
    };
    // The diplomatic rewrite has no prompt, so its 264 characters come from its static text, which
    // ends in two newlines.
    const std::vector<Text> texts{
        {"default_diplomatic_rewrite", 264, "Please correct the following text", "facilitate compliance:\n\n"},
        {"default_rewrite", 438, "Rewrite the provided text in its original language", "and positively engaged."},
        {"default_rewrite_en", 422, "Rewrite the provided text in correct English", "and positively engaged."},
        {"default_correction", 124, "Correct the provided text for grammar", "original meaning and content."},
        {"default_translate_en", 143, "Translate the following text into English.", "omitting any content."},
        {"default_translate_de", 142, "Translate the following text into German.", "omitting any content."},
    };
    for (const auto& t : texts) {
        const std::string text = content(t.id);
        EXPECT_EQ(text.size(), t.length) << t.id;
        EXPECT_TRUE(text.starts_with(t.start)) << t.id;
        EXPECT_TRUE(text.ends_with(t.end)) << t.id;
    }
    const auto diplomatic = *find_action(actions, "default_diplomatic_rewrite");
    EXPECT_FALSE(diplomatic.prompt_template);
    const auto paste_plain = *find_action(actions, "paste_plain");
    // paste_plain is the only one here with a local transform config: the kind "regex", the
    // pattern ".*" and the replacement "$0". It has neither kind of template.
    EXPECT_EQ(paste_plain.local_transform_config, (domain::LocalTransformConfig{"regex", ".*", "$0"}));
    EXPECT_FALSE(paste_plain.prompt_template || paste_plain.static_text_template);
    EXPECT_FALSE(find_action(actions, "stt_paste")->prompt_template);
}

// Duplicates resolve to the earlier entry (sequence 1, not 2). Matching is case-sensitive, and an
// empty id or an empty list finds nothing.
TEST(ShippedActions, FindActionTakesTheFirstExactMatch) {
    std::vector<ActionDefinition> actions(3);
    actions[0].id = "a";
    actions[1].id = "b";
    actions[1].sequence = 1;
    actions[2].id = "b";
    actions[2].sequence = 2;
    EXPECT_EQ(find_action(actions, "b")->sequence, 1);
    EXPECT_FALSE(find_action(actions, "B"));
    EXPECT_FALSE(find_action(actions, ""));
    EXPECT_FALSE(find_action({}, "a"));
}

TEST(ShippedActions, RemoveOcrActionsDropsOnlyObjectsWithThatId) {
    // The list mixes the objects to drop with near misses: a bare string, an upper-case id, the
    // value under another key, and a number. The object with an extra key "x" is still dropped,
    // because only its "id" is compared.
    auto list = json::parse(R"([{"id":"ocr_paste"},{"id":"keep"},"ocr_paste",{"id":"OCR_PASTE"},)"
                            R"({"name":"ocr_paste"},{"id":"ocr_paste","x":1},5])")
                    .value();
    remove_ocr_actions(list);
    EXPECT_EQ(json::dump_compact(list), R"([{"id":"keep"},"ocr_paste",{"id":"OCR_PASTE"},{"name":"ocr_paste"},5])");
    // A value that is not an array is left as it was, even an object whose id matches.
    auto not_a_list = json::parse(R"({"id":"ocr_paste"})").value();
    remove_ocr_actions(not_a_list);
    EXPECT_EQ(json::dump_compact(not_a_list), R"({"id":"ocr_paste"})");
}

TEST(ActionCatalogRestore, PutsEveryShippedActionBackInItsShippedForm) {
    ActionCatalog catalog = ActionCatalog::with_defaults("unused");
    // The user deleted paste_plain, changed stt_paste and a default custom action, added one and deleted another.
    std::erase_if(catalog.actions,
                  [](const ActionDefinition& a) { return a.id == "paste_plain" || a.id == "default_translate_de"; });
    // Records the two deletions the way the catalog does, so restore_defaults has to clear this
    // list as well.
    catalog.deleted_default_ids = {"paste_plain", "default_translate_de"};
    // Edits three shipped actions in place: stt_paste gets enabled with a new hotkey,
    // default_rewrite is renamed, and the diplomatic rewrite gains a mouse trigger.
    for (auto& a : catalog.actions) {
        if (a.id == "stt_paste") {
            a.enabled = true;
            a.direct_hotkey = "<ctrl>+<alt>+m";
        }
        if (a.id == "default_rewrite") a.custom_name = "Mine";
        if (a.id == "default_diplomatic_rewrite") a.mouse_trigger = "middle";
    }
    ActionDefinition user;
    user.id = "user-1";
    user.display_key = "label.new_action";
    catalog.actions.push_back(user);
    // Snapshot taken before the restore, used below to check that restored creation times are not
    // earlier than the originals.
    const auto before = catalog.actions;

    // The result is the number of shipped actions, eight, and not the two that were missing or the
    // three that were edited.
    EXPECT_EQ(catalog.restore_defaults(), 8u);
    EXPECT_TRUE(catalog.deleted_default_ids.empty());
    // Edited actions stay where they were. The missing builtin paste_plain goes to the front, and
    // the missing custom default_translate_de goes to the end after the user's action.
    EXPECT_EQ(ids_of(catalog.actions),
              (std::vector<std::string>{"paste_plain", "default_diplomatic_rewrite", "stt_paste", "default_rewrite",
                                        "default_rewrite_en", "default_correction", "default_translate_en", "user-1",
                                        "default_translate_de"}));
    const auto shipped = default_actions();
    // Every shipped action must equal its shipped form in all fields but the two timestamps; the
    // user's own action must be unchanged.
    for (const auto& a : catalog.actions) {
        if (a.id == "user-1") {
            EXPECT_EQ(a, user);
            continue;
        }
        auto expected = *find_action(shipped, a.id);
        expected.created_at = a.created_at;
        expected.updated_at = a.updated_at;
        EXPECT_EQ(a, expected) << a.id;
        EXPECT_GE(a.created_at, before.front().created_at) << a.id;
    }
    // Restoring does not merge user values: the mouse trigger set above is gone because the
    // shipped action has none.
    EXPECT_FALSE(find_action(catalog.actions, "default_diplomatic_rewrite")->mouse_trigger);
}

TEST(ActionCatalogRestore, PutsMissingBuiltinsAtTheFrontAndCountsEveryShippedAction) {
    ActionCatalog catalog;
    ActionDefinition user;
    user.id = "user-1";
    catalog.actions = {user};
    // Even with all eight missing, the count stays eight. The customs are appended in shipped
    // order after the user's action.
    EXPECT_EQ(catalog.restore_defaults(), 8u);
    // Each missing built-in goes in front of everything, so the later one ends up first.
    EXPECT_EQ(ids_of(catalog.actions),
              (std::vector<std::string>{"stt_paste", "paste_plain", "user-1", "default_diplomatic_rewrite",
                                        "default_rewrite", "default_rewrite_en", "default_correction",
                                        "default_translate_en", "default_translate_de"}));
}

}  // namespace
}  // namespace korvala::action_catalog
