/*
 * Declares the event record the hub queues, the event name plus its payload as JSON text, and
 * EventHub, an EventSink whose emits only append to Subscription queues. Readers pull those queues
 * at their own pace, so emitting never waits on a reader.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/event_sink.hpp"

namespace korvala::host {

struct HubEvent {
    std::string name;
    std::string payload_json;
};

// Events fanned out to the windows' streams. Emitting only queues.
class EventHub final : public EventSink {
public:
    // One reader's queue, filtered by label; shared between the hub and its reader through
    // shared_ptr.
    class Subscription {
    public:
        // Waits up to `timeout` for the next event; none on time-out or close.
        std::optional<HubEvent> next(std::chrono::milliseconds timeout);
        const std::string& label() const { return label_; }

    private:
        friend class EventHub;
        // Private so that only EventHub::subscribe creates subscriptions and registers each one.
        explicit Subscription(std::string label) : label_(std::move(label)) {}
        std::string label_;
        std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<HubEvent> queue_;
        // Set once by close_all and never cleared; it lets next return early instead of waiting
        // out its timeout.
        bool closed_ = false;
    };

    ~EventHub() override;

    void emit(const std::string& event, const json::Json& payload) override;
    void emit_to(const std::string& label, const std::string& event, const json::Json& payload) override;

    std::shared_ptr<Subscription> subscribe(const std::string& label);
    void unsubscribe(const std::shared_ptr<Subscription>& subscription);
    void close_all();

private:
    void deliver(const std::optional<std::string>& label, const std::string& event, const json::Json& payload);

    std::mutex mutex_;
    // Guarded by mutex_; deliver, subscribe, unsubscribe and close_all all take it.
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace korvala::host
