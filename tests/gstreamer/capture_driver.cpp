// Drives the GStreamer capture through the shell's capture service, one
// command a line on stdin, for the real sound-server test:
//   inputs | start RATE [DEVICE|-] [agc,ns,ec] | begin RATE [DEVICE|-] [agc,ns,ec] | pause | resume
//   | stop WAV_PATH | cancel | reset | quit
// Each command answers one line: "ok ...", "failed MS TEXT" (start), or
// "stopped JSON". Events (an input plugged in or out included) print as "event NAME PAYLOAD" ("overlay-amplitude"
// only once, as "event overlay-amplitude first").
// "begin" starts on a thread of its own, as the shell's workers do, and
// answers at once; its outcome comes as "event begun ok MS" or "event begun
// failed MS TEXT". "reset" is the shell's hook for a page that is gone, on
// this thread as on the shell's main loop: "ok reset MS". "quit" shuts the
// capture down as the program's end does ("ok shut down MS", the time this
// thread was held), then waits for what is still running as long as the
// program does and leaves it like the program when it is not done ("ok
// ended MS", the time from the quit to the exit).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "application/capture_service.hpp"
#include "domain/json.hpp"
#include "platform/gstreamer/gst_audio_capture.hpp"

using namespace korvala;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line << std::endl;
}

class PrintingSink final : public EventSink {
public:
    void emit(const std::string& event, const json::Json& payload) override {
        if (event == "overlay-amplitude") {
            if (payload.at("level").get<double>() > 0.05 && !level_seen_.exchange(true))
                say("event overlay-amplitude first");
            return;
        }
        say("event " + event + " " + json::dump_compact(payload));
    }
    void emit_to(const std::string&, const std::string& event, const json::Json& payload) override {
        emit(event, payload);
    }
    void reset_level() { level_seen_ = false; }

private:
    std::atomic<bool> level_seen_{false};
};

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
}

// "RATE [DEVICE|-] [agc,ns,ec]"
platform::CaptureRequest request_of(std::istringstream& words) {
    platform::CaptureRequest request;
    words >> request.sample_rate;
    std::string id;
    if (words >> id && id != "-") request.device_id = id;
    std::string switches;
    if (words >> switches) {
        request.processing.auto_gain_control = switches.find("agc") != std::string::npos;
        request.processing.noise_suppression = switches.find("ns") != std::string::npos;
        request.processing.echo_cancellation = switches.find("ec") != std::string::npos;
    }
    return request;
}

// As long as the program waits for its work at the end.
constexpr auto kExitWait = std::chrono::milliseconds(2000);

}  // namespace

int main() {
    // The log apart from the answers.
    spdlog::set_default_logger(spdlog::stderr_logger_mt("capture-driver"));
    auto sink = std::make_shared<PrintingSink>();
    auto device = platform::gstreamer::make_audio_capture();
    auto service = std::make_shared<application::CaptureService>(device, sink);
    std::vector<std::thread> starts;
    std::atomic<int> begun{0};
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "inputs") {
            json::Json inputs = json::Json::array();
            for (const auto& i : service->inputs()) inputs.push_back({{"id", i.id}, {"label", i.label}});
            const auto a = service->available();
            say("ok " + json::dump_compact(json::Json{{"inputs", inputs},
                                                     {"available",
                                                      {{"auto_gain_control", a.auto_gain_control},
                                                       {"noise_suppression", a.noise_suppression},
                                                       {"echo_cancellation", a.echo_cancellation}}}}));
        } else if (command == "start") {
            auto request = request_of(words);
            sink->reset_level();
            const auto begin = Clock::now();
            auto started = service->start(request, "driver");
            const auto ms = ms_since(begin);
            if (started) say("ok started " + std::to_string(ms));
            else say("failed " + std::to_string(ms) + " " + started.error().message);
        } else if (command == "begin") {
            auto request = request_of(words);
            sink->reset_level();
            ++begun;
            starts.emplace_back([service, request, &begun] {
                const auto begin = Clock::now();
                auto started = service->start(request, "driver");
                const auto ms = ms_since(begin);
                if (started) say("event begun ok " + std::to_string(ms));
                else say("event begun failed " + std::to_string(ms) + " " + started.error().message);
                --begun;
            });
            say("ok");
        } else if (command == "reset") {
            const auto begin = Clock::now();
            service->cancel_for("driver");
            say("ok reset " + std::to_string(ms_since(begin)));
        } else if (command == "pause") {
            say(service->pause() ? "ok" : "failed");
        } else if (command == "resume") {
            say(service->resume() ? "ok" : "failed");
        } else if (command == "stop") {
            std::string path;
            words >> path;
            const auto begin = std::chrono::steady_clock::now();
            auto stopped = service->stop();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
            if (!stopped) {
                say("failed " + stopped.error().message);
                continue;
            }
            if (stopped->recording_id) {
                auto wav = service->recordings().take(*stopped->recording_id);
                std::ofstream(path, std::ios::binary) << wav.value_or("");
            }
            say("stopped " + json::dump_compact(json::Json{{"audible", stopped->audible},
                                                          {"durationMs", stopped->duration_ms},
                                                          {"stopMs", ms}}));
        } else if (command == "cancel") {
            service->cancel();
            say("ok");
        } else if (command == "quit") {
            break;
        } else {
            say("unknown " + command);
        }
    }
    const auto begin = Clock::now();
    service->shutdown();
    say("ok shut down " + std::to_string(ms_since(begin)));
    const auto deadline = begin + kExitWait;
    while (begun > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (begun > 0 || !service->finished_by(deadline)) {
        say("ok left running");
        say("ok ended " + std::to_string(ms_since(begin)));
        std::_Exit(0);
    }
    for (auto& t : starts) t.join();
    say("ok ended " + std::to_string(ms_since(begin)));
    return 0;
}
