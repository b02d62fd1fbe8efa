// The capture commands on the real dispatcher and capture service, against
// the in-memory microphone.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

#include "application/capture_service.hpp"
#include "commands/audio_capture_commands.hpp"
#include "commands/transcribe_commands.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/memory_audio_capture.hpp"
#include "doubles/recording_event_sink.hpp"
#include "shell/dispatcher.hpp"
#include "shell/shell_commands.hpp"

namespace korvala::testing {
namespace {

using namespace std::chrono_literals;

// Outcome of one dispatched command. On failure, value holds the error text as a JSON string,
// which the tests compare directly.
struct Reply {
    bool ok = false;
    json::Json value;
};

// Skips a 44-byte WAV header and copies the rest as 16-bit samples. For example, 48,044 bytes give
// 24,000 samples. The input must be at least 44 bytes, which take guarantees even when no
// recording is found.
std::vector<std::int16_t> samples_of(const std::string& wav) {
    std::vector<std::int16_t> out((wav.size() - 44) / 2);
    std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

class CaptureCommands : public ::testing::Test {
protected:
    // Registers the capture and transcribe commands on the same registry the fixture's state is
    // then managed into, so every command finds the in-memory microphone and the recording store.
    CaptureCommands() : app(options()) {
        commands::register_audio_capture_commands(dispatcher, states);
        commands::register_transcribe_commands(dispatcher, states);
        app.manage(states);
    }

    // Rate 24000 with auto gain off and noise suppression on. Echo cancellation is not set, and
    // the first test expects it to reach the device as false.
    static AppStateOptions options() {
        AppStateOptions o;
        o.settings_json = R"({"audio": {"sample_rate": 24000, "auto_gain_control": false, "noise_suppression": true}})";
        return o;
    }

    // invoke answers through a callback, possibly on a dispatcher thread; the promise blocks until
    // it fires. That wait is also what keeps the captured promise alive long enough. The caller
    // defaults to "main", the page that owns the capture.
    Reply call(const std::string& name, const std::string& args = "{}", const std::string& caller = "main") {
        std::promise<Reply> done;
        dispatcher.invoke(
            name, args, [&](bool ok, const std::string& text) { done.set_value({ok, json::Json::parse(text)}); },
            caller);
        return done.get_future().get();
    }

    // Fails the test on an error reply but still returns its value, so the test goes on and
    // reports later mismatches too.
    json::Json ok(const std::string& name, const std::string& args = "{}") {
        auto reply = call(name, args);
        EXPECT_TRUE(reply.ok) << name << ": " << reply.value.dump();
        return reply.value;
    }

    // Waits until the microphone has delivered this many more samples.
    void let_play(std::size_t samples) {
        // Polls the delivered-sample counter every 5 ms for up to 10 s. It returns silently at the
        // deadline, leaving any shortfall to the assertions that follow. At 24 kHz, 2400 samples
        // is 100 ms.
        const auto from = app.microphone->status().samples_delivered;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (app.microphone->status().samples_delivered < from + samples && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }

    // Claims the recording named in a stop reply. When none is found it yields 44 zero bytes, a
    // header with no samples, so samples_of still reads in bounds.
    std::string take(const json::Json& stopped) {
        auto wav = app.state->capture->recordings().take(stopped.at("recordingId").get<std::string>());
        EXPECT_TRUE(wav.has_value());
        return wav.value_or(std::string(44, '\0'));
    }

    // The members are destroyed in reverse order, so the dispatcher goes first, before the
    // registry and the fixture its commands use.
    AppStateFixture app;
    shell::StateRegistry states;
    shell::Dispatcher dispatcher{4};
};

TEST_F(CaptureCommands, StartReadsTheAudioSettingsAndStopKeepsTheWavAtTheirRate) {
    app.microphone->set_tone(440, 0.25);
    EXPECT_EQ(ok("start_audio_capture", R"({"deviceId":"usb-mic"})"), json::Json(nullptr));
    const auto status = app.microphone->status();
    ASSERT_TRUE(status.running);
    ASSERT_TRUE(status.last_request);
    EXPECT_EQ(status.last_request->device_id, "usb-mic");
    EXPECT_EQ(status.last_request->sample_rate, 24000u);
    EXPECT_FALSE(status.last_request->processing.auto_gain_control);
    EXPECT_TRUE(status.last_request->processing.noise_suppression);
    EXPECT_FALSE(status.last_request->processing.echo_cancellation);
    // Half a second of audio: 12,000 samples at 24 kHz.
    let_play(24000 / 2);

    auto stopped = ok("stop_audio_capture");
    EXPECT_FALSE(app.microphone->status().running) << "the microphone is released at stop";
    ASSERT_TRUE(stopped.at("recordingId").is_string());
    EXPECT_EQ(stopped.at("audible"), true);
    const auto wav = take(stopped);
    const auto samples = samples_of(wav);
    // The duration follows from the kept samples with integer division; for example, 12,000
    // samples give 12,000,000 / 24,000 = 500 ms.
    EXPECT_EQ(stopped.at("durationMs").get<std::int64_t>(), static_cast<std::int64_t>(samples.size() * 1000 / 24000));
    EXPECT_GE(samples.size(), 24000u / 2);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // In a standard WAV header, bytes 24 and 25 are the low half of the little-endian sample rate;
    // 24000 fits in those 16 bits.
    EXPECT_EQ(static_cast<std::uint8_t>(wav[24]) | static_cast<std::uint8_t>(wav[25]) << 8, 24000);
    // The tone as played: 440 Hz at a quarter of full scale, from its first sample.
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_NEAR(samples[i], 32767 * 0.25 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 24000), 1.0) << i;

    // An empty device id or null is the default input.
    for (const char* args : {R"({"deviceId":null})", R"({"deviceId":""})", "{}"}) {
        // Each of the three forms must reach the device as no device id. Cancelling between starts
        // keeps each request separate.
        ok("start_audio_capture", args);
        EXPECT_EQ(app.microphone->status().last_request->device_id, std::nullopt) << args;
        ok("cancel_audio_capture");
    }
}

TEST_F(CaptureCommands, WhatArrivesWhilePausedIsNotInTheRecording) {
    app.microphone->set_tone(440, 0.2);
    ok("start_audio_capture");
    // 100 ms of the quiet tone before the pause.
    let_play(2400);
    ok("pause_audio_capture");
    // Loud while paused, quiet again before the resume.
    app.microphone->set_tone(440, 0.9);
    // Half a second at 0.9 of full scale arrives while paused. If any of it were kept, the peak
    // check below would fail.
    let_play(24000 / 2);
    app.microphone->set_tone(440, 0.2);
    let_play(960);  // a whole block made at the quiet level
    // Counts the level events so far, then waits 150 ms to show no new ones arrive during the
    // pause.
    const auto levels_before_resume = app.events->named("overlay-amplitude").size();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(app.events->named("overlay-amplitude").size(), levels_before_resume) << "no levels while paused";
    ok("resume_audio_capture");
    let_play(2400);
    auto stopped = ok("stop_audio_capture");
    const auto samples = samples_of(take(stopped));
    std::int16_t peak = 0;
    for (auto s : samples) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(s)));
    // The quiet tone peaks near 32767 × 0.2 ≈ 6553; the bound allows one count of rounding. The
    // lower bound at 0.19 proves the quiet audio itself was kept.
    EXPECT_LE(peak, static_cast<std::int16_t>(32767 * 0.2 + 1)) << "audio from the pause reached the recording";
    EXPECT_GT(peak, static_cast<std::int16_t>(32767 * 0.19));
    // The levels went to every window while recording.
    auto levels = app.events->named("overlay-amplitude");
    ASSERT_FALSE(levels.empty());
    EXPECT_FALSE(levels.front().label.has_value());
    // The first level reported equals the tone's 0.2 amplitude.
    EXPECT_NEAR(levels.front().payload.at("level").get<double>(), 0.2, 1e-9);
}

TEST_F(CaptureCommands, SilenceKeepsNothingAndStopWithoutACaptureIsAnError) {
    app.microphone->set_silence();
    ok("start_audio_capture");
    let_play(2400);
    auto stopped = ok("stop_audio_capture");
    // Silence keeps nothing: the id is null, the store stays empty, and the duration still counts
    // the roughly 100 ms that were captured.
    EXPECT_EQ(stopped.at("recordingId"), json::Json(nullptr));
    EXPECT_EQ(stopped.at("audible"), false);
    EXPECT_GE(stopped.at("durationMs").get<std::int64_t>(), 100);
    EXPECT_EQ(app.state->capture->recordings().size(), 0u);

    // After the stop nothing is running, so all three commands fail with the same message.
    for (const char* command : {"stop_audio_capture", "pause_audio_capture", "resume_audio_capture"}) {
        auto reply = call(command);
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, "No audio capture is running") << command;
    }
    EXPECT_EQ(ok("cancel_audio_capture"), json::Json(nullptr)) << "cancel with nothing running is no error";
}

TEST_F(CaptureCommands, AFailedStartLeavesNothingRunning) {
    app.microphone->set_fail_at_start();
    auto reply = call("start_audio_capture");
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(app.microphone->status().running);
    EXPECT_FALSE(call("stop_audio_capture").ok);
    // The next start works once the microphone does.
    app.microphone->set_tone(440, 0.5);
    ok("start_audio_capture");
    EXPECT_TRUE(app.microphone->status().running);
    ok("cancel_audio_capture");
    EXPECT_FALSE(app.microphone->status().running);
    // Only the cancel's stop is counted; the failed start added none.
    EXPECT_EQ(app.microphone->status().stops, 1);
}

// Shown by the start itself, the overlay appears as the capture runs rather
// than a page's round trip later; a start that fails shows none.
TEST_F(CaptureCommands, AStartGivenTheCursorShowsTheOverlayThereOnceTheCaptureRuns) {
    // The app handle has to be in the registry before prepare_recording_overlay can make the
    // overlay window.
    states.manage(std::make_shared<shell::AppHandle>(app.state->app_handle));
    shell::prepare_recording_overlay(states);
    // The cursor position becomes the overlay's position: x 300, y 200.
    const std::string at = R"({"deviceId":null,"cursorX":300,"cursorY":200})";
    // Made at start-up, it waits parked off screen until it is shown.
    auto shown = [&] {
        // Visible and moved off the parking x of -10000.
        auto overlay = app.windows.window("recording-overlay");
        return overlay && overlay->visible && overlay->x != -10000;
    };

    app.microphone->set_fail_at_start();
    EXPECT_FALSE(call("start_audio_capture", at).ok);
    EXPECT_FALSE(shown());
    // A failed start emits no overlay-state event at all.
    EXPECT_TRUE(app.events->named("overlay-state").empty());

    app.microphone->set_tone(440, 0.5);
    ok("start_audio_capture", at);
    EXPECT_TRUE(app.microphone->status().running);
    ASSERT_TRUE(shown());
    EXPECT_EQ(app.windows.window("recording-overlay")->x, 300);
    EXPECT_EQ(app.windows.window("recording-overlay")->y, 200);
    EXPECT_EQ(app.events->named("overlay-state").size(), 1u);
    ok("cancel_audio_capture");

    // Without the cursor (a panel dictation) the overlay is left alone.
    app.windows.hide("recording-overlay");
    // Parks the overlay again so shown() starts out false for the next case.
    app.windows.set_position("recording-overlay", -10000, -10000);
    ok("start_audio_capture", R"({"deviceId":null})");
    EXPECT_TRUE(app.microphone->status().running);
    EXPECT_FALSE(shown());
    // Still the single event from the earlier start: a start without a cursor emits none.
    EXPECT_EQ(app.events->named("overlay-state").size(), 1u);
    ok("cancel_audio_capture");
}

TEST_F(CaptureCommands, ACaptureTheServerEndsTellsEveryWindowAndStopReturnsWhatCameBefore) {
    app.microphone->set_tone(440, 0.5);
    // The in-memory device ends the capture by itself after 300 ms, as a lost sound server would.
    app.microphone->set_end_after(300ms);
    ok("start_audio_capture");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app.events->named("audio-capture-ended").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto ended = app.events->named("audio-capture-ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].label.has_value());
    EXPECT_EQ(ended[0].payload, (json::Json{{"reason", "server_gone"}}));

    auto stopped = ok("stop_audio_capture");
    EXPECT_EQ(stopped.at("audible"), true);
    EXPECT_EQ(stopped.at("durationMs"), 300);
    // The audio from before the end is still kept: 300 ms at 24 kHz is 7,200 samples.
    EXPECT_EQ(samples_of(take(stopped)).size(), 24000u * 3 / 10);
}

// Checked at compile time, so neither limit can change without the other.
static_assert(application::CaptureService::kMaxWavBytes == commands::transcribe::kMaxAudioBytes,
              "a capture ends at the size a transcription takes");

// At the limit the capture ends itself, once, with every sample that fits:
// an odd room leaves the last byte out, as a sample cannot be split.
TEST_F(CaptureCommands, ARecordingEndsItselfAtTheLargestWavATranscriptionTakes) {
    // 9,600 bytes are 4,800 samples, or 200 ms at 24 kHz; the second value is one byte more, to
    // show an odd room is rounded down.
    for (const std::size_t room : {24000u * 2 / 5, 24000u * 2 / 5 + 1}) {
        app.events->clear();
        app.microphone->set_tone(440, 0.5);
        // The limit counts the 44-byte header plus the room for samples.
        app.state->capture->set_max_wav_bytes(44 + room);
        ok("start_audio_capture");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (app.events->named("audio-capture-ended").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        let_play(24000 / 10);  // the microphone goes on; nothing more is kept
        auto ended = app.events->named("audio-capture-ended");
        ASSERT_EQ(ended.size(), 1u) << room;
        EXPECT_EQ(ended[0].payload, (json::Json{{"reason", "size_limit"}}));

        auto stopped = ok("stop_audio_capture");
        EXPECT_EQ(stopped.at("durationMs"), 200);
        const auto wav = take(stopped);
        // Both rooms give 44 + 9,600 bytes, because room / 2 * 2 drops the odd byte.
        EXPECT_EQ(wav.size(), 44 + room / 2 * 2) << room;
        const auto samples = samples_of(wav);
        // A stride of 97 spot-checks samples across the whole recording instead of reading every
        // one.
        for (std::size_t i = 0; i < samples.size(); i += 97)
            ASSERT_NEAR(samples[i], 32767 * 0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 24000), 1.0) << i;
    }
}

TEST_F(CaptureCommands, ANewStartReplacesTheRunningCaptureAndDropsKeptRecordings) {
    ok("start_audio_capture");
    let_play(2400);
    auto first = ok("stop_audio_capture");
    ASSERT_TRUE(first.at("recordingId").is_string());
    ok("start_audio_capture");
    ok("start_audio_capture");
    // Three starts, two stops: the explicit stop, then the stop of the capture the third start
    // replaced.
    EXPECT_EQ(app.microphone->status().starts, 3);
    EXPECT_EQ(app.microphone->status().stops, 2);
    EXPECT_FALSE(app.state->capture->recordings().take(first.at("recordingId").get<std::string>()))
        << "a recording left unclaimed is dropped at the next start";
    ok("cancel_audio_capture");
}

TEST_F(CaptureCommands, OnlyTheStartingPagesResetCancelsTheCapture) {
    ok("start_audio_capture");  // from "main"
    // The overlay page did not start the capture, so its reset leaves the capture running.
    commands::cancel_capture_of_page(states, "recording-overlay");
    EXPECT_TRUE(app.microphone->status().running);
    commands::cancel_capture_of_page(states, "main");
    // The device is given up apart from the caller, the main loop.
    EXPECT_TRUE(app.state->capture->finished_by(std::chrono::steady_clock::now() + 10s));
    EXPECT_FALSE(app.microphone->status().running);
    EXPECT_FALSE(call("stop_audio_capture").ok);
}

// A device whose starts and stops wait until the test lets them go: a sound
// server that does not answer.
class HungCapture final : public platform::AudioCapture {
public:
    // A device that blocks in start and stop until the test releases it. start announces itself
    // through starting_ and then waits. stop returns at once if the device never opened, and
    // otherwise waits. shutdown is a stop followed by marking the device shut down.
    std::vector<platform::AudioInput> inputs() override { return {}; }
    platform::AudioProcessing available() override { return {}; }
    void watch_inputs(std::function<void()>) override {}
    Result<void> start(const platform::CaptureRequest&, platform::CaptureHandlers) override {
        std::unique_lock lock(mutex_);
        starting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_starts_; });
        open_ = true;
        return {};
    }
    void stop() override {
        std::unique_lock lock(mutex_);
        if (!open_) return;
        changed_.wait(lock, [this] { return !hold_stops_; });
        open_ = false;
    }
    void shutdown() override {
        stop();
        std::lock_guard lock(mutex_);
        shut_down_ = true;
    }

    // Notifies under the lock, so a start or stop blocked on changed_ re-checks its hold flag.
    void hold(bool starts, bool stops) {
        std::lock_guard lock(mutex_);
        hold_starts_ = starts;
        hold_stops_ = stops;
        changed_.notify_all();
    }
    // Returns once start has been entered, so the test knows the start is now held in the device.
    void wait_for_a_start() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return starting_; });
    }
    bool open() const {
        std::lock_guard lock(mutex_);
        return open_;
    }
    bool shut_down() const {
        std::lock_guard lock(mutex_);
        return shut_down_;
    }

private:
    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_starts_ = false;
    bool hold_stops_ = false;
    bool starting_ = false;
    bool open_ = false;
    bool shut_down_ = false;
};

// Both run on the main loop: a page that is gone and the program's end.
TEST(CaptureOnTheMainLoop, NeitherAPageResetNorTheEndWaitsForAHungDevice) {
    // Each case picks whether the device is held in its start or its stop, and whether the main
    // loop calls a page reset or the program's end.
    struct Case {
        const char* name;
        bool during_start;
        bool end;
    };
    for (const Case& c : {Case{"reset during a start", true, false}, Case{"reset during a capture", false, false},
                          Case{"end during a start", true, true}, Case{"end during a capture", false, true}}) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<HungCapture>();
        // No event sink is given here.
        application::CaptureService service(device, nullptr);
        std::future<Result<void>> starting;
        if (c.during_start) {
            device->hold(true, false);
            // The held start blocks, so it runs on its own thread; its future is checked once the
            // device is released.
            starting = std::async(std::launch::async, [&] { return service.start({}, "main"); });
            device->wait_for_a_start();
        } else {
            ASSERT_TRUE(service.start({}, "main"));
            // The start has completed, so now only stops are held.
            device->hold(false, true);
        }
        // Runs on its own thread so a call that waited on the device would show up as a timeout
        // and not hang the test.
        auto call = std::async(std::launch::async, [&] {
            if (c.end) service.shutdown();
            else service.cancel_for("main");
        });
        EXPECT_EQ(call.wait_for(10s), std::future_status::ready) << "held until the device answered";
        // The call has returned, yet the service has not given up the device, since the device is
        // still held.
        EXPECT_FALSE(service.finished_by(std::chrono::steady_clock::now())) << "the device is not given up yet";
        // Releasing the device lets the held start or stop finish; a held start then reports
        // success.
        device->hold(false, false);
        call.get();
        if (starting.valid()) {
            EXPECT_TRUE(starting.get());
        }
        // Once released, the device is closed, no capture is left, shutdown reached the device
        // only in the end cases, and a start after the end is refused.
        EXPECT_TRUE(service.finished_by(std::chrono::steady_clock::now() + 10s));
        EXPECT_FALSE(device->open()) << "the device is left open";
        EXPECT_FALSE(service.stop()) << "a capture is left";
        EXPECT_EQ(device->shut_down(), c.end);
        if (c.end) {
            EXPECT_FALSE(service.start({}, "main")) << "a start after the end";
        }
    }
}

TEST_F(CaptureCommands, InputListAndItsChanges) {
    // Before any change, the in-memory device lists one test microphone and reports all three
    // processing options as available.
    EXPECT_EQ(ok("list_audio_inputs"),
              json::Json::parse(R"({"inputs":[{"id":"test-microphone","label":"Test Microphone"}],)"
                                R"("available":{"auto_gain_control":true,"noise_suppression":true,"echo_cancellation":true}})"));
    app.microphone->set_available({true, true, false});
    app.microphone->set_inputs({{"a", "Headset"}, {"b", "Webcam"}});
    auto changed = app.events->named("audio-inputs-changed");
    // The two changes together yield exactly one audio-inputs-changed event, and its payload is an
    // empty string.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].payload, "");
    EXPECT_EQ(ok("list_audio_inputs"),
              json::Json::parse(R"({"inputs":[{"id":"a","label":"Headset"},{"id":"b","label":"Webcam"}],)"
                                R"("available":{"auto_gain_control":true,"noise_suppression":true,"echo_cancellation":false}})"));
}

// The program hands the capture its sink as a pointer that owns nothing: a
// plug-in still reaches the pages.
TEST(CaptureInputWatch, ReachesASinkThePointerDoesNotOwn) {
    RecordingEventSink sink;
    auto device = std::make_shared<MemoryAudioCapture>();
    // The aliasing constructor with an empty owner makes a pointer to sink that owns nothing. The
    // sink is declared before the service, so it outlives it.
    application::CaptureService service(device, std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &sink));
    device->set_inputs({{"a", "Headset"}});
    EXPECT_EQ(sink.named("audio-inputs-changed").size(), 1u);
    service.shutdown();
}

TEST_F(CaptureCommands, TranscribeTakesAKeptRecordingOnce) {
    ok("start_audio_capture");
    let_play(2400);
    const auto id = ok("stop_audio_capture").at("recordingId").get<std::string>();
    // No speech connection here: the recording was found and the request went on to the connection check.
    const std::string args = R"({"recordingId":")" + id + R"(","target":"text","language":"","outputLanguage":""})";
    // The first call claims the recording before it fails on the missing connection. The second
    // call therefore finds no recording under that id.
    auto first = call("transcribe_audio", args);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.value, "No STT connection configured");
    auto again = call("transcribe_audio", args);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "Recording not found: " + id);
    // Without a recordingId the command requires audioData and rejects the arguments.
    auto neither = call("transcribe_audio", R"({"target":"text","language":"","outputLanguage":""})");
    EXPECT_EQ(neither.value,
              "invalid args `audioData` for command `transcribe_audio`: command transcribe_audio missing required key "
              "audioData");
}

TEST(RecordingStore, KeepsEachRecordingUntilClaimedOrTooOld) {
    auto now = std::chrono::steady_clock::time_point{};
    // A clock the test moves by hand, starting at the epoch.
    application::RecordingStore store([&now] { return now; });
    const auto a = store.keep("first");
    now += 4min;
    const auto b = store.keep("second");
    EXPECT_NE(a, b);
    EXPECT_EQ(store.take(a), "first");
    EXPECT_EQ(store.take(a), std::nullopt) << "an id is good once";
    now += 2min;
    const auto c = store.keep("third");
    // At 6 minutes only b (kept at 4) and c (kept at 6) remain, since a was claimed.
    EXPECT_EQ(store.size(), 2u);
    now += 4min;
    // At 10 minutes b is 6 minutes old and is refused; c, at 4 minutes, is still given out.
    EXPECT_EQ(store.take(b), std::nullopt) << "not claimed within five minutes";
    EXPECT_EQ(store.take(c), "third");
    store.keep("fourth");
    store.clear();
    EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace korvala::testing
