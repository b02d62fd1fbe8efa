/*
 * Stands in for the platform keystroke sender. Each source it creates shares one timestamped log
 * with the recorder and writes an entry when it is created, for each paste chord and when it is
 * destroyed, so tests can check both order and timing. Creation can be made to fail with a set
 * text. All reads take a copy of the log under its mutex.
 */
#include "doubles/keystroke_recorder.hpp"

namespace korvala::testing {
namespace {

class RecordingSource final : public platform::KeystrokeSource {
public:
    explicit RecordingSource(std::shared_ptr<KeystrokeRecorder::Log> log) : log_(std::move(log)) {
        log_->add(KeystrokeEntry::Kind::SourceCreated);
    }
    ~RecordingSource() override { log_->add(KeystrokeEntry::Kind::SourceReleased); }
    Result<void> send_paste_chord() override {
        log_->add(KeystrokeEntry::Kind::PasteChord);
        return {};
    }

private:
    std::shared_ptr<KeystrokeRecorder::Log> log_;
};

}  // namespace

void KeystrokeRecorder::Log::add(KeystrokeEntry::Kind kind) {
    std::lock_guard lock(mutex);
    entries.push_back({kind, std::chrono::steady_clock::now()});
}

KeystrokeRecorder::KeystrokeRecorder() : log_(std::make_shared<Log>()) {}

Result<std::unique_ptr<platform::KeystrokeSource>> KeystrokeRecorder::create_source() {
    {
        std::lock_guard lock(log_->mutex);
        // failure_ is guarded by the log's mutex rather than one of its own, so fail_creation and
        // create_source always see the same value.
        if (failure_) return fail(*failure_);
    }
    return std::unique_ptr<platform::KeystrokeSource>(std::make_unique<RecordingSource>(log_));
}

void KeystrokeRecorder::fail_creation(std::optional<std::string> error) {
    std::lock_guard lock(log_->mutex);
    failure_ = std::move(error);
}

std::vector<KeystrokeEntry> KeystrokeRecorder::entries() const {
    std::lock_guard lock(log_->mutex);
    return log_->entries;
}

std::size_t KeystrokeRecorder::paste_count() const {
    std::size_t count = 0;
    // This counts over the copy that entries() returns, so the lock is not held while counting.
    for (const auto& entry : entries())
        if (entry.kind == KeystrokeEntry::Kind::PasteChord) ++count;
    return count;
}

}  // namespace korvala::testing
