/*
 * Exposes the shell's speech capture to the page: every handler looks up the application state and
 * its capture service, is refused with "No audio capture here" when there is none, then forwards
 * to listing, start, pause, resume, stop or cancel. All are registered as Runs::Async; pause and
 * resume also go on the quick lane. Starting reads the sample rate and processing switches from
 * the settings under the settings lock and passes the calling window's label to the service, and
 * cancel_capture_of_page cancels by that same label when a page goes away.
 */
#include "commands/audio_capture_commands.hpp"

#include <spdlog/spdlog.h>

#include "commands/command_support.hpp"
#include "shell/shell_commands.hpp"

namespace korvala::commands {
namespace {

// Resolves the state and then its capture service; the returned shared pointer keeps the service
// alive for the whole call.
Result<std::shared_ptr<application::CaptureService>> capture_of(const shell::StateRegistry& states,
                                                                 const shell::CallArgs& call) {
    auto state = app_state(states, call);
    if (!state) return tl::unexpected(state.error());
    if (!(*state)->capture) return fail("No audio capture here");
    return (*state)->capture;
}

// Replies {"inputs": [{id, label}...], "available": {three switches}}; with no inputs the list is
// an empty array.
json::Json inputs_reply(application::CaptureService& capture) {
    json::Json inputs = json::Json::array();
    for (const auto& input : capture.inputs()) inputs.push_back(json::Json{{"id", input.id}, {"label", input.label}});
    const auto available = capture.available();
    return json::Json{{"inputs", std::move(inputs)},
                      {"available",
                       {{"auto_gain_control", available.auto_gain_control},
                        {"noise_suppression", available.noise_suppression},
                        {"echo_cancellation", available.echo_cancellation}}}};
}

// Turns a successful void result into a JSON null reply; an error passes through unchanged.
Result<json::Json> done(Result<void> result) {
    if (!result) return tl::unexpected(result.error());
    return nullptr;
}

}  // namespace

void register_audio_capture_commands(shell::Dispatcher& dispatcher, shell::StateRegistry& states) {
    dispatcher.add("list_audio_inputs", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto capture = capture_of(states, call);
        if (!capture) return tl::unexpected(capture.error());
        return inputs_reply(**capture);
    });

    // Waits for the sound server (at most 3 s), so on a worker of its own.
    // With a cursor position, the recording overlay shows there as soon as
    // the capture runs: through the page, the cue would come well after the
    // recording began on a busy machine.
    dispatcher.add_with_caller(
        "start_audio_capture", shell::Runs::Async,
        [&states](const shell::CallArgs& call, const std::string& caller) -> Result<json::Json> {
            auto device = shell::optional_arg<std::string>(call, "deviceId");
            if (!device) return tl::unexpected(device.error());
            auto cursor_x = shell::optional_arg<double>(call, "cursorX");
            if (!cursor_x) return tl::unexpected(cursor_x.error());
            auto cursor_y = shell::optional_arg<double>(call, "cursorY");
            if (!cursor_y) return tl::unexpected(cursor_y.error());
            auto state = app_state(states, call);
            if (!state) return tl::unexpected(state.error());
            if (!(*state)->capture) return fail("No audio capture here");
            platform::CaptureRequest request;
            request.device_id = *device;
            // An empty deviceId is treated the same as none given.
            if (request.device_id && request.device_id->empty()) request.device_id.reset();
            {
                std::lock_guard lock((*state)->settings->mutex);
                const auto& audio = (*state)->settings->document.audio;
                // A stored sample rate of 0 falls back to kDefaultSampleRate.
                request.sample_rate = audio.sample_rate ? audio.sample_rate : settings::kDefaultSampleRate;
                request.processing = {audio.auto_gain_control, audio.noise_suppression, audio.echo_cancellation};
            }
            // The caller's label is handed to the service; a failed start returns before any
            // overlay is shown.
            auto started = (*state)->capture->start(request, caller);
            if (!started) return tl::unexpected(started.error());
            // The overlay is shown only when both coordinates came; one alone shows nothing.
            if (*cursor_x && *cursor_y) {
                // The capture runs whatever becomes of its cue.
                if (auto shown = shell::show_recording_overlay_at(states, **cursor_x, **cursor_y); !shown)
                    spdlog::warn("[capture] the recording overlay could not be shown: {}", shown.error().message);
            }
            return nullptr;
        });

    dispatcher.add("pause_audio_capture", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto capture = capture_of(states, call);
        if (!capture) return tl::unexpected(capture.error());
        return done((*capture)->pause());
    }, shell::Lane::Quick);

    dispatcher.add("resume_audio_capture", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto capture = capture_of(states, call);
        if (!capture) return tl::unexpected(capture.error());
        return done((*capture)->resume());
    }, shell::Lane::Quick);

    dispatcher.add("stop_audio_capture", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto capture = capture_of(states, call);
        if (!capture) return tl::unexpected(capture.error());
        auto stopped = (*capture)->stop();
        if (!stopped) return tl::unexpected(stopped.error());
        // recordingId is null when the stop produced no recording; audible and durationMs are
        // always sent.
        return json::Json{{"recordingId", stopped->recording_id ? json::Json(*stopped->recording_id) : json::Json(nullptr)},
                          {"audible", stopped->audible},
                          {"durationMs", stopped->duration_ms}};
    });

    dispatcher.add("cancel_audio_capture", shell::Runs::Async, [&states](const shell::CallArgs& call) -> Result<json::Json> {
        auto state = app_state(states, call);
        // Never fails: a missing state or capture still replies null, and what cancel does is not
        // checked.
        if (state && (*state)->capture) (*state)->capture->cancel();
        return nullptr;
    });
}

void cancel_capture_of_page(const shell::StateRegistry& states, const std::string& label) {
    // Uses the registry directly, as there are no call arguments here to name a command in a
    // refusal.
    if (auto state = states.get<shell::AppState>(); state && state->capture) state->capture->cancel_for(label);
}

}  // namespace korvala::commands
