// korvala-test-host: the real application state, setup and commands with
// in-memory platform doubles, carried over HTTP on 127.0.0.1 for browser and
// acceptance tests.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "application/capture_service.hpp"
#include "config/data_dir.hpp"
#include "config/data_file.hpp"
#include "domain/json.hpp"
#include "doubles/fixed_cursor_locator.hpp"
#include "doubles/memory_audio_capture.hpp"
#include "doubles/keystroke_recorder.hpp"
#include "doubles/memory_clipboard.hpp"
#include "doubles/memory_input_source.hpp"
#include "doubles/memory_secret_store.hpp"
#include "doubles/memory_windows.hpp"
#include "host/event_hub.hpp"
#include "host/host_server.hpp"
#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"
#include "shell/allocator.hpp"
#include "shell/command_table.hpp"
#include "shell/setup.hpp"
#include "shell/window_config.hpp"

using namespace korvala;

namespace {

// Command-line settings after parse. The model-list timeout stays text until main converts it,
// once parse has checked it is positive.
struct Options {
    int port = 0;
    std::string home;
    std::string ca_file;
    std::string secret_store = "memory";
    std::string model_list_url;
    std::size_t recording_limit_bytes = 0;  // 0: the program's own
    std::string model_list_timeout_ms;
};

// Exit code 2 signals a usage error, separate from the 1 used for setup or bind failures.
int usage() {
    std::fprintf(stderr,
                 "usage: korvala-test-host --port N --home DIR [--ca-file F] [--secret-store memory|keyring] "
                 "[--model-list-url U] [--model-list-timeout-ms N] [--recording-limit-bytes N]\n");
    return 2;
}

// Every flag takes a value. A missing value, an unknown flag, or a bad value makes the whole parse
// fail, and --home is required. A repeated flag keeps its last value. --port goes through atoi, so
// "abc" becomes 0, which means any free port.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument as the value and moves i past it, so the loop does not read
        // the value as a flag.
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
        } else if (a == "--recording-limit-bytes") {
            std::string bytes;
            if (!value(bytes)) return false;
            // A non-numeric or zero limit parses to 0 and is refused, since 0 is reserved for
            // keeping the program's own limit.
            o.recording_limit_bytes = std::strtoull(bytes.c_str(), nullptr, 10);
            if (o.recording_limit_bytes == 0) return false;
        } else if (a == "--model-list-timeout-ms") {
            if (!value(o.model_list_timeout_ms) || std::atol(o.model_list_timeout_ms.c_str()) <= 0) return false;
        } else {
            return false;
        }
    }
    return !o.home.empty();
}

// The text, or null when there is none, plus only whether an image is present and its byte count,
// not its contents.
nlohmann::json clipboard_json(const testing::MemoryClipboard& board) {
    nlohmann::json out = nlohmann::json::object();
    auto text = board.text();
    out["text"] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    auto image = board.image();
    out["has_image"] = image.has_value();
    out["image_bytes"] = image ? image->size() : 0;
    return out;
}

const char* mode_name(testing::MemoryAudioCapture::Mode mode) {
    switch (mode) {
        case testing::MemoryAudioCapture::Mode::Tone: return "tone";
        case testing::MemoryAudioCapture::Mode::Silence: return "silence";
        case testing::MemoryAudioCapture::Mode::FailAtStart: return "fail_at_start";
    }
    // Reached only by a value outside the three listed modes.
    return "tone";
}

// The microphone double's settings and counters, in the camel-case keys its POST route accepts.
nlohmann::json audio_capture_json(const testing::MemoryAudioCapture& capture) {
    const auto s = capture.status();
    nlohmann::json last = nullptr;
    if (s.last_request) {
        const auto& r = *s.last_request;
        last = {{"deviceId", r.device_id ? nlohmann::json(*r.device_id) : nlohmann::json(nullptr)},
                {"sampleRate", r.sample_rate},
                {"autoGainControl", r.processing.auto_gain_control},
                {"noiseSuppression", r.processing.noise_suppression},
                {"echoCancellation", r.processing.echo_cancellation}};
    }
    return {{"mode", mode_name(s.mode)},
            {"hz", s.hz},
            {"amplitude", s.amplitude},
            {"endAfterSeconds", s.end_after ? nlohmann::json(s.end_after->count() / 1000.0) : nlohmann::json(nullptr)},
            {"running", s.running},
            {"starts", s.starts},
            {"stops", s.stops},
            {"samplesDelivered", s.samples_delivered},
            {"lastRequest", last}};
}

// {"mode": "tone"|"silence"|"fail_at_start", "hz", "amplitude", "endAfterSeconds"}:
// each key optional; "endAfterSeconds" null clears it.
std::optional<std::string> set_audio_capture(testing::MemoryAudioCapture& capture, const nlohmann::json& body) {
    if (!body.is_object()) return "the body must be an object";
    // An absent key yields the fallback and a present non-number yields nullopt. So {"mode":
    // "tone", "hz": 440} keeps the current amplitude, while {"hz": "x"} is refused.
    auto number = [&](const char* key, double fallback) -> std::optional<double> {
        if (!body.contains(key)) return fallback;
        if (!body[key].is_number()) return std::nullopt;
        return body[key].get<double>();
    };
    const auto now = capture.status();
    if (body.contains("mode")) {
        if (!body["mode"].is_string()) return "mode must be a text";
        const auto mode = body["mode"].get<std::string>();
        if (mode == "tone") {
            auto hz = number("hz", now.hz);
            auto amplitude = number("amplitude", now.amplitude);
            if (!hz || !amplitude) return "hz and amplitude must be numbers";
            capture.set_tone(*hz, *amplitude);
        } else if (mode == "silence") {
            capture.set_silence();
        } else if (mode == "fail_at_start") {
            capture.set_fail_at_start();
        } else {
            return "unknown mode " + mode;
        }
    } else if (body.contains("hz") || body.contains("amplitude")) {
        auto hz = number("hz", now.hz);
        auto amplitude = number("amplitude", now.amplitude);
        if (!hz || !amplitude) return "hz and amplitude must be numbers";
        capture.set_tone(*hz, *amplitude);
    }
    // Checked after the mode, so a body with a valid mode and a bad endAfterSeconds changes the
    // mode and still returns an error.
    if (body.contains("endAfterSeconds")) {
        const auto& after = body["endAfterSeconds"];
        if (after.is_null()) capture.set_end_after(std::nullopt);
        else if (after.is_number() && after.get<double>() >= 0)
            capture.set_end_after(std::chrono::milliseconds(std::llround(after.get<double>() * 1000)));
        else return "endAfterSeconds must be a number of seconds or null";
    }
    return std::nullopt;
}

// {"inputs": [{"id", "label"}...]}
std::optional<std::string> set_audio_inputs(testing::MemoryAudioCapture& capture, const nlohmann::json& body) {
    // All items are checked before set_inputs, so one bad item leaves the current inputs
    // unchanged; an empty list is accepted and sets no inputs.
    if (!body.is_object() || !body.contains("inputs") || !body["inputs"].is_array()) return "inputs must be a list";
    std::vector<platform::AudioInput> inputs;
    for (const auto& item : body["inputs"]) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("label") ||
            !item["label"].is_string())
            return "each input needs an id and a label (texts)";
        inputs.push_back({item["id"].get<std::string>(), item["label"].get<std::string>()});
    }
    capture.set_inputs(std::move(inputs));
    return std::nullopt;
}

nlohmann::json modifiers_json(const hotkeys::ModifierSet& modifiers) {
    // The modifiers as a JSON list of strings, in the set's own iteration order.
    return nlohmann::json(std::vector<std::string>(modifiers.begin(), modifiers.end()));
}

// What the hotkey service registered: "actions" has one entry per action
// with a registered hotkey or mouse trigger, in catalogue order, with the
// texts as the action writes them; "main_chord" is the chord in force.
// "main", "active" and the entries' "key", "modifiers" and
// "normalized_mouse_trigger" show what the service matches against.
nlohmann::json hotkeys_json(shell::StateRegistry& states) {
    nlohmann::json out = nlohmann::json::object();
    auto s = states.get<shell::AppState>();
    // An empty object means no app state, no hotkey service, or a service without a value yet.
    if (!s || !s->hotkey_service) return out;
    hotkeys::HotkeyRegistrations r;
    bool active = false;
    {
        // Registrations are copied under the service's lock, which is released before the
        // catalogue's lock is taken, so the two are never held together.
        std::lock_guard lock(s->hotkey_service->mutex);
        if (!s->hotkey_service->value) return out;
        r = s->hotkey_service->value->registrations();
        active = s->hotkey_service->value->active();
    }
    std::vector<std::string> order;
    {
        std::lock_guard lock(s->action_catalog->mutex);
        for (const auto& a : s->action_catalog->value.actions) order.push_back(a.id);
    }
    // An id missing from the catalogue ranks as order.size(), so it sorts after every catalogued
    // action.
    auto rank = [&order](const std::string& id) {
        return static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
    };

    struct Entry {
        std::string action_id;
        const hotkeys::HotkeyState::ActionHotkey* hotkey = nullptr;
        const hotkeys::HotkeyState::ActionMouseTrigger* mouse = nullptr;
    };
    std::vector<Entry> entries;
    for (const auto& h : r.action_hotkeys) entries.push_back({h.action_id, &h, nullptr});
    // A mouse trigger joins the first entry for its action that has no mouse trigger yet, or else
    // starts its own entry. E.g. with catalogue [a, b], hotkeys [b] and mouse triggers [a, b], the
    // entries are b with both and a with mouse only, and the sort below gives a, b.
    for (const auto& m : r.action_mouse_triggers) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.action_id == m.action_id && !e.mouse; });
        if (it != entries.end()) it->mouse = &m;
        else entries.push_back({m.action_id, nullptr, &m});
    }
    // stable_sort keeps registration order among entries of the same action; the pointers stay
    // valid because r lives until the end of the function.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return rank(a.action_id) < rank(b.action_id); });

    nlohmann::json actions = nlohmann::json::array();
    for (const auto& e : entries) {
        actions.push_back({{"action_id", e.action_id},
                           {"direct_hotkey", e.hotkey ? nlohmann::json(e.hotkey->text) : nullptr},
                           {"mouse_trigger", e.mouse ? nlohmann::json(e.mouse->text) : nullptr},
                           {"key", e.hotkey ? nlohmann::json(e.hotkey->key) : nullptr},
                           {"modifiers", e.hotkey ? modifiers_json(e.hotkey->modifiers) : nullptr},
                           {"normalized_mouse_trigger", e.mouse ? nlohmann::json(e.mouse->trigger) : nullptr}});
    }
    out["actions"] = actions;
    out["main_chord"] = r.main_chord;
    out["main"] = {{"key", r.main_key},
                   {"modifiers", modifiers_json(r.main_modifiers)},
                   {"double_tap", r.double_tap},
                   {"double_tap_window_ms", r.double_tap_window.count()},
                   {"mouse_trigger", r.main_mouse_trigger ? nlohmann::json(*r.main_mouse_trigger) : nullptr}};
    out["active"] = active;
    out["paused"] = r.paused;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    shell::keep_large_blocks_apart();
    // The environment's locale, as the program's toolkit start-up sets it.
    std::setlocale(LC_ALL, "");
    Options options;
    // A bad command line prints the usage and exits with 2 before anything is created.
    if (!parse(argc, argv, options)) return usage();
    std::filesystem::create_directories(options.home);
    // Set before any leftover cleanup or setup runs, so code reading HOME from here on sees the
    // test folder.
    setenv("HOME", options.home.c_str(), 1);
    spdlog::set_default_logger(spdlog::stderr_logger_mt("korvala-test-host"));
    // As the program does once it holds the data folder's lock.
    data_file::remove_leftover_temp_files(settings::data_dir());

    // Doubles held by unique_ptr are passed on as raw pointers. They are declared before the
    // server, so they are destroyed after it.
    auto windows = std::make_unique<testing::MemoryWindowHost>();
    auto app = std::make_unique<testing::MemoryAppControl>();
    auto urls = std::make_unique<testing::MemoryUrlOpener>();
    auto status_item = std::make_unique<testing::MemoryStatusItem>();
    // Shared doubles are also captured by the hooks below, so each hook keeps its double alive.
    auto events = std::make_shared<host::EventHub>();
    auto input = std::make_shared<testing::MemoryInputSource>();
    auto keys = std::make_shared<testing::KeystrokeRecorder>();
    auto board = std::make_shared<testing::MemoryClipboard>();
    auto microphone = std::make_shared<testing::MemoryAudioCapture>();

    shell::StateRegistry states;
    states.manage(std::make_shared<shell::WindowModeState>());
    states.manage(std::make_shared<shell::CloseOnXState>());
    states.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{events, windows.get(), app.get(), urls.get()}));
    // Stopping the services through the state registry is what the window logic calls when it
    // needs the services stopped.
    shell::WindowLogic logic(*windows, *app, states, [&states] { shell::stop_services(states); });
    shell::Dispatcher dispatcher;
    shell::register_all_commands(dispatcher, states, logic);
    // Every configured window exists in the in-memory host before setup runs.
    for (const auto& spec : shell::configured_windows()) windows->create(spec);

    shell::PlatformServices services;
    services.input = input;
    services.keystrokes = keys;
    services.clipboard = board;
    services.cursor = std::make_shared<testing::FixedCursorLocator>();
    // "keyring" uses the platform secret service behind the keychain store; anything else, which
    // parse limits to "memory", uses the in-memory store.
    if (options.secret_store == "keyring") {
        services.secrets =
            std::make_shared<secrets::KeychainSecretStore>(platform::secret_service::make_secret_service_keyring());
    } else {
        services.secrets = std::make_shared<testing::MemorySecretStore>();
    }
    services.audio_capture = microphone;
    services.events = events;
    services.windows = windows.get();
    services.status_item = status_item.get();
    services.app = app.get();
    services.urls = urls.get();
    services.splash_timeout = false;
    // One CA file serves both provider requests and the model catalogue download.
    if (!options.ca_file.empty()) {
        services.provider_settings.ca_file = options.ca_file;
        services.catalog_options.ca_file = options.ca_file;
    }
    if (!options.model_list_url.empty()) services.catalog_options.url = options.model_list_url;
    if (!options.model_list_timeout_ms.empty())
        services.catalog_options.timeout = std::chrono::milliseconds(std::atol(options.model_list_timeout_ms.c_str()));

    auto state = shell::setup(states, logic, services);
    if (!state) {
        // Setup failure prints its message and exits with 1 before any port is bound.
        std::fprintf(stderr, "setup failed: %s\n", state.error().message.c_str());
        return 1;
    }
    // A recording that reaches the size a transcription takes, in seconds rather than minutes.
    if (options.recording_limit_bytes && (*state)->capture)
        (*state)->capture->set_max_wav_bytes(options.recording_limit_bytes);

    host::HostHooks hooks;
    hooks.clipboard = [board] { return clipboard_json(*board); };
    // Only a string "text" is used; the image is always left empty, and a missing or non-string
    // text sets no text.
    hooks.set_clipboard = [board](const nlohmann::json& body) {
        std::optional<std::string> text;
        if (body.contains("text") && body["text"].is_string()) text = body["text"].get<std::string>();
        board->set_contents_as_other_app(text, std::nullopt);
    };
    hooks.keystrokes = [keys] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : keys->entries()) {
            // Any kind other than the paste chord or a created source is reported as
            // "source_released".
            const char* kind = e.kind == testing::KeystrokeEntry::Kind::PasteChord       ? "paste"
                               : e.kind == testing::KeystrokeEntry::Kind::SourceCreated ? "source_created"
                                                                                       : "source_released";
            list.push_back(kind);
        }
        return list;
    };
    // Captures states by reference, which holds because the server only serves while main is
    // running.
    hooks.hotkeys = [&states] { return hotkeys_json(states); };
    hooks.audio_capture = [microphone] { return audio_capture_json(*microphone); };
    hooks.set_audio_capture = [microphone](const nlohmann::json& body) { return set_audio_capture(*microphone, body); };
    hooks.set_audio_inputs = [microphone](const nlohmann::json& body) { return set_audio_inputs(*microphone, body); };

    host::HostServer server(dispatcher, *events, *windows, *urls, hooks);
    int port = server.bind(options.port);
    if (port < 0) {
        // Exits with 1 when the requested port cannot be bound.
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", options.port);
        return 1;
    }
    // Prints the port actually bound, which matters when 0 was asked for. The flush makes a
    // process reading the pipe see the line before listen blocks.
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.listen();
    // Runs after listen returns from stop, shutting down what setup started.
    shell::stop_services(states);
    return 0;
}
