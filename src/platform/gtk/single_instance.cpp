#include "platform/gtk/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <glib-unix.h>
#include <glib.h>
#include <spdlog/spdlog.h>

namespace korvala::platform::gtk {

namespace {

struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
};

Address abstract_address(const std::string& name) {
    Address address;
    address.addr.sun_family = AF_UNIX;
    size_t room = sizeof(address.addr.sun_path) - 1;
    size_t used = std::min(name.size(), room);
    std::memcpy(address.addr.sun_path + 1, name.data(), used);  // sun_path[0] stays NUL: abstract
    address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + used);
    return address;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::string app_id) : app_id_(std::move(app_id)) {}

SingleInstance::~SingleInstance() {
    release();
}

std::string SingleInstance::socket_name(const std::string& app_id) {
    return app_id + "-" + std::to_string(getuid());
}

bool SingleInstance::claim(std::function<void()> on_second_instance) {
    if (fd_ >= 0) return true;
    const Address address = abstract_address(socket_name(app_id_));
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            spdlog::warn("The single-instance socket could not be created: {}", std::strerror(errno));
            return true;
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
            if (listen(fd, 8) != 0) {
                spdlog::warn("The single-instance socket could not listen: {}", std::strerror(errno));
                close(fd);
                return true;
            }
            fd_ = fd;
            on_second_instance_ = std::move(on_second_instance);
            source_id_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable),
                                       this);
            return true;
        }
        int bind_error = errno;
        close(fd);
        if (bind_error != EADDRINUSE) {
            spdlog::warn("The single-instance socket could not be bound: {}", std::strerror(bind_error));
            return true;
        }

        int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0) return true;
        if (connect(client, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
            if (!peer_is_same_user(client)) {
                spdlog::warn("The single-instance socket is held by another user; running without the guard");
                close(client);
                return true;
            }
            const char hello = '1';
            (void)send(client, &hello, 1, MSG_NOSIGNAL);
            close(client);
            return false;
        }
        close(client);
        // Bound but not listening yet: the other instance is starting right now.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    spdlog::warn("The single-instance socket stayed unreachable; running without the guard");
    return true;
}

void SingleInstance::release() {
    if (source_id_ != 0) g_source_remove(source_id_);
    source_id_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

int SingleInstance::on_readable(int, unsigned, void* self) {
    static_cast<SingleInstance*>(self)->accept_pending();
    return G_SOURCE_CONTINUE;
}

void SingleInstance::accept_pending() {
    for (;;) {
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;  // EAGAIN: nothing more waiting
        bool same_user = peer_is_same_user(client);
        close(client);
        if (!same_user) {
            spdlog::warn("Ignored a single-instance connection from another user");
            continue;
        }
        if (!on_second_instance_) continue;
        try {
            on_second_instance_();
        } catch (const std::exception& e) {
            spdlog::error("The second-launch handler failed: {}", e.what());
        } catch (...) {
            spdlog::error("The second-launch handler failed");
        }
        if (fd_ < 0) return;  // the handler released the socket
    }
}

}  // namespace korvala::platform::gtk
