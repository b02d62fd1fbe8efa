// The backend's share of a transcription for a five-minute 48 kHz 16-bit
// mono recording (28.8 million byte values, sent as a JSON list of numbers):
// from the raw argument text to the bytes, to the provider's call, and to a
// loopback server holding the whole upload.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <numbers>
#include <random>
#include <string>

#include "commands/temp_audio_file.hpp"
#include "commands/transcribe_args.hpp"
#include "commands/transcribe_commands.hpp"
#include "doubles/app_state_fixture.hpp"
#include "doubles/fake_http_server.hpp"
#include "shell/dispatcher.hpp"
#include "support/test_support.hpp"

namespace {

using namespace korvala;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSamples = 48'000 * 60 * 5;

// A WAV header and speech-like samples: a few tones and noise at a moderate level.
std::string recording_args(const std::string& target) {
    std::string text = R"({"audioData":[82,73,70,70,36,148,183,1,87,65,86,69)";
    text.reserve(kSamples * 2 * 4);
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / 48'000.0;
        const double level = 4000.0 * (1.0 + std::sin(2 * std::numbers::pi * 3 * t)) / 2.0;
        const double value =
            level * (std::sin(2 * std::numbers::pi * 180 * t) + 0.5 * std::sin(2 * std::numbers::pi * 720 * t)) +
            noise(random);
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0)));
        text += ',';
        text += std::to_string(sample & 0xFF);
        text += ',';
        text += std::to_string(sample >> 8);
    }
    text += R"(],"target":")" + target + R"(","language":"en","outputLanguage":""})";
    return text;
}

const std::string& args_text() {
    static const std::string text = recording_args("text");
    return text;
}

void BM_ArgumentTextToBytes(benchmark::State& state) {
    const auto& text = args_text();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string own = text;  // the call's own copy, as the dispatcher hands it over
        state.ResumeTiming();
        auto args = commands::transcribe::read_args("transcribe_audio", std::move(own));
        if (!args) {
            state.SkipWithError(args.error().message.c_str());
            break;
        }
        bytes = args->audio_data.size();
        benchmark::DoNotOptimize(args);
    }
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["values_M"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ArgumentTextToBytes)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same through the JSON library's event reader alone (what any text
// the direct scan does not expect goes through), for comparison.
void BM_ArgumentTextToBytesEventReader(benchmark::State& state) {
    const auto& text = args_text();
    for (auto _ : state) benchmark::DoNotOptimize(commands::transcribe::read_args_exact("transcribe_audio", text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args_text().size()));
}
BENCHMARK(BM_ArgumentTextToBytesEventReader)->Unit(benchmark::kMillisecond)->Iterations(2);

// Writing the recording to its temporary file, the one step between the
// bytes and a transcription call.
void BM_TemporaryFile(benchmark::State& state) {
    auto args = commands::transcribe::read_args("transcribe_audio", args_text());
    for (auto _ : state) {
        auto file = commands::transcribe::TempAudioFile::create(args->audio_data.view());
        if (!file) state.SkipWithError(file.error().message.c_str());
    }
}
BENCHMARK(BM_TemporaryFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// Stops the clock when a provider is called.
class StopwatchProvider final : public domain::AiProvider {
public:
    explicit StopwatchProvider(std::function<void()> on_call) : on_call_(std::move(on_call)) {}
    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage>,
                                                 const domain::ProviderConfig&) override {
        on_call_();
        return std::string("text");
    }
    domain::ProviderResult<std::string> transcribe(const std::filesystem::path&,
                                                   const domain::ProviderConfig&) override {
        on_call_();
        return std::string("text");
    }

private:
    std::function<void()> on_call_;
};

struct Bench {
    Bench() {
        std::lock_guard lock(app.state->settings->mutex);
        app.state->settings->document.history.enabled = false;  // keeps the base64 copy out of the measurements
    }
    void use_connection(const std::string& provider_id, const std::string& model, std::optional<std::string> endpoint) {
        std::lock_guard lock(app.state->settings->mutex);
        auto& document = app.state->settings->document;
        domain::ConnectionDefinition c;
        c.connection_id = "bench";
        c.display_name = "bench";
        c.provider_id = provider_id;
        c.model_id = model;
        c.endpoint_url = std::move(endpoint);
        document.connections = {c};
        document.routing_defaults.default_stt_connection_id = "bench";
        app.secrets->put("bench", "api_key", "sk-bench");
    }
    // Sends one call and waits for its reply; returns the time from the call
    // to `stopped` being set.
    double run_once(std::string text) {
        std::promise<void> replied;
        const auto start = Clock::now();
        dispatcher.invoke("transcribe_audio", std::move(text), [&](bool ok, const std::string& reply) {
            if (!ok) spdlog::error("bench call failed: {}", reply);
            replied.set_value();
        });
        replied.get_future().get();
        std::lock_guard lock(mutex);
        return std::chrono::duration<double>(stopped - start).count();
    }
    void stop_clock() {
        std::lock_guard lock(mutex);
        stopped = Clock::now();
    }

    testing::AppStateFixture app;
    shell::StateRegistry states;
    shell::Dispatcher dispatcher{2};
    std::mutex mutex;
    Clock::time_point stopped;
};

void register_stopwatch(Bench& bench) {
    application::ProviderDescriptor descriptor;
    descriptor.provider_id = "stopwatch";
    descriptor.display_name = "Stopwatch";
    descriptor.requires_auth = false;
    descriptor.model_caps = {{"audio-model", {"audio"}}, {"stt-model", {"stt"}}};
    std::lock_guard lock(bench.app.state->provider_registry->mutex);
    bench.app.state->provider_registry->value.register_provider(
        descriptor, [&bench] { return std::make_unique<StopwatchProvider>([&bench] { bench.stop_clock(); }); });
}

// Raw text handed to the dispatcher until the provider's call starts, with
// the temporary file written (transcription) or the audio attached as
// base64 (a model that takes audio).
void BM_DispatcherToProviderCall(benchmark::State& state) {
    spdlog::set_level(spdlog::level::err);
    Bench bench;
    register_stopwatch(bench);
    bench.use_connection("stopwatch", state.range(0) ? "audio-model" : "stt-model", std::nullopt);
    korvala::commands::register_transcribe_commands(bench.dispatcher, bench.states);
    bench.app.manage(bench.states);
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = args_text();
        state.ResumeTiming();
        state.SetIterationTime(bench.run_once(std::move(text)));
    }
    state.SetLabel(state.range(0) ? "audio model (chat with base64 audio)" : "transcription (temporary file)");
}
BENCHMARK(BM_DispatcherToProviderCall)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Raw text handed to the dispatcher until a loopback server holds the whole
// multipart upload (the OpenAI-compatible client, the transfer and the
// server's own reading included).
void BM_DispatcherToUploadReceived(benchmark::State& state) {
    spdlog::set_level(spdlog::level::err);
    // Loopback requests must not go through a proxy of the machine.
    testing::ScopedEnv http_proxy("http_proxy", nullptr), http_proxy_upper("HTTP_PROXY", nullptr),
        all_proxy("all_proxy", nullptr), all_proxy_upper("ALL_PROXY", nullptr);
    Bench bench;
    testing::FakeHttpServer server;
    server.post("/v1/audio/transcriptions", [&bench](const testing::RecordedRequest&, httplib::Response& res) {
        bench.stop_clock();
        res.set_content(R"({"text":"hello"})", "application/json");
    });
    server.start();
    bench.use_connection("openai", "gpt-4o-transcribe", server.url() + "/v1");
    korvala::commands::register_transcribe_commands(bench.dispatcher, bench.states);
    bench.app.manage(bench.states);
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = args_text();
        state.ResumeTiming();
        state.SetIterationTime(bench.run_once(std::move(text)));
    }
}
BENCHMARK(BM_DispatcherToUploadReceived)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
