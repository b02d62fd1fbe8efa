#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace korvala::platform::gtk {

// One instance per user: a Unix socket file named after the application
// identifier in $XDG_RUNTIME_DIR or, without one, in a 0700 folder of ours
// in the temp folder. Unlike an abstract name, only the user can reach it or
// take it. Opened close-on-exec.
class SingleInstance {
public:
    enum class Claim {
        First,       // this process listens now
        HandedOver,  // an instance of this user runs and has been told; end this process
        Unguarded,   // no guard could be set up (see notice()); run anyway
    };
    // Why the guard is not in place, for the log once it is open.
    struct Notice {
        bool error = false;  // error rather than warning
        std::string text;
    };

    explicit SingleInstance(std::string app_id);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Decides without a main loop and without logging, so it can run before
    // the log file is opened. Connections wait in the backlog until serve().
    Claim claim();
    const std::optional<Notice>& notice() const { return notice_; }

    // Runs `on_second_instance` on the main loop for every later launch.
    void serve(std::function<void()> on_second_instance);

    // claim(), the notice logged, then serve(). True unless handed over.
    bool claim(std::function<void()> on_second_instance);

    // Stops listening and removes our socket file: the name is free at once
    // (before a restart's exec).
    void release();

    bool listening() const { return fd_ >= 0; }
    int listening_fd() const { return fd_; }
    // The socket file claim() uses; empty when no usable folder was found.
    const std::string& socket_path() const { return socket_path_; }

private:
    static int on_readable(int fd, unsigned condition, void* self);
    void accept_pending();
    bool locate();
    void refuse_peer();

    std::string app_id_;
    std::string socket_path_;
    std::string lock_path_;
    std::optional<Notice> notice_;
    std::function<void()> on_second_instance_;
    int fd_ = -1;
    unsigned source_id_ = 0;
    dev_t bound_device_ = 0;
    ino_t bound_inode_ = 0;
    unsigned refused_unlogged_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_refusal_log_;
};

}  // namespace korvala::platform::gtk
