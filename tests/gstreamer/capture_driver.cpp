// Drives the GStreamer capture through the shell's capture service, one
// command a line on stdin, for the real sound-server test:
//   inputs | start RATE [DEVICE] | pause | resume | stop WAV_PATH | cancel | quit
// Each command answers one line: "ok ...", "failed MS TEXT" (start), or
// "stopped JSON". Events (an input plugged in or out included) print as "event NAME PAYLOAD" ("overlay-amplitude"
// only once, as "event overlay-amplitude first").
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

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

}  // namespace

int main() {
    auto sink = std::make_shared<PrintingSink>();
    auto device = platform::gstreamer::make_audio_capture();
    auto service = std::make_shared<application::CaptureService>(device, sink);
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
            platform::CaptureRequest request;
            words >> request.sample_rate;
            std::string id;
            if (words >> id) request.device_id = id;
            sink->reset_level();
            const auto begin = std::chrono::steady_clock::now();
            auto started = service->start(request, "driver");
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
            if (started) say("ok started " + std::to_string(ms));
            else say("failed " + std::to_string(ms) + " " + started.error().message);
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
    const auto begin = std::chrono::steady_clock::now();
    service->shutdown();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    say("ok shut down " + std::to_string(ms));
    return 0;
}
