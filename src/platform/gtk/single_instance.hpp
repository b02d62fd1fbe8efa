#pragma once

#include <functional>
#include <string>

namespace korvala::platform::gtk {

// One instance per user: an abstract Unix socket named after the application
// identifier and the user's id, opened close-on-exec. Peers of another user
// are ignored on both sides.
class SingleInstance {
public:
    explicit SingleInstance(std::string app_id);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True: this is the first instance; it now listens on the main loop and
    // runs `on_second_instance` for every later launch. False: an instance of
    // this user already runs and has been told; this process should end.
    bool claim(std::function<void()> on_second_instance);

    // Stops listening; the name is free at once (before a restart's exec).
    void release();

    bool listening() const { return fd_ >= 0; }
    int listening_fd() const { return fd_; }

    // "<app-id>-<uid>", the socket's abstract name without its leading NUL.
    static std::string socket_name(const std::string& app_id);

private:
    static int on_readable(int fd, unsigned condition, void* self);
    void accept_pending();

    std::string app_id_;
    std::function<void()> on_second_instance_;
    int fd_ = -1;
    unsigned source_id_ = 0;
};

}  // namespace korvala::platform::gtk
