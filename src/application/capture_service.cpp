/*
 * Runs one speech capture at a time on a platform audio device and keeps each audible result in a
 * store, where it can be claimed once by id within kKeepFor. Each start takes a number from
 * starts_, and current_ holds the start in flight or running. A start overtaken by another start,
 * a cancel or a shutdown sees current_ change and leaves the device closed. use_->op is held
 * across device starts and stops, and state_ is held only briefly for the bookkeeping; where both
 * are held, op is taken first. The device's handlers lock only their own Capture, while cancel_for
 * and shutdown pass the device release to a detached thread counted in use_->pending, which
 * finished_by waits on.
 */
#include "application/capture_service.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "domain/ids.hpp"

namespace korvala::application {

// Expired entries are pruned on every keep and take, so an unclaimed recording is freed by later
// traffic rather than by a timer.
std::string RecordingStore::keep(std::string wav) {
    std::lock_guard lock(mutex_);
    drop_expired();
    std::string id = domain::new_id();
    kept_[id] = Kept{std::move(wav), now_()};
    return id;
}

// drop_expired runs first, so an id that has just reached its age limit is already gone when it is
// looked up here.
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
    // An entry expires once its age reaches kKeepFor: one kept at t survives a check at t plus 4
    // min 59 s and is dropped by a check at t plus exactly 5 min.
    std::erase_if(kept_, [&](const auto& entry) { return now - entry.second.at >= kKeepFor; });
}

// What the device's threads reach: the samples so far and the pause.
struct CaptureService::Capture {
    Capture(std::uint32_t rate, std::size_t max_samples) : writer(rate), max_samples(max_samples) {}
    std::mutex mutex;
    wav::MonoWavWriter writer;
    // The cap in 16-bit samples: the byte budget minus the WAV header, halved.
    const std::size_t max_samples;
    bool paused = false;
    // Set once, either by the size cap or by the device's own end; after that, samples and levels
    // are dropped and no second ended event is emitted.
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

void CaptureService::emit(const std::shared_ptr<EventSink>& events, const std::string& event, const json::Json& payload) {
    if (!events) return;
    try {
        events->emit(event, payload);
    } catch (...) {
        // Failures to emit are ignored.
    }
}

std::vector<platform::AudioInput> CaptureService::inputs() { return device_ ? device_->inputs() : std::vector<platform::AudioInput>{}; }

platform::AudioProcessing CaptureService::available() { return device_ ? device_->available() : platform::AudioProcessing{}; }

// Stops the device only when a start is marked open, so calling it twice stops the device once;
// callers hold use_->op, which keeps it apart from starts and release threads.
void CaptureService::end_device() {
    if (use_->open && device_) device_->stop();
    use_->open = 0;
}

// pending is raised before the thread exists, so finished_by counts the work even before it runs.
// The work holds device_ and use_ by shared_ptr, so it can outlive the service.
void CaptureService::release_apart(std::uint64_t start, bool shut_down) {
    {
        std::lock_guard lock(use_->pending_mutex);
        ++use_->pending;
    }
    auto work = [device = device_, use = use_, start, shut_down] {
        {
            std::lock_guard lock(use->op);
            // Stops only the capture of this start: if a newer start has opened the device
            // meanwhile, open differs and that capture is left running; a start of 0 stops
            // nothing.
            if (start && use->open == start) {
                if (device) device->stop();
                use->open = 0;
            }
            if (shut_down && device) device->shutdown();
        }
        std::lock_guard lock(use->pending_mutex);
        --use->pending;
        use->idle.notify_all();
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        // With no thread available, the work runs on the caller and may wait on op behind a
        // hanging start or stop.
        work();
    }
}

Result<void> CaptureService::start(const platform::CaptureRequest& request, const std::string& owner) {
    if (!device_) return fail("No audio capture here");
    std::uint64_t start = 0;
    {
        std::lock_guard state(state_);
        if (shut_down_) return fail("No audio capture here");
        if (current_) spdlog::info("[capture] a new start cancels the running capture");
        // Example: with starts_ at 3, this start becomes 4 and current_ becomes 4; any later
        // start, cancel or shutdown changes current_ and overtakes it.
        start = current_ = ++starts_;
        capture_.reset();
        owner_ = owner;
    }
    std::lock_guard lock(use_->op);
    end_device();
    recordings_.clear();
    {
        // Overtaken while an earlier start or stop held the device: it stays closed.
        std::lock_guard state(state_);
        if (current_ != start) return {};
    }

    // The max keeps the budget at least the header size, so the subtraction cannot wrap; a budget
    // below the header gives max_samples 0, and the first block of samples ends the capture.
    const std::size_t max_bytes = std::max(max_wav_bytes_.load(), wav::kHeaderBytes);
    auto capture = std::make_shared<Capture>(request.sample_rate, (max_bytes - wav::kHeaderBytes) / 2);
    platform::CaptureHandlers handlers;
    handlers.samples = [events = events_, capture, max_bytes](const std::int16_t* samples, std::size_t count) {
        {
            std::lock_guard data(capture->mutex);
            if (capture->paused || capture->ended) return;
            // Cannot underflow, because at most room samples are ever appended, so sample_count
            // never passes max_samples.
            const std::size_t room = capture->max_samples - capture->writer.sample_count();
            capture->writer.append({samples, std::min(count, room)});
            // Example with room 100: a block of 60 samples is written and the capture goes on,
            // while a block of 100 or 150 writes 100 samples and ends the capture, dropping the
            // excess.
            if (count < room) return;
            capture->ended = true;
        }
        // Ends as the sound server's end does: the page stops and sends what was recorded.
        spdlog::warn("[capture] the recording reached {:.1f} MB, the most a transcription takes: the capture ends",
                     static_cast<double>(max_bytes) / 1048576.0);
        // Emitted after the Capture's mutex is released.
        emit(events, "audio-capture-ended", json::Json{{"reason", "size_limit"}});
    };
    handlers.level = [events = events_, capture](double level) {
        {
            std::lock_guard data(capture->mutex);
            if (capture->paused || capture->ended) return;
        }
        emit(events, "overlay-amplitude", json::Json{{"level", level}});
    };
    // Only the first end is reported, whether it came from the size cap or from the device.
    handlers.ended = [events = events_, capture](const std::string& reason) {
        {
            std::lock_guard data(capture->mutex);
            if (capture->ended) return;
            capture->ended = true;
        }
        spdlog::warn("[capture] the capture ended by itself: {}", reason);
        emit(events, "audio-capture-ended", json::Json{{"reason", reason}});
    };
    // Runs with op held but state_ released, so cancel_for or shutdown can overtake this start
    // while the device opens.
    auto started = device_->start(request, std::move(handlers));
    bool overtaken = false;
    {
        std::lock_guard state(state_);
        overtaken = current_ != start;
        // A failed start that was not overtaken clears the state; a successful one marks the
        // device open and publishes the capture. If the start was overtaken, the new owner's state
        // is left as it is.
        if (!started && !overtaken) {
            current_ = 0;
            owner_.clear();
        } else if (started && !overtaken) {
            use_->open = start;
            capture_ = std::move(capture);
        }
    }
    if (!started) {
        spdlog::error("[capture] start failed: {}", started.error().message);
        return started;
    }
    if (overtaken) {
        // Cancelled during the start by a caller that does not wait for it.
        device_->stop();
        spdlog::info("[capture] cancelled during its start");
        return {};
    }
    spdlog::info("[capture] started (rate {}, input {})", request.sample_rate,
                 request.device_id ? *request.device_id : std::string("default"));
    return {};
}

Result<void> CaptureService::pause() {
    std::lock_guard lock(use_->op);
    std::lock_guard state(state_);
    // Also fails while a start is still in flight, because capture_ is only published once the
    // device has started.
    if (!capture_) return fail("No audio capture is running");
    std::lock_guard data(capture_->mutex);
    capture_->paused = true;
    return {};
}

Result<void> CaptureService::resume() {
    std::lock_guard lock(use_->op);
    std::lock_guard state(state_);
    if (!capture_) return fail("No audio capture is running");
    std::lock_guard data(capture_->mutex);
    capture_->paused = false;
    return {};
}

// The Capture is detached and the device stopped before the WAV is finished, so no handler writes
// during finish.
Result<StoppedCapture> CaptureService::stop() {
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard lock(use_->op);
        {
            std::lock_guard state(state_);
            if (!capture_) return fail("No audio capture is running");
            spdlog::info("[capture] stop requested");
            capture = std::move(capture_);
            capture_.reset();
            current_ = 0;
            owner_.clear();
        }
        end_device();
    }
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
    // Integer milliseconds, truncated: 16,000 samples at 16,000 Hz give 1000, and 15,999 give 999;
    // a rate of 0 gives 0 instead of dividing by zero.
    out.duration_ms = rate ? static_cast<std::int64_t>(samples * 1000 / rate) : 0;
    if (out.audible) out.recording_id = recordings_.keep(std::move(wav));
    spdlog::info("[capture] stopped: {} ms, {}", out.duration_ms, out.audible ? "kept" : "nothing audible");
    return out;
}

// Unlike stop, this succeeds with nothing running and keeps nothing; it waits on op, so it can
// block behind a hanging start.
void CaptureService::cancel() {
    std::lock_guard lock(use_->op);
    {
        std::lock_guard state(state_);
        if (capture_) spdlog::info("[capture] cancelled");
        capture_.reset();
        current_ = 0;
        owner_.clear();
    }
    end_device();
}

void CaptureService::cancel_for(const std::string& owner) {
    std::uint64_t start = 0;
    {
        std::lock_guard state(state_);
        // Returns when nothing is in flight or another owner started it; an empty owner matches
        // only a start made with an empty owner.
        if (!current_ || owner_ != owner) return;
        start = current_;
        current_ = 0;
        capture_.reset();
        owner_.clear();
    }
    spdlog::info("[capture] the page of window {} that started the capture is gone: cancelled", owner);
    // A start still in flight gives the device up itself when it returns.
    release_apart(start, false);
}

void CaptureService::shutdown() {
    std::uint64_t start = 0;
    {
        std::lock_guard state(state_);
        // A second call does nothing; once the flag is set, start refuses.
        if (shut_down_) return;
        shut_down_ = true;
        start = current_;
        current_ = 0;
        capture_.reset();
        owner_.clear();
    }
    release_apart(start, true);
    recordings_.clear();
}

bool CaptureService::finished_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(use_->pending_mutex);
    // True once every handed-off release has finished; false if the deadline passes first.
    return use_->idle.wait_until(lock, deadline, [this] { return use_->pending == 0; });
}

}  // namespace korvala::application
