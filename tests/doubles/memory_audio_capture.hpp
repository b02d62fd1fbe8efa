#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.hpp"

namespace korvala::testing {

// A capture that makes its own sound in real time: a tone, exact silence,
// a start that fails, or a capture that the "server" ends after a while.
class MemoryAudioCapture final : public platform::AudioCapture {
public:
    enum class Mode { Tone, Silence, FailAtStart };

    MemoryAudioCapture();
    ~MemoryAudioCapture() override;

    std::vector<platform::AudioInput> inputs() override;
    platform::AudioProcessing available() override;
    void watch_inputs(std::function<void()> changed) override;
    Result<void> start(const platform::CaptureRequest& request, platform::CaptureHandlers handlers) override;
    void stop() override;
    void shutdown() override;

    // Control; each applies from the next start on.
    void set_tone(double hz, double amplitude);
    void set_silence();
    void set_fail_at_start();
    // The running capture (and later ones) end by themselves, with "server_gone",
    // this long after their start; none: they never do.
    void set_end_after(std::optional<std::chrono::milliseconds> after);
    // Replaces the input list and reports the change to the watcher.
    void set_inputs(std::vector<platform::AudioInput> inputs);
    void set_available(platform::AudioProcessing available);

    // Inspection.
    struct Status {
        Mode mode = Mode::Tone;
        double hz = 440;
        double amplitude = 0.5;
        std::optional<std::chrono::milliseconds> end_after;
        bool running = false;
        int starts = 0;  // successful ones
        int stops = 0;
        std::optional<platform::CaptureRequest> last_request;
        std::size_t samples_delivered = 0;  // by the current or last capture
    };
    Status status() const;

private:
    void produce(std::uint64_t generation);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Status status_;
    std::vector<platform::AudioInput> inputs_;
    platform::AudioProcessing available_{true, true, true};
    std::function<void()> changed_;
    platform::CaptureHandlers handlers_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::thread producer_;
};

}  // namespace korvala::testing
