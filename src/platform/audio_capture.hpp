#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace korvala::platform {

// A sound server's input, as the settings' microphone list shows it.
struct AudioInput {
    std::string id;     // the server's own name for it: stable across restarts and re-plugging
    std::string label;  // its description
};

// The voice processing a capture may use; for `available()`, what works here.
struct AudioProcessing {
    bool auto_gain_control = false;
    bool noise_suppression = false;
    bool echo_cancellation = false;
    bool any() const { return auto_gain_control || noise_suppression || echo_cancellation; }
};

struct CaptureRequest {
    // None, or an input that is not there: the default input.
    std::optional<std::string> device_id;
    std::uint32_t sample_rate = 16000;
    AudioProcessing processing;
};

// What a running capture delivers, each on a thread of the capture's own.
struct CaptureHandlers {
    // Mono signed 16-bit samples at the request's rate, in arrival order.
    std::function<void(const std::int16_t* samples, std::size_t count)> samples;
    // The input level from 0 to 1, every 50 ms.
    std::function<void(double level)> level;
    // The capture ended by itself: "server_gone" or "error". At most once.
    std::function<void(const std::string& reason)> ended;
};

// Recording from the sound server's inputs, one capture at a time.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    virtual std::vector<AudioInput> inputs() = 0;
    virtual AudioProcessing available() = 0;
    // `changed` runs, on a thread of the capture's own, when an input is
    // plugged in or out, or the sound server goes away or comes back;
    // replaces any earlier one.
    virtual void watch_inputs(std::function<void()> changed) = 0;

    // Opens the input and starts delivering; returns once the server has
    // connected the stream, or an error text when it fails or does not
    // answer within 3 s (nothing is left open then). A running capture is
    // stopped first.
    virtual Result<void> start(const CaptureRequest& request, CaptureHandlers handlers) = 0;
    // Ends the capture and releases the input; no handler runs once it has
    // returned. Does nothing without a capture; bounded in time.
    virtual void stop() = 0;
    // stop(), and the input watch ends: for the program's end.
    virtual void shutdown() = 0;
};

}  // namespace korvala::platform
