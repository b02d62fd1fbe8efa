/*
 * Records each emitted event with its target window label, or none for a broadcast, under a mutex.
 * Readers get copies, so a test can inspect while other threads still emit. `named` keeps the
 * emission order.
 */
#include "doubles/recording_event_sink.hpp"

namespace korvala::testing {

void RecordingEventSink::emit(const std::string& event, const json::Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::nullopt, event, payload});
}

void RecordingEventSink::emit_to(const std::string& label, const std::string& event, const json::Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({label, event, payload});
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingEventSink::named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

void RecordingEventSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace korvala::testing
