/*
 * A simulated microphone. start launches a producer thread that, in real time, passes 16-bit
 * samples (a sine tone or zeros) and levels to the caller's handlers; stop wakes that thread and
 * joins it. One mutex guards the status, the handlers and the flags. The condition variable wake_
 * lets stop cut short the producer's timed waits. A generation counter is bumped on each start,
 * and a producer runs only while its own generation is current.
 */
#include "doubles/memory_audio_capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvala::testing {

MemoryAudioCapture::MemoryAudioCapture() : inputs_{{"test-microphone", "Test Microphone"}} {}

MemoryAudioCapture::~MemoryAudioCapture() { shutdown(); }

std::vector<platform::AudioInput> MemoryAudioCapture::inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
}

platform::AudioProcessing MemoryAudioCapture::available() {
    std::lock_guard lock(mutex_);
    return available_;
}

void MemoryAudioCapture::watch_inputs(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

Result<void> MemoryAudioCapture::start(const platform::CaptureRequest& request, platform::CaptureHandlers handlers) {
    // Any running capture is stopped first, so only one producer exists at a time. stop must run
    // before the lock is taken, because it joins a thread that needs the lock to finish.
    stop();
    std::lock_guard lock(mutex_);
    if (status_.mode == Mode::FailAtStart) return fail("The test microphone refused to open");
    status_.running = true;
    status_.starts++;
    status_.last_request = request;
    status_.samples_delivered = 0;
    handlers_ = std::move(handlers);
    stopping_ = false;
    producer_ = std::thread([this, generation = ++generation_] { produce(generation); });
    return {};
}

void MemoryAudioCapture::stop() {
    std::thread producer;
    {
        std::lock_guard lock(mutex_);
        if (!producer_.joinable()) return;
        stopping_ = true;
        // The thread is moved out and joined without the lock held. The producer must retake the
        // mutex to see stopping_ and return, so joining under the lock would deadlock.
        producer = std::move(producer_);
    }
    wake_.notify_all();
    producer.join();
    std::lock_guard lock(mutex_);
    // The handlers are dropped only after the join, so no callback runs once stop has returned.
    handlers_ = {};
    if (status_.running) status_.stops++;
    status_.running = false;
}

void MemoryAudioCapture::shutdown() {
    stop();
    std::lock_guard lock(mutex_);
    changed_ = {};
}

// 20 ms blocks on a steady schedule, a level every 50 ms; the handlers run
// without the lock, as a real capture's threads would call them. A capture
// that ends by itself ends after exactly its time's worth of samples.
void MemoryAudioCapture::produce(std::uint64_t generation) {
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    std::unique_lock lock(mutex_);
    const auto rate = status_.last_request->sample_rate;
    // A block is 20 ms of samples: 960 at 48000 Hz, and at least 1 for rates below 50 Hz.
    const std::size_t block = std::max<std::uint32_t>(rate / 50, 1);
    std::size_t written = 0;
    auto next_level = begin;
    std::vector<std::int16_t> samples(block);
    while (!stopping_ && generation == generation_) {
        const auto now = clock::now();
        // end is counted in samples and re-read on each pass. For example, 1500 ms at 16000 Hz
        // gives 24000 samples.
        const std::size_t end = status_.end_after ? static_cast<std::size_t>(status_.end_after->count()) * rate / 1000
                                                  : std::numeric_limits<std::size_t>::max();
        if (written >= end) {
            // After ended is called, the thread waits for stopping_ rather than returning, so stop
            // still joins it and counts the stop.
            auto ended = handlers_.ended;
            lock.unlock();
            if (ended) ended("server_gone");
            lock.lock();
            wake_.wait(lock, [&] { return stopping_; });
            break;
        }
        const bool tone = status_.mode == Mode::Tone;
        const double hz = status_.hz;
        const double amplitude = std::clamp(status_.amplitude, 0.0, 1.0);
        const auto by_now = static_cast<std::size_t>(std::chrono::duration<double>(now - begin).count() * rate);
        // due is the number of samples owed by the clock, but at least one more block and never
        // past end. At 16000 Hz (block 320), 25 ms in with 320 written: by_now is 400 and
        // written+block is 640, so due is 640.
        const std::size_t due = std::min(std::max(by_now, written + block), end);
        // The handlers are copied so they can be called after unlocking.
        auto on_samples = handlers_.samples;
        auto on_level = handlers_.level;
        lock.unlock();
        while (written < due) {
            const std::size_t count = std::min(block, due - written);
            for (std::size_t i = 0; i < count; ++i) {
                const double t = static_cast<double>(written + i) / rate;
                // t counts from the capture's first sample, so consecutive blocks join with no
                // jump in phase. Amplitude 0.5 gives peaks of about 16384.
                samples[i] = tone ? static_cast<std::int16_t>(std::lround(
                                        32767.0 * amplitude * std::sin(2 * std::numbers::pi * hz * t)))
                                  : std::int16_t{0};
            }
            if (on_samples) on_samples(samples.data(), count);
            written += count;
        }
        // At most one level is sent per pass; next_level then moves on by 50 ms.
        if (now >= next_level) {
            if (on_level) on_level(tone ? amplitude : 0.0);
            next_level += std::chrono::milliseconds(50);
        }
        lock.lock();
        status_.samples_delivered = written;
        // This sleeps until the time of the last written sample. For example, 640 samples at 16000
        // Hz is 40 ms after begin. stop wakes it early.
        wake_.wait_until(lock, begin + std::chrono::duration<double>(static_cast<double>(written) / rate),
                         [&] { return stopping_; });
    }
}

void MemoryAudioCapture::set_tone(double hz, double amplitude) {
    std::lock_guard lock(mutex_);
    status_.mode = Mode::Tone;
    status_.hz = hz;
    status_.amplitude = amplitude;
}

void MemoryAudioCapture::set_silence() {
    std::lock_guard lock(mutex_);
    status_.mode = Mode::Silence;
}

void MemoryAudioCapture::set_fail_at_start() {
    std::lock_guard lock(mutex_);
    status_.mode = Mode::FailAtStart;
}

void MemoryAudioCapture::set_end_after(std::optional<std::chrono::milliseconds> after) {
    {
        std::lock_guard lock(mutex_);
        status_.end_after = after;
    }
    wake_.notify_all();
}

void MemoryAudioCapture::set_inputs(std::vector<platform::AudioInput> inputs) {
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        inputs_ = std::move(inputs);
        changed = changed_;
    }
    // The watcher runs after unlocking, so it can call inputs() without deadlocking.
    if (changed) changed();
}

void MemoryAudioCapture::set_available(platform::AudioProcessing available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

MemoryAudioCapture::Status MemoryAudioCapture::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

}  // namespace korvala::testing
