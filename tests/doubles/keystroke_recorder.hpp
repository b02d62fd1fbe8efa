#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keystroke_sender.hpp"

namespace korvala::testing {

struct KeystrokeEntry {
    enum class Kind { SourceCreated, PasteChord, SourceReleased };
    Kind kind;
    std::chrono::steady_clock::time_point at;
};

// Records what would have been typed, with the time of each step.
class KeystrokeRecorder final : public platform::KeystrokeSender {
public:
    KeystrokeRecorder();
    Result<std::unique_ptr<platform::KeystrokeSource>> create_source() override;

    // Inspection and control.
    // Creating a source fails with this text (none: it works again).
    void fail_creation(std::optional<std::string> error);
    std::vector<KeystrokeEntry> entries() const;
    std::size_t paste_count() const;

    struct Log {
        mutable std::mutex mutex;
        std::vector<KeystrokeEntry> entries;
        void add(KeystrokeEntry::Kind kind);
    };

private:
    std::shared_ptr<Log> log_;
    std::optional<std::string> failure_;
};

}  // namespace korvala::testing
