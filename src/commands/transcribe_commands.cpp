/*
 * Registers the transcribe_audio command and runs it. Arguments are read from the raw call text,
 * and a recording id is swapped for the stored recording. The request is checked, and the default
 * speech connection is reached (key, endpoint, provider). The audio then goes either inline as
 * base64 to a model that takes audio or through a temporary file to a transcription call, with an
 * optional translation through the default LLM connection. Delivery, history and the reply run in
 * a final step, which is delayed by kPasteAfter when pasting. Settings, the provider registry and
 * the history are each read under their own mutex, and each lock is released before the next is
 * taken.
 */
#include "commands/transcribe_commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "application/pipeline.hpp"
#include "commands/command_support.hpp"
#include "commands/request_records.hpp"
#include "commands/temp_audio_file.hpp"
#include "commands/transcribe_args.hpp"
#include "domain/process_stop.hpp"
#include "domain/ui_text.hpp"
#include "infrastructure/clipboard/image_codec.hpp"
#include "infrastructure/history/history_store.hpp"
#include "infrastructure/providers/text.hpp"

namespace korvala::commands {
namespace transcribe {

// Accepts only two or three lowercase ASCII letters: "en" and "yue" pass, while "EN", "e" and
// "en-us" fail. An empty code fails here, so check_request tests for emptiness before calling.
bool is_valid_language_code(std::string_view code) {
    if (code.size() < 2 || code.size() > 3) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Searches stt_languages before curated_stt_languages and returns the first match by code, so an
// entry in the first list shadows one in the second. An unknown code gives nullopt, and callers
// then simply give no language hint.
std::optional<std::string> language_name(const settings::SettingsSchema& settings, std::string_view code) {
    for (const auto* list : {&settings.stt_languages, &settings.curated_stt_languages})
        for (const auto& language : *list)
            if (language.code == code) return language.name;
    return std::nullopt;
}

// Returns the first refusal in the order size, target, language, output language; nullopt means
// the request is accepted.
std::optional<std::string> check_request(std::size_t audio_bytes, std::string_view target, std::string_view language,
                                         std::string_view output_language, std::size_t max_audio_bytes) {
    // A size equal to the maximum passes. Example: 41,943,040 bytes against a maximum of
    // 31,457,280 gives "Audio data too large (40.0 MB, max 30 MB)"; the maximum is shown with
    // integer division.
    if (audio_bytes > max_audio_bytes)
        return fmt::format("Audio data too large ({:.1f} MB, max {} MB)", static_cast<double>(audio_bytes) / 1048576.0,
                           max_audio_bytes / 1048576);
    // Compared exactly, so "Paste" or "clipboard " is refused.
    if (target != "clipboard" && target != "paste" && target != "text")
        return std::string(R"(Invalid target: must be one of ["clipboard", "paste", "text"])");
    // An empty code means none was given and is not checked.
    if (!language.empty() && !is_valid_language_code(language)) return std::string("Invalid language code format");
    if (!output_language.empty() && !is_valid_language_code(output_language))
        return std::string("Invalid output_language code format");
    return std::nullopt;
}

}  // namespace transcribe

namespace {

using domain::ConnectionDefinition;
using namespace std::chrono_literals;

// A connection made ready for a request: its key checked, its client made
// and the configuration taken from it as the pipeline takes it.
struct Reached {
    ConnectionDefinition connection;
    // The configuration handed to every provider call of this request; callers adjust it, for
    // example its language or prompt, before calling.
    domain::ProviderConfig config;
    std::unique_ptr<domain::AiProvider> provider;
    // Decides the path in transcribe_audio: an inline base64 chat message when true, a temporary
    // file and a transcription call when false.
    bool audio_capable = false;  // the model takes audio itself
};

// Each lock is taken on its own and released before the next.
Result<Reached> reach(const shell::AppState& state, ConnectionDefinition connection) {
    // The parent provider is looked up under the settings lock before the key lookup, because
    // run_api_key takes it as an input.
    std::optional<std::string> parent_provider;
    {
        std::lock_guard lock(state.settings->mutex);
        parent_provider = application::pipeline::parent_provider(state.settings->document.connections, connection);
    }
    // The store is set once at setup.
    SecretLookup key = application::pipeline::run_api_key(state.secret_store->mutex, state.secret_store->value.get(),
                                                          connection, parent_provider);
    std::optional<domain::ProviderInfo> info;
    bool audio_capable = false;
    {
        auto& registry = *state.provider_registry;
        std::lock_guard lock(registry.mutex);
        info = registry.value.provider_info(connection.provider_id);
        // Stays false when the provider has no descriptor, when the model is absent from
        // model_caps, or when its caps lack "audio"; an unknown model therefore takes the file
        // path.
        if (const auto* descriptor = registry.value.descriptor(connection.provider_id)) {
            auto caps = descriptor->model_caps.find(connection.model_id);
            audio_capable = caps != descriptor->model_caps.end() &&
                            std::find(caps->second.begin(), caps->second.end(), "audio") != caps->second.end();
        }
    }
    // A provider with no registry info is treated as needing a key.
    const bool key_needed = !info || info->requires_auth;
    // A locked keyring with no secret is reported before the missing-key check, so the user sees
    // the cause rather than a plain "missing key".
    if (key_needed && !key.secret && key.locked) return fail(i18n::t("error.keyring_locked"));
    // A key of only whitespace counts as missing.
    if (key_needed && providers::text::trim(key.secret.value_or(std::string())).empty())
        return fail(i18n::t("error.api_key_missing"));
    if (auto missing = application::pipeline::missing_endpoint(connection, info)) return fail(std::move(*missing));

    // Result has no empty state, so it starts as a failure and is overwritten under the registry
    // lock.
    Result<std::unique_ptr<domain::AiProvider>> provider = fail(std::string());
    {
        auto& registry = *state.provider_registry;
        std::lock_guard lock(registry.mutex);
        provider = registry.value.get(connection.provider_id);
    }
    if (!provider) return tl::unexpected(provider.error());

    Reached reached;
    // Built before the connection is moved into the result, since connection_config reads it.
    reached.config = application::pipeline::connection_config(connection, key.secret, info);
    reached.connection = std::move(connection);
    reached.provider = std::move(*provider);
    reached.audio_capable = audio_capable;
    return reached;
}

// The instruction sent with the audio to a model that answers it itself;
// sets `output_handled` when it already asks for the output language.
std::string audio_instruction(const ConnectionDefinition& connection, const std::optional<std::string>& spoken,
                              const std::optional<std::string>& output, bool& output_handled) {
    std::string instruction;
    if (spoken) instruction += i18n::t("prompt.language_hint_prefix", {{"language_name", *spoken}});
    // In "transcribe" mode the transcription prompt is used, falling back to system_prompt; any
    // other mode answers with system_prompt, or the built-in audio-answer prompt when that is
    // empty.
    const bool transcribing = connection.audio_mode == "transcribe";
    if (transcribing)
        instruction += connection.system_prompt_transcribe.value_or(connection.system_prompt);
    else
        instruction += connection.system_prompt.empty() ? i18n::t("prompt.audio_answer") : connection.system_prompt;
    // Only transcribe mode asks the model for the output language; otherwise output_handled stays
    // false and transcribe_audio translates the answer in a separate call.
    if (transcribing && output) {
        instruction += i18n::t("prompt.output_language_suffix", {{"output_language_name", *output}});
        output_handled = true;
    }
    return instruction;
}

// The hint the transcription is given: the spoken language, then the connection's own hint.
std::optional<std::string> transcription_prompt(const ConnectionDefinition& connection,
                                                const std::optional<std::string>& spoken) {
    std::string prompt;
    if (spoken) prompt += i18n::t("prompt.language_hint_prefix", {{"language_name", *spoken}});
    if (connection.transcription_hint) prompt += *connection.transcription_hint;
    // Nullopt rather than an empty string, so the provider receives no prompt at all.
    if (prompt.empty()) return std::nullopt;
    return prompt;
}

Result<std::string> translate(const shell::AppState& state, const std::string& text, const std::string& code) {
    // Falls back to the code itself, for example "fi", when stt_languages has no entry; the
    // curated list is not searched here.
    std::string target_name = code;
    std::optional<ConnectionDefinition> connection;
    {
        std::lock_guard lock(state.settings->mutex);
        const auto& settings = state.settings->document;
        for (const auto& language : settings.stt_languages)
            if (language.code == code) {
                target_name = language.name;
                break;
            }
        // A default id that names no existing connection leads to the same "no LLM" error as
        // having no id.
        if (const auto& id = settings.routing_defaults.default_llm_connection_id)
            connection = application::pipeline::find_connection(settings.connections, *id);
    }
    if (!connection) return fail(i18n::t("error.no_llm_for_translation"));

    auto reached = reach(state, std::move(*connection));
    if (!reached) return tl::unexpected(reached.error());
    auto& config = reached->config;
    config.system_prompt = i18n::t("prompt.translation_system", {{"target_lang_name", target_name}});
    // A low temperature keeps the translation close to the text.
    config.temperature = 0.3;

    domain::ChatMessage message;
    message.role = "user";
    message.content = text;
    message.audio_format = "wav";
    std::vector<domain::ChatMessage> messages;
    messages.push_back(std::move(message));
    auto answer = reached->provider->complete(std::move(messages), config);
    if (!answer) return fail(answer.error().message);
    return std::move(*answer);
}

// The recording overlay and the panel must not take the paste: they step
// aside, and the paste follows after a pause.
void clear_the_way(const shell::AppState& state) {
    // Without a window interface nothing is moved. The overlay is moved off-screen and then
    // hidden.
    if (auto* windows = state.app_handle.windows) {
        if (windows->exists("recording-overlay")) {
            (void)windows->set_logical_position("recording-overlay", -10000, -10000);
            (void)windows->hide("recording-overlay");
        }
        if (windows->exists("main")) (void)windows->minimize("main");
    }
}
// The pause between clearing the windows and pasting, so focus can return to the target
// application.
constexpr auto kPasteAfter = 150ms;

// Padded base64 length: four characters for each started group of three bytes; 9 bytes give 12 and
// 10 bytes give 16.
constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

struct Outcome {
    std::string transcript;                  // the speech connection's answer
    std::optional<std::string> translation;  // when one was made
};

// The recording's base64 as the history keeps it: none when the history is
// off, or when a successful run's text would be over the limit (then it is
// never built). A failed run keeps it whatever its size: the user may want
// the recording back. `encoded` is the text when the request already made it.
std::optional<std::string> history_audio(const shell::AppState& state, std::string_view audio,
                                         std::optional<std::string> encoded, bool succeeded) {
    if (!state.settings || !state.history) return std::nullopt;
    {
        std::lock_guard lock(state.settings->mutex);
        if (!state.settings->document.history.enabled) return std::nullopt;
    }
    // Computed from the raw size, so an oversized successful recording is refused without being
    // encoded.
    const std::size_t length = base64_length(audio.size());
    if (succeeded && length > history::kMaxAttachmentBytes) {
        spdlog::warn("Audio too large for history ({} bytes), skipping", length);
        return std::nullopt;
    }
    // `encoded` is only set when it was within the limit; a failed run whose encoding was too
    // large arrives with none and is encoded again here.
    if (encoded) return encoded;
    return clipboard::base64(audio);
}

void record(const shell::AppState& state, const ConnectionDefinition& connection, const Outcome& outcome,
            double started, bool succeeded, std::optional<std::string> audio_base64) {
    if (!state.settings || !state.history) return;
    {
        std::lock_guard lock(state.settings->mutex);
        // Checked again when writing, so turning history off mid-run drops the entry.
        if (!state.settings->document.history.enabled) return;
    }
    history::HistoryEntry entry;
    entry.action_id = "stt_paste";
    entry.action_name = i18n::t("builtin.paste_audio_microphone_to_text");
    entry.timestamp = history::now_epoch_seconds();
    // Seconds measured from `started`, which is taken after the connection is reached.
    entry.duration = entry.timestamp - started;
    // The translation is shown when one was made, matching the text that was delivered.
    entry.output_preview = history::preview(outcome.translation ? *outcome.translation : outcome.transcript);
    entry.model_id = connection.model_id;
    entry.status = succeeded ? "success" : "error";
    entry.audio_base64 = std::move(audio_base64);
    {
        std::lock_guard lock(state.history->mutex);
        state.history->store.add(std::move(entry));
    }
    // Sent after the history lock is released.
    emit_refresh(state);
}

shell::Step transcribe_audio(std::shared_ptr<const shell::AppState> shared, const transcribe::TranscribeArgs& args,
                             std::size_t max_audio_bytes) {
    const auto& state = *shared;
    // A view into args.audio_data, used only before this function returns; `finish` captures owned
    // copies and no view, so it may run after args is gone.
    const auto audio = args.audio_data.view();
    if (auto refused =
            transcribe::check_request(audio.size(), args.target, args.language, args.output_language, max_audio_bytes))
        return shell::Step::now(fail(*refused));

    std::optional<ConnectionDefinition> connection;
    {
        std::lock_guard lock(state.settings->mutex);
        const auto& settings = state.settings->document;
        const auto& id = settings.routing_defaults.default_stt_connection_id;
        // A missing default id and an id that names no connection give different errors.
        if (!id) return shell::Step::now(fail(i18n::t("error.no_stt_connection")));
        connection = application::pipeline::find_connection(settings.connections, *id);
        if (!connection) return shell::Step::now(fail(i18n::t("error.stt_connection_not_found")));
    }
    auto speech = reach(state, std::move(*connection));
    if (!speech) return shell::Step::now(tl::unexpected(speech.error()));
    auto& config = speech->config;
    // Overrides the connection's language only when the call names one.
    if (!args.language.empty()) config.language = args.language;

    std::optional<std::string> spoken;
    std::optional<std::string> output;
    {
        std::lock_guard lock(state.settings->mutex);
        const auto& settings = state.settings->document;
        // An unknown code leaves `spoken` empty, so no hint is added, although config.language
        // still carries the code.
        if (!args.language.empty()) spoken = transcribe::language_name(settings, args.language);
        if (!args.output_language.empty()) output = transcribe::language_name(settings, args.output_language);
    }
    const double started = history::now_epoch_seconds();

    // From here on a failure is recorded too, and the file never outlives the call.
    Outcome outcome;
    std::optional<std::string> kept;  // the request's base64, when the history can keep it
    std::optional<transcribe::TempAudioFile> file;
    // Invoked at once, so every early return still reaches the file removal and the history step
    // below.
    auto result = [&]() -> Result<std::string> {
        bool output_handled = false;
        if (speech->audio_capable) {
            // Encoded once, for the request and the history alike.
            std::string encoded = clipboard::base64(audio);
            // Copied before `encoded` is moved into the message; the history reuses this text
            // instead of encoding a second time.
            if (encoded.size() <= history::kMaxAttachmentBytes) kept = encoded;
            domain::ChatMessage message;
            message.role = "user";
            message.content = audio_instruction(speech->connection, spoken, output, output_handled);
            message.audio_base64 = std::move(encoded);
            message.audio_format = "wav";
            std::vector<domain::ChatMessage> messages;  // moved in: the audio is tens of megabytes
            messages.push_back(std::move(message));
            auto answer = speech->provider->complete(std::move(messages), config);
            if (!answer) return fail(answer.error().message);
            outcome.transcript = std::move(*answer);
        } else {
            auto created = transcribe::TempAudioFile::create(audio);
            if (!created) return tl::unexpected(created.error());
            // Held outside the lambda so the file is removed even when transcription fails.
            file.emplace(std::move(*created));
            config.prompt = transcription_prompt(speech->connection, spoken);
            auto answer = speech->provider->transcribe(file->path(), config);
            if (!answer) return fail(answer.error().message);
            outcome.transcript = std::move(*answer);
        }

        // Translation runs only when an output language was asked for, the transcript is not
        // empty, and the audio instruction did not already request it.
        if (!args.output_language.empty() && !outcome.transcript.empty() && !output_handled) {
            auto translated = translate(state, outcome.transcript, args.output_language);
            if (!translated) return tl::unexpected(translated.error());
            outcome.translation = std::move(*translated);
        }
        return outcome.translation ? *outcome.translation : outcome.transcript;
    }();
    if (file) file->remove();
    // Success decides whether the history keeps oversized audio: a failed run keeps it whatever
    // its size.
    auto for_history = history_audio(state, audio, std::move(kept), result.has_value());

    // Delivering, recording and replying; after the pause when pasting.
    auto finish = [shared, target = args.target, connection = std::move(speech->connection),
                   outcome = std::move(outcome), started, for_history = std::move(for_history),
                   result = std::move(result)]() mutable -> Result<json::Json> {
        const auto& state = *shared;
        // A stop requested during the pause ends the run with nothing delivered or recorded.
        if (process_stop::requested()) return stopped_run();
        // The flag separates pasting from copying only; the "text" target is delivered solely
        // through the reply.
        if (result && target == "paste") deliver_text(state, *result, true);
        else if (result && target == "clipboard") deliver_text(state, *result, false);
        record(state, connection, outcome, started, result.has_value(), std::move(for_history));
        if (!result) return tl::unexpected(result.error());
        return result_reply(*result);
    };
    // Only a successful paste with no pending stop waits; every other outcome runs `finish` at
    // once.
    if (result && args.target == "paste" && !process_stop::requested()) {
        clear_the_way(state);
        return shell::Step::after(kPasteAfter, std::move(finish));
    }
    return shell::Step::now(finish());
}

}  // namespace

void register_transcribe_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states,
                                  std::size_t max_audio_bytes) {
    // Its arguments are read from the raw text: the recording is far too
    // large a list for a JSON tree.
    dispatcher.add_raw_stepped(
        "transcribe_audio", shell::Runs::Async,
        [&states, max_audio_bytes](const std::string& command, std::string& text) -> shell::Step {
            // The text is moved in so read_args can decode the byte list over it without copying.
            auto args = transcribe::read_args(command, std::move(text));
            if (!args) return shell::Step::now(tl::unexpected(args.error()));
            auto state = app_state(states, shell::CallArgs{command, {}});
            if (!state) return shell::Step::now(tl::unexpected(state.error()));
            if (args->recording_id) {
                // Taken out of the store: an id is good for one request.
                auto wav = (*state)->capture ? (*state)->capture->recordings().take(*args->recording_id) : std::nullopt;
                if (!wav) return shell::Step::now(fail("Recording not found: " + *args->recording_id));
                const auto size = wav->size();
                // Wraps the taken recording from offset 0 over its whole length, replacing any
                // audioData that was given.
                args->audio_data = transcribe::AudioBytes(std::move(*wav), 0, size);
            }
            return transcribe_audio(*state, *args, max_audio_bytes);
        });
}

}  // namespace korvala::commands
