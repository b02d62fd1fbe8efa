// korvala-test-host: the real application state, setup and commands with
// in-memory platform doubles, carried over HTTP on 127.0.0.1 for browser and
// acceptance tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "domain/json.hpp"
#include "doubles/fixed_cursor_locator.hpp"
#include "doubles/keystroke_recorder.hpp"
#include "doubles/memory_clipboard.hpp"
#include "doubles/memory_input_source.hpp"
#include "doubles/memory_secret_store.hpp"
#include "doubles/memory_windows.hpp"
#include "host/event_hub.hpp"
#include "host/host_server.hpp"
#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"
#include "shell/command_table.hpp"
#include "shell/setup.hpp"
#include "shell/window_config.hpp"

using namespace korvala;

namespace {

struct Options {
    int port = 0;
    std::string home;
    std::string ca_file;
    std::string secret_store = "memory";
    std::string model_list_url;
};

int usage() {
    std::fprintf(stderr,
                 "usage: korvala-test-host --port N --home DIR [--ca-file F] [--secret-store memory|keyring] "
                 "[--model-list-url U]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string port;
        if (a == "--port") {
            if (!value(port)) return false;
            o.port = std::atoi(port.c_str());
        } else if (a == "--home") {
            if (!value(o.home)) return false;
        } else if (a == "--ca-file") {
            if (!value(o.ca_file)) return false;
        } else if (a == "--secret-store") {
            if (!value(o.secret_store) || (o.secret_store != "memory" && o.secret_store != "keyring")) return false;
        } else if (a == "--model-list-url") {
            if (!value(o.model_list_url)) return false;
        } else {
            return false;
        }
    }
    return !o.home.empty();
}

nlohmann::json clipboard_json(const testing::MemoryClipboard& board) {
    nlohmann::json out = nlohmann::json::object();
    auto text = board.text();
    out["text"] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    auto image = board.image();
    out["has_image"] = image.has_value();
    out["image_bytes"] = image ? image->size() : 0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage();
    std::filesystem::create_directories(options.home);
    setenv("HOME", options.home.c_str(), 1);
    spdlog::set_default_logger(spdlog::stderr_logger_mt("korvala-test-host"));

    auto windows = std::make_unique<testing::MemoryWindowHost>();
    auto app = std::make_unique<testing::MemoryAppControl>();
    auto urls = std::make_unique<testing::MemoryUrlOpener>();
    auto status_item = std::make_unique<testing::MemoryStatusItem>();
    auto events = std::make_shared<host::EventHub>();
    auto input = std::make_shared<testing::MemoryInputSource>();
    auto keys = std::make_shared<testing::KeystrokeRecorder>();
    auto board = std::make_shared<testing::MemoryClipboard>();

    shell::StateRegistry states;
    states.manage(std::make_shared<shell::WindowModeState>());
    states.manage(std::make_shared<shell::CloseOnXState>());
    states.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{events, windows.get(), app.get(), urls.get()}));
    shell::WindowLogic logic(*windows, *app, states, [&states] { shell::stop_services(states); });
    shell::Dispatcher dispatcher;
    shell::register_all_commands(dispatcher, states, logic);
    for (const auto& spec : shell::configured_windows()) windows->create(spec);

    shell::PlatformServices services;
    services.input = input;
    services.keystrokes = keys;
    services.clipboard = board;
    services.cursor = std::make_shared<testing::FixedCursorLocator>();
    if (options.secret_store == "keyring") {
        services.secrets =
            std::make_shared<secrets::KeychainSecretStore>(platform::secret_service::make_secret_service_keyring());
    } else {
        services.secrets = std::make_shared<testing::MemorySecretStore>();
    }
    services.events = events;
    services.windows = windows.get();
    services.status_item = status_item.get();
    services.app = app.get();
    services.urls = urls.get();
    services.splash_timeout = false;
    if (!options.ca_file.empty()) {
        services.provider_settings.ca_file = options.ca_file;
        services.catalog_options.ca_file = options.ca_file;
    }
    if (!options.model_list_url.empty()) services.catalog_options.url = options.model_list_url;

    auto state = shell::setup(states, logic, services);
    if (!state) {
        std::fprintf(stderr, "setup failed: %s\n", state.error().message.c_str());
        return 1;
    }

    host::HostHooks hooks;
    hooks.clipboard = [board] { return clipboard_json(*board); };
    hooks.set_clipboard = [board](const nlohmann::json& body) {
        std::optional<std::string> text;
        if (body.contains("text") && body["text"].is_string()) text = body["text"].get<std::string>();
        board->set_contents_as_other_app(text, std::nullopt);
    };
    hooks.keystrokes = [keys] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : keys->entries()) {
            const char* kind = e.kind == testing::KeystrokeEntry::Kind::PasteChord       ? "paste"
                               : e.kind == testing::KeystrokeEntry::Kind::SourceCreated ? "source_created"
                                                                                       : "source_released";
            list.push_back(kind);
        }
        return list;
    };
    hooks.hotkeys = [&states] {
        nlohmann::json out = nlohmann::json::object();
        if (auto s = states.get<shell::AppState>()) {
            std::lock_guard lock(s->action_catalog->mutex);
            nlohmann::json actions = nlohmann::json::array();
            for (const auto& a : s->action_catalog->value.actions) {
                if (!a.enabled) continue;
                actions.push_back({{"action_id", a.id},
                                   {"direct_hotkey", a.direct_hotkey ? nlohmann::json(*a.direct_hotkey) : nullptr},
                                   {"mouse_trigger", a.mouse_trigger ? nlohmann::json(*a.mouse_trigger) : nullptr}});
            }
            out["actions"] = actions;
            std::lock_guard settings_lock(s->settings->mutex);
            out["main_chord"] = s->settings->document.actions.main_trigger.chord;
        }
        return out;
    };

    host::HostServer server(dispatcher, *events, *windows, *urls, hooks);
    int port = server.bind(options.port);
    if (port < 0) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", options.port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.listen();
    shell::stop_services(states);
    return 0;
}
