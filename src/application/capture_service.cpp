#include "application/capture_service.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "domain/ids.hpp"

namespace korvala::application {

std::string RecordingStore::keep(std::string wav) {
    std::lock_guard lock(mutex_);
    drop_expired();
    std::string id = domain::new_id();
    kept_[id] = Kept{std::move(wav), now_()};
    return id;
}

std::optional<std::string> RecordingStore::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    drop_expired();
    auto it = kept_.find(id);
    if (it == kept_.end()) return std::nullopt;
    std::string wav = std::move(it->second.wav);
    kept_.erase(it);
    return wav;
}

void RecordingStore::clear() {
    std::lock_guard lock(mutex_);
    kept_.clear();
}

std::size_t RecordingStore::size() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

void RecordingStore::drop_expired() {
    const auto now = now_();
    std::erase_if(kept_, [&](const auto& entry) { return now - entry.second.at >= kKeepFor; });
}

// What the device's threads reach: the samples so far and the pause.
struct CaptureService::Capture {
    Capture(std::uint32_t rate, std::size_t max_samples) : writer(rate), max_samples(max_samples) {}
    std::mutex mutex;
    wav::MonoWavWriter writer;
    const std::size_t max_samples;
    bool paused = false;
    bool ended = false;
};

CaptureService::CaptureService(std::shared_ptr<platform::AudioCapture> device, std::shared_ptr<EventSink> events)
    : device_(std::move(device)), events_(std::move(events)) {
    if (!device_) return;
    // The shell's sink may be a pointer that owns nothing (a weak one to it is
    // always expired); the watch ends with the device, at shutdown.
    device_->watch_inputs([sink = events_] {
        if (!sink) return;
        try {
            sink->emit("audio-inputs-changed", empty_payload());
        } catch (...) {
            // The next list the page asks for is right all the same.
        }
    });
}

CaptureService::~CaptureService() { shutdown(); }

void CaptureService::emit(const std::string& event, const json::Json& payload) {
    if (!events_) return;
    try {
        events_->emit(event, payload);
    } catch (...) {
        // Failures to emit are ignored.
    }
}

std::vector<platform::AudioInput> CaptureService::inputs() { return device_ ? device_->inputs() : std::vector<platform::AudioInput>{}; }

platform::AudioProcessing CaptureService::available() { return device_ ? device_->available() : platform::AudioProcessing{}; }

void CaptureService::end_device() {
    if (device_open_ && device_) device_->stop();
    device_open_ = false;
}

Result<void> CaptureService::start(const platform::CaptureRequest& request, const std::string& owner) {
    if (!device_) return fail("No audio capture here");
    std::lock_guard lock(op_);
    if (capture_) spdlog::info("[capture] a new start cancels the running capture");
    end_device();
    capture_.reset();
    recordings_.clear();

    const std::size_t max_bytes = std::max(max_wav_bytes_.load(), wav::kHeaderBytes);
    auto capture = std::make_shared<Capture>(request.sample_rate, (max_bytes - wav::kHeaderBytes) / 2);
    platform::CaptureHandlers handlers;
    handlers.samples = [this, capture, max_bytes](const std::int16_t* samples, std::size_t count) {
        {
            std::lock_guard data(capture->mutex);
            if (capture->paused || capture->ended) return;
            const std::size_t room = capture->max_samples - capture->writer.sample_count();
            capture->writer.append({samples, std::min(count, room)});
            if (count < room) return;
            capture->ended = true;
        }
        // Ends as the sound server's end does: the page stops and sends what was recorded.
        spdlog::warn("[capture] the recording reached {:.1f} MB, the most a transcription takes: the capture ends",
                     static_cast<double>(max_bytes) / 1048576.0);
        emit("audio-capture-ended", json::Json{{"reason", "size_limit"}});
    };
    handlers.level = [this, capture](double level) {
        {
            std::lock_guard data(capture->mutex);
            if (capture->paused || capture->ended) return;
        }
        emit("overlay-amplitude", json::Json{{"level", level}});
    };
    handlers.ended = [this, capture](const std::string& reason) {
        {
            std::lock_guard data(capture->mutex);
            if (capture->ended) return;
            capture->ended = true;
        }
        spdlog::warn("[capture] the capture ended by itself: {}", reason);
        emit("audio-capture-ended", json::Json{{"reason", reason}});
    };
    auto started = device_->start(request, std::move(handlers));
    if (!started) {
        spdlog::error("[capture] start failed: {}", started.error().message);
        return started;
    }
    device_open_ = true;
    capture_ = std::move(capture);
    owner_ = owner;
    spdlog::info("[capture] started (rate {}, input {})", request.sample_rate,
                 request.device_id ? *request.device_id : std::string("default"));
    return {};
}

Result<void> CaptureService::pause() {
    std::lock_guard lock(op_);
    if (!capture_) return fail("No audio capture is running");
    std::lock_guard data(capture_->mutex);
    capture_->paused = true;
    return {};
}

Result<void> CaptureService::resume() {
    std::lock_guard lock(op_);
    if (!capture_) return fail("No audio capture is running");
    std::lock_guard data(capture_->mutex);
    capture_->paused = false;
    return {};
}

Result<StoppedCapture> CaptureService::stop() {
    std::lock_guard lock(op_);
    if (!capture_) return fail("No audio capture is running");
    spdlog::info("[capture] stop requested");
    end_device();
    auto capture = std::move(capture_);
    capture_.reset();
    owner_.clear();
    StoppedCapture out;
    std::string wav;
    std::uint32_t rate = 0;
    std::size_t samples = 0;
    {
        std::lock_guard data(capture->mutex);
        samples = capture->writer.sample_count();
        rate = capture->writer.sample_rate();
        out.audible = capture->writer.audible();
        if (out.audible) wav = capture->writer.finish();
    }
    out.duration_ms = rate ? static_cast<std::int64_t>(samples * 1000 / rate) : 0;
    if (out.audible) out.recording_id = recordings_.keep(std::move(wav));
    spdlog::info("[capture] stopped: {} ms, {}", out.duration_ms, out.audible ? "kept" : "nothing audible");
    return out;
}

void CaptureService::cancel() {
    std::lock_guard lock(op_);
    end_device();
    if (capture_) spdlog::info("[capture] cancelled");
    capture_.reset();
    owner_.clear();
}

void CaptureService::cancel_for(const std::string& owner) {
    std::lock_guard lock(op_);
    if (!capture_ || owner_ != owner) return;
    end_device();
    spdlog::info("[capture] the page of window {} that started the capture is gone: cancelled", owner);
    capture_.reset();
    owner_.clear();
}

void CaptureService::shutdown() {
    {
        std::lock_guard lock(op_);
        end_device();
        capture_.reset();
        owner_.clear();
    }
    if (device_) device_->shutdown();
    recordings_.clear();
}

}  // namespace korvala::application
