/*
 * Declares `RecordedEvent` and `RecordingEventSink`, an `EventSink` for tests that stores every
 * emitted event in order instead of delivering it.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/event_sink.hpp"

namespace korvala::testing {

struct RecordedEvent {
    std::optional<std::string> label;  // none: to every window
    std::string name;
    nlohmann::json payload;
};

class RecordingEventSink final : public EventSink {
public:
    void emit(const std::string& event, const json::Json& payload) override;
    void emit_to(const std::string& label, const std::string& event, const json::Json& payload) override;

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(const std::string& name) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace korvala::testing
