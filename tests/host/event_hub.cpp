/*
 * Fans events out to per-label subscriptions. emit reaches every subscription and emit_to only
 * those with a matching label. Each event is serialised to compact JSON once and copied into each
 * matching queue, with the hub lock taken before each subscription's lock. Consumers pull with
 * Subscription::next, which blocks until an event arrives, the timeout passes, or close_all marks
 * the subscription closed.
 */
#include "host/event_hub.hpp"

#include <algorithm>

#include "domain/json.hpp"

namespace korvala::host {

std::optional<HubEvent> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Wakes on a new event or on close; the predicate guards against spurious wake-ups.
    cv_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
    // Events queued before a close are still handed out one by one; only an empty queue gives
    // nullopt, whether by time-out or close.
    if (queue_.empty()) return std::nullopt;
    auto event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

EventHub::~EventHub() { close_all(); }

void EventHub::emit(const std::string& event, const json::Json& payload) { deliver(std::nullopt, event, payload); }

void EventHub::emit_to(const std::string& label, const std::string& event, const json::Json& payload) {
    deliver(label, event, payload);
}

void EventHub::deliver(const std::optional<std::string>& label, const std::string& event,
                       const json::Json& payload) {
    HubEvent e{event, json::dump_compact(payload)};
    std::lock_guard lock(mutex_);
    for (const auto& s : subscriptions_) {
        // With no label the event goes to every subscription; otherwise labels must match exactly.
        if (label && s->label_ != *label) continue;
        {
            std::lock_guard sub_lock(s->mutex_);
            s->queue_.push_back(e);
        }
        // Notified after the subscription lock is released, so the woken reader can take it at
        // once.
        s->cv_.notify_one();
    }
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(const std::string& label) {
    // Built with new because the constructor is private and reachable only through the friend
    // declaration; make_shared could not call it.
    std::shared_ptr<Subscription> s(new Subscription(label));
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(s);
    return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
    std::lock_guard lock(mutex_);
    // Removing a subscription that is not registered, or was already cleared by close_all, changes
    // nothing.
    subscriptions_.erase(std::remove(subscriptions_.begin(), subscriptions_.end(), subscription),
                         subscriptions_.end());
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    for (const auto& s : subscriptions_) {
        {
            std::lock_guard sub_lock(s->mutex_);
            s->closed_ = true;
        }
        s->cv_.notify_all();
    }
    // After this, emits reach no one until new subscriptions are made; existing holders can still
    // drain what was queued.
    subscriptions_.clear();
}

}  // namespace korvala::host
