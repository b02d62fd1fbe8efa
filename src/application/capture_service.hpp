#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/event_sink.hpp"
#include "domain/result.hpp"
#include "domain/wav.hpp"
#include "platform/audio_capture.hpp"

namespace korvala::application {

// Finished recordings waiting for transcribe_audio to claim them by id. One
// not claimed in time is dropped, so memory stays bounded.
class RecordingStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kKeepFor{5};

    explicit RecordingStore(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    std::string keep(std::string wav);
    // Takes the recording out of the store; none for an unknown, claimed or expired id.
    std::optional<std::string> take(const std::string& id);
    void clear();
    std::size_t size() const;

private:
    struct Kept {
        std::string wav;
        Clock::time_point at;
    };
    void drop_expired();  // under the lock

    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::map<std::string, Kept> kept_;
};

struct StoppedCapture {
    std::optional<std::string> recording_id;  // none: nothing audible, nothing kept
    bool audible = false;
    std::int64_t duration_ms = 0;
};

// The shell's one speech capture: pausing drops what arrives, the samples
// become a WAV at stop, levels and the capture's end go to every window.
class CaptureService {
public:
    // The largest WAV a transcription takes: a capture ends itself there
    // rather than record what would be refused whole.
    static constexpr std::size_t kMaxWavBytes = 104'857'600;

    CaptureService(std::shared_ptr<platform::AudioCapture> device, std::shared_ptr<EventSink> events);
    ~CaptureService();
    CaptureService(const CaptureService&) = delete;
    CaptureService& operator=(const CaptureService&) = delete;

    std::vector<platform::AudioInput> inputs();
    platform::AudioProcessing available();

    // `owner`: the window whose page starts it (empty: unknown). A running
    // capture is cancelled first; kept recordings are dropped.
    Result<void> start(const platform::CaptureRequest& request, const std::string& owner);
    Result<void> pause();
    Result<void> resume();
    // Also after the capture ended by itself.
    Result<StoppedCapture> stop();
    void cancel();
    // Cancels only a capture (or a start) that this window's page started.
    // For the main loop: the device is given up on a thread of its own.
    void cancel_for(const std::string& owner);
    // For the program's end, from the main loop too: cancels, refuses later
    // starts and stops watching the inputs, on a thread of its own.
    void shutdown();
    // Whether what cancel_for and shutdown handed off has finished by then.
    bool finished_by(std::chrono::steady_clock::time_point deadline);
    // From the next start on; tests use a smaller one.
    void set_max_wav_bytes(std::size_t bytes) { max_wav_bytes_ = bytes; }

    RecordingStore& recordings() { return recordings_; }

private:
    struct Capture;
    // What serialises the device's starts and stops, shared with the threads
    // that give the device up for a caller that must not wait.
    struct DeviceUse {
        // Held through a start or a stop, seconds when the server hangs: never
        // taken on the main loop, nor by the device's threads.
        std::mutex op;
        std::uint64_t open = 0;  // the start whose capture the device has open; 0: none (op held)
        std::mutex pending_mutex;
        std::condition_variable idle;
        int pending = 0;  // handed-off work not yet done
    };
    static void emit(const std::shared_ptr<EventSink>& events, const std::string& event, const json::Json& payload);
    void end_device();  // use_->op held
    // Gives up the device if it still has this start's capture open (and
    // shuts it down for the program's end), on a thread of its own.
    void release_apart(std::uint64_t start, bool shut_down);

    std::shared_ptr<platform::AudioCapture> device_;
    std::shared_ptr<EventSink> events_;
    RecordingStore recordings_;
    std::shared_ptr<DeviceUse> use_ = std::make_shared<DeviceUse>();
    // Held only to read or swap what follows.
    std::mutex state_;
    std::uint64_t starts_ = 0;
    std::uint64_t current_ = 0;  // the start in flight or whose capture runs; 0: none
    // The current capture's data, shared with the device's handlers.
    std::shared_ptr<Capture> capture_;
    std::string owner_;
    bool shut_down_ = false;
    std::atomic<std::size_t> max_wav_bytes_{kMaxWavBytes};
};

}  // namespace korvala::application
