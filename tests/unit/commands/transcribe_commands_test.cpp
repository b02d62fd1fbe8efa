/*
 * Drives the transcribe_audio command end to end through a real dispatcher, against fake HTTP
 * routes that stand in for transcription, audio chat and translation. The TranscribeCommand
 * fixture first registers the routes and starts the server. It then configures three connections,
 * their keys and the routing defaults, and only then registers the command. Each test invokes the
 * command with JSON argument text and blocks on a promise for the reply. It then inspects what the
 * fake server recorded, the history store, refresh events, the clipboard and paste doubles, window
 * operations and the temporary .wav files in the test's own TMPDIR. The last tests call the size
 * check and the language-code validator directly.
 */
#include "commands/transcribe_commands.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/general.hpp"
#include "domain/json.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/fake_http_server.hpp"
#include "infrastructure/history/history_store.hpp"
#include "infrastructure/providers/openai_compat.hpp"
#include "shell/dispatcher.hpp"
#include "shell/states.hpp"
#include "unit/providers/provider_test_support.hpp"

namespace korvala::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Outcome of one dispatcher call: the success flag and the reply text parsed as JSON. That is the
// result object on success and the error string on failure.
struct Reply {
    bool ok = false;
    json::Json value;
};

// A temporary recording found in the test's temp folder, with the permission bits it had at the
// moment it was listed.
struct TempAudio {
    std::string name;
    fs::perms perms;
};

// Builds 768 bytes, the values 0 through 255 three times over. Every byte value, zero and high
// bytes included, must then survive the upload and the base64 round trips unchanged.
Bytes every_byte_value() {
    Bytes bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// Puts the bytes into a std::string so they can be compared with recorded request parts and
// decoded base64, which are both strings.
std::string as_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Writes the bytes as a JSON array of decimal numbers, the wire form audioData takes. For bytes
// {1, 2} it gives "[1,2]", and for no bytes "[]".
std::string list_text(const Bytes& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

// Builds the whole argument object for transcribe_audio. The strings pass through the JSON dumper
// so quotes and escapes are encoded, while the audio is spliced in as list_text's array. Empty
// languages are sent as empty strings, not left out, because a missing outputLanguage key is
// refused.
std::string args_text(const Bytes& audio, const std::string& target, const std::string& language = "",
                      const std::string& output_language = "") {
    return R"({"audioData":)" + list_text(audio) + R"(,"target":)" + json::dump_compact(json::Json(target)) +
           R"(,"language":)" + json::dump_compact(json::Json(language)) + R"(,"outputLanguage":)" +
           json::dump_compact(json::Json(output_language)) + "}";
}

// "hello" spoken by espeak-ng, made once; none when espeak-ng is not installed.
const std::optional<Bytes>& spoken_hello() {
    // The function-local static runs this lambda once per test process, so espeak-ng runs at most
    // once. Later calls return the cached result, including a cached nullopt.
    static const std::optional<Bytes> wav = []() -> std::optional<Bytes> {
        // command -v exits nonzero when the program is not on the PATH; tests that need the
        // recording then skip themselves.
        if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) return std::nullopt;
        // Static, so the folder lives until the process exits rather than being removed when the
        // lambda returns.
        static TempDir dir;
        const auto path = dir.path() / "hello.wav";
        const std::string command = "espeak-ng -w '" + path.string() + "' hello >/dev/null 2>&1";
        // A failed synthesis run and a missing output file both count as no recording.
        if (std::system(command.c_str()) != 0 || !fs::exists(path)) return std::nullopt;
        auto text = read_file(path);
        return Bytes(text.begin(), text.end());
    }();
    return wav;
}

// Body of a streamed chat answer: the text as one event from openai_event, then the [DONE]
// terminator.
std::string sse_answer(const std::string& text) {
    return openai_event(text) + "data: [DONE]\n\n";
}

// transcribe_audio on the real dispatcher over the fixture's state, with
// OpenAI-compatible connections on a loopback server: "c-stt" transcribes,
// "c-audio" takes audio itself, "c-llm" translates. Temporary files go to a
// folder of the test's own.
class TranscribeCommand : public ProviderTest {
protected:
    static AppStateOptions options() {
        AppStateOptions o;
        o.providers.ca_file = test_ca().ca_file;  // made before TMPDIR points elsewhere
        return o;
    }

    // Routes must be registered before the server starts. The command is registered only after the
    // connections exist. Both windows the paste path moves are created up front. The clipboard
    // starts out holding text owned by another app, so the tests can tell when it is overwritten
    // or put back.
    void SetUp() override {
        // Snapshots the temp folder while the upload is still in flight. This is how the tests see
        // the recording file during the upload, then delegates to the replaceable upload handler.
        server.post("/v1/audio/transcriptions", [this](const RecordedRequest& request, httplib::Response& res) {
            // Held for the whole handler run, so two handler runs never overlap while one of them
            // writes files_during_upload.
            std::lock_guard lock(handler_mutex);
            files_during_upload = temp_audio_files();
            upload(request, res);
        });
        server.post("/v1/chat/completions", [this](const RecordedRequest& request, httplib::Response& res) {
            std::lock_guard lock(handler_mutex);
            chat(request, res);
        });
        // Any deployment path answers with a fixed transcript; only the OAuth test routes a
        // connection here.
        server.post("/openai/deployments/.*", [](const RecordedRequest&, httplib::Response& res) {
            reply_json(res, 200, R"({"text":"hello from azure"})");
        });
        server.start();
        configure();
        commands::register_transcribe_commands(dispatcher, states);
        app.manage(states);
        app.windows.create({"main", "/index.html", "Korvala", 485, 200, true});
        app.windows.create({"recording-overlay", "/overlay.html", "", 200, 60, true});
        app.board->set_text_as_other_app("user text");
    }

    // A connection on the openai provider whose id doubles as its display name. The endpoint is a
    // base URL that already ends in /v1.
    static domain::ConnectionDefinition connection(const std::string& id, const std::string& model,
                                                   const std::string& endpoint) {
        domain::ConnectionDefinition c;
        c.connection_id = id;
        c.display_name = id;
        c.provider_id = "openai";
        c.model_id = model;
        c.endpoint_url = endpoint;
        return c;
    }

    // The three connections, their keys and the routing defaults.
    void configure() {
        {
            // The settings document is edited under its mutex, and the block releases it before
            // the secrets are written.
            std::lock_guard lock(app.state->settings->mutex);
            auto& document = app.state->settings->document;
            document.connections = {connection("c-stt", "gpt-4o-transcribe", server.url() + "/v1"),
                                    connection("c-audio", "gpt-audio", server.url() + "/v1"),
                                    connection("c-llm", "gpt-4.1", server.url() + "/v1")};
            document.routing_defaults.default_stt_connection_id = "c-stt";
            document.routing_defaults.default_llm_connection_id = "c-llm";
            // History is on by default, so every run leaves an entry unless a test turns it off.
            document.history.enabled = true;
        }
        // Table tests call configure at the start of each case. It restores keys that a case
        // removed or blanked, and it replaces the whole connection list and both defaults.
        app.secrets->put("c-stt", "api_key", "sk-stt-key");
        app.secrets->put("c-audio", "api_key", "sk-audio-key");
        app.secrets->put("c-llm", "api_key", "sk-llm-key");
    }

    // Runs the edit with the settings mutex held, so the edit cannot interleave with the command's
    // own reads of the document.
    void edit_settings(const std::function<void(settings::SettingsSchema&)>& edit) {
        std::lock_guard lock(app.state->settings->mutex);
        edit(app.state->settings->document);
    }

    // Applies the edit to every connection with that id; an unknown id changes nothing.
    void edit_connection(const std::string& id, const std::function<void(domain::ConnectionDefinition&)>& edit) {
        edit_settings([&](settings::SettingsSchema& s) {
            for (auto& c : s.connections)
                if (c.connection_id == id) edit(c);
        });
    }

    // Invokes the command with raw argument text and blocks until the dispatcher's callback
    // fulfils the promise, which makes the call synchronous for the test. The callback parses the
    // reply, so success and failure replies must both be JSON. Afterwards every lock the fixture
    // tracks must be free again.
    Reply call_text(std::string text) {
        std::promise<Reply> done;
        dispatcher.invoke("transcribe_audio", std::move(text), [&](bool ok, const std::string& reply) {
            done.set_value({ok, json::Json::parse(reply)});
        });
        auto reply = done.get_future().get();
        EXPECT_TRUE(app.locks_free()) << "a lock was left held";
        return reply;
    }

    // Shorthand for call_text with arguments built by args_text.
    Reply call(const Bytes& audio, const std::string& target, const std::string& language = "",
               const std::string& output_language = "") {
        return call_text(args_text(audio, target, language, output_language));
    }

    // Lists the temp folder's files whose whole name is .tmp, then six letters or digits, then
    // .wav, together with their permissions. FullMatch anchors both ends: .tmpAbC123.wav matches,
    // while x.tmpAbC123.wav and .tmpAbC12.wav do not. The regex is compiled once.
    std::vector<TempAudio> temp_audio_files() const {
        static const RE2 name(R"(\.tmp[A-Za-z0-9]{6}\.wav)");
        std::vector<TempAudio> found;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            auto file = entry.path().filename().string();
            if (RE2::FullMatch(file, name)) found.push_back({file, entry.status().permissions()});
        }
        return found;
    }

    // Up to 100 entries, read under the history mutex; the tests read the latest run's entry from
    // front().
    std::vector<history::HistoryEntry> history() {
        std::lock_guard lock(app.state->history->mutex);
        return app.state->history->store.entries(100);
    }

    // Recorded requests whose target starts with the path. rfind at position 0 is a prefix test,
    // so a query string after the path still matches.
    std::vector<RecordedRequest> requests_to(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& request : server.requests())
            if (request.target.rfind(path, 0) == 0) out.push_back(request);
        return out;
    }

    // The first multipart part with that name, or nullptr when the upload has none. Callers map
    // null to an absent optional before comparing.
    static const RecordedPart* part(const RecordedRequest& request, const std::string& name) {
        for (const auto& p : request.parts)
            if (p.name == name) return &p;
        return nullptr;
    }

    // The request changed nothing anywhere.
    void expect_nothing_changed() {
        // The main server records every request, so an empty list means neither an upload nor a
        // chat call was made.
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(history().empty());
        EXPECT_TRUE(app.events->named("refresh").empty());
        EXPECT_TRUE(app.board->writes().empty());
        EXPECT_EQ(app.keys->paste_count(), 0u);
        EXPECT_TRUE(temp_audio_files().empty());
    }

    std::mutex handler_mutex;
    // Written by the upload route on a server thread and read by the test only after the reply has
    // arrived.
    std::vector<TempAudio> files_during_upload;
    // Replaceable handler for the transcription route; by default it answers with the transcript
    // "hello world". Tests reassign it only between calls, never during one.
    std::function<void(const RecordedRequest&, httplib::Response&)> upload = [](const auto&, auto& res) {
        reply_json(res, 200, R"({"text":"hello world"})");
    };
    // Translations answer in German; anything else answers from the audio.
    std::function<void(const RecordedRequest&, httplib::Response&)> chat = [](const RecordedRequest& request,
                                                                              httplib::Response& res) {
        const bool translating = request.body.find("You are a translator") != std::string::npos;
        res.set_content(sse_answer(translating ? "Hallo Welt" : "answer from audio"), "text/event-stream");
    };

    // Declared before app and tmpdir, so the folder already exists when TMPDIR is pointed at it.
    TempDir temp;
    AppStateFixture app{options()};
    // Points TMPDIR at the test's folder, so the command's temporary recordings land where
    // temp_audio_files looks. It is constructed after app, so the CA file made in options() lands
    // elsewhere.
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    shell::StateRegistry states;
    shell::Dispatcher dispatcher{2};
    // Declared last: stopped first, so no handler outlives what it uses.
    FakeHttpServer server;
};

// The three delivery targets run in turn on one fixture. Uploads, history entries and refresh
// events therefore grow by one per case and are checked against i + 1.
TEST_F(TranscribeCommand, SpokenRecordingIsUploadedByteForByteAndDeliveredAsAsked) {
    const auto& wav = spoken_hello();
    if (!wav) GTEST_SKIP() << "espeak-ng is not installed";
    struct Case {
        std::string target;
        std::size_t pastes;
        std::optional<std::string> clipboard_after;
        bool windows_moved;
    };
    const std::vector<Case> cases{
        {"text", 0, "user text", false},
        {"clipboard", 0, "hello world", false},
        {"paste", 1, "user text", true},  // the user's text is put back after the paste
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.target);
        // Reset before each case, because the clipboard target overwrites it.
        app.board->set_text_as_other_app("user text");
        const auto pastes_before = app.keys->paste_count();
        const auto window_ops_before = app.windows.operations().size();

        auto reply = call(*wav, c.target);

        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value, (json::Json{{"result", "hello world"}}));

        auto uploads = requests_to("/v1/audio/transcriptions");
        ASSERT_EQ(uploads.size(), i + 1);
        const auto& upload = uploads.back();
        EXPECT_EQ(upload.header("Authorization"), "Bearer sk-stt-key");
        ASSERT_EQ(upload.parts.size(), 2u);  // no language, no prompt
        EXPECT_EQ(upload.parts[0].name, "model");
        EXPECT_EQ(upload.parts[0].content, "gpt-4o-transcribe");
        EXPECT_EQ(upload.parts[1].name, "file");
        EXPECT_EQ(upload.parts[1].content_type, "application/octet-stream");
        EXPECT_TRUE(upload.parts[1].content == as_string(*wav)) << "the uploaded file differs from the recording";

        // While uploading, the recording was one owner-only file, uploaded under its own name.
        ASSERT_EQ(files_during_upload.size(), 1u);
        // The multipart file name is the temp file's own name, so the upload was read from that
        // file.
        EXPECT_EQ(files_during_upload[0].name, upload.parts[1].filename);
        // Exactly owner read and write, with no group or other bits.
        EXPECT_EQ(files_during_upload[0].perms, fs::perms::owner_read | fs::perms::owner_write);
        // Gone by the time the reply arrives.
        EXPECT_TRUE(temp_audio_files().empty());

        EXPECT_EQ(app.keys->paste_count() - pastes_before, c.pastes);
        EXPECT_EQ(app.board->text(), c.clipboard_after);
        if (c.windows_moved) {
            auto overlay = app.windows.window("recording-overlay");
            // The paste target moves the overlay far off screen and minimises the main window
            // before the keystroke.
            EXPECT_EQ(std::pair(overlay->x, overlay->y), std::pair(-10000, -10000));
            EXPECT_TRUE(app.windows.window("main")->minimized);
        } else {
            // The other targets perform no window operation at all.
            EXPECT_EQ(app.windows.operations().size(), window_ops_before);
        }

        auto entries = history();
        ASSERT_EQ(entries.size(), i + 1);
        const auto& entry = entries.front();
        // All three targets log under the same action id and name.
        EXPECT_EQ(entry.action_id, "stt_paste");
        EXPECT_EQ(entry.action_name, "Microphone to Text");
        EXPECT_EQ(entry.model_id, "gpt-4o-transcribe");
        EXPECT_EQ(entry.status, "success");
        // A recording has no text input, so the input preview is empty.
        EXPECT_EQ(entry.input_preview, "");
        EXPECT_EQ(entry.output_preview, "hello world");
        EXPECT_FALSE(entry.image_base64);
        ASSERT_TRUE(entry.audio_base64);
        // The stored audio must decode strictly back to the exact recording.
        EXPECT_TRUE(commands::decode_base64_strict(*entry.audio_base64).value_or("") == as_string(*wav));
        EXPECT_EQ(app.events->named("refresh").size(), i + 1);
    }
}

// Whenever a language is given, the language part carries it as sent, known or not. The prompt
// part joins a sentence naming a known language with the connection's hint, and it is absent when
// both are missing. For "en" with no hint the prompt is "The user speaks English. ", trailing
// space included. An unknown code such as "xyz" contributes no sentence.
TEST_F(TranscribeCommand, LanguageAndHintTravelWithTheUpload) {
    struct Case {
        std::string language;
        std::optional<std::string> hint;
        std::optional<std::string> language_part;
        std::optional<std::string> prompt_part;
    };
    const std::vector<Case> cases{
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"en", std::nullopt, "en", "The user speaks English. "},
        {"it", "Names: Korvala.", "it", "The user speaks Italian. Names: Korvala."},  // from the curated list
        {"xyz", "Names: Korvala.", "xyz", "Names: Korvala."},                         // a code nobody names
        {"", "Names: Korvala.", std::nullopt, "Names: Korvala."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " / " + c.hint.value_or("-"));
        // The hint is set on each pass, so a case without a hint clears the one before it.
        edit_connection("c-stt", [&](auto& conn) { conn.transcription_hint = c.hint; });
        auto reply = call(every_byte_value(), "text", c.language);
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        const auto upload = requests_to("/v1/audio/transcriptions").back();
        // The file part carries all 768 bytes unchanged, whatever the language settings.
        EXPECT_TRUE(part(upload, "file")->content == as_string(every_byte_value()));
        auto language = part(upload, "language");
        auto prompt = part(upload, "prompt");
        EXPECT_EQ(language ? std::optional(language->content) : std::nullopt, c.language_part);
        EXPECT_EQ(prompt ? std::optional(prompt->content) : std::nullopt, c.prompt_part);
    }
}

// Each case starts from configure(), applies one setup, and expects an exact error and no side
// effect at all. Several cases pair a setup that would fail a later check with arguments that fail
// an earlier one, so the earlier error must be the one reported. For example, with no connections
// at all, an audioData element of 256 still fails first as out of range for a byte.
TEST_F(TranscribeCommand, ChecksComeInOrderAndARefusalChangesNothing) {
    using Setup = std::function<void()>;
    auto none = [] {};
    struct Case {
        std::string name;
        Setup setup;
        std::string args;
        std::string error;
    };
    // A four-byte recording; its content matters to none of the checks here.
    const Bytes audio{82, 73, 70, 70};
    const std::vector<Case> cases{
        {"arguments are read before any check", [this] { edit_settings([](auto& s) { s.connections.clear(); }); },
         R"({"audioData":[1,256],"target":"Paste","language":"EN","outputLanguage":""})",
         "invalid args `audioData` for command `transcribe_audio`: invalid value: integer `256`, expected u8"},
        {"missing recording", none, R"({"target":"text","language":"","outputLanguage":""})",
         "invalid args `audioData` for command `transcribe_audio`: command transcribe_audio missing required key "
         "audioData"},
        {"missing output language", none, R"({"audioData":[1],"target":"text","language":""})",
         "invalid args `outputLanguage` for command `transcribe_audio`: command transcribe_audio missing required key "
         "outputLanguage"},
        {"target before connection and languages",
         [this] { edit_settings([](auto& s) { s.routing_defaults.default_stt_connection_id.reset(); }); },
         args_text(audio, "Paste", "EN", "EN"), R"(Invalid target: must be one of ["clipboard", "paste", "text"])"},
        {"upper-case language", none, args_text(audio, "text", "EN", "EN"), "Invalid language code format"},
        {"four-letter language", none, args_text(audio, "text", "engl"), "Invalid language code format"},
        {"one-letter language", none, args_text(audio, "text", "e"), "Invalid language code format"},
        {"output language", none, args_text(audio, "text", "en", "De"), "Invalid output_language code format"},
        {"languages before connection",
         [this] { edit_settings([](auto& s) { s.routing_defaults.default_stt_connection_id.reset(); }); },
         args_text(audio, "text", "en", "d3"), "Invalid output_language code format"},
        {"no speech connection",
         [this] { edit_settings([](auto& s) { s.routing_defaults.default_stt_connection_id.reset(); }); },
         args_text(audio, "text"), "No STT connection configured"},
        {"speech connection gone",
         [this] { edit_settings([](auto& s) { s.routing_defaults.default_stt_connection_id = "c-gone"; }); },
         args_text(audio, "text"), "STT connection not found"},
        {"no key", [this] { app.secrets->remove("c-stt"); }, args_text(audio, "paste"),
         "API Key missing for this connection."},
        {"blank key", [this] { app.secrets->put("c-stt", "api_key", " \n\t"); }, args_text(audio, "paste"),
         "API Key missing for this connection."},
        {"unknown provider", [this] { edit_connection("c-stt", [](auto& c) { c.provider_id = "nope"; }); },
         args_text(audio, "paste"), "Unknown provider: nope"},
    };
    // configure() undoes the previous case's setup before this case's setup runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure();
        c.setup();
        auto reply = call_text(c.args);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
        // A refusal sends no request, writes no history, emits no refresh, touches neither
        // clipboard nor keys, and leaves no temp file.
        expect_nothing_changed();
    }
}

// check_request is called directly with an explicit limit. The command is then re-registered with
// a small limit to exercise the refusal through the dispatcher. The size is shown in MiB with one
// decimal and the limit in whole MiB. For example, 104,857,601 bytes shows as 100.0, 105,801,318
// as 100.9, and 65,537 bytes against 65,536 as 0.1 with a max of 0.
TEST_F(TranscribeCommand, RecordingOverTheLimitIsRefusedWithItsSize) {
    struct Case {
        std::size_t bytes;
        std::size_t limit;
        std::optional<std::string> error;
    };
    // The first two cases pin the real limit at 104,857,600 bytes, exactly 100 MiB: that size
    // passes and one byte more is refused.
    const std::size_t real = commands::transcribe::kMaxAudioBytes;
    const std::vector<Case> cases{
        {104'857'600, real, std::nullopt},
        {104'857'601, real, "Audio data too large (100.0 MB, max 100 MB)"},
        {105'801'318, real, "Audio data too large (100.9 MB, max 100 MB)"},
        {157'286'400, real, "Audio data too large (150.0 MB, max 100 MB)"},
        // The text gives whole MiB: a test's small limit reads as 0.
        {65'536, 65'536, std::nullopt},
        {65'537, 65'536, "Audio data too large (0.1 MB, max 0 MB)"},
        {1'572'864, 1'048'576, "Audio data too large (1.5 MB, max 1 MB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::transcribe::check_request(c.bytes, "text", "", "", c.limit), c.error) << c.bytes;
    // Without the last argument, the real limit applies.
    EXPECT_EQ(commands::transcribe::check_request(104'857'601, "text", "", ""),
              "Audio data too large (100.0 MB, max 100 MB)");

    // The command under a small limit, so that a recording over it stays small.
    constexpr std::size_t kLimit = 65'536;
    // Registered again with kLimit; the calls below expect the small limit's message.
    commands::register_transcribe_commands(dispatcher, states, kLimit);
    const std::string refused = "Audio data too large (0.1 MB, max 0 MB)";

    // One byte over, through the wire.
    std::string text = R"({"target":"paste","language":"","outputLanguage":"","audioData":[)";
    // kLimit zeros here plus the final one make kLimit + 1 bytes, one over. The paste target is
    // given, yet nothing may be pasted.
    for (std::size_t i = 0; i < kLimit; ++i) text += "0,";
    text += "0]}";
    auto reply = call_text(std::move(text));
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, refused);
    expect_nothing_changed();

    // A recording the shell kept is held to the same limit.
    const auto id = app.state->capture->recordings().keep(std::string(kLimit + 1, '\x01'));
    auto kept = call_text(R"({"recordingId":")" + id + R"(","target":"text","language":"","outputLanguage":""})");
    ASSERT_FALSE(kept.ok);
    EXPECT_EQ(kept.value, refused);
    expect_nothing_changed();
}

// A kept recording is consumed by its first use. A second call with the same id is refused as not
// found and makes no further upload.
TEST_F(TranscribeCommand, RecordingKeptByTheShellIsUploadedByIdOnce) {
    const auto& wav = spoken_hello();
    if (!wav) GTEST_SKIP() << "espeak-ng is not installed";
    const auto id = app.state->capture->recordings().keep(as_string(*wav));
    const std::string args = R"({"recordingId":")" + id + R"(","target":"clipboard","language":"","outputLanguage":""})";

    auto reply = call_text(args);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, (json::Json{{"result", "hello world"}}));
    auto uploads = requests_to("/v1/audio/transcriptions");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].parts[1].content == as_string(*wav)) << "the uploaded file differs from the kept recording";
    EXPECT_EQ(app.board->text(), "hello world");

    auto again = call_text(args);
    ASSERT_FALSE(again.ok);
    EXPECT_EQ(again.value, "Recording not found: " + id);
    EXPECT_EQ(requests_to("/v1/audio/transcriptions").size(), 1u);
}

// Speech is routed to c-audio, whose model takes the recording as input_audio in a chat request,
// so no transcription upload happens. The table pins how the single user message's instruction
// text is chosen. audio_mode and the connection's prompts pick the base text, and a known input
// language adds a leading sentence. In transcribe mode the output language is requested inside the
// prompt. In answer mode an output language instead costs a second chat call to the translator,
// which is why the first case expects two.
TEST_F(TranscribeCommand, AudioModelAnswersFromTheRecordingItself) {
    struct Case {
        std::string name;
        std::optional<std::string> audio_mode;
        std::string system_prompt;
        std::optional<std::string> system_prompt_transcribe;
        std::string language, output_language;
        std::string instruction;
        bool translated;
    };
    const std::vector<Case> cases{
        {"answer, then a translation", std::nullopt, "", std::nullopt, "en", "de",
         "The user speaks English. Listen to the user's audio and respond helpfully in text. Be concise and direct.",
         true},
        {"own prompt", "answer", "Answer as a poet.", "Ignored.", "", "", "Answer as a poet.", false},
        {"transcribing, asked for the output language", "transcribe", "Answer as a poet.",
         "Write down exactly what is said.", "en", "it",
         "The user speaks English. Write down exactly what is said. Your response must be in Italian.", false},
        {"transcribing without its own prompt", "transcribe", "Answer as a poet.", std::nullopt, "", "",
         "Answer as a poet.", false},
    };
    edit_settings([](auto& s) { s.routing_defaults.default_stt_connection_id = "c-audio"; });
    const Bytes audio = every_byte_value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit_connection("c-audio", [&](auto& conn) {
            conn.audio_mode = c.audio_mode;
            conn.system_prompt = c.system_prompt;
            conn.system_prompt_transcribe = c.system_prompt_transcribe;
        });
        const auto chats_before = requests_to("/v1/chat/completions").size();

        auto reply = call(audio, "text", c.language, c.output_language);

        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value["result"], c.translated ? "Hallo Welt" : "answer from audio");
        auto chats = requests_to("/v1/chat/completions");
        ASSERT_EQ(chats.size() - chats_before, c.translated ? 2u : 1u);
        // The first new chat request is the audio one; a translation, when there is one, comes
        // after it.
        const auto& asked = chats[chats_before];
        EXPECT_EQ(asked.header("Authorization"), "Bearer sk-audio-key");
        auto body = body_json(asked);
        EXPECT_EQ(body["model"], "gpt-audio");
        // Audio requests use temperature 0.7, while translations use 0.3.
        EXPECT_EQ(body["temperature"], 0.7);
        ASSERT_EQ(body["messages"].size(), 1u) << "no system message";
        const auto& content = body["messages"][0]["content"];
        EXPECT_EQ(body["messages"][0]["role"], "user");
        EXPECT_EQ(content[0]["text"], c.instruction);
        EXPECT_EQ(content[1]["input_audio"]["format"], "wav");
        // The recording travels base64-encoded and must decode to the exact bytes sent.
        EXPECT_TRUE(commands::decode_base64_strict(content[1]["input_audio"]["data"].get<std::string>()).value_or("") ==
                    as_string(audio));
        EXPECT_EQ(history().front().model_id, "gpt-audio");
    }
    // Over all the cases, nothing reached the transcription route and no temp file remains.
    EXPECT_TRUE(requests_to("/v1/audio/transcriptions").empty());
    EXPECT_TRUE(temp_audio_files().empty());
}

// With an output language, the transcript goes to the c-llm connection with a translator system
// prompt. The answer replaces the transcript in the reply, the clipboard and the history. The
// prompt names the language from the settings' own languages: de and pl get names, while it
// appears as the bare code even though the speech prompt knows it.
TEST_F(TranscribeCommand, OutputLanguageSendsTheTranscriptThroughTheLanguageModel) {
    struct Case {
        std::string language, output_language;
        std::string target_name;
    };
    const std::vector<Case> cases{
        {"de", "de", "German"},  // the same language is still translated
        {"", "pl", "Polish"},
        {"en", "it", "it"},  // named only from the settings' own languages
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output_language);
        auto reply = call(every_byte_value(), "clipboard", c.language, c.output_language);
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value["result"], "Hallo Welt");
        EXPECT_EQ(app.board->text(), "Hallo Welt");

        const auto translation = requests_to("/v1/chat/completions").back();
        EXPECT_EQ(translation.header("Authorization"), "Bearer sk-llm-key");
        auto body = body_json(translation);
        EXPECT_EQ(body["model"], "gpt-4.1");
        EXPECT_EQ(body["temperature"], 0.3);
        EXPECT_EQ(body["messages"],
                  (nlohmann::json{{{"role", "system"},
                                   {"content", "You are a translator. Translate the given text to " + c.target_name +
                                                   ". Output ONLY the translation, nothing else. Preserve the original "
                                                   "formatting."}},
                                  {{"role", "user"}, {"content", "hello world"}}}));
        // The history keeps the translated text, not the transcript.
        EXPECT_EQ(history().front().output_preview, "Hallo Welt");
    }

    // Nothing heard, nothing to translate.
    upload = [](const auto&, auto& res) { reply_json(res, 200, R"({"text":""})"); };
    const auto chats = requests_to("/v1/chat/completions").size();
    auto reply = call(every_byte_value(), "text", "", "de");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["result"], "");
    EXPECT_EQ(requests_to("/v1/chat/completions").size(), chats);
}

// Each case fails after the recording was accepted: at the transcription, the translation or the
// temp file. Each must still write one error entry carrying the audio, and leave no temp file, no
// clipboard write and no paste. When a transcript was obtained before the failure, it becomes the
// entry's output preview.
TEST_F(TranscribeCommand, FailureAfterTheRecordingIsRecordedAndLeavesNoFile) {
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::string output_language;
        std::string error_start;
        std::string output_preview;
    };
    const std::vector<Case> cases{
        {"transcription refused",
         [this] { upload = [](const auto&, auto& res) { reply_json(res, 500, R"({"error":"down"})"); }; }, "",
         "OpenAI API Error (500): ", ""},
        {"translation refused",
         [this] { chat = [](const auto&, auto& res) { reply_json(res, 503, R"({"error":"busy"})"); }; }, "de",
         "OpenAI API Error (503): ", "hello world"},
        {"no language model for the translation",
         [this] { edit_settings([](auto& s) { s.routing_defaults.default_llm_connection_id.reset(); }); }, "de",
         "No text AI connection configured for translation.", "hello world"},
        {"translation connection without a key", [this] { app.secrets->remove("c-llm"); }, "de",
         "API Key missing for this connection.", "hello world"},
        {"no temporary folder", [this] { setenv("TMPDIR", (temp.path() / "gone").c_str(), 1); }, "",
         "Failed to create temp file: No such file or directory (os error 2)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure();
        // Reset before the setup, because the previous case may have pointed TMPDIR at a missing
        // folder.
        setenv("TMPDIR", temp.path().c_str(), 1);
        // Both handlers are reset to success, so each case fails only where its own setup says.
        upload = [](const auto&, auto& res) { reply_json(res, 200, R"({"text":"hello world"})"); };
        chat = [](const auto&, auto& res) { res.set_content(sse_answer("Hallo Welt"), "text/event-stream"); };
        c.setup();
        const auto entries_before = history().size();

        auto reply = call(every_byte_value(), "paste", "", c.output_language);

        // Reset straight after the call, so temp_audio_files and the next case see the real
        // folder.
        setenv("TMPDIR", temp.path().c_str(), 1);
        ASSERT_FALSE(reply.ok) << reply.value.dump();
        // Provider errors append a body after the status prefix, so only the start of the message
        // is compared.
        EXPECT_EQ(reply.value.get<std::string>().rfind(c.error_start, 0), 0u) << reply.value.dump();
        EXPECT_TRUE(temp_audio_files().empty());
        EXPECT_TRUE(app.board->writes().empty());
        EXPECT_EQ(app.keys->paste_count(), 0u);
        auto entries = history();
        ASSERT_EQ(entries.size(), entries_before + 1);
        EXPECT_EQ(entries.front().status, "error");
        EXPECT_EQ(entries.front().output_preview, c.output_preview);
        EXPECT_TRUE(entries.front().audio_base64);
    }
}

// With history off, even a successful run writes no entry and emits no refresh event.
TEST_F(TranscribeCommand, DisabledHistoryKeepsNoEntryAndSendsNoRefresh) {
    edit_settings([](auto& s) { s.history.enabled = false; });
    auto reply = call(every_byte_value(), "text");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(app.events->named("refresh").empty());
}

// Connections are reached as the pipeline reaches them: an OAuth connection
// sends a token, never its stored client credentials.
TEST_F(TranscribeCommand, OAuthConnectionSendsItsTokenNotItsCredentials) {
    // A separate HTTPS server stands in for the token endpoint and grants an access token valid
    // for 3600 seconds.
    FakeHttpServer tokens{FakeHttpServer::Scheme::Https};
    tokens.post("/oauth2/token", [](const auto&, httplib::Response& res) {
        reply_json(res, 200, R"({"access_token":"token-1","expires_in":3600})");
    });
    tokens.start();
    // The stored key is a JSON object of client credentials rather than a plain key.
    const std::string credentials = R"({"client_id":"app-id","client_secret":"s3cr3t-value-123"})";
    edit_settings([&](auto& s) {
        // The endpoint is the bare server URL; the deployments path, built from the model id, is
        // added by the provider, as the asserted path shows.
        auto azure = connection("c-azure", "gpt-4o-transcribe", server.url());
        azure.provider_id = "azure-openai";
        azure.auth_method = "oauth2";
        azure.token_url = tokens.url() + "/oauth2/token";
        azure.api_version = "2025-01-01-preview";
        s.connections.push_back(azure);
        s.routing_defaults.default_stt_connection_id = "c-azure";
    });
    app.secrets->put("c-azure", "api_key", credentials);

    auto reply = call(every_byte_value(), "text");

    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["result"], "hello from azure");
    // Exactly one token request is made for the one call.
    ASSERT_EQ(tokens.requests().size(), 1u);
    auto uploads = requests_to("/openai/deployments/gpt-4o-transcribe/audio/transcriptions");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].target.find("api-version=2025-01-01-preview"), std::string::npos) << uploads[0].target;
    // The token travels in the api-key header, and no header value contains any part of the client
    // secret.
    EXPECT_EQ(uploads[0].header("api-key"), "token-1");
    for (const auto& [name, value] : uploads[0].headers) EXPECT_EQ(value.find("s3cr3t"), std::string::npos) << name;
}

// A connection without an endpoint goes to its provider's default endpoint,
// for the transcription and the translation alike, with the key trimmed;
// never to the client's own built-in service.
TEST_F(TranscribeCommand, ConnectionWithoutEndpointUsesItsProvidersDefault) {
    // Answers 500 to anything. It is the base URL given to the provider client itself, so a
    // request arriving here means the client's own address won over the provider's default
    // endpoint.
    FakeHttpServer elsewhere;
    elsewhere.post(".*", [](const auto&, httplib::Response& res) { reply_json(res, 500, "{}"); });
    elsewhere.start();
    {
        // Registered under the registry mutex. The descriptor's default endpoint is the main fake
        // server, while the factory builds a client aimed at the other server.
        application::ProviderDescriptor descriptor;
        descriptor.provider_id = "loopback-ai";
        descriptor.display_name = "Loopback AI";
        descriptor.capabilities = {"llm", "stt"};
        descriptor.default_endpoint_url = server.url() + "/v1";
        descriptor.requires_auth = true;
        providers::ClientOptions client;
        client.base_url = elsewhere.url() + "/v1";
        std::lock_guard lock(app.state->provider_registry->mutex);
        app.state->provider_registry->value.register_provider(
            descriptor, [client] { return std::make_unique<providers::OpenAiCompatProvider>(client); });
    }
    // The speech and the translation connection both move to this provider and lose their own
    // endpoint.
    for (const auto* id : {"c-stt", "c-llm"})
        edit_connection(id, [](auto& c) {
            c.provider_id = "loopback-ai";
            c.endpoint_url.reset();
        });
    // Surrounding whitespace must be trimmed before the key is sent, as the header check below
    // shows.
    app.secrets->put("c-stt", "api_key", "  sk-stt-key\n");

    auto reply = call(every_byte_value(), "text", "", "de");

    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["result"], "Hallo Welt");
    EXPECT_TRUE(elsewhere.requests().empty());
    ASSERT_EQ(requests_to("/v1/audio/transcriptions").size(), 1u);
    EXPECT_EQ(requests_to("/v1/audio/transcriptions")[0].header("Authorization"), "Bearer sk-stt-key");
    // One translation, reached through the same default endpoint.
    EXPECT_EQ(requests_to("/v1/chat/completions").size(), 1u);
}

// An empty argument text is read as no arguments at all, so the first required key reported
// missing is audioData.
TEST_F(TranscribeCommand, EmptyTextStandsForNoArguments) {
    auto reply = call_text("");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value,
              "invalid args `audioData` for command `transcribe_audio`: command transcribe_audio missing required key "
              "audioData");
}

// A successful run's recording within the limit; a failed run's whatever its
// size, so that what the user said can still be had from the history.
TEST_F(TranscribeCommand, HistoryKeepsTheRecordingWithinItsLimitOrWhenTheRunFailed) {
    // 3,750,000 bytes encode to exactly 5,000,000 characters; one more byte to 5,000,004.
    struct Case {
        // c-stt uploads the recording for transcription; c-audio sends it inside a chat request.
        std::string connection;
        std::size_t bytes;
        bool succeeds;
        bool kept;
    };
    // A successful run keeps the audio only while its base64 form stays within 5,000,000
    // characters; a failed run keeps it whatever its size.
    const std::vector<Case> cases{
        {"c-stt", 3'750'000, true, true},
        {"c-stt", 3'750'001, true, false},
        {"c-audio", 3'750'000, true, true},
        {"c-audio", 3'750'001, true, false},
        {"c-stt", 3'750'001, false, true},
        {"c-audio", 3'750'001, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection + " " + std::to_string(c.bytes) + (c.succeeds ? " succeeds" : " fails"));
        edit_settings([&](auto& s) { s.routing_defaults.default_stt_connection_id = c.connection; });
        if (!c.succeeds) {
            upload = [](const auto&, auto& res) { reply_json(res, 500, R"({"error":"down"})"); };
            // Both routes fail, so the run fails whichever connection it uses. The handlers are
            // never restored, which works only because the failing cases come last.
            chat = upload;
        }
        Bytes audio(c.bytes);
        // Fills the buffer with an index-derived, varying pattern, so a shifted or truncated copy
        // cannot compare equal.
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const auto chats_before = requests_to("/v1/chat/completions").size();
        // Collects the log messages emitted during this case's call.
        LogCapture logs;

        auto reply = call(audio, "text");

        ASSERT_EQ(reply.ok, c.succeeds) << reply.value.dump();
        const auto entry = history().front();
        EXPECT_EQ(entry.status, c.succeeds ? "success" : "error");
        const auto warned = logs.containing("Audio too large for history");
        if (c.kept) {
            ASSERT_TRUE(entry.audio_base64);
            // Padded base64 length: 3,750,000 bytes form 1,250,000 groups of four, giving
            // 5,000,000 characters.
            EXPECT_EQ(entry.audio_base64->size(), (c.bytes + 2) / 3 * 4);
            EXPECT_TRUE(commands::decode_base64_strict(*entry.audio_base64).value_or("") == as_string(audio));
            EXPECT_TRUE(warned.empty());
        } else {
            EXPECT_FALSE(entry.audio_base64);
            ASSERT_EQ(warned.size(), 1u);
            // The warning reports the encoded length, 5,000,004, not the byte count.
            EXPECT_EQ(warned[0].message, "Audio too large for history (5000004 bytes), skipping");
        }
        if (c.connection == "c-audio") {
            auto chats = requests_to("/v1/chat/completions");
            ASSERT_EQ(chats.size(), chats_before + 1);
            // The audio model still receives the whole recording, whether or not the history keeps
            // it.
            auto sent = body_json(chats.back())["messages"][0]["content"][1]["input_audio"]["data"].get<std::string>();
            EXPECT_TRUE(commands::decode_base64_strict(sent).value_or("") == as_string(audio));
        }
    }
}

// Uses its own dispatcher with one waiting worker and one quick worker. The paste target pauses
// before its keystroke, and the main window is minimised just before that pause. The test then
// sends a probe to each lane and expects both to finish within 100 ms, which is impossible if the
// paused call held a worker. The call itself ends at least 140 ms after the pause began.
TEST_F(TranscribeCommand, PauseBeforeThePasteHoldsNoWorker) {
    using Clock = std::chrono::steady_clock;
    // One worker of each kind: a paused call must leave both free.
    shell::Dispatcher lanes(1, 1);
    commands::register_transcribe_commands(lanes, states);
    // The probes return null at once, so their only delay is waiting for a free worker.
    auto nothing = [](const shell::CallArgs&) -> Result<json::Json> { return nullptr; };
    lanes.add("waiting_probe", shell::Runs::Async, nothing);
    // The same probe on the quick lane, so both kinds of worker are checked.
    lanes.add("quick_probe", shell::Runs::Async, nothing, shell::Lane::Quick);

    std::promise<Reply> transcribed;
    lanes.invoke("transcribe_audio", args_text(every_byte_value(), "paste"), [&](bool ok, const std::string& text) {
        transcribed.set_value({ok, json::Json::parse(text)});
    });
    // The panel steps aside just before the pause.
    const auto deadline = Clock::now() + 5s;
    while (!app.windows.window("main")->minimized && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Polling at 1 ms steps gives up after five seconds.
    ASSERT_TRUE(app.windows.window("main")->minimized);
    const auto paused = Clock::now();

    std::vector<std::promise<void>> probes(2);
    lanes.invoke("waiting_probe", "{}", [&](bool, const std::string&) { probes[0].set_value(); });
    lanes.invoke("quick_probe", "{}", [&](bool, const std::string&) { probes[1].set_value(); });
    for (auto& probe : probes)
        EXPECT_EQ(probe.get_future().wait_until(paused + 100ms), std::future_status::ready)
            << "a worker was held through the pause";

    auto reply = transcribed.get_future().get();
    EXPECT_GE(Clock::now() - paused, 140ms);  // the pause is still there
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["result"], "hello world");
    // The delayed paste still happens exactly once and is logged in the history.
    EXPECT_EQ(app.keys->paste_count(), 1u);
    EXPECT_EQ(history().size(), 1u);
}

// Accepts exactly two or three ASCII lower-case letters. Upper or mixed case, digits, spaces,
// hyphens and non-ASCII input all fail. The code need not be a known language, so "zz" passes.
TEST(TranscribeLanguageCode, TwoOrThreeLowerCaseLetters) {
    struct Case {
        std::string code;
        bool valid;
    };
    const std::vector<Case> cases{{"en", true},  {"deu", true},  {"", false},         {"e", false}, {"engl", false},
                                  {"EN", false}, {"En", false},  {"e1", false},       {"é", false}, {"en ", false},
                                  {"zz", true},  {"a-b", false}, {"\xc3\xa9n", false}};
    for (const auto& c : cases) EXPECT_EQ(commands::transcribe::is_valid_language_code(c.code), c.valid) << c.code;
}

}  // namespace
}  // namespace korvala::testing
