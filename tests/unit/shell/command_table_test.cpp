/*
 * Checks that register_all_commands puts each listed shell command on the expected lane, as
 * reported by dispatcher.runs. The window logic is built over in-memory window and app doubles
 * with a callback that does nothing, so registration needs no real platform. No command is ever
 * invoked; only the lane recorded at registration is read.
 */
#include <gtest/gtest.h>

#include "doubles/memory_windows.hpp"
#include "shell/command_table.hpp"

namespace korvala {
namespace {

TEST(CommandTable, RegistersTheCommandsWithTheirThreads) {
    testing::MemoryWindowHost windows;
    testing::MemoryAppControl app;
    shell::StateRegistry states;
    shell::WindowLogic logic(windows, app, states, [] {});
    shell::Dispatcher dispatcher(2);
    shell::register_all_commands(dispatcher, states, logic);

    // These commands must report Runs::Main.
    const std::vector<std::string> main_commands{
        "get_health",          "get_ui_text",          "get_providers",         "get_history",
        "get_clipboard_preview", "write_clipboard",    "write_clipboard_image", "set_close_on_x",
        "set_window_mode",     "close_splash",         "get_settings",          "get_settings_defaults",
        "patch_settings",      "restore_default_quick_prompts", "create_connection",
        "update_connection",   "reorder_connections",   "create_child_connection",
        "get_actions",         "create_action",        "update_action",
        "delete_action",       "reorder_actions",      "restore_default_actions"};
    // The commands that call the keyring: it may take seconds to answer, or
    // wait for its unlock prompt.
    const std::vector<std::string> async_commands{"execute_action", "execute_quick_prompt", "transcribe_audio",
                                                  "get_connections", "delete_connection", "save_connection_secret",
                                                  "get_model_catalog", "refresh_model_catalog",
                                                  "show_recording_overlay", "hide_recording_overlay",
                                                  "set_overlay_processing",
                                                  // The capture waits for the sound server, never on the main thread.
                                                  "list_audio_inputs", "start_audio_capture", "pause_audio_capture",
                                                  "resume_audio_capture", "stop_audio_capture", "cancel_audio_capture"};
    // The pinned counts, 24 and 17, make a name added to or dropped from a list fail the test
    // unless the expected total is changed with it.
    EXPECT_EQ(main_commands.size(), 24u);
    EXPECT_EQ(async_commands.size(), 17u);
    for (const auto& name : main_commands) EXPECT_EQ(dispatcher.runs(name), shell::Runs::Main) << name;
    for (const auto& name : async_commands) EXPECT_EQ(dispatcher.runs(name), shell::Runs::Async) << name;
    // The trigger editors' pause of the global triggers.
    EXPECT_EQ(dispatcher.runs("set_triggers_paused"), shell::Runs::Main);
}

}  // namespace
}  // namespace korvala
