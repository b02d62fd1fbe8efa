/*
 * Tests for the connection commands (create, update, delete, reorder, create_child,
 * save_connection_secret and get_connections) run through CommandsHarness. Beyond the stored list,
 * they check side effects that span state: routing defaults and each connection's default_for
 * list, default actions being switched on and pointed at a speech connection, keychain items being
 * written or removed, and both settings and actions files matching memory. Refusals are compared
 * against a Snapshot so that nothing changes. The last tests cover a failed save, which keeps the
 * change in memory, and an oversized change, which is refused before it is applied.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "config/settings_file.hpp"
#include "domain/ui_text.hpp"
#include "doubles/log_capture.hpp"
#include "infrastructure/action_catalog/default_actions.hpp"
#include "support/test_support.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

namespace flag = platform::modifier_flag;
using domain::Capability;
using Caps = std::vector<Capability>;
// kS, with kChord, is the chord expected to fire stt_paste.
constexpr std::uint32_t kE = 18, kS = 31;
constexpr std::uint32_t kChord = flag::cmd | flag::ctrl | flag::alt;

// Builds a connection record as JSON. default_for is empty unless given, and the provider defaults
// to openai.
json::Json connection(const std::string& id, std::vector<std::string> caps, std::vector<std::string> default_for = {},
                      const std::string& provider = "openai") {
    json::Json c = json::Json::object();
    c["connection_id"] = id;
    c["display_name"] = "Name of " + id;
    c["provider_id"] = provider;
    c["capabilities"] = caps;
    c["model_id"] = "model-" + id;
    c["default_for"] = default_for;
    return c;
}

std::string create_args(const json::Json& c) {
    return json::dump_compact(json::Json{{"connection", c}});
}
std::string update_args(const std::string& id, const json::Json& c) {
    return json::dump_compact(json::Json{{"connectionId", id}, {"connection", c}});
}
// A child request names its parent and a preset id.
std::string child_args(const std::string& parent, const std::string& preset) {
    return json::dump_compact(json::Json{{"parentId", parent}, {"request", {{"preset_id", preset}}}});
}

// When the id is missing, the failure is recorded and a static empty definition is returned, so
// callers get a valid reference and the test carries on.
const domain::ConnectionDefinition& stored(const settings::SettingsSchema& s, const std::string& id) {
    static const domain::ConnectionDefinition none;
    for (const auto& c : s.connections)
        if (c.connection_id == id) return c;
    ADD_FAILURE() << "no connection " << id;
    return none;
}

std::vector<std::string> order_of(const settings::SettingsSchema& s) {
    std::vector<std::string> ids;
    for (const auto& c : s.connections) ids.push_back(c.connection_id);
    return ids;
}

// Looks the action up in a copy of the live catalogue, returning nullopt when it is absent.
std::optional<domain::ActionDefinition> action(CommandsHarness& h, std::string_view id) {
    return action_catalog::find_action(h.live_catalog().actions, id);
}

// The file on disk holds what memory holds.
void expect_saved(CommandsHarness& h) {
    // Both files are checked, since connection changes also rewrite the action catalogue.
    auto live = h.live_settings();
    EXPECT_EQ(h.app.settings_file(), nlohmann::json::parse(live.to_pretty()));
    EXPECT_EQ(h.app.actions_file(), nlohmann::json::parse(h.live_catalog().to_pretty()));
}

TEST(CreateConnection, FirstTextConnectionBecomesTheDefaultAndSwitchesOnTheTextActions) {
    CommandsHarness h;
    // Pressed while stt_paste is still off, so nothing fires; the later wait for one firing
    // therefore counts only the press after the create.
    ASSERT_TRUE(h.app.input->inject(key_down(kS, kChord)));  // stt_paste ships disabled
    auto reply = h.call("create_connection", create_args(connection("c1", {"llm"})));
    ASSERT_TRUE(reply.ok) << reply;
    // rfind with position 0 is a prefix test: the reply's members must start in exactly this
    // order.
    EXPECT_EQ(reply.text.rfind(R"({"connection_id":"c1","display_name":"Name of c1","provider_id":"openai",)", 0), 0u)
        << reply.text;
    // The request sent an empty default_for, yet the first llm connection is given llm.
    EXPECT_EQ(reply.value["default_for"], json::Json::parse(R"(["llm"])"));

    auto live = h.live_settings();
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "c1");
    EXPECT_EQ(stored(live, "c1").default_for, Caps{Capability::Llm});
    for (auto id : {"default_rewrite", "default_rewrite_en", "default_correction", "default_translate_en",
                    "default_translate_de", "stt_paste"}) {
        auto a = action(h, id);
        ASSERT_TRUE(a) << id;
        EXPECT_TRUE(a->enabled) << id;
        EXPECT_FALSE(a->hidden) << id;
    }
    EXPECT_FALSE(action(h, "stt_paste")->stt_connection_id);  // only a speech connection points it at itself
    expect_saved(h);
    // One create sends one refresh, even though both settings and actions changed.
    EXPECT_EQ(h.refreshes(), 1u);

    // The hotkey service got the switched-on actions at once.
    ASSERT_TRUE(h.app.input->inject(key_down(kS, kChord)));
    ASSERT_TRUE(h.app.wait_for_firings(1));
    EXPECT_EQ(h.app.firings(), std::vector<std::optional<std::string>>{"stt_paste"});
}

TEST(CreateConnection, LaterConnectionsTakeADefaultOnlyWhenTheyAskForIt) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    auto second = h.ok("create_connection", create_args(connection("c2", {"llm"})));
    // c2 asks for nothing and gets nothing, so c1 keeps the llm default.
    EXPECT_EQ(second["default_for"], json::Json::array());
    EXPECT_EQ(h.live_settings().routing_defaults.default_llm_connection_id, "c1");

    // c3 asks only for llm but also gets stt, because no stt default existed yet. Its explicit llm
    // claim takes the default from c1.
    auto third = h.ok("create_connection", create_args(connection("c3", {"llm", "stt"}, {"llm"})));
    EXPECT_EQ(third["default_for"], json::Json::parse(R"(["llm","stt"])"));
    auto live = h.live_settings();
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "c3");
    EXPECT_EQ(live.routing_defaults.default_stt_connection_id, "c3");
    EXPECT_TRUE(stored(live, "c1").default_for.empty());

    // Embedding has no routing default: every connection with it claims it.
    h.ok("create_connection", create_args(connection("e1", {"embedding"})));
    h.ok("create_connection", create_args(connection("e2", {"embedding"})));
    live = h.live_settings();
    EXPECT_TRUE(stored(live, "e1").default_for.empty());
    // The newest embedding connection holds the claim and e1 loses it.
    EXPECT_EQ(stored(live, "e2").default_for, Caps{Capability::Embedding});

    // A speech connection points stt_paste at itself only when it switches it on.
    EXPECT_EQ(action(h, "stt_paste")->stt_connection_id, std::nullopt);
    expect_saved(h);
}

TEST(CreateConnection, SpeechConnectionSwitchesOnSpeechPasteForItself) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("s1", {"stt"})));
    auto stt = action(h, "stt_paste");
    EXPECT_TRUE(stt->enabled);
    EXPECT_EQ(stt->stt_connection_id, "s1");
    // A speech-only connection switches on only stt_paste; the text actions stay off.
    EXPECT_FALSE(action(h, "default_rewrite")->enabled);
    EXPECT_EQ(h.live_settings().routing_defaults.default_stt_connection_id, "s1");
}

TEST(UpdateConnection, DroppingADefaultHandsItOverOrClearsIt) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    h.ok("create_connection", create_args(connection("c2", {"llm"})));

    // c1 gives up llm, so the other llm connection, c2, takes the default and lists it.
    auto reply = h.ok("update_connection", update_args("c1", connection("c1", {"llm"}, {})));
    EXPECT_EQ(reply["default_for"], json::Json::array());
    auto live = h.live_settings();
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "c2");
    EXPECT_EQ(stored(live, "c2").default_for, Caps{Capability::Llm});

    // When c2 gives it up, it goes back to c1, even though c1 had dropped it earlier.
    h.ok("update_connection", update_args("c2", connection("c2", {"llm"}, {})));
    live = h.live_settings();
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "c1");
    EXPECT_EQ(stored(live, "c1").default_for, Caps{Capability::Llm});

    // Removing the capability itself leaves the routing default naming the connection.
    h.ok("update_connection", update_args("c1", connection("c1", {"vision"}, {"llm"})));
    live = h.live_settings();
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "c1");
    EXPECT_EQ(live.routing_defaults.default_vision_connection_id, "c1");
    EXPECT_EQ(stored(live, "c1").default_for, Caps{Capability::Vision});

    // With nobody to take it, the default is cleared.
    h.ok("create_connection", create_args(connection("s1", {"stt"})));
    h.ok("update_connection", update_args("s1", connection("s1", {"stt"}, {})));
    EXPECT_FALSE(h.live_settings().routing_defaults.default_stt_connection_id);
    expect_saved(h);
    // 7 refreshes: two creates and three updates, then the create and update of s1.
    EXPECT_EQ(h.refreshes(), 7u);
}

TEST(UpdateConnection, RoutingDefaultNamingAVanishedConnectionIsRepairedByTheNextChange) {
    CommandsHarness h;
    // Points the llm default at an id no connection has.
    h.ok("patch_settings", R"({"patch":{"routing_defaults":{"default_llm_connection_id":"gone"}}})");
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    h.ok("create_connection", create_args(connection("c2", {"llm"})));
    // The first create repairs the dangling id to c1; c2 then finds a valid default and leaves it
    // alone.
    EXPECT_EQ(h.live_settings().routing_defaults.default_llm_connection_id, "c1");
}

TEST(UpdateConnection, RecordCarryingAnotherConnectionsIdIsRefused) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    h.ok("create_connection", create_args(connection("c2", {"stt"})));
    auto before = h.snapshot();
    // Updating c1 with a record whose id is c2 would duplicate c2, so the call is refused.
    EXPECT_EQ(h.error("update_connection", update_args("c1", connection("c2", {"llm"}))),
              "Connection ID already exists");
    EXPECT_TRUE(h.snapshot() == before);

    // An id nobody uses is a rename.
    auto renamed = h.ok("update_connection", update_args("c1", connection("c1-new", {"llm"})));
    EXPECT_EQ(renamed["connection_id"], "c1-new");
    auto live = h.live_settings();
    // A rename keeps the connection in its place, and the routing default follows the new id.
    EXPECT_EQ(order_of(live), (std::vector<std::string>{"c1-new", "c2"}));
    EXPECT_EQ(stored(live, "c2").capabilities, Caps{Capability::Stt});
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "c1-new");
}

TEST(ConnectionCommands, RepeatedMemberInTheConnectionTakesItsLastValueAsTheSettingsFileDoes) {
    CommandsHarness h;
    // model_id appears twice in this JSON text.
    const std::string repeated = R"("provider_id":"openai","capabilities":["llm"],"model_id":"first","model_id":"second")";
    auto created = h.call("create_connection", R"({"connection":{"connection_id":"c1",)" + repeated + "}}");
    ASSERT_TRUE(created.ok) << created.text;
    // The last repeated value wins.
    EXPECT_EQ(created.value["model_id"], "second");
    EXPECT_EQ(stored(h.live_settings(), "c1").model_id, "second");

    // With a third model_id appended, the last one, "third", is stored.
    auto updated = h.call("update_connection", R"({"connectionId":"c1","connection":{"connection_id":"c1",)" +
                                                   repeated + R"(,"model_id":"third"}})");
    ASSERT_TRUE(updated.ok) << updated.text;
    EXPECT_EQ(stored(h.live_settings(), "c1").model_id, "third");

    // The settings file reads the same text the same way.
    TempDir dir;
    // The same member list read from settings.json gives the same result.
    write_file(dir.path() / "settings.json", R"({"connections":[{"connection_id":"c1",)" + repeated + "}]}");
    auto from_file = settings::load_from(dir.path() / "settings.json");
    ASSERT_EQ(from_file.connections.size(), 1u);
    EXPECT_EQ(from_file.connections[0].model_id, "second");

    // The request records still refuse a repeated member.
    EXPECT_EQ(h.error("create_child_connection", R"({"parentId":"c1","request":{"preset_id":"a","preset_id":"b"}})"),
              invalid_args("request", "create_child_connection", "duplicate field `preset_id`"));
}

TEST(DeleteConnection, TakesChildrenAndKeychainItemsAndHandsDefaultsOver) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("p", {"llm"})));
    // Child ids are generated, so they are read from the reply.
    auto transcribe =
        h.ok("create_child_connection", child_args("p", "transcribe"))["connection_id"].get<std::string>();
    auto audio = h.ok("create_child_connection", child_args("p", "audio"))["connection_id"].get<std::string>();
    h.ok("create_connection", create_args(connection("o", {"llm"})));
    // Stores a key for every connection, so that removals can be traced.
    for (auto id : {std::string("p"), transcribe, audio, std::string("o")})
        h.app.secrets->put(id, "api_key", "k-" + id);

    // A child goes alone.
    EXPECT_EQ(h.ok("delete_connection", R"({"connectionId":")" + audio + R"("})").dump(), R"({"status":"deleted"})");
    EXPECT_EQ(order_of(h.live_settings()), (std::vector<std::string>{"p", transcribe, "o"}));
    EXPECT_EQ(h.app.secrets->removed_ids(), std::vector<std::string>{audio});
    // The audio child held the speech default; the first other speech connection takes it.
    EXPECT_EQ(h.live_settings().routing_defaults.default_stt_connection_id, transcribe);
    // The new holder's default_for is updated along with the routing id.
    EXPECT_EQ(stored(h.live_settings(), transcribe).default_for, Caps{Capability::Stt});

    auto refreshes = h.refreshes();
    // Deleting the parent also deletes its remaining child. removed_ids shows p, then transcribe.
    h.ok("delete_connection", R"({"connectionId":"p"})");
    auto live = h.live_settings();
    EXPECT_EQ(order_of(live), std::vector<std::string>{"o"});
    EXPECT_EQ(h.app.secrets->removed_ids(), (std::vector<std::string>{audio, "p", transcribe}));
    // Only o's item is left, stored under the id::api_key form used when no provider is given.
    EXPECT_EQ(h.app.secrets->items(), (std::map<std::string, std::string>{{"o::api_key", "k-o"}}));
    EXPECT_EQ(live.routing_defaults.default_llm_connection_id, "o");
    EXPECT_EQ(stored(live, "o").default_for, Caps{Capability::Llm});
    // With no speech connection left, the stt default is cleared; llm passes to o.
    EXPECT_FALSE(live.routing_defaults.default_stt_connection_id);
    EXPECT_EQ(h.refreshes(), refreshes + 1);
    expect_saved(h);

    auto before = h.snapshot();
    // A second delete of the same id is refused and changes nothing.
    EXPECT_EQ(h.error("delete_connection", R"({"connectionId":"p"})"), "Connection not found");
    EXPECT_TRUE(h.snapshot() == before);
}

TEST(ReorderConnections, ChildrenFollowTheirParentAndTheRestKeepsItsOrder) {
    CommandsHarness h;
    auto child = [](std::string id, std::string parent) {
        auto c = connection(id, {"llm"});
        c["parent_id"] = parent;
        return c;
    };
    h.ok("create_connection", create_args(connection("a", {"llm"})));
    h.ok("create_connection", create_args(child("a1", "a")));
    h.ok("create_connection", create_args(child("a2", "a")));
    h.ok("create_connection", create_args(connection("b", {"llm"})));
    h.ok("create_connection", create_args(child("b1", "b")));
    h.ok("create_connection", create_args(connection("c", {"llm"})));

    using Ids = std::vector<std::string>;
    struct Case {
        std::string order;
        Ids expected;
    };
    // Children always follow their parent. Listed children come before unlisted siblings, as in a,
    // a2, a1. Naming a child alone does not move its parent (b1 only), and unknown or repeated ids
    // are ignored. An empty list keeps the order.
    const std::vector<Case> cases{
        {R"(["c","b","a"])", {"c", "b", "b1", "a", "a1", "a2"}},
        {R"(["a2","a"])", {"a", "a2", "a1", "b", "b1", "c"}},
        {R"(["b1","c"])", {"c", "a", "a1", "a2", "b", "b1"}},
        {R"(["x","c","c","a","a1"])", {"c", "a", "a1", "a2", "b", "b1"}},
        {R"([])", {"a", "a1", "a2", "b", "b1", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        // Each case starts from the same order; that call's own refresh is read before the case
        // runs.
        h.ok("reorder_connections", R"({"order":["a","a1","a2","b","b1","c"]})");
        auto refreshes = h.refreshes();
        EXPECT_EQ(h.ok("reorder_connections", R"({"order":)" + c.order + "}").dump(), R"({"status":"reordered"})");
        EXPECT_EQ(order_of(h.live_settings()), c.expected);
        EXPECT_EQ(h.refreshes(), refreshes + 1);
        expect_saved(h);
    }
}

TEST(CreateChildConnection, BuildsTheChildFromParentAndPresetAndSettlesSiblingDefaults) {
    CommandsHarness h;
    auto parent = connection("p", {"llm"});
    parent["display_name"] = "Work";
    // Endpoint and api_version are copied from the parent into the child.
    parent["endpoint_url"] = "http://127.0.0.1:9/v1";
    parent["api_version"] = "2024-10-21";
    h.ok("create_connection", create_args(parent));
    h.ok("create_connection", create_args(connection("q", {"llm"})));

    auto transcribe = h.ok("create_child_connection", child_args("p", "transcribe"));
    auto t_id = transcribe["connection_id"].get<std::string>();
    // The child's name is the parent's display name, an em dash and the preset label.
    EXPECT_EQ(transcribe["display_name"], "Work \u2014 Transcribe Model");
    EXPECT_EQ(transcribe["provider_id"], "openai");
    // The model id comes from the transcribe preset, not from the parent.
    EXPECT_EQ(transcribe["model_id"], "gpt-4o-transcribe");
    EXPECT_EQ(transcribe["capabilities"], json::Json::parse(R"(["stt"])"));
    EXPECT_EQ(transcribe["default_for"], json::Json::parse(R"(["stt"])"));
    EXPECT_EQ(transcribe["parent_id"], "p");
    EXPECT_EQ(transcribe["endpoint_url"], "http://127.0.0.1:9/v1");
    EXPECT_EQ(transcribe["api_version"], "2024-10-21");
    EXPECT_EQ(transcribe["auth_method"], "api_key");
    EXPECT_EQ(transcribe["system_prompt"], domain::ConnectionDefinition::default_system_prompt());
    // A transcribe child carries no audio-only fields.
    EXPECT_FALSE(transcribe.contains("audio_mode"));
    EXPECT_FALSE(transcribe.contains("system_prompt_transcribe"));
    // The child is placed right after its parent and before the next top-level connection.
    EXPECT_EQ(order_of(h.live_settings()), (std::vector<std::string>{"p", t_id, "q"}));
    EXPECT_EQ(h.live_settings().routing_defaults.default_stt_connection_id, t_id);
    // The first speech child switches on stt_paste.
    EXPECT_EQ(action(h, "stt_paste")->enabled, true);

    // A parent may have only one child per capability from this preset.
    EXPECT_EQ(h.error("create_child_connection", child_args("p", "transcribe")),
              "A child connection for this capability already exists");

    // The audio preset ranks higher: it takes the speech default from its sibling.
    auto audio = h.ok("create_child_connection", child_args("p", "audio"));
    auto a_id = audio["connection_id"].get<std::string>();
    EXPECT_EQ(audio["display_name"], "Work \u2014 Audio Model");
    EXPECT_EQ(audio["audio_mode"], "transcribe");
    EXPECT_EQ(audio["system_prompt"], i18n::t("prompt.audio_answer"));
    EXPECT_EQ(audio["system_prompt_transcribe"], i18n::t("prompt.audio_transcription"));
    EXPECT_EQ(audio["default_for"], json::Json::parse(R"(["stt"])"));
    auto live = h.live_settings();
    // A new sibling goes after the existing children of the same parent.
    EXPECT_EQ(order_of(live), (std::vector<std::string>{"p", t_id, a_id, "q"}));
    EXPECT_TRUE(stored(live, t_id).default_for.empty());
    EXPECT_EQ(live.routing_defaults.default_stt_connection_id, a_id);
    expect_saved(h);

    // In the other order the lower-ranked newcomer gives way.
    h.ok("create_connection", create_args(connection("r", {"llm"})));
    auto r_audio = h.ok("create_child_connection", child_args("r", "audio"))["connection_id"].get<std::string>();
    auto r_transcribe = h.ok("create_child_connection", child_args("r", "transcribe"));
    // The newcomer gets an empty default_for; r_audio keeps the stt default.
    EXPECT_EQ(r_transcribe["default_for"], json::Json::array());
    EXPECT_EQ(stored(h.live_settings(), r_audio).default_for, Caps{Capability::Stt});
}

TEST(CreateChildConnection, RefusalsChangeNothing) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("p", {"llm"})));
    // A connection with an unknown provider can be stored; only making a child for it fails.
    h.ok("create_connection", create_args(connection("odd", {"llm"}, {}, "nope")));
    auto child = h.ok("create_child_connection", child_args("p", "transcribe"))["connection_id"].get<std::string>();
    h.ok("create_connection", create_args(connection("g", {"llm"}, {}, "groq")));
    const std::string cmd = "create_child_connection";
    struct Case {
        std::string args;
        std::string error;
    };
    // Lookup errors come back as plain messages, while argument errors use the invalid-args frame
    // with the parser's detail.
    const std::vector<Case> cases{
        {child_args("missing", "transcribe"), "Parent connection not found"},
        {child_args(child, "transcribe"), "Cannot create children of child connections"},
        {child_args("odd", "transcribe"), "Unknown provider: nope"},
        {child_args("p", "video"), "Child preset not found"},
        {child_args("g", "transcribe"), "Child preset not found"},
        {child_args("p", "transcribe"), "A child connection for this capability already exists"},
        {R"({"parentId":"p"})", missing_key("request", cmd)},
        {R"({"request":{"preset_id":"audio"}})", missing_key("parentId", cmd)},
        {R"({"parentId":"p","request":{}})", invalid_args("request", cmd, "missing field `preset_id`")},
        {R"({"parentId":"p","request":"audio"})",
         invalid_args("request", cmd, "invalid type: string \"audio\", expected struct CreateChildRequest")},
        {R"({"parentId":"p","request":{"preset_id":"audio","preset_id":"audio"}})",
         invalid_args("request", cmd, "duplicate field `preset_id`")},
        {R"({"parentId":"p","request":{"preset_id":5}})",
         invalid_args("request", cmd, "invalid type: integer `5`, expected a string")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto before = h.snapshot();
        EXPECT_EQ(h.error(cmd, c.args), c.error);
        EXPECT_TRUE(h.snapshot() == before);
    }
    // The array form of the request is read too.
    EXPECT_TRUE(h.call(cmd, R"({"parentId":"p","request":["audio"]})").ok);
}

TEST(SaveConnectionSecret, StoresTheSecretWithoutTouchingTheSettings) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    auto before = h.snapshot();
    const std::string cmd = "save_connection_secret";
    struct Case {
        std::string args;
        std::string error;
    };
    // An empty secret is refused before the connection is looked up, which is why "nobody" gives
    // "Secret value required" here but "Connection not found" with a value.
    const std::vector<Case> cases{
        {R"({"connectionId":"nobody","payload":{"secret":""}})", "Secret value required"},
        {R"({"connectionId":"nobody","payload":{"secret":"k"}})", "Connection not found"},
        {R"({"connectionId":"c1"})", missing_key("payload", cmd)},
        {R"({"payload":{"secret":"k"}})", missing_key("connectionId", cmd)},
        {R"({"connectionId":"c1","payload":{}})", invalid_args("payload", cmd, "missing field `secret`")},
        {R"({"connectionId":"c1","payload":{"secret":1}})",
         invalid_args("payload", cmd, "invalid type: integer `1`, expected a string")},
        {R"({"connectionId":"c1","payload":"k"})",
         invalid_args("payload", cmd, "invalid type: string \"k\", expected struct SaveSecretRequest")},
        {R"({"connectionId":"c1","payload":{"secret":"a","secret":"b"}})",
         invalid_args("payload", cmd, "duplicate field `secret`")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(h.error(cmd, c.args), c.error);
        EXPECT_TRUE(h.snapshot() == before);
    }

    // The keyring's failure text is passed back verbatim.
    h.app.secrets->fail_writes_with("Failed to save secret: the keyring is locked");
    EXPECT_EQ(h.error(cmd, R"({"connectionId":"c1","payload":{"secret":"sk-1"}})"),
              "Failed to save secret: the keyring is locked");
    h.app.secrets->fail_writes_with(std::nullopt);

    // The secret is stored untrimmed, under an item key that includes the provider. Saving neither
    // refreshes nor rewrites the settings file.
    EXPECT_EQ(h.ok(cmd, R"({"connectionId":"c1","payload":{"secret":"  sk-1 "}})").dump(), R"({"status":"saved"})");
    EXPECT_EQ(h.app.secrets->items(), (std::map<std::string, std::string>{{"c1::api_key@openai", "  sk-1 "}}));
    EXPECT_EQ(h.refreshes(), before.refreshes);
    EXPECT_EQ(read_file(h.app.settings_path()), before.settings_file);
}

TEST(SaveConnectionSecret, OAuthCredentialsLeftOutKeepTheirStoredValues) {
    CommandsHarness h;
    auto oauth = connection("ent", {"llm"}, {}, "azure-openai");
    oauth["auth_method"] = "oauth2";
    oauth["token_url"] = "https://login.example.test/token";
    h.ok("create_connection", create_args(oauth));
    h.ok("create_connection", create_args(connection("plain", {"llm"})));
    const std::string full = R"({"client_id":"ID1","client_secret":"S1","app_key":"A1"})";
    struct Case {
        std::string name;
        std::string id;
        std::optional<std::string> before;
        std::string sent;
        std::string after;
        bool before_unmarked = false;  // saved before providers were recorded
    };
    // For oauth2, the sent JSON is merged field by field into the stored JSON: absent fields keep
    // their stored value, and empty strings overwrite. A missing or non-JSON stored value counts
    // as all empty. Text that is not JSON, a send with all three fields, or a key-based connection
    // is stored exactly as sent. An item without a provider is left alone, and a new one is
    // written beside it.
    const std::vector<Case> cases{
        {"a new client secret alone", "ent", full, R"({"client_secret":"S2"})",
         R"({"client_id":"ID1","client_secret":"S2","app_key":"A1"})"},
        {"a field typed and emptied", "ent", full, R"({"client_id":"ID2","app_key":""})",
         R"({"client_id":"ID2","client_secret":"S1","app_key":""})"},
        {"nothing stored yet", "ent", std::nullopt, R"({"client_secret":"S2"})",
         R"({"client_id":"","client_secret":"S2","app_key":""})"},
        {"a plain key stored before the switch", "ent", "sk-old", R"({"client_id":"ID2"})",
         R"({"client_id":"ID2","client_secret":"","app_key":""})"},
        {"all three sent: stored as sent", "ent", full, R"({ "client_id": "ID3", "client_secret": "S3", "app_key": "" })",
         R"({ "client_id": "ID3", "client_secret": "S3", "app_key": "" })"},
        {"not credentials: stored as sent", "ent", full, "sk-plain", "sk-plain"},
        {"a key connection stores the text as it is", "plain", "sk-old", R"({"client_secret":"S2"})",
         R"({"client_secret":"S2"})"},
        // It may be another provider's: a save neither takes from it nor replaces it.
        {"an item saved before providers were recorded stays as it is", "ent", full, R"({"client_secret":"S2"})",
         R"({"client_id":"","client_secret":"S2","app_key":""})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both connections' items so that each case starts only with its own before value.
        for (const char* id : {"ent", "plain"}) h.app.secrets->remove(id);
        const std::string provider = c.id == "ent" ? "azure-openai" : "openai";
        // Without a provider, the item is stored under the key with no @provider suffix, as in the
        // expected map below.
        if (c.before)
            h.app.secrets->put(c.id, "api_key", *c.before,
                               c.before_unmarked ? std::nullopt : std::optional<std::string>(provider));
        auto args = json::dump_compact(json::Json{{"connectionId", c.id}, {"payload", {{"secret", c.sent}}}});
        EXPECT_EQ(h.ok("save_connection_secret", args).dump(), R"({"status":"saved"})");
        std::map<std::string, std::string> expected{{c.id + "::api_key@" + provider, c.after}};
        if (c.before_unmarked) expected[c.id + "::api_key"] = *c.before;
        EXPECT_EQ(h.app.secrets->items(), expected);
    }
}

TEST(GetConnections, SortedKeysAndSecretsFoundThroughTheParent) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("p", {"llm"})));
    auto child = h.ok("create_child_connection", child_args("p", "transcribe"))["connection_id"].get<std::string>();
    h.ok("create_connection", create_args(connection("lonely", {"llm"})));
    h.app.secrets->put("p", "api_key", "sk-parent");

    LogCapture logs;
    auto listed = h.ok("get_connections");
    EXPECT_EQ(logs.containing("[cmd] get_connections called").size(), 1u);
    ASSERT_EQ(listed.size(), 3u);
    std::vector<bool> secrets;
    for (const auto& c : listed) {
        std::vector<std::string> keys;
        // Member order is kept as sent, so sorted keys show that the command sorts them.
        for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << c.dump();
        secrets.push_back(c["has_secret"].get<bool>());
    }
    // The child is listed directly after its parent.
    EXPECT_EQ(listed[1]["connection_id"], child);
    // The child reports a secret through its parent's key; lonely has none.
    EXPECT_EQ(secrets, (std::vector<bool>{true, true, false}));
    // Only a flag is reported, never the secret text itself.
    EXPECT_EQ(listed[2].dump().find("sk-parent"), std::string::npos);
}

TEST(GetConnections, LockedKeyringIsNeverAskedToUnlockAndItsKeysStillShow) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("p", {"llm"})));
    h.ok("create_connection", create_args(connection("none", {"llm"})));
    h.app.secrets->put("p", "api_key", "sk-parent");
    // The fixture would grant an unlock if asked; unlock_requests staying at 0 shows it never was
    // asked.
    h.app.secrets->lock_keyring(/*grant=*/true);
    auto listed = h.ok("get_connections");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["has_secret"], true);
    EXPECT_EQ(listed[1]["has_secret"], false);
    EXPECT_EQ(h.app.secrets->unlock_requests(), 0);
}

TEST(ConnectionCommands, BadArgumentsAreRefusedWithTheWireTexts) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    auto before = h.snapshot();
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    // Capability names are matched case-sensitively, and a null display_name is refused. For
    // reorder_connections, args that are an array rather than an object report the key as missing.
    const std::vector<Case> cases{
        {"create_connection", "{}", missing_key("connection", "create_connection")},
        {"create_connection", create_args(connection("c1", {"stt"})), "Connection ID already exists"},
        {"create_connection", R"({"connection":{"provider_id":"openai","capabilities":["llm"]}})",
         invalid_args("connection", "create_connection", "missing field `model_id`")},
        {"create_connection", R"({"connection":{"provider_id":"openai","capabilities":["LLM"],"model_id":"m"}})",
         invalid_args("connection", "create_connection",
                      "unknown variant `LLM`, expected one of `stt`, `llm`, `vision`, `embedding`")},
        {"create_connection", R"({"connection":"c"})",
         invalid_args("connection", "create_connection",
                      "invalid type: string \"c\", expected struct ConnectionDefinition")},
        {"create_connection",
         R"({"connection":{"provider_id":"openai","capabilities":["llm"],"model_id":"m","display_name":null}})",
         invalid_args("connection", "create_connection", "invalid type: null, expected a string")},
        {"update_connection", update_args("nobody", connection("nobody", {"llm"})), "Connection not found"},
        {"update_connection", R"({"connectionId":"c1"})", missing_key("connection", "update_connection")},
        {"update_connection", R"({"connection":{}})", missing_key("connectionId", "update_connection")},
        {"delete_connection", R"({"connectionId":["c1"]})",
         invalid_args("connectionId", "delete_connection", "invalid type: sequence, expected a string")},
        {"reorder_connections", R"({"order":"c1"})",
         invalid_args("order", "reorder_connections", "invalid type: string \"c1\", expected a sequence")},
        {"reorder_connections", R"({"order":[1]})",
         invalid_args("order", "reorder_connections", "invalid type: integer `1`, expected a string")},
        {"reorder_connections", R"([])", missing_key("order", "reorder_connections")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        EXPECT_EQ(h.error(c.name, c.args), c.error);
        EXPECT_TRUE(h.snapshot() == before);
    }
}

TEST(ConnectionCommands, FailedSaveKeepsTheChangeInMemory) {
    CommandsHarness h;
    // Removing the data directory makes the save fail with the OS error text.
    std::filesystem::remove_all(h.app.data_dir);
    EXPECT_EQ(h.error("create_connection", create_args(connection("c1", {"llm"}))),
              "No such file or directory (os error 2)");
    // The change stays applied in memory, its connection actions are switched on, and no refresh
    // is sent.
    EXPECT_EQ(order_of(h.live_settings()), std::vector<std::string>{"c1"});
    EXPECT_TRUE(action(h, "default_rewrite")->enabled);
    EXPECT_EQ(h.refreshes(), 0u);
}

// The next start would refuse such a settings.json and lose every connection.
TEST(ConnectionCommands, ChangeTooLargeForSettingsFileIsRefusedBeforeItIsApplied) {
    CommandsHarness h;
    h.ok("create_connection", create_args(connection("c1", {"llm"})));
    auto big = connection("c2", {"llm", "stt"}, {"llm"});
    // 11 × 1048576 bytes gives a file over the 10 MB limit, reported as 11.0 MB.
    big["system_prompt"] = std::string(11 * 1048576, 'x');
    auto grown = connection("c1", {"llm"});
    grown["system_prompt"] = std::string(11 * 1048576, 'x');
    struct Case {
        std::string name, args;
    };
    const std::vector<Case> cases{{"create_connection", create_args(big)},
                                  {"update_connection", update_args("c1", grown)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = h.snapshot();
        auto error = h.error(c.name, c.args);
        // Only the prefix is fixed; a failure prints just the first 200 characters of the long
        // error text.
        EXPECT_TRUE(error.starts_with("Settings file too large (11.0 MB, max 10 MB)")) << error.substr(0, 200);
        EXPECT_TRUE(h.snapshot() == before);
    }
}

}  // namespace
}  // namespace korvala::testing
