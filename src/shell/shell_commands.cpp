#include "shell/shell_commands.hpp"

#include <spdlog/spdlog.h>

#include "domain/ui_text.hpp"
#include "domain/version.hpp"
#include "shell/app_state.hpp"

namespace korvala::shell {

void register_shell_commands(Dispatcher& dispatcher, StateRegistry& states, WindowLogic& windows) {
    dispatcher.add("get_health", Runs::Main, [&states](const CallArgs& call) -> Result<json::Json> {
        if (!states.get<AppState>()) return fail(state_not_managed(call.command));
        spdlog::info("[cmd] get_health called \u2014 IPC + State ready");
        json::Json reply = json::Json::object();
        reply["status"] = "ok";
        reply["version"] = kVersion;
        return reply;
    });

    dispatcher.add("get_ui_text", Runs::Main, [](const CallArgs&) -> Result<json::Json> {
        spdlog::info("[cmd] get_ui_text called");
        json::Json reply = json::Json::object();
        for (const auto& [key, text] : i18n::catalog()) reply[key] = text;
        return reply;
    });

    dispatcher.add("set_close_on_x", Runs::Main, [&states](const CallArgs& call) -> Result<json::Json> {
        auto close = arg<bool>(call, "close");
        if (!close) return tl::unexpected(close.error());
        auto state = states.get<CloseOnXState>();
        if (!state) return fail(state_not_managed(call.command));
        state->set(*close);
        return nullptr;
    });

    dispatcher.add("set_window_mode", Runs::Main, [&states](const CallArgs& call) -> Result<json::Json> {
        auto mode = arg<std::string>(call, "mode");
        if (!mode) return tl::unexpected(mode.error());
        auto state = states.get<WindowModeState>();
        if (!state) return fail(state_not_managed(call.command));
        state->set(*mode);
        return nullptr;
    });

    dispatcher.add("close_splash", Runs::Main, [&windows](const CallArgs&) -> Result<json::Json> {
        windows.close_splash();
        return nullptr;
    });
}

}  // namespace korvala::shell
