#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "domain/secret_store.hpp"

namespace korvala::platform::secret_service {

// libsecret's calls take no time-out of their own and wait for the D-Bus
// default (25 s) or longer: each call gets a GCancellable that a timer
// thread cancels at the call's deadline, and that a stop cancels at once.
class CallDeadlines {
public:
    CallDeadlines() = default;
    ~CallDeadlines();
    CallDeadlines(const CallDeadlines&) = delete;
    CallDeadlines& operator=(const CallDeadlines&) = delete;

    // One keyring operation (it may make several D-Bus calls, all with the
    // same cancellable). Already cancelled when the deadline has passed, a
    // stop has come, or no timer can run.
    class Call {
    public:
        Call(CallDeadlines& owner, SecretDeadline deadline);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        GCancellable* cancellable() const { return cancellable_; }
        // Why the call was cancelled, for the error text.
        bool stopped() const;
        // Set when the service's name had no owner: a new connection may
        // reach a service started since.
        bool service_gone = false;

    private:
        friend class CallDeadlines;
        CallDeadlines& owner_;
        GCancellable* cancellable_;
        SecretDeadline deadline_;
        std::list<Call*>::iterator entry_;
        bool registered_ = false;
    };

    // Cancels every call in flight and every later one.
    void cancel_all();

private:
    void run_timer();
    bool start_timer();  // under mutex_

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Call*> calls_;
    bool stopped_ = false;
    bool ending_ = false;
    std::thread timer_;
};

}  // namespace korvala::platform::secret_service
