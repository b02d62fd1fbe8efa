/*
 * Gives each keyring operation a GCancellable that one background thread cancels when its deadline
 * passes, or that cancel_all cancels at once. Each Call adds itself to the shared list under the
 * mutex when built and removes itself when destroyed. The timer thread starts with the first
 * registered Call, sleeps until the nearest deadline or a change, and cancels due calls outside
 * the lock.
 */
#include "platform/secret_service/call_deadlines.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace korvala::platform::secret_service {

CallDeadlines::~CallDeadlines() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    // ending_ was set under the lock so the timer sees it on waking; the join finishes the thread
    // before the members it reads are destroyed.
    if (timer_.joinable()) timer_.join();
}

bool CallDeadlines::start_timer() {
    if (timer_.joinable()) return true;
    try {
        timer_ = std::thread([this] { run_timer(); });
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Cannot start the keyring calls' timer: {}", e.what());
        return false;
    }
}

CallDeadlines::Call::Call(CallDeadlines& owner, SecretDeadline deadline)
    : owner_(owner), cancellable_(g_cancellable_new()), deadline_(deadline) {
    bool cancel_now = false;
    {
        std::lock_guard lock(owner_.mutex_);
        // Any of these leaves the call unregistered and cancelled at once, so the timer never sees
        // it.
        cancel_now = owner_.stopped_ || deadline_ <= std::chrono::steady_clock::now() || !owner_.start_timer();
        if (!cancel_now) {
            entry_ = owner_.calls_.insert(owner_.calls_.end(), this);
            registered_ = true;
        }
    }
    if (cancel_now) {
        g_cancellable_cancel(cancellable_);
        return;
    }
    // Wakes the timer so it can shorten its wait to this deadline.
    owner_.changed_.notify_all();
}

CallDeadlines::Call::~Call() {
    if (registered_) {
        std::lock_guard lock(owner_.mutex_);
        owner_.calls_.erase(entry_);
    }
    g_object_unref(cancellable_);
}

bool CallDeadlines::Call::stopped() const {
    std::lock_guard lock(owner_.mutex_);
    return owner_.stopped_;
}

void CallDeadlines::cancel_all() {
    std::vector<GCancellable*> pending;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // Each cancellable is reffed under the lock so it outlives its Call if that Call is
        // destroyed before the cancel below.
        for (auto* call : calls_) pending.push_back(G_CANCELLABLE(g_object_ref(call->cancellable_)));
    }
    // Outside the lock: cancelling runs the handlers of the calls in flight.
    for (auto* cancellable : pending) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
    changed_.notify_all();
}

void CallDeadlines::run_timer() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        auto now = std::chrono::steady_clock::now();
        std::vector<GCancellable*> due;
        auto next = SecretDeadline::max();
        for (auto* call : calls_) {
            if (g_cancellable_is_cancelled(call->cancellable_)) continue;
            if (call->deadline_ <= now)
                due.push_back(G_CANCELLABLE(g_object_ref(call->cancellable_)));
            else
                next = std::min(next, call->deadline_);
        }
        if (!due.empty()) {
            lock.unlock();
            for (auto* cancellable : due) {
                g_cancellable_cancel(cancellable);
                g_object_unref(cancellable);
            }
            lock.lock();
            // The list may have changed while unlocked, so it is scanned again before any wait.
            continue;
        }
        if (next == SecretDeadline::max())
            changed_.wait(lock);
        else
            changed_.wait_until(lock, next);
    }
}

}  // namespace korvala::platform::secret_service
