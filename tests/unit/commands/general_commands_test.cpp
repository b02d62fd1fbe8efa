/*
 * Exercises the general commands through CommandsHarness. Tests cover the refusal of state
 * commands before setup, the provider listing, history limits, the clipboard preview and writes,
 * and the base64 and size checks on clipboard image writes. The harness helpers ok, error and call
 * run one command and return its value, its error text or both. The app's doubles record clipboard
 * writes and events, and LogCapture collects log lines.
 */
#include <gtest/gtest.h>

#include <thread>

#include "doubles/log_capture.hpp"
#include "infrastructure/clipboard/image_codec.hpp"
#include "shell/dispatcher.hpp"
#include "unit/commands/commands_harness.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;

// Builds width × height RGBA pixels, four bytes each and all of one value, then encodes them as
// PNG. The size_t cast makes the multiplication happen in size_t; the dereference assumes the
// encoding succeeds.
std::string png_of(std::uint32_t width, std::uint32_t height) {
    clipboard::ClipboardImage image{width, height, std::string(std::size_t(width) * height * 4, '\x40')};
    return *clipboard::encode_png(image);
}

TEST(CommandsBeforeSetup, EveryStateCommandIsRefusedButArgumentsAreReadFirst) {
    // with_state false builds the harness without the managed app state, as before setup finishes.
    CommandsHarness h({}, /*with_state=*/false);
    struct Case {
        std::string name;
        std::string args;
    };
    // Every argument below is well formed, so the only possible refusal is the missing state.
    const std::vector<Case> cases{
        {"get_providers", "{}"},
        {"get_history", "{}"},
        {"get_clipboard_preview", "{}"},
        {"write_clipboard", R"({"text":"x"})"},
        {"write_clipboard_image", R"({"imageBase64":"QQ=="})"},
        {"get_settings", "{}"},
        {"patch_settings", R"({"patch":{}})"},
        {"restore_default_quick_prompts", "{}"},
        {"get_connections", "{}"},
        {"create_connection", R"({"connection":{"provider_id":"openai","capabilities":["llm"],"model_id":"m"}})"},
        {"update_connection",
         R"({"connectionId":"a","connection":{"provider_id":"openai","capabilities":["llm"],"model_id":"m"}})"},
        {"delete_connection", R"({"connectionId":"a"})"},
        {"reorder_connections", R"({"order":[]})"},
        {"create_child_connection", R"({"parentId":"a","request":{"preset_id":"audio"}})"},
        {"save_connection_secret", R"({"connectionId":"a","payload":{"secret":""}})"},
        {"get_actions", "{}"},
        {"create_action",
         R"({"action":{"kind":"user","mode":"ai_transform","display_key":"d","description_key":"e"}})"},
        {"update_action", R"({"actionId":"a","action":{"id":"a","kind":"user","mode":"ai_transform","display_key":"d",)"
                          R"("description_key":"e"}})"},
        {"delete_action", R"({"actionId":"a"})"},
        {"reorder_actions", R"({"order":[]})"},
        {"restore_default_actions", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.error(c.name, c.args), shell::state_not_managed(c.name));
    }
    // Missing or mistyped arguments are reported ahead of the missing state, which shows that the
    // arguments are parsed first.
    EXPECT_EQ(h.error("write_clipboard"), missing_key("text", "write_clipboard"));
    EXPECT_EQ(h.error("delete_action", R"({"actionId":7})"),
              invalid_args("actionId", "delete_action", "invalid type: integer `7`, expected a string"));

    // The defaults need no state, and every command but those that call the
    // keyring (it may be slow to answer, or ask the user) runs on the main thread.
    auto defaults = h.ok("get_settings_defaults");
    // Only the counts are checked here: 25 quick prompts and 57 curated STT languages.
    EXPECT_EQ(defaults["quick_prompts"].size(), 25u);
    EXPECT_EQ(defaults["curated_stt_languages"].size(), 57u);
    // Exactly three commands run asynchronously: the secret save, the connection list and the
    // connection delete. All the others are expected on the main thread.
    for (const auto& c : cases)
        EXPECT_EQ(h.dispatcher.runs(c.name),
                  c.name == "save_connection_secret" || c.name == "get_connections" || c.name == "delete_connection"
                      ? shell::Runs::Async
                      : shell::Runs::Main)
            << c.name;
}

TEST(GetProviders, ViewsInDisplayOrderWithTextsFilledIn) {
    CommandsHarness h;
    LogCapture logs;
    auto providers = h.ok("get_providers");
    EXPECT_EQ(logs.containing("[cmd] get_providers called").size(), 1u);
    // Eleven providers in display order, with openai first and the hidden mock provider last.
    ASSERT_EQ(providers.size(), 11u);
    EXPECT_EQ(providers[0]["provider_id"], "openai");
    EXPECT_EQ(providers[10]["provider_id"], "mock");
    EXPECT_EQ(providers[10]["hidden"], true);

    const auto& openai = providers[0];
    std::vector<std::string> keys;
    for (auto it = openai.begin(); it != openai.end(); ++it) keys.push_back(it.key());
    // The key order is part of the expected output, so the view must serialise its fields in this
    // fixed sequence.
    EXPECT_EQ(keys, (std::vector<std::string>{"provider_id", "display_name", "capabilities", "requires_auth",
                                              "requires_endpoint", "provider_class", "hidden", "curated_models",
                                              "model_caps", "setup_hint", "api_key_help_url", "supported_auth_methods",
                                              "child_presets", "recommended_model"}));
    EXPECT_EQ(openai["recommended_model"], "gpt-4.1");
    EXPECT_EQ(openai["curated_models"]["stt"][1], "gpt-4o-transcribe");
    EXPECT_EQ(openai["model_caps"]["gpt-audio"], json::Json::parse(R"(["audio"])"));
    ASSERT_EQ(openai["child_presets"].size(), 2u);
    // Compared as a dump, so the preset's field order and every text must match exactly.
    EXPECT_EQ(openai["child_presets"][0].dump(),
              R"({"preset_id":"transcribe","label":"Add Transcribe Model","description":"Speech-to-text (best for )"
              R"(transcription): uses gpt-4o-transcribe.","model_id":"gpt-4o-transcribe","capabilities":["stt"],)"
              R"("default_for":["stt"],"default_priority":0})");

    // Returns a null JSON value when the id is absent, instead of failing inside the loop.
    auto find = [&](const std::string& id) {
        for (const auto& p : providers)
            if (p["provider_id"] == id) return p;
        return json::Json();
    };
    auto ollama = find("ollama");
    EXPECT_EQ(ollama["default_endpoint_url"], "http://localhost:11434/v1");
    // Optional fields the provider lacks are left out of the view rather than sent as null, and
    // display_order never appears in it.
    EXPECT_FALSE(ollama.contains("recommended_model"));
    EXPECT_FALSE(ollama.contains("setup_hint"));
    EXPECT_FALSE(ollama.contains("display_order"));
}

TEST(GetHistory, NewestFirstWithinTheLimitAndEmptyWhenDisabled) {
    CommandsHarness h;
    // Four entries, a1 to a4, are added straight to the store, so the listing should return a4
    // first.
    for (int i = 1; i <= 4; ++i) {
        history::HistoryEntry entry;
        entry.action_id = "a" + std::to_string(i);
        entry.status = "success";
        std::lock_guard lock(h.app.state->history->mutex);
        h.app.state->history->store.add(entry);
    }
    auto listed = h.ok("get_history");
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["action_id"], "a4");
    EXPECT_EQ(listed[3]["action_id"], "a1");

    // max_entries limits only the listing: with 2, the list is a4 then a3.
    h.ok("patch_settings", R"({"patch":{"history":{"max_entries":2}}})");
    listed = h.ok("get_history");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1]["action_id"], "a3");

    h.ok("patch_settings", R"({"patch":{"history":{"max_entries":0}}})");
    EXPECT_EQ(h.ok("get_history"), json::Json::array());

    // A disabled history lists nothing even with a limit of 15.
    h.ok("patch_settings", R"({"patch":{"history":{"enabled":false,"max_entries":15}}})");
    EXPECT_EQ(h.ok("get_history"), json::Json::array());
    std::lock_guard lock(h.app.state->history->mutex);
    EXPECT_EQ(h.app.state->history->store.size(), 4u);  // kept, only not listed
}

TEST(ClipboardCommands, PreviewShowsWhatTheMonitorSawAndWritesReachTheClipboard) {
    CommandsHarness h;
    // Before anything is copied, the preview reports only an empty content type.
    EXPECT_EQ(h.ok("get_clipboard_preview").dump(), R"({"content_type":"empty"})");

    h.app.board->set_text_as_other_app("copied elsewhere");
    // The monitor notices a change on its own schedule, so the test polls every 10 ms, for up to 3
    // s, for the clipboard-changed event.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (h.app.events->named("clipboard-changed").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // char_count 16 is the length of "copied elsewhere".
    EXPECT_EQ(h.ok("get_clipboard_preview").dump(),
              R"({"content_type":"text","preview":"copied elsewhere","char_count":16})");

    EXPECT_TRUE(h.ok("write_clipboard", R"({"text":"from the panel \u00e9"})").is_null());
    EXPECT_EQ(h.app.board->text(), "from the panel \xc3\xa9");
    EXPECT_EQ(h.error("write_clipboard", R"({"text":null})"),
              invalid_args("text", "write_clipboard", "invalid type: null, expected a string"));

    std::string png = png_of(3, 2);
    // A real PNG sent as base64 is decoded and written, and it reads back as the same 3 × 2 image.
    auto reply = h.call("write_clipboard_image", R"({"imageBase64":")" + clipboard::base64(png) + R"("})");
    EXPECT_TRUE(reply.ok) << reply;
    ASSERT_TRUE(h.app.board->image());
    auto written = clipboard::decode_image(*h.app.board->image());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 3u);
    EXPECT_EQ(written->height, 2u);
}

TEST(WriteClipboardImage, RefusesBadBase64WithTheDecodersDescriptionAndWritesNothing) {
    CommandsHarness h;
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // Decoding is strict. Padding is required, and whitespace, trailing data after padding and the
    // URL-safe alphabet are refused. Non-zero leftover bits in the last symbol are refused too.
    const std::vector<Case> cases{
        {"QQ==", ""},
        {"QUI=", ""},
        {"QUJD", ""},
        {"", ""},
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUJD=", "Invalid padding"},
        {"QUJDRA", "Invalid padding"},
        {"Q", "Invalid input length: 1"},
        {"QUJDR===", "Invalid input length: 5"},
        {"QU!D", "Invalid symbol 33, offset 2."},
        {"QUJD\nRA==", "Invalid symbol 10, offset 4."},
        {"QQ==QQ==", "Invalid symbol 81, offset 4."},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"-_8=", "Invalid symbol 45, offset 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json::Json args = {{"imageBase64", c.text}};
        auto reply = h.call("write_clipboard_image", json::dump_compact(args));
        // Accepted strings decode but are not PNG data, so the command still succeeds.
        if (c.error.empty()) {
            EXPECT_TRUE(reply.ok) << reply;
        } else {
            EXPECT_EQ(reply.value, "Invalid base64: " + c.error);
        }
    }
    // Nothing above is an image: the decode failures are only logged.
    EXPECT_TRUE(h.app.board->writes().empty());

    LogCapture logs;
    // Valid base64 that is not a PNG still returns null. The failure is only logged once, and
    // nothing is written.
    EXPECT_TRUE(h.ok("write_clipboard_image", R"({"imageBase64":"aGVsbG8gd29ybGQ="})").is_null());
    EXPECT_EQ(logs.containing("Failed to decode PNG for clipboard write: ").size(), 1u);
    EXPECT_TRUE(h.app.board->writes().empty());

    EXPECT_EQ(h.error("write_clipboard_image"), missing_key("imageBase64", "write_clipboard_image"));
    EXPECT_EQ(h.error("write_clipboard_image", R"({"imageBase64":[1]})"),
              invalid_args("imageBase64", "write_clipboard_image", "invalid type: sequence, expected a string"));
}

// 69,905,067 characters pass and 69,905,068 are refused. The 71.5 MB shown for 100,000,000
// characters matches three quarters of the length in MiB: 75,000,000 / 1,048,576 ≈ 71.5.
TEST(WriteClipboardImage, SizeLimitIsCheckedBeforeDecoding) {
    EXPECT_FALSE(commands::image_text_too_large(69'905'067));
    EXPECT_TRUE(commands::image_text_too_large(69'905'068));
    EXPECT_EQ(commands::image_too_large_message(100'000'000), "Image too large (71.5 MB, max 50 MB)");
    CommandsHarness h;
    // Just over the limit: refused by its size, although the text is not even base64.
    std::string args = R"({"imageBase64":")" + std::string(69'905'068, '!') + R"("})";
    EXPECT_EQ(h.error("write_clipboard_image", args), "Image too large (50.0 MB, max 50 MB)");
    EXPECT_TRUE(h.app.board->writes().empty());
}

}  // namespace
}  // namespace korvala::testing
